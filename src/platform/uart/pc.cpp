// The PC beneath the door's own UART driver: I/O ports, the 8259 interrupt
// controller, the interrupt vectors and the CPU's interrupt flag, with a
// 16450 at each COM base whose line side is the host line COMn names.
//
// The interrupt flag is a lock: cpu_cli takes it, cpu_sti gives it back.
// As on the PC, an interrupt that is due when the flag comes back is taken
// at once by the CPU that gives it back: the main line runs the handler
// itself, with the lock held, before it goes on. An interrupt thread, woken
// by poll on the host lines and by the main line, does what the main line
// is not there for: it raises the interrupts that the lines bring while
// the main line sleeps or computes, and runs their handlers with the lock
// held, so the handler and the main line's cli sections exclude each other.
//
// A host line's own work (reads, writes, the carrier) is done by whichever
// side holds the line lock, on bytes the CPU lock handed over; the line
// lock is taken before the CPU lock. The main line does it itself when it
// wakes from a wait, when what it sent can leave at once, and when its
// reads have emptied what the line side held; the thread when the line
// wakes it. Every field of the machine is touched only with the CPU lock
// held; the LineTurn records only with the line lock held.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process_state.h"
#include "platform/uart/private/pc.h"
#include "platform/uart/private/uart16450.h"

