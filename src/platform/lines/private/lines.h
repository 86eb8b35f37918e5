// What the lines show the rest of the platform and the tests beyond what
// the door uses (platform/lines.h): the host lines behind COM1-COM99, their
// lending to a program and the relay that keeps a telnet line 8-bit clean
// meanwhile, and the FOSSIL stand-in's own procedures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/lines.h"
#include "platform/lines/private/telnet.h"

// ---------------------------------------------------------------------------
// lines/line.cpp: the host lines behind COM1-COM99
//
// The line of COMn is what platform_settings.com_line[n-1] names: "stdio"
// (descriptors 0 and 1), "fd:N" (an inherited connected descriptor),
// "tcp:HOST:PORT" (listen there and take one caller), "connect:HOST:PORT"
// (connect out to a BBS that listens for its door) or the path of a serial
// device or pty (raw, 8N1, DTR raised), optionally followed by the speed to
// lock it at ("/dev/ttyS0 115200"); "telnet:" before any of these (in any
// case) marks a line that carries the telnet protocol (lines/telnet.cpp). A line is opened once and
// kept for the run, so a caller's connection outlives a release and a later open; the process end
// closes it. All I/O on a taken line is non-blocking. Carrier: DCD where the device reports it,
// otherwise present until end of file or hang-up; once lost it stays lost.

// Opens (the first time) and takes the line of COM com (1-4): non-blocking,
// a terminal in raw mode. False when the line cannot be opened or its
// caller is gone. A tcp line waits here for its caller.
bool line_open(int com);
// Hands the line back as it was found (terminal modes, blocking), keeping
// the connection open for a later line_open.
void line_release(int com);
// Releases every line and closes the descriptors the line layer opened.
void line_reset();
// Sets the format on a serial device; other lines ignore it. The speed is
// not changed: a device keeps the speed its COMn value names, else the one
// it had when it was opened (the BBS's locked rate).
void line_set_format(int com, unsigned bits_per_second, int data_bits, char parity, int stop_bits);
// Reads what is there, at most max bytes, without waiting: the count, 0 when
// nothing is waiting, -1 once the caller is gone.
long line_read(int com, uint8_t* buf, std::size_t max);
// Writes what the line takes now: the count (0 when it is full), -1 once the
// caller is gone. A telnet line first sends what it owes (line_output_owed),
// also when len is 0, and counts the door's bytes, not the doubled ones.
long line_write(int com, const uint8_t* data, std::size_t len);
// A telnet line still has bytes of its own for the caller: negotiation
// answers, or the second half of a doubled 255.
bool line_output_owed(int com);
bool line_carrier(int com);
bool line_has_dcd(int com); // a serial device that reports its modem lines
// Waits in the kernel until the line has input (or can take output, with
// for_output), a signal arrives, or timeout_ms passes.
void line_wait(int com, bool for_output, int timeout_ms);
int line_read_fd(int com);  // -1 when the line is not taken
int line_write_fd(int com); // -1 when the line is not taken or the caller is gone
// The bits per second a serial device runs at; 0 for every other line.
unsigned line_speed_bps(int com);
// How much output a driver's stand-in may hold for the line beyond what the
// kernel buffers: what the caller stops (Ctrl-S, Ctrl-K) must stop within a
// line, so it is short in time. A tenth of a second at a serial device's
// speed; one block on other lines.
constexpr std::size_t LINE_OUTPUT_BLOCK = 4096;
std::size_t line_output_limit(int com);
// Drops output that a terminal line still queues; waits until a serial
// device has sent all it was given.
void line_discard_output(int com);
void line_drain(int com);
// Lends the line to a child program: its descriptors, blocking as programs
// expect, or on a telnet line the ends of pipes through the relay
// (lines/relay.cpp). Until it is taken back the door neither reads nor
// writes it (line_read and line_write take nothing). False when the line is
// not taken, its caller is gone, or a line is lent already.
bool line_lend(int com, int& in_fd, int& out_fd);
// Takes the line back once the program has ended; a relay first sends what
// the program wrote, for at most flush_ms.
void line_take_back(int com, unsigned flush_ms = 5000);
// The COM number of the line lent, 0 when none is.
int line_lent_com();
// Whether the caller on the lent line is still there, found without reading
// the line: DCD on a serial device, no hang-up on a socket, pipe or pty.
// Once false, the line's carrier is lost for good.
bool line_lent_alive();
// Reads and drops what the caller sends until the monotonic clock reaches
// until_ms (telnet answers still go out); ends early on a hang-up or a
// terminating signal.
void line_discard_input(int com, uint64_t until_ms);
// For a thread that serves lines beside the main line (the UART model's):
// line_thread_enter before it touches the line of com, false while that
// line is set aside for the main line (lent to a program, and until the
// input after it is thrown away); line_thread_leave after. line_is_aside
// tells, without entering, whether to leave the line out of a poll.
bool line_thread_enter(int com);
void line_thread_leave();
bool line_is_aside(int com);
// Who holds a line beside the FOSSIL stand-in: the UART model takes the
// line of its COM port when its driver raises DTR, and holds it until DTR
// drops. carrier answers whether the caller is still there as the holder
// sees him (the UART's DCD); watch_fd gives a descriptor that becomes
// readable once that may have changed. While a line is held, no other
// driver's stand-in takes it.
struct LineHolder {
    bool (*carrier)(int com);
    int (*watch_fd)(int com);
};
// Records holder as holding the line of COM com (nullptr: it lets go). The
// holder lets go in its own reset: line_reset leaves the record alone.
void line_hold(int com, const LineHolder* holder);
// Who holds the line of COM com; nullptr when no one does.
const LineHolder* line_holder(int com);
// True when COM com is "stdio" and its standard input is the terminal open
// as fd (the console's, in platform_caller_line): one terminal cannot be
// both the caller's line and the sysop's console.
bool line_shares_terminal(int com, int fd);
// Whether a ZMODEM program on the line of COM com escapes every control
// character (sz -e, rz -e): as its COMn value forces, else on a stdio line
// (a BBS that relays its door's pty seldom passes every byte: one turns LF
// into CR LF, another drops the caller's LF and NUL) and on no other: a
// socket, a device or a telnet line carries every byte, and escaping costs
// speed.
bool line_escapes_control(int com);
// True when COM com is an inherited descriptor (fd:N) or a device that is
// the terminal open as fd.
bool line_names_terminal(int com, int fd);
// What descriptor fd is, told for a drop file that names it as the caller's
// socket: empty for a socket that is not listening; else why it is not his
// ("is not open", "is the sysop's terminal, ..." for the terminal open as
// console_fd, "is a listening socket, ...", "is no socket").
std::string line_socket_refusal(int fd, int console_fd);

