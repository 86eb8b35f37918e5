// The session's deadlines as the key waits keep them: the caller is warned
// when 5, 2 and 1 minutes of his time are left, and a caller who types
// nothing for IDLE minutes is warned and, a minute later, let go. Each is a
// moment that can be told in advance, so a wait that nobody watches sleeps
// until the next of them instead of looking every second.
#include <string>

#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

DoorDeadlines door_deadlines;

void door_deadlines_reset() {
    door_deadlines = DoorDeadlines{};
}

namespace {

// The minutes left at which the caller is warned, largest first.
constexpr int TIME_MARKS[] = {5, 2, 1};
// The grace between the idle warning and the end.
constexpr uint64_t IDLE_GRACE_MS = 60000;

std::string minutes_text(long minutes) {
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The smallest mark at or above the minutes left; 0 above every mark.
int mark_of(int minutes) {
    int at = 0;
    for (int mark : TIME_MARKS)
        if (minutes <= mark) at = mark;
    return at;
}

uint64_t idle_limit_ms() {
    return static_cast<uint64_t>(session.idle_minutes) * 60000;
}

} // namespace

void door_idle_begin() {
    if (door_deadlines.key_waits++ == 0) door_deadlines.idle_from_ms = clock_ms();
}

void door_idle_end() {
    if (door_deadlines.key_waits == 0 || --door_deadlines.key_waits != 0) return;
    door_deadlines.idle_ms += clock_ms() - door_deadlines.idle_from_ms;
    door_deadlines.idle_from_ms = 0;
}

void door_idle_caller_key() {
    door_deadlines.idle_ms = 0;
    door_deadlines.idle_warned = false;
    if (door_deadlines.key_waits > 0) door_deadlines.idle_from_ms = clock_ms();
}

uint64_t door_idle_ms() {
    uint64_t ms = door_deadlines.idle_ms;
    if (door_deadlines.key_waits > 0) ms += clock_ms() - door_deadlines.idle_from_ms;
    return ms;
}

// A mark is told once as the time runs down to it, by the clock or by the
// sysop's Down: one warning names the minutes actually left, however many
// marks a Down passed. Time the sysop gives back above a mark told makes it
// due again, since what the caller was told no longer holds.
std::string door_time_warning() {
    if (!session.status_line) return {};
    int left = door_minutes_left();
    if (left < 1) return {}; // the time limit's, not a warning's
    int mark = mark_of(left);
    int& told = door_deadlines.time_mark;
    if (told != 0 && left > told) told = mark; // time given back: the marks above it again
    if (mark == 0 || (told != 0 && mark >= told)) return {};
    told = mark;
    return "You have " + minutes_text(left) + " left.";
}

void door_session_notices() {
    if (std::string warning = door_time_warning(); !warning.empty()) door_notice(warning);
    if (session.idle_minutes == 0) return;
    uint64_t idle = door_idle_ms(), limit = idle_limit_ms();
    if (idle < limit) return;
    if (!door_deadlines.idle_warned) {
        door_deadlines.idle_warned = true;
        door_notice("Idle for " + minutes_text(session.idle_minutes) +
                    ": press a key within 1 minute to stay.");
        return;
    }
    if (idle < limit + IDLE_GRACE_MS) return;
    // The caller's line may hold his prompt and what he typed: the ending
    // starts a line of its own on his screen.
    if (console.line_known && !console.line_tail.empty()) door_send_remote("\r\n");
    door_end_session("(*** Idle time limit exceeded ***)", "idle");
}

int64_t door_next_deadline_ms() {
    int64_t next = -1;
    auto sooner = [&](int64_t ms) {
        if (ms < 0) ms = 0;
        if (next < 0 || ms < next) next = ms;
    };
    if (session.status_line) {
        // The time limit falls when no whole minute is left, each mark when
        // no more than its minutes are (seconds counted as the clock shows
        // them).
        long left_s = door_seconds_left();
        sooner(left_s * 1000);
        for (int mark : TIME_MARKS)
            if ((door_deadlines.time_mark == 0 || mark < door_deadlines.time_mark) &&
                left_s > mark * 60L)
                sooner((left_s - mark * 60L) * 1000);
    }
    if (session.idle_minutes != 0) {
        uint64_t idle = door_idle_ms();
        uint64_t due = idle_limit_ms() + (door_deadlines.idle_warned ? IDLE_GRACE_MS : 0);
        sooner(due > idle ? static_cast<int64_t>(due - idle) : 0);
    }
    return next;
}

void door_notice_set(void (*notice)(std::string_view text)) {
    door_deadlines.notice = notice;
}
