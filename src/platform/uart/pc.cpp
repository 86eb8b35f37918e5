// The PC beneath the door's own UART driver, as the driver sees it: the I/O
// ports (the 8259, a 16450 at each COM base), the interrupt vectors, the
// CPU's interrupt flag (a lock; private/machine.h says how the two sides
// share the machine) and its halt. The machine runs the interrupts due as
// the flag comes back, and powers on with the first port the driver
// touches. Its line side is in line_side.cpp, its interrupt thread in
// irq_thread.cpp.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/uart/private/machine.h"
#include "platform/uart/private/pc.h"

std::mutex pc_cpu_lock;
PcMachine pc;
thread_local constinit CpuThread cpu;

namespace {

void power_on() {
    if (pc.powered) return;
    pc = PcMachine{};
    for (int i = 0; i < UARTS; ++i)
        u450_power_on(pc.uart[i], UART_BASE[i], UART_IRQ[i]);
    pc.powered = true;
}

void drive_irq_lines() {
    for (Uart16450& u : pc.uart)
        pc_drive_irq_line(u);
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
        if (u.attached || !line_open(pc_com_of(u))) return;
        u.attached = true;
        line_hold(pc_com_of(u), &UART_HOLDER);
        u.out_limit = std::min(line_output_limit(pc_com_of(u)), UART_LINE_OUT);
        // No line turn knows the line yet: its carrier is read here.
        u450_set_dcd(u, line_carrier(pc_com_of(u)));
        pc_start_thread();
        pc_kick_thread();
    } else if (u.attached) {
        u.attached = false;
        line_hold(pc_com_of(u), nullptr);
        u.in_len = u.in_pos = u.out_len = u.in_flight = 0;
        u450_set_dcd(u, false);
        if (!pc_shared.running.load()) line_release(pc_com_of(u));
        pc_kick_thread();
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
    int irq = pic_next(pc.pic);
    if (irq < 0) return false;
    pic_acknowledge(pc.pic, irq);
    InterruptHandler h = pc.vector[8 + irq];
    if (h)
        h();
    else
        pic_end(pc.pic, irq); // the BIOS's own: EOI
    return true;
}

// Whether a run is due: a request the CPU would take, or received bytes
// that the main line's steps since the last let in.
bool run_due() {
    if (pic_next(pc.pic) >= 0) return true;
    // A 16550's FIFO below its trigger level times out once the line is
    // quiet, again after each read.
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (u.fifo && u.attached && u.rx_count > 0 && !u.timeout_pending && u.in_len == 0 &&
            !pc.view[i].in_more)
            return true;
    }
    return pc_shared.rx_waiting.load(std::memory_order_relaxed) &&
           pc_shared.main_steps.load(std::memory_order_relaxed) - pc.rx_main_steps >=
               STEPS_PER_BYTE;
}

uint8_t port_read(uint16_t port) {
    power_on();
    if (port == PIC_COMMAND || port == PIC_DATA) return pic_read(pc.pic, port);
    Uart16450* u = uart_at(port);
    if (!u) return 0xFF; // nothing answers there
    uint8_t v = u450_read(*u, port & 7);
    pc_drive_irq_line(*u);
    return v;
}

void port_write(uint16_t port, uint8_t value) {
    power_on();
    if (port == PIC_COMMAND || port == PIC_DATA) {
        pic_write(pc.pic, port, value);
        return;
    }
    Uart16450* u = uart_at(port);
    if (!u) return;
    uart_write_port(*u, port & 7, value);
    pc_drive_irq_line(*u);
}

// The main line takes the CPU lock: one step of its own, after the lines'
// work its wait woke for.
void take_lock() {
    bool back = false;
    if (!cpu.irq_side) {
        if (pc_shared.main_watching.load(std::memory_order_relaxed) && !cpu.in_service) {
            pc_shared.main_watching.store(false, std::memory_order_relaxed);
            pc_main_turn();
            back = true;
        }
        pc_shared.main_steps.fetch_add(1, std::memory_order_relaxed);
    }
    pc_cpu_lock.lock();
    cpu.if_clear = true;
    // The thread watches the lines again when this line stays away. Woken
    // at once, it would take the locks while this line answers the key it
    // woke for (a wake-up of the thread and a wait for the lock in the
    // echo's time, for nothing when this line waits again after the echo):
    // it is woken once this line has taken KICK_AFTER_STEPS steps without
    // waiting on the lines again. A hang-up wakes it meanwhile all the same.
    if (back && pc_shared.leaves_input.load()) {
        pc.kick_owed = true;
        pc.kick_at_steps = pc_shared.main_steps.load(std::memory_order_relaxed) + KICK_AFTER_STEPS;
    }
}