// ---------------------------------------------------------------------------
// lines/relay.cpp: a telnet line lent to a program
//
// A thread of the door between the line and pipes to the program: it strips
// telnet commands from the caller's bytes (answering negotiation) and
// doubles 255 in the program's, with the line's own telnet state, so a
// transfer stays 8-bit clean. Used by line_lend for one line at a time.

// Starts it on the line's non-blocking descriptors; prog_in and prog_out
// become the program's standard input and output. What the line owed the
// caller goes out first. False when no pipe or thread could be made.
bool relay_start(int line_in, int line_out, TelnetState& state, std::vector<uint8_t>& owed,
                 int& prog_in, int& prog_out);
// After the program has ended: closes its ends, sends what it wrote for at
// most flush_ms, ends the thread, and leaves in owed what the line did not
// take. Input the program never read is dropped. False when the caller has
// gone.
bool relay_stop(unsigned flush_ms);
bool relay_caller_gone();

// ---------------------------------------------------------------------------
// lines/int14.cpp: the FOSSIL driver's stand-in (interrupt 14h, platform/lines.h)
//
// Each port buffers both directions, so a status call or a send costs no
// system call per byte; output leaves in blocks in the background: while a
// send waits for room, when a status call finds no input waiting and looks
// at the line, and whenever the door waits and the line can take more
// (WaitLine). A status call looks at the line when the door has waited
// since the last look, or a millisecond after it. Tests swap the handler
// for a recording one and put the real one back with int14_ops_reset().

struct Int14Ops {
    void (*handler)(Int14Regs& regs);
};
extern Int14Ops int14_ops;
void int14_ops_reset();
// De-initialises every port without writing what is pending (tests).
void int14_driver_reset();
// Writes what the lines take now of every port's pending output, without
// waiting: before the door sleeps or runs a child program.
void int14_write_pending();
