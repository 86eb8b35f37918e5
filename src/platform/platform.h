// The PC platform the door is written for, stood in for on Linux: the local
// text console and keyboard, the clock, the exit-hook chain and the DOS view
// of the file system. The door's own code calls only what is declared here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The local console: screen, terminal, keyboard, speaker.
#include "platform/console.h"

// The lower floor: the clock, the waits, the end of the program.
#include "platform/clock.h"
#include "platform/process.h"

// The DOS machine: the file view, text files, host paths, the command
// interpreter, child programs, their confinement, the protocol driver.
#include "platform/dos.h"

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
// Why the last line_open of COM com failed ("cannot listen on
// 127.0.0.1:2323: Address already in use"), for the sysop's log; empty
// while the line is open, or before any open.
std::string line_open_failure(int com);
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
// lines/int14.cpp: the FOSSIL driver's stand-in (interrupt 14h)
//
// Answers the register calls of the FOSSIL interface (FSC-0015) as a
// resident driver answers interrupt 14h: AH selects the function, DX the
// port (0 = COM1), on the host lines above. Functions 00h set speed, 01h
// transmit with wait, 02h receive with wait, 03h status, 04h initialise
// (1954h only when the line is usable), 05h de-initialise, 08h flush,
// 09h purge output, 14h watchdog. Each port buffers both directions, so a
// status call or a send costs no system call per byte; output leaves in
// blocks in the background: while a send waits for room, when a status
// call finds no input waiting and looks at the line, and whenever the door
// waits and the line can take more (WaitLine). A
// status call looks at the line when the door has waited since the last
// look, or a millisecond after it. Tests swap the handler for a recording
// one and put the real one back with int14_ops_reset().

struct Int14Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    const uint8_t* es_di = nullptr; // the buffer of a block call (ES:DI)
};
struct Int14Ops {
    void (*handler)(Int14Regs& regs);
};
extern Int14Ops int14_ops;
void int14_ops_reset();
// Raises interrupt 14h: the handler answers in the registers.
void int14_interrupt(Int14Regs& regs);
// De-initialises every port without writing what is pending (tests).
void int14_driver_reset();
// The descriptor that a wait for the port's input polls; -1 when the port
// is not initialised. Its pending output leaves through the wait (WaitLine).
int int14_wait_fd(uint16_t port);
// Writes what the lines take now of every port's pending output, without
// waiting: before the door sleeps or runs a child program.
void int14_write_pending();

// ---------------------------------------------------------------------------
// uart/pc.cpp: the PC beneath the door's own UART driver
//
// I/O ports: 20h/21h are the 8259 (IRR or the mask register as read, EOI and
// the mask as written; edge-triggered, IRQ 0 highest), the four COM bases
// (3F8h, 2F8h, 3E8h, 2E8h) an 8250/16450 each by port & 7
// (uart/uart16450.cpp); other ports read FFh. The CPU's interrupt flag is a
// lock: cpu_cli takes it, cpu_sti gives it back (a second cli, or an sti
// with interrupts on, changes nothing, as the flag). The handler of vector
// IRQ + 8 runs with the lock held: on the main line when an interrupt is due
// as it gives the flag back, on the interrupt thread while the main line
// sleeps or computes with the flag on. A UART's line side is the host line
// of its COM number, taken when the driver raises DTR: received bytes enter
// the receive buffer as the driver takes them (the host line waits
// meanwhile), what the holding register sends goes out to the host line
// (held for it no more than line_output_limit), DCD is the line's carrier.

using InterruptHandler = void (*)();
uint8_t io_in(uint16_t port);
void io_out(uint16_t port, uint8_t value);
void cpu_cli();
void cpu_sti();
// Interrupt vectors, as the DOS get- and set-vector services (35h, 25h).
InterruptHandler dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, InterruptHandler handler);
// As STI; HLT: enables interrupts and sleeps until the next interrupt has
// been served, a signal, or the next look at the session (wait_for_event);
// an interrupt served between the cli and this call still ends it.
void cpu_halt();
// The same for a wait to send (room in the transmit ring, the drain), after
// which the receive ring is not read: the line lets no received bytes in
// for it, so what the caller types meanwhile waits in the host line.
void cpu_halt_sending();
// The descriptor a wait polls for the next interrupt served (readable
// once one has been since this call; at once with ready_now); -1 when the
// machine has not started.
int cpu_interrupt_fd(bool ready_now);
// The same for the next interrupt that brought received bytes or a carrier
// change (the key wait, the watchdog): output's interrupts do not wake it.
int cpu_input_fd(bool ready_now);
// The base I/O address of COM1-COM4; 0 for any other.
uint16_t pc_uart_base(int com);
// The UART of that COM port has its host line (DTR is up): no other
// driver's stand-in may take the line.
bool pc_uart_holds_line(int com);
// Drops what the UART's line side holds for the host line and what a
// terminal line still queues, as a FOSSIL's purge does: the port layer's
// output purge; nothing with interrupts disabled (the line's turn takes
// its lock before theirs).
void pc_uart_discard_output(int com);
// The line side no longer waits for the receive buffer: a byte that
// arrives while it is full destroys the one there (overrun). Tests.
void pc_uart_overrun(int com, bool on);
// Powers the machine off and on: the thread stopped (after the
// transmitters finish), the lines handed back, every register, vector and
// mask as at power-on.
void pc_reset();

// The upper floor: the platform's start and its keys of the control file.
#include "platform/start.h"

// ---------------------------------------------------------------------------
// console/speaker.cpp: the PC speaker, in platform/console.h (included above)
