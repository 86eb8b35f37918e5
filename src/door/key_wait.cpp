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

// The watch over the session (carrier, status line, time limit, warnings,
// the idle limit) runs about once a second across the calls, as in the
// door's key wait, and at once when a wait wakes without a key (a hang-up
// wakes it). The door's key wait, which takes the caller's key afterwards,
// looks as well.
constexpr uint64_t WATCH_EVERY_MS = 1000;
// A wait with nobody to see the status line sleeps until its next deadline,
// but looks at least this often: the limit counts by the time of day, which
// may be set, or leave daylight saving, while the door sleeps.
constexpr int64_t DEADLINE_LOOK_MS = 60000;

struct KeyWaitState {
    uint64_t watch_due = 0; // when the watch next runs (monotonic ms); 0: at the next pass
};
KeyWaitState key_wait;

// A hang-up wakes the key wait: a socket's or a pty's end shows on the
// descriptor it sleeps on, and the UART driver's thread looks at a serial
// device's DCD itself. The FOSSIL stand-in on a serial device is looked at.
bool hangup_wakes() {
    return session.local_mode || !session.use_fossil || line_hangup_wakes(session.com_port);
}

} // namespace

void door_key_wait_reset() {
    key_wait = KeyWaitState{};
}

int door_key_wait_sleep_ms(uint64_t due, uint64_t now) {
    int64_t to_due = due > now ? static_cast<int64_t>(due - now) : 0;
    if (!con_headless() || !hangup_wakes()) return static_cast<int>(to_due);
    // Nobody sees the status line: it is drawn when the wait wakes for
    // something else, and a watcher who comes is shown it at once.
    int64_t next = door_next_deadline_ms();
    if (next < 0 || next > DEADLINE_LOOK_MS) next = DEADLINE_LOOK_MS;
    return static_cast<int>(std::max(next, to_due));
}

bool door_key_wait(int timeout_ms) {
    uint64_t start = clock_ms();
    door_idle_begin();
    for (;;) {
        uint64_t now = clock_ms();
        if (now >= key_wait.watch_due) {
            door_watch_wait();
            door_session_notices();
            key_wait.watch_due = now + WATCH_EVERY_MS;
        }
        if (door_key_waiting()) break;
        now = clock_ms();
        uint64_t end = timeout_ms < 0 ? UINT64_MAX : start + static_cast<uint64_t>(timeout_ms);
        if (now >= end) {
            door_idle_end();
            return false;
        }
        uint64_t until =
            now + static_cast<uint64_t>(door_key_wait_sleep_ms(key_wait.watch_due, now));
        until = std::min(end, until);
        int fd = session.local_mode ? -1 : port_wait_fd();
        wait_input(static_cast<int>(until > now ? until - now : 0), &fd, 1);
        // Woken with no key: the line may have hung up, which is seen at once.
        if (!door_key_waiting()) key_wait.watch_due = 0;
    }
    door_idle_end();
    return true;
}