// Under the CPU lock, as the flag comes back: whether the owed kick is due,
// the main line having taken its steps without waiting on the lines again.
bool kick_due() {
    if (!pc.kick_owed || cpu.irq_side) return false;
    const uint32_t steps = pc_shared.main_steps.load(std::memory_order_relaxed);
    if (static_cast<int32_t>(steps - pc.kick_at_steps) < 0) return false;
    pc.kick_owed = false;
    return true;
}

// Under the CPU lock, as the flag comes back: whether what the handlers
// sent leaves now (lines) or is held back for a block, for which the
// thread's timer is to ring (ring).
void pace_sending(bool& lines, bool& ring) {
    bool sending = false, block = cpu.send_now;
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (!u.attached) continue;
        if (u.out_len > 0 && !pc.view[i].out_busy) {
            sending = true;
            if (u.out_len >= std::min(SEND_BLOCK, u.out_limit)) block = true;
        }
        if (u.in_len == 0 && pc.view[i].in_more) lines = true;
    }
    cpu.send_now = false;
    if (!sending) {
        pc.sent_since = {};
        pc.deferred = false;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (pc.sent_since == std::chrono::steady_clock::time_point{}) pc.sent_since = now;
    // The first bytes after a wait or a quiet while leave at once (an
    // echo); a line that sends on and on sends blocks.
    if (block || pc.waited || now - pc.sent_since >= SEND_AFTER ||
        now - pc.last_send >= SEND_AFTER) {
        lines = true;
        pc.last_send = now;
        pc.deferred = false;
        pc.waited = false;
    } else if (!pc.deferred) {
        // Held back for a block: the thread writes it in good time should
        // this line not come back to it.
        pc.deferred = true;
        ring = true;
    }
}

// The flag comes back: what is due runs here first, as the CPU takes a
// pending interrupt the moment IF is set; then what the handlers sent
// leaves, and the line side is refilled once the main line has read it
// empty.
void give_back() {
    int did = 0;
    if (!cpu.in_service && run_due()) did = pc_run_locked();
    bool lines = false, ring = false;
    if (!cpu.in_service && pc_shared.running.load(std::memory_order_relaxed))
        pace_sending(lines, ring);
    if (did) pc_wake_waiters(did);
    const bool kick = kick_due();
    cpu.if_clear = false;
    pc_cpu_lock.unlock();
    if (lines) pc_main_turn();
    if (kick) pc_kick_thread();
    if (ring) {
        itimerspec when{};
        when.it_value.tv_nsec = std::chrono::nanoseconds(SEND_AFTER).count();
        timerfd_settime(pc_wake_fds.send_timer, 0, &when, nullptr);
    }
}

// Runs f with the lock held, taking it for the call when this thread does
// not hold it (an I/O instruction is one step for the CPU).
template <typename F> auto locked(F f) {
    if (cpu.if_clear) return f();
    take_lock();
    auto r = f();
    give_back();
    return r;
}

