// A key wait that leaves the key where it is, for a reader that decodes the
// two sides' keys itself (the editor): the same watch over the session as
// the door's own key wait, in the kernel.
#include <algorithm>
#include <cstdint>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

bool door_key_wait(int timeout_ms) {
    // The watch runs on entry and then about once a second, as in the
    // door's key wait: carrier, status line, time limit.
    constexpr uint64_t WATCH_EVERY_MS = 1000;
    uint64_t start = clock_ms();
    uint64_t watch_due = start;
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= watch_due) {
            door_watch_wait();
            watch_due = now + WATCH_EVERY_MS;
        }
        if (door_key_waiting()) return true;
        now = clock_ms();
        uint64_t end = timeout_ms < 0 ? UINT64_MAX : start + static_cast<uint64_t>(timeout_ms);
        if (now >= end) return false;
        uint64_t until = std::min(end, watch_due);
        int fd = session.local_mode ? -1 : port_wait_fd();
        wait_input(static_cast<int>(until > now ? until - now : 0), &fd, 1);
        // Woken with no key: the line may have hung up, which is seen at once.
        if (!door_key_waiting()) watch_due = 0;
    }
}
