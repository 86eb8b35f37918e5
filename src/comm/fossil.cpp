// The FOSSIL driver calls: each fills a register block as the FOSSIL
// interface (FSC-0015) defines it, raises interrupt 14h and reads back only
// what the door uses.
#include "comm/comm.h"
#include "platform/lines.h"

namespace {

constexpr uint16_t STATUS_DATA_READY = 0x0100; // AH bit 0
constexpr uint16_t STATUS_CARRIER = 0x0080;    // AL bit 7

Int14Regs fossil_call(uint8_t ah, uint8_t al = 0) {
    Int14Regs r;
    r.ax = static_cast<uint16_t>(ah << 8 | al);
    r.bx = 0; // function 04h: no break-flag address
    r.dx = port_state.fossil_port;
    int14_interrupt(r);
    return r;
}

} // namespace

uint8_t fossil_speed_code(uint32_t bps) {
    // 600 and 38400 have codes too, but only these speeds are given one;
    // every other speed sets 19200. 8N1 below the speed's code.
    const bool given = bps == 300 || bps == 1200 || bps == 2400 || bps == 4800 || bps == 9600;
    return static_cast<uint8_t>(int14_speed_code(given ? bps : 19200) << 5 | 0x03);
}

void fossil_set_baud(uint32_t bps) {
    fossil_call(0x00, fossil_speed_code(bps));
}

void fossil_send(uint8_t byte) {
    fossil_call(0x01, byte);
}

std::size_t fossil_send_some(const uint8_t* data, std::size_t len) {
    Int14Regs r;
    r.ax = 0x1900;
    r.cx = static_cast<uint16_t>(len < 0xFFFF ? len : 0xFFFF);
    r.dx = port_state.fossil_port;
    r.es_di = data;
    int14_interrupt(r);
    return r.ax;
}

void fossil_send_block(const uint8_t* data, std::size_t len) {
    while (len > 0) {
        std::size_t n = fossil_send_some(data, len);
        if (n == 0) {
            // No room: one byte by the waiting call, which makes room.
            fossil_send(*data);
            n = 1;
        }
        data += n;
        len -= n;
    }
}

bool fossil_receive(uint8_t& byte) {
    byte = 0;
    if (!(fossil_call(0x03).ax & STATUS_DATA_READY)) return false;
    byte = static_cast<uint8_t>(fossil_call(0x02).ax);
    return true;
}

bool fossil_char_ready() {
    return fossil_call(0x03).ax & STATUS_DATA_READY;
}

bool fossil_carrier() {
    return fossil_call(0x03).ax & STATUS_CARRIER;
}

bool fossil_init() {
    return fossil_call(0x04).ax == 0x1954;
}

void fossil_deinit() {
    fossil_call(0x05);
}

void fossil_flush_output() {
    fossil_call(0x08);
}

void fossil_purge_output() {
    fossil_call(0x09);
}

void fossil_watchdog(bool on) {
    fossil_call(0x14, on ? 1 : 0);
}
