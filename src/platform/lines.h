// The caller's lines as the door sees them: through interrupt 14h, the
// FOSSIL driver's register calls, how a line's setting reads, why a line
// would not open, and what the caller's telnet says of his terminal. The host
// lines themselves, telnet, the relay and the stand-in's own workings are
// in platform/lines/private/lines.h, for the platform's files and the
// tests.
#pragma once

#include <cstdint>
#include <string>

struct addrinfo;

// ---------------------------------------------------------------------------
// lines/int14.cpp: the FOSSIL driver's stand-in (interrupt 14h)
//
// Answers the register calls of the FOSSIL interface (FSC-0015) as a
// resident driver answers interrupt 14h: AH selects the function, DX the
// port (0 = COM1), on the host lines behind COM1-COM99. Functions 00h set
// speed, 01h transmit with wait, 02h receive with wait, 03h status, 04h
// initialise (1954h only when the line is usable), 05h de-initialise, 08h
// flush, 09h purge output, 14h watchdog, 19h transmit a block without
// waiting.

struct Int14Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    const uint8_t* es_di = nullptr; // the buffer of a block call (ES:DI)
};
// The serial speeds, slowest first: the one table of them. A device's
// speed on the host (lines/line.cpp) and the code of function 00h's AL
// bits 7-5 (fossil_code, -1 for a speed the FOSSIL has none for) are read
// from it.
struct SerialSpeed {
    uint32_t bps;
    int8_t fossil_code;
};
constexpr SerialSpeed SERIAL_SPEEDS[] = {
    {300, 2},  {600, 3},   {1200, 4},  {2400, 5},   {4800, 6},
    {9600, 7}, {19200, 0}, {38400, 1}, {57600, -1}, {115200, -1},
};
// The speed of function 00h's code (AL bits 7-5).
uint32_t int14_speed_of_code(uint8_t code);
// The code of a speed for function 00h; -1 when it has none.
int int14_speed_code(uint32_t bps);
// Raises interrupt 14h: the handler answers in the registers.
void int14_interrupt(Int14Regs& regs);
// The descriptor that a wait for the port's input polls; -1 when the port
// is not initialised. Its pending output leaves through the wait.
int int14_wait_fd(uint16_t port);

// ---------------------------------------------------------------------------
// lines/line.cpp: the host lines behind COM1-COM99 (platform/lines/private/lines.h)

// What COMn names for COM com (1 to COM_MAX), the escape word taken off; a
// port without a line of its own is "stdio".
std::string line_setting_of(int com);
// The addresses of the HOST:PORT of a tcp: or connect: line, as the line
// takes them (HOST may be empty for every address, or an IPv6 address in
// brackets; PORT a number), looked up with getaddrinfo's flags (AI_PASSIVE
// to listen). nullptr when there are none; else freed with freeaddrinfo.
addrinfo* line_addresses_of(const std::string& where, int flags);
// The descriptor of an fd:N line's N: up to six decimal digits; -1 for
// anything else.
int line_fd_number(const std::string& text);
// A serial device's line, "/dev/ttyS0 115200": the device and the speed to
// lock it at, which may be left out.
struct LineDevice {
    std::string path;
    std::string speed; // as written; empty when left out
    uint32_t bps = 0;  // the speed when a serial line takes it (SERIAL_SPEEDS); else 0
};
LineDevice line_device_of(const std::string& setting);

// Why the last line_open of COM com failed ("cannot listen on
// 127.0.0.1:2323: Address already in use"), for the sysop's log; empty
// while the line is open, or before any open.
std::string line_open_failure(int com);
// True when the line of COM com reaches the caller's terminal itself: every
// line but a plain stdio one, which a BBS relays from a pty of its own in
// its own way.
bool line_direct(int com);
// Asks the caller's telnet client on the line of COM com for his terminal
// type (RFC 1091); false on a line without telnet.
bool line_ask_terminal_type(int com);
enum LineTerminalType : uint8_t { LINE_TTYPE_WAITING, LINE_TTYPE_NONE, LINE_TTYPE_KNOWN };
// What the caller's telnet has said of his terminal so far: nothing yet
// (WAITING), that it will not say or was never asked (NONE), or its name.
LineTerminalType line_terminal_type(int com, std::string& name);
