// The telnet protocol on a caller's line as a core: bytes in, bytes out,
// no I/O (lines/telnet.cpp). The host lines (lines/line.cpp) and the relay
// (lines/relay.cpp) keep a TelnetState per telnet line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// lines/telnet.cpp: the telnet protocol on a caller's line, as bytes in and
// bytes out (no I/O). RFC 854 (the protocol), 855 (option negotiation),
// 856 (BINARY), 857 (ECHO), 858 (SUPPRESS-GO-AHEAD).

enum TelnetOptionState : uint8_t {
    TELNET_NO,       // off, and not asked for
    TELNET_YES,      // agreed
    TELNET_WANT_YES, // asked for; the answer is not in yet
};

// One line's telnet state across reads: where the parser stands in a
// command or subnegotiation, and each option on both sides.
struct TelnetState {
    uint8_t parse = 0;               // where in an IAC sequence the last read ended
    uint8_t verb = 0;                // WILL/WONT/DO/DONT awaiting its option byte
    bool after_cr = false;           // a CR was passed on; an LF or NUL next is its pair
    bool binary = false;             // a transfer runs: CR LF, CR NUL are data (RFC 856)
    TelnetOptionState us[256] = {};  // options the door performs (WILL/WONT)
    TelnetOptionState him[256] = {}; // options the caller performs (DO/DONT)
};

// The door's opening offer: IAC WILL ECHO, IAC WILL SGA, IAC DO BINARY,
// IAC WILL BINARY; records them as asked, so the caller's agreement is not
// answered again. Appends the bytes to send.
void telnet_start(TelnetState& s, std::vector<uint8_t>& reply);
// Filters what came from the caller: data gets the caller's data bytes (at
// most len; data may be in itself, as the data never runs ahead of the
// input), reply gets the negotiation answers to send. The count of data bytes.
std::size_t telnet_input(TelnetState& s, const uint8_t* in, std::size_t len, uint8_t* data,
                         std::vector<uint8_t>& reply);
// Appends in to out with every 255 doubled.
void telnet_output(const uint8_t* in, std::size_t len, std::vector<uint8_t>& out);
