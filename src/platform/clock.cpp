// Time of day and the monotonic clock: the leaf that every other part asks
// for the time. Tests put their own time in through clock_ops.
#include <time.h>

#include <string>

#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

// The local time of the minute last converted. Zones change their offset
// from UTC only at the turn of a minute, so within the same minute the
// hour and minute stay and the seconds are the host clock's; the status
// line's second-by-second look costs no conversion. A zone whose offset is
// not whole minutes is converted every time.
struct LocalMinute {
    time_t minute = -1;
    tm local{};
    bool whole = false; // the zone's offset is whole minutes
};
LocalMinute local_minute;

ClockTime real_now() {
    time_t t = time(nullptr);
    time_t minute = t >= 0 ? t / 60 : (t - 59) / 60;
    LocalMinute& m = local_minute;
    if (minute != m.minute || !m.whole) {
        localtime_r(&t, &m.local);
        m.minute = minute;
        m.whole = m.local.tm_sec == static_cast<int>(t - minute * 60);
    }
    int second = m.whole ? static_cast<int>(t - minute * 60) : m.local.tm_sec;
    return ClockTime{m.local.tm_hour, m.local.tm_min, second};
}

uint64_t real_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

ClockOps clock_ops = {real_now, real_ms};

void clock_ops_reset() {
    clock_ops = ClockOps{real_now, real_ms};
}

ClockTime clock_now() {
    return clock_ops.now();
}

uint64_t clock_ms() {
    return clock_ops.ms();
}

std::string clock_stamp() {
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}
