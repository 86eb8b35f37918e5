// What the files of the PC beneath the UART driver share: the machine
// (pc.cpp: ports, vectors, the interrupt flag, the halt), its line side
// (line_side.cpp: the host lines' own work) and the interrupt thread
// (irq_thread.cpp). Nothing outside uart/ includes it.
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
// wakes it.
//
// State, one record per lock: PcMachine (pc) only with the CPU lock held;
// PcLineSide (pc_line_side) only with the line lock held; PcShared
// (pc_shared), what the two sides tell each other without a lock, in
// atomics; PcWakeFds (pc_wake_fds), descriptors made once for the run; and
// CpuThread (cpu), each thread's own view of the CPU.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/pc.h"
#include "platform/uart/private/pic8259.h"
#include "platform/uart/private/uart16450.h"

constexpr int UARTS = 4;
constexpr uint16_t UART_BASE[UARTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t UART_IRQ[UARTS] = {4, 3, 4, 3};

// What a run of the machine did.
enum : int { RAN = 1, INPUT = 2 };
// A main-line wait wants the next interrupt (ARM_ANY), or only one that
// brought received bytes or a modem change (ARM_INPUT).
enum : int { ARM_NONE, ARM_ANY, ARM_INPUT };

// What the last line turn left for the main line's decisions.
struct LineView {
    bool out_busy = false; // the host line has not taken all the thread side holds
    bool in_more = false;  // bytes read from the host line wait for the UART's side
    int watch_fd = -1;     // the main line's wait may wake on this descriptor's input
    int out_fd = -1;       // the host line's output descriptor
};

// The machine: touched only with the CPU lock held.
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
    // The main line's steps (PcShared::main_steps) as bytes last entered a
    // receive buffer.
    uint32_t rx_main_steps = 0;
    // The host lines' descriptors in the set the main line's waits poll.
    int ep_watched[UARTS] = {-1, -1, -1, -1};
    // The main line came back from a wait the thread left the lines' input
    // to: the thread is to watch them again, woken at the main line's step
    // kick_at_steps unless the main line waits on them again before.
    bool kick_owed = false;
    uint32_t kick_at_steps = 0;
};
extern std::mutex pc_cpu_lock;
extern PcMachine pc;

// What the side doing a host line's I/O keeps for it between turns: read
// bytes not yet handed to the UART, taken bytes not yet written.
struct LineTurn {
    uint8_t in[UART_LINE_IN] = {};
    std::size_t in_len = 0;
    uint8_t out[UART_LINE_OUT] = {};
    std::size_t out_pos = 0, out_len = 0;
    bool gone = false;
    bool hangup_seen = false; // a hang-up with input still waiting: poll it no more
    int com = 0;
    int in_fd = -1, out_fd = -1;
    bool modem = false;
    uint64_t progress_ms = 0; // the line last took bytes, or had none to take
};

// The line side: touched only with the line lock held.
struct PcLineSide {
    LineTurn turn[UARTS];
};
extern std::mutex pc_line_lock;
extern PcLineSide pc_line_side;

// An atomic that a record's reset may assign (x = X{}): the reset stores
// each member's default. Only while one side alone runs, as pc_reset does.
template <typename T> struct Shared : std::atomic<T> {
    constexpr Shared(T v = T{}) noexcept : std::atomic<T>(v) {}
    Shared(const Shared& o) noexcept : std::atomic<T>(o.load()) {}
    Shared& operator=(const Shared& o) noexcept {
        this->store(o.load());
        return *this;
    }
};

// What the main line and the interrupt thread tell each other without a
// lock.
struct PcShared {
    std::thread thread;
    Shared<bool> running{false};
    Shared<bool> stopping{false};
    Shared<bool> sleeping{false};
    Shared<bool> work{false};   // the main line changed something the thread acts on
    Shared<bool> kicked{false}; // the kick descriptor is readable
    Shared<int> armed{ARM_NONE};
    // The main line's wait may have woken on a host line: it does the
    // line's work at its next step.
    Shared<bool> main_watching{false};
    // When it last armed such a wait; the thread sleeps off the lines' input
    // until that is MAIN_READS_MS ago, or for good while the main line waits.
    Shared<uint64_t> main_armed_ms{0};
    // The thread sleeps off the lines' input with no time-out: the main line
    // kicks it when it stops waiting.
    Shared<bool> leaves_input{false};
    Shared<int> hangup_fd{-1}; // the descriptor of the line the UART took last
    // Times the main line has taken the CPU lock; rx_waiting: bytes wait in
    // a UART's line side for the next of them.
    Shared<uint32_t> main_steps{0};
    Shared<bool> rx_waiting{false};
};
extern PcShared pc_shared;