namespace {

constexpr int UARTS = 4;
constexpr uint16_t UART_BASE[UARTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t UART_IRQ[UARTS] = {4, 3, 4, 3};
constexpr uint16_t PIC_COMMAND = 0x20, PIC_DATA = 0x21;
// A serial device's DCD is looked at this often (it cannot be polled).
constexpr int MODEM_LOOK_MS = 100;
// How often a line set aside for the main line is looked at again.
constexpr int ASIDE_LOOK_MS = 20;
// At the end the transmitters finish what they hold, unless the host line
// takes nothing for this long (as the FOSSIL stand-in's flush).
constexpr uint64_t FINISH_STALL_MS = 30000;
// Rounds of a line turn that write what the handlers just sent.
constexpr int LINE_ROUNDS = 4;
// What the transmitters sent leaves in blocks: the main line writes it
// when this much has gathered, when it waits, when the oldest byte has
// waited this long at one of its steps, or at once after a quiet while.
constexpr std::size_t SEND_BLOCK = 8192;
constexpr auto SEND_AFTER = std::chrono::milliseconds(1);

struct Pic8259 {
    uint8_t imr = 0xFF; // every line masked, as the BIOS leaves the unused ones
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t line_level = 0; // the IRQ inputs as last driven
};

// What the last line turn left for the main line's decisions.
struct LineView {
    bool out_busy = false; // the host line has not taken all the thread side holds
    bool in_more = false;  // bytes read from the host line wait for the UART's side
    int watch_fd = -1;     // the main line's wait may wake on this descriptor's input
    int out_fd = -1;       // the host line's output descriptor
};

struct PcMachine {
    Pic8259 pic;
    Uart16450 uart[UARTS];
    LineView view[UARTS];
    InterruptHandler vector[256] = {};
    bool powered = false;
    // When the oldest byte sent and not yet written came; zero: none waits.
    std::chrono::steady_clock::time_point sent_since{};
    std::chrono::steady_clock::time_point last_send{}; // the main line last wrote them
    bool deferred = false; // bytes held back for a block; the thread knows
    bool waited = false;   // the main line has waited since it last wrote
};

// What the side doing a host line's I/O keeps for it between turns: read
// bytes not yet handed to the UART, taken bytes not yet written.
struct LineTurn {
    uint8_t in[UART_LINE_IN];
    std::size_t in_len = 0;
    uint8_t out[UART_LINE_OUT];
    std::size_t out_pos = 0, out_len = 0;
    bool gone = false;
    bool hangup_seen = false; // a hang-up with input still waiting: poll it no more
    int com = 0;
    int in_fd = -1, out_fd = -1;
    bool modem = false;
    uint64_t progress_ms = 0; // the line last took bytes, or had none to take
};

std::mutex cpu_lock;
std::mutex line_lock;
thread_local bool if_clear = false;   // this thread holds the CPU lock
thread_local bool irq_side = false;   // this is the interrupt thread
thread_local bool in_service = false; // handlers or a line turn run here now
thread_local bool send_now = false;   // this line is about to wait: what was sent leaves

PcMachine pc;
LineTurn turn[UARTS];

std::thread irq_thread;
std::atomic<bool> thread_running{false};
std::atomic<bool> stopping{false};
std::atomic<bool> thread_sleeping{false};
std::atomic<bool> work{false};   // the main line changed something the thread acts on
std::atomic<bool> kicked{false}; // the kick descriptor is readable
// A main-line wait wants the next interrupt (ARM_ANY), or only one that
// brought received bytes or a modem change (ARM_INPUT).
enum : int { ARM_NONE, ARM_ANY, ARM_INPUT };
std::atomic<int> armed{ARM_NONE};
// The main line's wait may have woken on a host line: it does the line's
// work at its next step.
std::atomic<bool> main_watching{false};
// When it last armed such a wait; the thread sleeps off the lines' input
// until that is this long ago, or for good while the main line waits.
std::atomic<uint64_t> main_armed_ms{0};
constexpr uint64_t MAIN_READS_MS = 10;
// The thread sleeps off the lines' input with no time-out: the main line
// kicks it when it stops waiting.
std::atomic<bool> thread_leaves_input{false};

// The host's own time for the machine's pacing, whatever clock the door uses.
uint64_t steady_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
int kick_fd = -1;       // wakes the thread
int send_timer_fd = -1; // wakes it for bytes held back
int wake_fd = -1;       // wakes the main line's waits after an interrupt
int wait_ep = -1;       // what the main line's waits poll: wake_fd and the watched lines
int ep_watched[UARTS] = {-1, -1, -1, -1}; // under the CPU lock
std::atomic<int> hangup_fd_cache{-1};
// Times the main line has taken the CPU lock, and that count as bytes last
// entered a receive buffer; rx_waiting: bytes wait for the next.
std::atomic<uint32_t> main_steps{0};
uint32_t rx_main_steps = 0;
// The line is slower than the CPU: one received byte for this many of the
// main line's steps while it is busy, so whatever loop reads the driver's
// ring keeps up with it, as at a PC's line speeds. A main line that waits
// reads the ring when it wakes: a whole burst may come at once. One that
// waits to send (cpu_halt_sending) does not, and gets none: what the caller
// types meanwhile waits in the host line, not lost past a full ring.
constexpr uint32_t STEPS_PER_BYTE = 16;
std::atomic<bool> rx_waiting{false};

// What a run of the machine did.
enum : int { RAN = 1, INPUT = 2 };

void kick_thread() {
    work.store(true);
    if (thread_sleeping.load() && !kicked.exchange(true)) {
        uint64_t one = 1;
        ssize_t n = ::write(kick_fd, &one, sizeof one);
        (void)n;
    }
}

void power_on() {
    if (pc.powered) return;
    pc = PcMachine{};
    for (int i = 0; i < UARTS; ++i)
        u450_power_on(pc.uart[i], UART_BASE[i], UART_IRQ[i]);
    pc.powered = true;
}

// The 8259 in its PC set-up: edge-triggered, so a request is latched when
// an IRQ input rises; fully nested priority, IRQ 0 highest. A UART drives
// its IRQ input; two UARTs on one line are OR'ed.
void drive_irq_line(Uart16450& u) {
    bool now = u450_intr(u);
    if (now == u.intr) return;
    u.intr = now;
    bool level = false;
    for (const Uart16450& other : pc.uart)
        if (other.irq == u.irq && other.intr) level = true;
    uint8_t bit = static_cast<uint8_t>(1u << u.irq);
    bool was = pc.pic.line_level & bit;
    pc.pic.line_level =
        static_cast<uint8_t>(level ? pc.pic.line_level | bit : pc.pic.line_level & ~bit);
    if (level && !was) pc.pic.irr |= bit;
}

void drive_irq_lines() {
    for (Uart16450& u : pc.uart)
        drive_irq_line(u);
}

// The line a request would interrupt the CPU on, or -1.
int pic_next() {
    uint8_t ready = static_cast<uint8_t>(pc.pic.irr & ~pc.pic.imr);
    if (!ready) return -1;
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (pc.pic.isr & bit) return -1; // one of higher priority is in service
        if (ready & bit) return irq;
    }
    return -1;
}

void pic_write(uint16_t port, uint8_t value) {
    if (port == PIC_DATA) {
        pc.pic.imr = value;
        return;
    }
    // OCW2 non-specific EOI (20h): the highest line in service ends.
    if ((value & 0xE0) == 0x20) {
        for (int irq = 0; irq < 8; ++irq) {
            uint8_t bit = static_cast<uint8_t>(1u << irq);
            if (pc.pic.isr & bit) {
                pc.pic.isr = static_cast<uint8_t>(pc.pic.isr & ~bit);
                break;
            }
        }
    }
}

Uart16450* uart_at(uint16_t port) {
    switch (port & ~7u) {
    case 0x3F8: return &pc.uart[0];
    case 0x2F8: return &pc.uart[1];
    case 0x3E8: return &pc.uart[2];
    case 0x2E8: return &pc.uart[3];
    default: return nullptr;
    }
}

int com_of(const Uart16450& u) {
    return static_cast<int>(&u - pc.uart) + 1;
}

void start_thread();

// The UART as the holder of its host line (line_hold): the carrier is DCD
// in its modem status register, read as the driver reads it; the watch is
// the machine's input descriptor, which a hang-up's modem-status interrupt
// makes readable.
bool held_carrier(int com) {
    cpu_input_fd(false); // re-armed before the look, so no change slips by
    return io_in(static_cast<uint16_t>(UART_BASE[com - 1] + UART_MSR)) & MSR_DCD;
}

int held_watch_fd(int) {
    return cpu_input_fd(false);
}

constexpr LineHolder UART_HOLDER = {held_carrier, held_watch_fd};

// DTR raised: the host line of that COM port is taken, as a modem answers;
// DTR dropped: it is handed back (its connection stays open). The next
// line turn takes the line up or lets it go, so no side is in the middle
// of reading a line that goes away.
void dtr_changed(Uart16450& u, bool up) {
    if (up) {
        if (u.attached || !line_open(com_of(u))) return;
        u.attached = true;
        line_hold(com_of(u), &UART_HOLDER);
        u.out_limit = std::min(line_output_limit(com_of(u)), UART_LINE_OUT);
        // No line turn knows the line yet: its carrier is read here.
        u450_set_dcd(u, line_carrier(com_of(u)));
        start_thread();
        kick_thread();
    } else if (u.attached) {
        u.attached = false;
        line_hold(com_of(u), nullptr);
        u.in_len = u.in_pos = u.out_len = u.in_flight = 0;
        u450_set_dcd(u, false);
        if (!thread_running.load()) line_release(com_of(u));
        kick_thread();
    }
}

void uart_write_port(Uart16450& u, uint8_t reg, uint8_t value) {
    bool dtr_was = u.mcr & MCR_DTR;
    u450_write(u, reg, value);
    bool dtr_now = u.mcr & MCR_DTR;
    if (dtr_was != dtr_now) dtr_changed(u, dtr_now);
}

// One handler run for the line the 8259 presents, as the CPU takes an
// interrupt: the request is acknowledged and the vector's handler runs.
bool deliver_one() {
    int irq = pic_next();
    if (irq < 0) return false;
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    pc.pic.irr = static_cast<uint8_t>(pc.pic.irr & ~bit);
    pc.pic.isr |= bit;
    InterruptHandler h = pc.vector[8 + irq];
    if (h)
        h();
    else
        pc.pic.isr = static_cast<uint8_t>(pc.pic.isr & ~bit); // the BIOS's own: EOI
    return true;
}

// Ends a main-line wait armed for what a run did.
void wake_waiters(int did) {
    int want = armed.load();
    if (want == ARM_NONE || (want == ARM_INPUT && !(did & INPUT))) return;
    if (armed.exchange(ARM_NONE) != ARM_NONE) {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd, &one, sizeof one);
        (void)n;
    }
}

