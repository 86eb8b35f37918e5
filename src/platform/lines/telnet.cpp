// The telnet protocol on a caller's line: strips commands and
// subnegotiations from what the caller sends, answers option negotiation,
// and doubles 255 in what the door sends. Bytes in, bytes out; the line
// layer does the I/O.
#include "platform/lines/private/telnet.h"

namespace {

// RFC 854's command codes.
constexpr uint8_t SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
// The options the door takes part in.
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3; // RFC 856, 857, 858

constexpr uint8_t CR = '\r', LF = '\n', NUL = 0;

enum Parse : uint8_t {
    DATA,    // plain data
    CMD,     // after IAC
    OPTION,  // after IAC WILL/WONT/DO/DONT: the option byte next
    SUB,     // inside IAC SB ...
    SUB_IAC, // inside a subnegotiation, after IAC
};

// The door echoes (RFC 857: the caller's terminal then does not), suppresses
// go-ahead (RFC 858: full duplex) and sends 8-bit bytes (RFC 856).
bool door_will(uint8_t option) {
    return option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY;
}

// The caller may send 8-bit bytes; nothing else is asked of his side.
bool door_lets_him(uint8_t option) {
    return option == OPT_BINARY;
}

void send(std::vector<uint8_t>& reply, uint8_t verb, uint8_t option) {
    reply.insert(reply.end(), {IAC, verb, option});
}

// RFC 854: a party answers a request only when it changes the option's
// state, so two parties never answer each other's answers for ever. An
// answer to a request the door made itself (WANT_YES) is the agreement or
// refusal it waited for, and is not answered.
void negotiate(TelnetState& s, uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
    TelnetOptionState& us = s.us[option];
    TelnetOptionState& him = s.him[option];
    switch (verb) {
    case DO:
        if (us == TELNET_YES) break;
        if (us == TELNET_WANT_YES) {
            us = TELNET_YES;
        } else if (door_will(option)) {
            us = TELNET_YES;
            send(reply, WILL, option);
        } else {
            send(reply, WONT, option); // a refusal; the state stays off
        }
        break;
    case DONT:
        if (us == TELNET_YES) send(reply, WONT, option);
        us = TELNET_NO;
        break;
    case WILL:
        if (him == TELNET_YES) break;
        if (him == TELNET_WANT_YES) {
            him = TELNET_YES;
        } else if (door_lets_him(option)) {
            him = TELNET_YES;
            send(reply, DO, option);
        } else {
            send(reply, DONT, option);
        }
        break;
    case WONT:
        if (him == TELNET_YES) send(reply, DONT, option);
        him = TELNET_NO;
        break;
    }
}

} // namespace

void telnet_start(TelnetState& s, std::vector<uint8_t>& reply) {
    s.us[OPT_ECHO] = s.us[OPT_SGA] = s.us[OPT_BINARY] = TELNET_WANT_YES;
    s.him[OPT_BINARY] = TELNET_WANT_YES;
    send(reply, WILL, OPT_ECHO);
    send(reply, WILL, OPT_SGA);
    send(reply, DO, OPT_BINARY);
    send(reply, WILL, OPT_BINARY);
}

std::size_t telnet_input(TelnetState& s, const uint8_t* in, std::size_t len, uint8_t* data,
                         std::vector<uint8_t>& reply) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < len; ++i) {
        uint8_t b = in[i];
        switch (s.parse) {
        case DATA:
            if (b == IAC) {
                s.parse = CMD;
                break;
            }
            // RFC 854: Enter is CR LF or CR NUL. The CR goes on at once (no
            // wait on a read that ends with it) and its pair, when it comes,
            // is dropped.
            if (s.after_cr && !s.binary && (b == LF || b == NUL)) {
                s.after_cr = false;
                break;
            }
            s.after_cr = b == CR;
            data[out++] = b;
            break;
        case CMD:
            if (b == IAC) { // IAC IAC: a data byte 255
                s.after_cr = false;
                data[out++] = IAC;
                s.parse = DATA;
            } else if (b >= WILL) {
                s.verb = b;
                s.parse = OPTION;
            } else if (b == SB) {
                s.parse = SUB;
            } else {
                s.parse = DATA; // NOP, GA, AYT, ...: two bytes, nothing to do
            }
            break;
        case OPTION:
            negotiate(s, s.verb, b, reply);
            s.parse = DATA;
            break;
        case SUB:
            // RFC 855: a subnegotiation runs to IAC SE; the door takes part
            // in none, so all of it goes.
            if (b == IAC) s.parse = SUB_IAC;
            break;
        case SUB_IAC:
            // IAC IAC is a 255 inside the parameters; anything else but SE
            // is not allowed there and is skipped.
            s.parse = b == SE ? DATA : SUB;
            break;
        }
    }
    return out;
}

void telnet_output(const uint8_t* in, std::size_t len, std::vector<uint8_t>& out) {
    for (std::size_t i = 0; i < len; ++i) {
        out.push_back(in[i]);
        if (in[i] == IAC) out.push_back(IAC); // RFC 854: a data byte 255 is sent doubled
    }
}