// Made when the thread first starts and kept for the run; a reset drains
// them.
struct PcWakeFds {
    int kick = -1;       // wakes the thread
    int send_timer = -1; // wakes it for bytes held back
    int wake = -1;       // wakes the main line's waits after an interrupt
    int wait_ep = -1;    // what the main line's waits poll: wake and the watched lines
};
extern PcWakeFds pc_wake_fds;

// Each thread's own view of the CPU.
struct CpuThread {
    bool if_clear = false;   // this thread holds the CPU lock
    bool irq_side = false;   // this is the interrupt thread
    bool in_service = false; // handlers or a line turn run here now
    bool send_now = false;   // this line is about to wait: what was sent leaves
};
extern thread_local constinit CpuThread cpu;

// The main line's steps per received byte while it is busy: the line is
// slower than the CPU, so whatever loop reads the driver's ring keeps up
// with it, as at a PC's line speeds. A main line that waits reads the ring
// when it wakes: a whole burst may come at once. One that waits to send
// (cpu_halt_sending) does not, and gets none: what the caller types
// meanwhile waits in the host line, not lost past a full ring.
constexpr uint32_t STEPS_PER_BYTE = 16;
// What the transmitters sent leaves in blocks: the main line writes it
// when this much has gathered, when it waits, when the oldest byte has
// waited this long at one of its steps, or at once after a quiet while.
constexpr std::size_t SEND_BLOCK = 8192;
constexpr auto SEND_AFTER = std::chrono::milliseconds(1);
// After the main line armed a wait on the lines, their input is its alone
// for this long.
constexpr uint64_t MAIN_READS_MS = 10;
// A main line back from a wait gives the lines' input back to the thread
// after this many of its steps (an I/O instruction or a CLI each): more
// than answering a key takes (an echo, a line edited), far fewer than a
// display's first line. Meanwhile what the caller types waits in the host
// line, as while the main line waits to send.
constexpr uint32_t KICK_AFTER_STEPS = 64;

inline int pc_com_of(const Uart16450& u) {
    return static_cast<int>(&u - pc.uart) + 1;
}

// The host's own time for the machine's pacing, whatever clock the door uses.
inline uint64_t pc_steady_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Takes the CPU lock for the machine's own work on this thread: not a step
// of the main line.
template <typename F> auto pc_as_machine(F f) {
    std::lock_guard<std::mutex> g(pc_cpu_lock);
    cpu.if_clear = true;
    cpu.in_service = true;
    auto r = f();
    cpu.in_service = false;
    cpu.if_clear = false;
    return r;
}

// ---------------------------------------------------------------------------
// pc.cpp

// Under the CPU lock: received bytes enter the receive buffers as the main
// line's steps allow, and the handlers run until none is due. What it did
// (RAN, INPUT).
int pc_run_locked();
// Under the CPU lock: the UART's INTR output on its IRQ input of the 8259.
void pc_drive_irq_line(Uart16450& u);

// ---------------------------------------------------------------------------
// line_side.cpp

// One turn of the lines, by either side (it takes the line lock, then the
// CPU lock): their I/O, then the machine, again while the handlers sent
// bytes the line may take at once. pending_out: something is still to be
// written. What the machine's runs did.
int pc_line_turn(bool& pending_out);
// The main line does the lines' work itself; what the lines do not take
// at once is left to the thread, woken for it.
void pc_main_turn();
// Bytes the transmitters still hold for their lines (both locks held).
std::size_t pc_left_to_send(bool pending_out);
// For the door's other waits: the line whose sent bytes the main line
// writes itself (the thread writes what a full line left); -1: none. A
// look, not a step of the main line.
int pc_sent_fd();

// ---------------------------------------------------------------------------
// irq_thread.cpp

// Starts the interrupt thread (and makes the descriptors, the first time);
// nothing when it runs. The exit chain stops it (pc_stop_thread).
void pc_start_thread();
// The main line changed something the thread acts on: wakes it.
void pc_kick_thread();
// Ends a main-line wait armed for what a run did (RAN, INPUT).
void pc_wake_waiters(int did);
// Reads an eventfd or timerfd empty (one read resets either).
void pc_drain_fd(int fd);