// Under the CPU lock: the main line's wait descriptor, armed. It becomes
// readable once a served interrupt ends the wait, and on input of the host
// lines whose work the main line then does itself.
int arm_locked(int how, bool ready_now, bool reads_input) {
    const PcWakeFds& fds = pc_wake_fds;
    if (fds.wake < 0) return -1;
    pc_drain_fd(fds.wake);
    pc_shared.armed.store(how);
    if (reads_input)
        pc_shared.main_steps.fetch_add(UART_BURST * STEPS_PER_BYTE, std::memory_order_relaxed);
    if (ready_now) {
        uint64_t one = 1;
        ssize_t n = ::write(fds.wake, &one, sizeof one);
        (void)n;
    }
    bool watching = false;
    for (int i = 0; i < UARTS; ++i) {
        int fd = pc.uart[i].attached && !line_is_aside(i + 1) ? pc.view[i].watch_fd : -1;
        if (fd >= 0) watching = true;
        int& watched = pc.ep_watched[i];
        if (fd == watched) continue;
        if (watched >= 0) epoll_ctl(fds.wait_ep, EPOLL_CTL_DEL, watched, nullptr);
        watched = -1;
        if (fd < 0) continue;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (epoll_ctl(fds.wait_ep, EPOLL_CTL_ADD, fd, &e) == 0 || errno == EEXIST) watched = fd;
    }
    if (watching) pc_shared.main_armed_ms.store(pc_steady_ms(), std::memory_order_relaxed);
    pc_shared.main_watching.store(watching, std::memory_order_relaxed);
    // Watched again by this line, the lines need no thread meanwhile; not
    // watched, the thread is woken for them as the flag comes back.
    if (watching)
        pc.kick_owed = false;
    else
        pc.kick_at_steps = pc_shared.main_steps.load(std::memory_order_relaxed);
    cpu.send_now = true;
    pc.waited = true;
    return fds.wait_ep;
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

void pc_drive_irq_line(Uart16450& u) {
    bool now = u450_intr(u);
    if (now == u.intr) return;
    u.intr = now;
    // Two UARTs on one IRQ line are OR'ed.
    bool level = false;
    for (const Uart16450& other : pc.uart)
        if (other.irq == u.irq && other.intr) level = true;
    pic_drive(pc.pic, u.irq, level);
}

int pc_run_locked() {
    // Received bytes come in bursts paced by the main line's steps since
    // the last: a line never outruns the code that empties the driver's
    // ring (it waits in the host line), as on the PC, where the line is far
    // slower than the CPU.
    const uint32_t main_turns = pc_shared.main_steps.load(std::memory_order_relaxed);
    const uint32_t bytes = (main_turns - pc.rx_main_steps) / STEPS_PER_BYTE;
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
            pc.rx_main_steps = main_turns;
            did |= INPUT;
        }
        if (u.attached && u.in_len > 0) rx_held = true;
    }
    pc_shared.rx_waiting.store(rx_held, std::memory_order_relaxed);
    return did;
}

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
    if (cpu.if_clear) return;
    take_lock();
}

void cpu_sti() {
    if (!cpu.if_clear) return;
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
    if (com < 1 || com > UARTS || cpu.if_clear) return;
    {
        // The line lock first, as in every turn; the machine's own lock,
        // not a step of the main line, whose step could start a turn.
        std::lock_guard<std::mutex> lg(pc_line_lock);
        bool attached = pc_as_machine([com] {
            Uart16450& u = pc.uart[com - 1];
            LineTurn& t = pc_line_side.turn[com - 1];
            u.out_len = 0;
            t.out_pos = t.out_len = 0;
            u.in_flight = 0;
            pc.view[com - 1].out_busy = false;
            // The holding register goes on at once, and its interrupt with it.
            u450_line_moved(u, 0);
            pc_drive_irq_line(u);
            return u.attached;
        });
        if (attached) line_discard_output(com);
    }
    pc_kick_thread();
}

void pc_uart_overrun(int com, bool on) {
    if (com < 1 || com > UARTS) return;
    locked([com, on] {
        power_on();
        pc.uart[com - 1].overrun = on;
        if (on) pc_shared.rx_waiting.store(true, std::memory_order_relaxed);
        return 0;
    });
}

void pc_reset() {
    if (cpu.if_clear) cpu_sti();
    pc_stop_thread();
    std::lock_guard<std::mutex> lg(pc_line_lock);
    std::lock_guard<std::mutex> g(pc_cpu_lock);
    for (int i = 0; i < UARTS; ++i) {
        if (pc.uart[i].attached) line_hold(i + 1, nullptr);
        if (pc.uart[i].attached || pc_line_side.turn[i].com) line_release(i + 1);
        if (pc.ep_watched[i] >= 0)
            epoll_ctl(pc_wake_fds.wait_ep, EPOLL_CTL_DEL, pc.ep_watched[i], nullptr);
    }
    pc_line_side = PcLineSide{};
    pc_shared = PcShared{};
    pc.powered = false;
    power_on();
    if (pc_wake_fds.kick >= 0) pc_drain_fd(pc_wake_fds.kick);
    if (pc_wake_fds.wake >= 0) pc_drain_fd(pc_wake_fds.wake);
}