void drain_fd(int fd) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

// Under the CPU lock: received bytes enter the receive buffers as the main
// line's steps allow, and the handlers run until none is due.
int run_locked() {
    // Received bytes come in bursts paced by the main line's steps since
    // the last: a line never outruns the code that empties the driver's
    // ring (it waits in the host line), as on the PC, where the line is far
    // slower than the CPU.
    const uint32_t main_turns = main_steps.load(std::memory_order_relaxed);
    const uint32_t bytes = (main_turns - rx_main_steps) / STEPS_PER_BYTE;
    const unsigned receive = bytes < UART_BURST ? bytes : UART_BURST;
    for (int i = 0; i < UARTS; ++i) {
        Uart16450& u = pc.uart[i];
        if (!u.attached) continue;
        u450_line_moved(u, receive);
        if (u.in_len == 0 && !pc.view[i].in_more) u450_line_quiet(u);
    }
    drive_irq_lines();
    int did = 0;
    while (deliver_one())
        did |= RAN;
    bool rx_held = false;
    for (const Uart16450& u : pc.uart) {
        // The main line's steps are used up only by bytes that came.
        if (receive && u.burst > 0) {
            rx_main_steps = main_turns;
            did |= INPUT;
        }
        if (u.attached && u.in_len > 0) rx_held = true;
    }
    rx_waiting.store(rx_held, std::memory_order_relaxed);
    return did;
}

