// The one wait of the door. Before the door sleeps, delays or runs a child
// program, whatever the parts keep pending (the sysop's screen, the caller's
// output) is sent by the hooks they registered; the wait then blocks in the
// kernel on the signal pipe and the wake sources the parts registered.
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

constexpr int HOOKS_MAX = 4;

struct WaitState {
    WaitHook before[HOOKS_MAX] = {}; // run in the order added
    int hooks = 0;
    int key_fd = -1;              // the sysop's keyboard
    uint64_t key_deadline_ms = 0; // when a wait for keys must end (an ESC, a frame); 0: none
    // What the polls found of the keyboard; whether a wait for keys runs the hooks.
    WaitKeysSeen keys_seen = WAIT_KEYS_UNSEEN;
    bool for_keys = false;
    WaitWatch watch;
    WaitLine line;
    WaitNode node;
    void (*session)() = nullptr; // the door's look at the session in delays and transmits
    uint64_t session_due_ms = 0;
    bool in_session = false; // the look is running: a send it makes must not look again
    int quiet_fd = -1;       // an extra descriptor the last wait_input found nothing on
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

bool wait_hooks_for_keys() {
    return waits.for_keys;
}

void wait_keys_set(int fd) {
    waits.key_fd = fd;
    waits.keys_seen = WAIT_KEYS_UNSEEN;
}

bool wait_found_quiet(int fd) {
    bool quiet = fd >= 0 && waits.quiet_fd == fd;
    waits.quiet_fd = -1;
    return quiet;
}

WaitKeysSeen wait_keys_seen() {
    WaitKeysSeen seen = waits.keys_seen;
    waits.keys_seen = WAIT_KEYS_UNSEEN;
    return seen;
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

void wait_line_set(const WaitLine& line) {
    waits.line = line;
}

int wait_output_fd() {
    return waits.line.output_fd ? waits.line.output_fd() : -1;
}

void wait_output_send() {
    if (waits.line.send) waits.line.send();
}

void wait_node_set(const WaitNode& node) {
    waits.node = node;
}

const WaitNode& wait_node() {
    return waits.node;
}

void wait_session_set(void (*session)()) {
    waits.session = session;
    waits.session_due_ms = 0;
}

namespace {

int hangup_fd() {
    return waits.line.hangup_fd ? waits.line.hangup_fd() : -1;
}

// The node's socket in a poll: its index, or -1 when the door has none.
int poll_node(pollfd* p, int& n) {
    if (waits.node.fd < 0) return -1;
    p[n] = pollfd{waits.node.fd, POLLIN, 0};
    return n++;
}

// Serves the node when the poll found its socket readable; true when it did.
bool serve_node(const pollfd* p, int i) {
    if (i < 0 || !p[i].revents || !waits.node.serve) return false;
    waits.node.serve();
    return true;
}

// The door's look at the session; never inside itself, so the lines its
// ending sends do not look again. An ending look does not come back.
void look_at_session() {
    if (!waits.session || waits.in_session) return;
    waits.in_session = true;
    // The look sees the line as it is now, not as a busy door last saw it.
    wait_output_send();
    waits.session();
    waits.in_session = false;
    waits.session_due_ms = clock_ms() + WAIT_SESSION_EVERY_MS;
}

// Milliseconds until the next look at the session, at most limit_ms (-1:
// none).
int until_session(int limit_ms) {
    if (!waits.session || waits.in_session) return limit_ms;
    uint64_t now = clock_ms();
    int left = waits.session_due_ms > now ? static_cast<int>(waits.session_due_ms - now) : 0;
    return limit_ms < 0 || left < limit_ms ? left : limit_ms;
}

// A wake by the signal pipe that exit_check_signals let pass comes from a
// signal the exit hooks already handle: its byte is taken, or the next poll
// would not sleep.
void spend_signal(const pollfd& p) {
    if (!(p.revents & POLLIN)) return;
    char spent[16];
    while (::read(p.fd, spent, sizeof spent) > 0) {
    }
}

} // namespace

void wait_delay_ms(unsigned ms) {
    // The sysop sees the screen, and the caller what he was sent, before the
    // door sleeps; the rest of the caller's output leaves while it sleeps.
    wait_before();
    waits.quiet_fd = -1;
    uint64_t end = clock_ms() + ms;
    bool hangup_seen = false;
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= end) break;
        pollfd p[4];
        int n = 0, i_out = -1, i_hup = -1;
        p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
        int i_node = poll_node(p, n);
        if (int fd = wait_output_fd(); fd >= 0) {
            i_out = n;
            p[n++] = pollfd{fd, POLLOUT, 0};
        }
        // Only a hang-up wakes the delay, not the caller's keys; once seen
        // and not yet the end (input still unread), the cadence looks.
        if (int fd = hangup_fd(); fd >= 0 && !hangup_seen) {
            i_hup = n;
            p[n++] = pollfd{fd, POLLRDHUP, 0};
        }
        poll(p, static_cast<nfds_t>(n), until_session(static_cast<int>(end - now)));
        exit_check_signals();
        spend_signal(p[0]);
        serve_node(p, i_node);
        if (i_out >= 0 && p[i_out].revents) wait_output_send();
        if (i_hup >= 0 && p[i_hup].revents) {
            hangup_seen = true;
            waits.session_due_ms = 0;
        }
        if (until_session(-1) == 0) look_at_session();
    }
}

