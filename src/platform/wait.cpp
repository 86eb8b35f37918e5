// The one wait of the door. Before the door sleeps, delays or runs a child
// program, whatever the parts keep pending (the sysop's screen, the caller's
// output) is sent by the hooks they registered; the wait then blocks in the
// kernel on the signal pipe and the wake sources the parts registered.
#include <poll.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/private/process_state.h"

namespace {

constexpr int HOOKS_MAX = 4;

struct WaitState {
    WaitHook before[HOOKS_MAX] = {}; // run in the order added
    int hooks = 0;
    int key_fd = -1;              // the sysop's keyboard
    uint64_t key_deadline_ms = 0; // when an undecided ESC becomes the key; 0: none
    WaitWatch watch;
};

WaitState waits;

} // namespace

void wait_reset() {
    waits = WaitState{};
}

void wait_hook_add(WaitHook hook) {
    WaitHook* end = waits.before + waits.hooks;
    if (std::find(waits.before, end, hook) != end || waits.hooks == HOOKS_MAX) return;
    waits.before[waits.hooks++] = hook;
}

void wait_hook_remove(WaitHook hook) {
    WaitHook* end = waits.before + waits.hooks;
    WaitHook* at = std::find(waits.before, end, hook);
    if (at == end) return;
    std::copy(at + 1, end, at);
    waits.before[--waits.hooks] = nullptr;
}

void wait_before() {
    for (int i = 0; i < waits.hooks; ++i)
        waits.before[i]();
}

void wait_keys_set(int fd) {
    waits.key_fd = fd;
}

void wait_keys_deadline(uint64_t at_ms) {
    waits.key_deadline_ms = at_ms;
}

void wait_watch_set(int fd, bool (*line_alive)()) {
    waits.watch.fd = fd;
    waits.watch.line_alive = line_alive;
}

void wait_watch_clear() {
    waits.watch = WaitWatch{};
}

const WaitWatch& wait_watch() {
    return waits.watch;
}

void wait_delay_ms(unsigned ms) {
    // The sysop sees the screen, and the caller what he was sent, before the
    // door sleeps.
    wait_before();
    uint64_t end = clock_ms() + ms;
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= end) break;
        pollfd p{exit_signal_fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - now));
        exit_check_signals();
    }
}

void wait_input(int timeout_ms, const int* fds, int nfds) {
    // A wait for the sysop's key alone (his help screen) leaves the caller
    // with what he was told meanwhile, too.
    wait_before();
    if (waits.key_deadline_ms != 0) {
        uint64_t now = clock_ms();
        int hint = waits.key_deadline_ms > now ? static_cast<int>(waits.key_deadline_ms - now) : 0;
        if (timeout_ms < 0 || hint < timeout_ms) timeout_ms = hint;
    }
    pollfd p[8];
    int n = 0;
    p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
    if (waits.key_fd >= 0) p[n++] = pollfd{waits.key_fd, POLLIN, 0};
    for (int i = 0; i < nfds && n < 8; ++i)
        if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), timeout_ms);
    exit_check_signals();
}