// Whether a run is due: a request the CPU would take, or received bytes
// that the main line's steps since the last let in.
bool run_due() {
    if (pic_next() >= 0) return true;
    // A 16550's FIFO below its trigger level times out once the line is
    // quiet, again after each read.
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (u.fifo && u.attached && u.rx_count > 0 && !u.timeout_pending && u.in_len == 0 &&
            !pc.view[i].in_more)
            return true;
    }
    return rx_waiting.load(std::memory_order_relaxed) &&
           main_steps.load(std::memory_order_relaxed) - rx_main_steps >= STEPS_PER_BYTE;
}

// Under both locks: hands the UARTs what the lines brought, takes what they
// sent, runs what is due, and leaves the view for the main line. fresh:
// the thread side took bytes to write.
int turn_locked(bool& fresh) {
    int did = 0;
    fresh = false;
    for (int i = 0; i < UARTS; ++i) {
        Uart16450& u = pc.uart[i];
        LineTurn& t = turn[i];
        if (!u.attached && t.com) {
            if (ep_watched[i] >= 0) epoll_ctl(wait_ep, EPOLL_CTL_DEL, ep_watched[i], nullptr);
            ep_watched[i] = -1;
            line_release(t.com);
            t = LineTurn{};
        }
        if (!u.attached) continue;
        if (!t.com) {
            t.com = com_of(u);
            t.in_fd = line_read_fd(t.com);
            t.out_fd = line_write_fd(t.com);
            t.modem = line_has_dcd(t.com);
            t.gone = !u.dcd;
            t.progress_ms = clock_ms();
            hangup_fd_cache.store(t.in_fd);
        }
        // A line whose caller has gone takes everything, to nowhere, so the
        // transmitter never stops for it.
        if (t.gone) u.out_len = t.out_len = 0;
        // What was written since the last turn has left.
        u.in_flight = t.out_len;
        if (t.out_len == 0 && u.out_len > 0) {
            std::memcpy(t.out, u.out, u.out_len);
            t.out_pos = 0;
            t.out_len = u.out_len;
            u.in_flight = u.out_len;
            u.out_len = 0;
            fresh = true;
        }
        if (t.in_len > 0) {
            if (u.in_pos > 0) {
                std::memmove(u.in, u.in + u.in_pos, u.in_len);
                u.in_pos = 0;
            }
            std::size_t room = UART_LINE_IN - u.in_len;
            std::size_t n = t.in_len < room ? t.in_len : room;
            std::memcpy(u.in + u.in_len, t.in, n);
            u.in_len += n;
            std::memmove(t.in, t.in + n, t.in_len - n);
            t.in_len -= n;
        }
        if (u.in_len > 0) rx_waiting.store(true, std::memory_order_relaxed);
        pc.view[i].in_more = t.in_len > 0;
        if (t.gone && u.dcd) {
            u450_set_dcd(u, false);
            did |= INPUT;
        }
    }
    did |= run_locked();
    bool held_back = false;
    for (const Uart16450& u : pc.uart)
        if (u.attached && u.out_len > 0) held_back = true;
    if (!held_back) pc.deferred = false;
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        const LineTurn& t = turn[i];
        LineView& v = pc.view[i];
        v.out_busy = t.out_len > 0;
        v.in_more = t.in_len > 0;
        v.watch_fd = u.attached && !t.gone && t.in_len < UART_LINE_IN ? t.in_fd : -1;
        v.out_fd = u.attached && !t.gone ? t.out_fd : -1;
    }
    return did;
}

void serve_line(LineTurn& t, bool& pending_out);

