// A key wait that leaves the key where it is, for a reader that decodes the
// two sides' keys itself (the editor): the same watch over the session as
// the door's own key wait, in the kernel.
#include <algorithm>
#include <cstdint>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

// The watch over the session (carrier, status line, time limit) runs about
// once a second across the calls, as in the door's key wait, and at once
// when a wait wakes without a key (a hang-up wakes it). The door's key
// wait, which takes the caller's key afterwards, looks as well.
constexpr uint64_t WATCH_EVERY_MS = 1000;

struct KeyWaitState {
    uint64_t watch_due = 0; // when the watch next runs (monotonic ms); 0: at the next pass
};
KeyWaitState key_wait;

} // namespace

void door_key_wait_reset() {
    key_wait = KeyWaitState{};
}

bool door_key_wait(int timeout_ms) {
    uint64_t start = clock_ms();
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= key_wait.watch_due) {
            door_watch_wait();
            key_wait.watch_due = now + WATCH_EVERY_MS;
        }
        if (door_key_waiting()) return true;
        now = clock_ms();
        uint64_t end = timeout_ms < 0 ? UINT64_MAX : start + static_cast<uint64_t>(timeout_ms);
        if (now >= end) return false;
        uint64_t until = std::min(end, key_wait.watch_due);
        int fd = session.local_mode ? -1 : port_wait_fd();
        wait_input(static_cast<int>(until > now ? until - now : 0), &fd, 1);
        // Woken with no key: the line may have hung up, which is seen at once.
        if (!door_key_waiting()) key_wait.watch_due = 0;
    }
}