void wait_for_room(int fd) {
    // A hang-up shows on fd itself (POLLHUP, POLLERR), and the write after
    // the wait finds the caller gone.
    wait_for_event(fd, POLLOUT);
}

void wait_for_event(int fd, short events) {
    waits.quiet_fd = -1;
    pollfd p[3] = {{exit_signal_fd(), POLLIN, 0}, {fd, events, 0}};
    int n = 2, i_node = poll_node(p, n);
    poll(p, static_cast<nfds_t>(n), until_session(WAIT_SESSION_EVERY_MS));
    exit_check_signals();
    spend_signal(p[0]);
    serve_node(p, i_node);
    if (until_session(-1) == 0) look_at_session();
}

void wait_input(int timeout_ms, const int* fds, int nfds) {
    // A wait for the sysop's key alone (his help screen) leaves the caller
    // with what he was told meanwhile, too: what the line does not take at
    // once leaves while the wait sleeps.
    waits.for_keys = true;
    wait_before();
    waits.for_keys = false;
    uint64_t end = timeout_ms < 0 ? 0 : clock_ms() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        int left = -1;
        uint64_t now = clock_ms();
        if (timeout_ms >= 0) left = end > now ? static_cast<int>(end - now) : 0;
        if (waits.key_deadline_ms != 0) {
            int hint =
                waits.key_deadline_ms > now ? static_cast<int>(waits.key_deadline_ms - now) : 0;
            if (left < 0 || hint < left) left = hint;
        }
        waits.quiet_fd = -1;
        pollfd p[10];
        int n = 0, i_key = -1, i_extra = -1;
        p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
        int i_node = poll_node(p, n);
        if (waits.key_fd >= 0) {
            i_key = n;
            p[n++] = pollfd{waits.key_fd, POLLIN, 0};
        }
        for (int i = 0; i < nfds && n < 9; ++i) {
            if (fds[i] < 0) continue;
            if (i_extra < 0) i_extra = n;
            p[n++] = pollfd{fds[i], POLLIN, 0};
        }
        int i_out = -1;
        if (int fd = wait_output_fd(); fd >= 0) {
            i_out = n;
            p[n++] = pollfd{fd, POLLOUT, 0};
        }
        int woke = poll(p, static_cast<nfds_t>(n), left);
        if (i_key >= 0 && woke >= 0) {
            if (p[i_key].revents)
                waits.keys_seen = WAIT_KEYS_READY;
            else if (waits.keys_seen != WAIT_KEYS_READY)
                waits.keys_seen = WAIT_KEYS_QUIET;
        }
        if (i_extra >= 0 && woke >= 0 && p[i_extra].revents == 0) waits.quiet_fd = p[i_extra].fd;
        exit_check_signals();
        // A watcher let in or out changes the keyboard: the waiter looks again.
        if (serve_node(p, i_node)) return;
        if (i_out < 0 || !p[i_out].revents) return;
        // Only the line took output: send it and sleep on, so the waiter
        // wakes for what it waits for alone.
        wait_output_send();
        if (woke > 1 || left == 0) return;
    }
}