// Under the line lock: the host lines' own work. pending_out: something is
// still to be written.
void line_io(bool& pending_out) {
    pending_out = false;
    for (LineTurn& t : turn) {
        if (t.com == 0 || t.gone) continue;
        // A line lent to a program is the program's alone meanwhile.
        if (!line_thread_enter(t.com)) continue;
        serve_line(t, pending_out);
        line_thread_leave();
    }
}

// One line's share of line_io.
void serve_line(LineTurn& t, bool& pending_out) {
    bool moved = t.out_len == 0;
    while (t.out_len > 0) {
        long n = line_write(t.com, t.out + t.out_pos, t.out_len);
        if (n < 0) {
            t.gone = true;
            t.out_len = 0;
            break;
        }
        if (n == 0) break;
        moved = true;
        t.out_pos += static_cast<std::size_t>(n);
        t.out_len -= static_cast<std::size_t>(n);
    }
    if (moved) t.progress_ms = clock_ms();
    if (t.out_len > 0) pending_out = true;
    if (t.gone) return;
    if (t.in_len < UART_LINE_IN) {
        long n = line_read(t.com, t.in + t.in_len, UART_LINE_IN - t.in_len);
        if (n < 0) t.gone = true;
        if (n > 0) t.in_len += static_cast<std::size_t>(n);
        if (n > 0) t.hangup_seen = false;
    }
}

// Takes the CPU lock for the machine's own work on this thread.
template <typename F> auto as_machine(F f) {
    std::lock_guard<std::mutex> g(cpu_lock);
    if_clear = true;
    in_service = true;
    auto r = f();
    in_service = false;
    if_clear = false;
    return r;
}

// One turn of the lines, by either side: their I/O, then the machine,
// again while the handlers sent bytes the line may take at once.
int line_turn(bool& pending_out) {
    std::lock_guard<std::mutex> g(line_lock);
    // What the UARTs sent is taken first, so that it leaves in this turn's
    // first write.
    bool fresh = false;
    int did = as_machine([&fresh] { return turn_locked(fresh); });
    for (int round = 0; round < LINE_ROUNDS; ++round) {
        line_io(pending_out);
        did |= as_machine([&fresh] { return turn_locked(fresh); });
        if (!fresh) break;
        if (round == LINE_ROUNDS - 1) pending_out = true;
    }
    return did;
}

// The main line does the lines' work itself; what the lines do not take
// at once is left to the thread, woken for it.
void main_turn() {
    if (!thread_running.load()) return;
    bool pending_out = false;
    int did = line_turn(pending_out);
    if (pending_out) kick_thread();
    if (did) wake_waiters(did);
}

// Sleeps until a line can be served or the main line kicks.
void sleep_for_lines(bool finishing) {
    pollfd p[2 + 2 * UARTS];
    int n = 0;
    p[n++] = pollfd{kick_fd, POLLIN, 0};
    // Bytes the main line held back for a block leave when this rings.
    p[n++] = pollfd{send_timer_fd, POLLIN, 0};
    int timeout = finishing ? 100 : -1;
    // While the main line reads the lines itself (it waits on them, or did
    // a moment ago and will again), their input is its alone: one wake-up
    // for a caller's key. A main line that stays away longer gets the
    // thread back on them.
    const uint64_t now = steady_ms();
    const bool main_reads = main_watching.load() || now - main_armed_ms.load() < MAIN_READS_MS;
    bool forever = false;
    if (main_reads && !finishing) {
        if (main_watching.load()) {
            forever = true;
        } else {
            timeout = static_cast<int>(MAIN_READS_MS - (now - main_armed_ms.load())) + 1;
        }
    }
    {
        std::lock_guard<std::mutex> g(line_lock);
        for (int i = 0; i < UARTS; ++i) {
            LineTurn& t = turn[i];
            if (t.com == 0 || t.gone) continue;
            if (line_is_aside(t.com)) { // looked at again soon, not polled meanwhile
                if (timeout < 0 || timeout > ASIDE_LOOK_MS) timeout = ASIDE_LOOK_MS;
                continue;
            }
            short in_events = 0;
            if (t.in_len < UART_LINE_IN && !finishing && !main_reads) in_events = POLLIN;
            if (!t.hangup_seen) in_events |= POLLRDHUP;
            if (t.in_fd == t.out_fd) {
                p[n++] =
                    pollfd{t.in_fd, static_cast<short>(in_events | (t.out_len ? POLLOUT : 0)), 0};
            } else {
                p[n++] = pollfd{t.in_fd, in_events, 0};
                if (t.out_len) p[n++] = pollfd{t.out_fd, POLLOUT, 0};
            }
            if (t.modem && (timeout < 0 || timeout > MODEM_LOOK_MS)) timeout = MODEM_LOOK_MS;
        }
    }
    thread_leaves_input.store(forever);
    poll(p, static_cast<nfds_t>(n), timeout);
    thread_leaves_input.store(false);
    if (p[0].revents) {
        drain_fd(kick_fd);
        kicked.store(false);
    }
    if (p[1].revents) drain_fd(send_timer_fd);
    // A hang-up (or a serial device's time to look) is a question for the
    // carrier; a line whose caller is gone while input waits is read first.
    std::lock_guard<std::mutex> g(line_lock);
    for (int i = 2; i < n; ++i) {
        if (!(p[i].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) continue;
        for (LineTurn& t : turn)
            if (t.com && t.in_fd == p[i].fd && !t.gone && line_thread_enter(t.com)) {
                if (!line_carrier(t.com))
                    t.gone = true;
                else
                    t.hangup_seen = true;
                line_thread_leave();
            }
    }
    for (LineTurn& t : turn)
        if (t.com && t.modem && !t.gone && line_thread_enter(t.com)) {
            if (!line_carrier(t.com)) t.gone = true;
            line_thread_leave();
        }
}

// Bytes the transmitters still hold for their lines (both locks held).
std::size_t left_to_send(const bool pending_out) {
    std::size_t left = pending_out ? 1 : 0;
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (u.attached && !turn[i].gone) left += u.out_len + (u.thr_full ? 1 : 0) + turn[i].out_len;
    }
    return left;
}

