// Time of day, delays and the one place where the door sleeps in the kernel.
#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/private/process_state.h"

ClockTime clock_now() {
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    return ClockTime{local.tm_hour, local.tm_min, local.tm_sec};
}

uint64_t clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void clock_delay_ms(unsigned ms) {
    con_flush();
    // What the caller was sent is on its way before the door sleeps.
    int14_write_pending();
    uint64_t end = clock_ms() + ms;
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= end) break;
        pollfd p{exit_signal_fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - now));
        exit_check_signals();
    }
}

void clock_wait_input(int timeout_ms, const int* fds, int nfds) {
    con_flush();
    // A wait for the sysop's key alone (his help screen) leaves the caller
    // with what he was told meanwhile, too.
    int14_write_pending();
    int hint = con_key_wait_hint_ms();
    if (hint >= 0 && (timeout_ms < 0 || hint < timeout_ms)) timeout_ms = hint;
    pollfd p[8];
    int n = 0;
    p[n++] = pollfd{exit_signal_fd(), POLLIN, 0};
    if (con_key_fd() >= 0) p[n++] = pollfd{con_key_fd(), POLLIN, 0};
    for (int i = 0; i < nfds && n < 8; ++i)
        if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
    poll(p, static_cast<nfds_t>(n), timeout_ms);
    exit_check_signals();
}
