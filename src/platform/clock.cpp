// Time of day and the monotonic clock: the leaf that every other part asks
// for the time. Tests put their own time in through clock_ops.
#include <time.h>

#include <string>

#include "platform/platform.h"

namespace {

ClockTime real_now() {
    time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    return ClockTime{local.tm_hour, local.tm_min, local.tm_sec};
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