void thread_main() {
    irq_side = true;
    for (;;) {
        bool finishing = stopping.load();
        bool pending_out = false;
        int did = line_turn(pending_out);
        if (finishing) {
            // The stall is counted from the line's own last progress: one
            // that has taken nothing for long already is not waited for anew.
            std::size_t left;
            uint64_t progress = 0;
            {
                std::lock_guard<std::mutex> g(line_lock);
                left = as_machine([pending_out] { return left_to_send(pending_out); });
                for (const LineTurn& t : turn)
                    if (t.com && t.progress_ms > progress) progress = t.progress_ms;
            }
            if (left == 0 || clock_ms() - progress >= FINISH_STALL_MS) return;
        }
        if (did) {
            wake_waiters(did);
            if (did & RAN) continue;
        }
        // Nothing was due: sleep unless the main line changed something
        // meanwhile (it looks at thread_sleeping after setting work).
        thread_sleeping.store(true);
        if (!work.exchange(false)) sleep_for_lines(finishing);
        thread_sleeping.store(false);
    }
}

void stop_thread() {
    if (!thread_running.load()) return;
    if (if_clear) cpu_sti();
    stopping.store(true);
    kick_thread();
    {
        uint64_t one = 1;
        ssize_t n = ::write(kick_fd, &one, sizeof one);
        (void)n;
    }
    irq_thread.join();
    thread_running.store(false);
    stopping.store(false);
}

// For the door's other waits: the line whose sent bytes the main line
// writes itself (the thread writes what a full line left); -1: none.
int sent_fd();

void start_thread() {
    if (thread_running.load()) return;
    if (kick_fd < 0) kick_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (send_timer_fd < 0)
        send_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (wait_ep < 0) {
        wait_ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = wake_fd;
        epoll_ctl(wait_ep, EPOLL_CTL_ADD, wake_fd, &e);
    }
    static bool at_exit = false;
    if (!at_exit) {
        at_exit = true;
        std::atexit(stop_thread);
    }
    // The thread takes no signal: the door's handlers wake the main line.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    thread_running.store(true);
    irq_thread = std::thread(thread_main);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    wait_line_set(WaitLine{sent_fd, main_turn, [] { return hangup_fd_cache.load(); }});
}

uint8_t port_read(uint16_t port) {
    power_on();
    if (port == PIC_COMMAND) return pc.pic.irr;
    if (port == PIC_DATA) return pc.pic.imr;
    Uart16450* u = uart_at(port);
    if (!u) return 0xFF; // nothing answers there
    uint8_t v = u450_read(*u, port & 7);
    drive_irq_line(*u);
    return v;
}

