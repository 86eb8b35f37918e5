/*
 * Stands in for a serial line by wiring a port driver's callbacks to one global record, which
 * tests fill and inspect. Installing it clears the record first, so hooks and typed keys must be
 * set afterwards.
 */
#include "harness/recording_port.h"

#include <algorithm>

RecordingPort recording_port;

namespace {

const PortDriver RECORDING = {
    [](uint8_t) { return true; },
    [] {},
    [](uint32_t) {},
    [](uint8_t b) { recording_port.sent += static_cast<char>(b); },
    [] {
        // Taking from an empty queue is undefined, so the ready check below must have said yes
        // first.
        unsigned char b = recording_port.incoming.front();
        recording_port.incoming.pop_front();
        return static_cast<uint8_t>(b);
    },
    [] {
        // While keys_held returns true, queued bytes are reported as absent.
        if (recording_port.keys_held && recording_port.keys_held()) return false;
        return !recording_port.incoming.empty();
    },
    [] {
        ++recording_port.carrier_asked;
        return recording_port.carrier;
    },
    [] {},
    [] { recording_port.purged = true; },
    [] { return -1; },
    nullptr, // byte by byte, so every byte is recorded through send
    [](const uint8_t* data, std::size_t len) {
        std::size_t n = recording_port.takes ? std::min(len, recording_port.takes(len)) : len;
        recording_port.sent.append(reinterpret_cast<const char*>(data), n);
        return n;
    },
};

} // namespace

void recording_port_install() {
    recording_port = RecordingPort{};
    port_use_driver(&RECORDING);
}
