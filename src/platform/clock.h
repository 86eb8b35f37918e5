// The clock as the door sees it: the time of day and the monotonic
// milliseconds. The test seam that replaces it (ClockOps) is in
// platform/private/process.h.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// clock.cpp: time of day and the monotonic clock
//
// The leaf every part asks for the time; it calls no other part.

struct ClockTime {
    int hour, minute, second;
};
ClockTime clock_now();
// The date and time of day, "YYYY-MM-DD HH:MM:SS", for a log.
std::string clock_stamp();
uint64_t clock_ms();