void port_write(uint16_t port, uint8_t value) {
    power_on();
    if (port == PIC_COMMAND || port == PIC_DATA) {
        pic_write(port, value);
        return;
    }
    Uart16450* u = uart_at(port);
    if (!u) return;
    uart_write_port(*u, port & 7, value);
    drive_irq_line(*u);
}

// The main line takes the CPU lock: one step of its own, after the lines'
// work its wait woke for.
void take_lock() {
    if (!irq_side) {
        if (main_watching.load(std::memory_order_relaxed) && !in_service) {
            main_watching.store(false, std::memory_order_relaxed);
            main_turn();
            // The thread watches the lines again when this line stays away.
            if (thread_leaves_input.load()) kick_thread();
        }
        main_steps.fetch_add(1, std::memory_order_relaxed);
    }
    cpu_lock.lock();
    if_clear = true;
}

// The flag comes back: what is due runs here first, as the CPU takes a
// pending interrupt the moment IF is set; then what the handlers sent
// leaves, and the line side is refilled once the main line has read it
// empty.
void give_back() {
    int did = 0;
    if (!in_service && run_due()) did = run_locked();
    bool lines = false, ring = false;
    if (!in_service && thread_running.load(std::memory_order_relaxed)) {
        bool sending = false, block = send_now;
        for (int i = 0; i < UARTS; ++i) {
            const Uart16450& u = pc.uart[i];
            if (!u.attached) continue;
            if (u.out_len > 0 && !pc.view[i].out_busy) {
                sending = true;
                if (u.out_len >= std::min(SEND_BLOCK, u.out_limit)) block = true;
            }
            if (u.in_len == 0 && pc.view[i].in_more) lines = true;
        }
        if (!sending) {
            pc.sent_since = {};
            pc.deferred = false;
        } else {
            auto now = std::chrono::steady_clock::now();
            if (pc.sent_since == std::chrono::steady_clock::time_point{}) pc.sent_since = now;
            // The first bytes after a wait or a quiet while leave at once
            // (an echo); a line that sends on and on sends blocks.
            if (block || pc.waited || now - pc.sent_since >= SEND_AFTER ||
                now - pc.last_send >= SEND_AFTER) {
                lines = true;
                pc.last_send = now;
                pc.deferred = false;
                pc.waited = false;
            } else if (!pc.deferred) {
                // Held back for a block: the thread writes it in good time
                // should this line not come back to it.
                pc.deferred = true;
                ring = true;
            }
        }
        send_now = false;
    }
    if (did) wake_waiters(did);
    if_clear = false;
    cpu_lock.unlock();
    if (lines) main_turn();
    if (ring) {
        itimerspec when{};
        when.it_value.tv_nsec = std::chrono::nanoseconds(SEND_AFTER).count();
        timerfd_settime(send_timer_fd, 0, &when, nullptr);
    }
}

// Runs f with the lock held, taking it for the call when this thread does
// not hold it (an I/O instruction is one step for the CPU).
template <typename F> auto locked(F f) {
    if (if_clear) return f();
    take_lock();
    auto r = f();
    give_back();
    return r;
}

// A look, not a step of the main line: its wait is not over.
int sent_fd() {
    std::unique_lock<std::mutex> g(cpu_lock, std::defer_lock);
    if (!if_clear) g.lock();
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (u.attached && u.out_len > 0 && !pc.view[i].out_busy && !line_is_aside(i + 1))
            return pc.view[i].out_fd;
    }
    return -1;
}

} // namespace

uint8_t io_in(uint16_t port) {
    return locked([port] { return port_read(port); });
}

void io_out(uint16_t port, uint8_t value) {
    locked([port, value] {
        port_write(port, value);
        return 0;
    });
}

void cpu_cli() {
    if (if_clear) return;
    take_lock();
}

void cpu_sti() {
    if (!if_clear) return;
    give_back();
}

InterruptHandler dos_get_vector(uint8_t vector) {
    return locked([vector] { return pc.vector[vector]; });
}

void dos_set_vector(uint8_t vector, InterruptHandler handler) {
    locked([vector, handler] {
        pc.vector[vector] = handler;
        return 0;
    });
}

