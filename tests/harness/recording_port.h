// A port driver that records what the door sends and plays back what a
// caller types, so console tests can check the exact bytes on the line.
#pragma once

#include <deque>
#include <string>

#include "comm/comm.h"

struct RecordingPort {
    std::string sent;
    std::deque<unsigned char> incoming;
    bool carrier = true;
    int carrier_asked = 0;
    bool purged = false;
    // When set, typed keys are there only while this says so (a caller who
    // answers a prompt and types nothing before it).
    bool (*keys_held)() = nullptr;
    // How much of a run the line takes at once without a wait (offered:
    // the run's length); none: all of it.
    std::size_t (*takes)(std::size_t offered) = nullptr;
};

extern RecordingPort recording_port;
// Resets the record and puts the recording driver behind the port layer.
void recording_port_install();