namespace {

// Under the CPU lock: the main line's wait descriptor, armed. It becomes
// readable once a served interrupt ends the wait, and on input of the host
// lines whose work the main line then does itself.
int arm_locked(int how, bool ready_now, bool reads_input) {
    if (wake_fd < 0) return -1;
    drain_fd(wake_fd);
    armed.store(how);
    if (reads_input) main_steps.fetch_add(UART_BURST * STEPS_PER_BYTE, std::memory_order_relaxed);
    if (ready_now) {
        uint64_t one = 1;
        ssize_t n = ::write(wake_fd, &one, sizeof one);
        (void)n;
    }
    bool watching = false;
    for (int i = 0; i < UARTS; ++i) {
        int fd = pc.uart[i].attached && !line_is_aside(i + 1) ? pc.view[i].watch_fd : -1;
        if (fd >= 0) watching = true;
        if (fd == ep_watched[i]) continue;
        if (ep_watched[i] >= 0) epoll_ctl(wait_ep, EPOLL_CTL_DEL, ep_watched[i], nullptr);
        ep_watched[i] = -1;
        if (fd < 0) continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (epoll_ctl(wait_ep, EPOLL_CTL_ADD, fd, &e) == 0 || errno == EEXIST) ep_watched[i] = fd;
    }
    if (watching) main_armed_ms.store(steady_ms(), std::memory_order_relaxed);
    main_watching.store(watching, std::memory_order_relaxed);
    send_now = true;
    pc.waited = true;
    return wait_ep;
}

int arm(int how, bool ready_now, bool reads_input = true) {
    return locked([=] { return arm_locked(how, ready_now, reads_input); });
}

// As STI; HLT: armed before the flag is given back, so an interrupt served
// in between (by this line as the flag comes back, or by the thread) still
// ends the halt.
void halt(bool reads_input) {
    int fd = arm(ARM_ANY, false, reads_input);
    cpu_sti();
    if (fd < 0) {
        pollfd p{exit_signal_fd(), POLLIN, 0};
        poll(&p, 1, 10);
        exit_check_signals();
        return;
    }
    wait_for_event(fd, POLLIN);
}

} // namespace

int cpu_interrupt_fd(bool ready_now) {
    return arm(ARM_ANY, ready_now);
}

int cpu_input_fd(bool ready_now) {
    return arm(ARM_INPUT, ready_now);
}

void cpu_halt() {
    halt(true);
}

void cpu_halt_sending() {
    halt(false);
}

void pc_uart_discard_output(int com) {
    if (com < 1 || com > UARTS || if_clear) return;
    {
        // The line lock first, as in every turn; the machine's own lock,
        // not a step of the main line, whose step could start a turn.
        std::lock_guard<std::mutex> lg(line_lock);
        bool attached = as_machine([com] {
            Uart16450& u = pc.uart[com - 1];
            LineTurn& t = turn[com - 1];
            u.out_len = 0;
            t.out_pos = t.out_len = 0;
            u.in_flight = 0;
            pc.view[com - 1].out_busy = false;
            // The holding register goes on at once, and its interrupt with it.
            u450_line_moved(u, 0);
            drive_irq_line(u);
            return u.attached;
        });
        if (attached) line_discard_output(com);
    }
    kick_thread();
}

void pc_uart_overrun(int com, bool on) {
    if (com < 1 || com > UARTS) return;
    locked([com, on] {
        power_on();
        pc.uart[com - 1].overrun = on;
        if (on) rx_waiting.store(true, std::memory_order_relaxed);
        return 0;
    });
}

void pc_reset() {
    if (if_clear) cpu_sti();
    stop_thread();
    std::lock_guard<std::mutex> lg(line_lock);
    std::lock_guard<std::mutex> g(cpu_lock);
    for (int i = 0; i < UARTS; ++i) {
        if (pc.uart[i].attached) line_hold(i + 1, nullptr);
        if (pc.uart[i].attached || turn[i].com) line_release(i + 1);
        if (ep_watched[i] >= 0) epoll_ctl(wait_ep, EPOLL_CTL_DEL, ep_watched[i], nullptr);
        ep_watched[i] = -1;
    }
    for (LineTurn& t : turn)
        t = LineTurn{};
    pc.powered = false;
    power_on();
    work.store(false);
    armed.store(ARM_NONE);
    main_watching.store(false);
    rx_waiting.store(false);
    hangup_fd_cache.store(-1);
    if (kick_fd >= 0) drain_fd(kick_fd);
    if (wake_fd >= 0) drain_fd(wake_fd);
    kicked.store(false);
}
