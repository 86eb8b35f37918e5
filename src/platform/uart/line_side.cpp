// The UARTs' line side: the host line behind each UART's COM number. A
// line turn, by the main line or the interrupt thread, holds the line lock:
// it hands the UARTs what their lines brought and takes what they sent
// (with the CPU lock), then does the lines' own reads and writes (without
// it), so the driver's cli sections never wait for a system call.
#include <sys/epoll.h>

#include <cstring>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/uart/private/machine.h"

std::mutex pc_line_lock;
// Laid out by the compiler, not by code run at start: a node whose lines
// are not the UART model's holds no page of it.
constinit PcLineSide pc_line_side;

namespace {

// Rounds of a line turn that write what the handlers just sent.
constexpr int LINE_ROUNDS = 4;

// A line whose UART has let go is handed back; one it has taken is known
// from now on.
void take_up_or_let_go(int i) {
    const Uart16450& u = pc.uart[i];
    LineTurn& t = pc_line_side.turn[i];
    if (!u.attached && t.com) {
        int& watched = pc.ep_watched[i];
        if (watched >= 0) epoll_ctl(pc_wake_fds.wait_ep, EPOLL_CTL_DEL, watched, nullptr);
        watched = -1;
        line_release(t.com);
        t = LineTurn{};
    }
    if (!u.attached || t.com) return;
    t.com = pc_com_of(u);
    t.in_fd = line_read_fd(t.com);
    t.out_fd = line_write_fd(t.com);
    t.modem = line_has_dcd(t.com);
    t.gone = !u.dcd;
    t.progress_ms = clock_ms();
    pc_shared.hangup_fd.store(t.in_fd);
}

// Between a UART and its line's turn: what the UART sent goes to the turn
// once the turn has written what it had; what the line brought goes into
// the UART's line side as far as it has room. fresh: bytes were taken.
int hand_over(int i, bool& fresh) {
    Uart16450& u = pc.uart[i];
    LineTurn& t = pc_line_side.turn[i];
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
    if (u.in_len > 0) pc_shared.rx_waiting.store(true, std::memory_order_relaxed);
    pc.view[i].in_more = t.in_len > 0;
    if (t.gone && u.dcd) {
        u450_set_dcd(u, false);
        return INPUT;
    }
    return 0;
}

// What the turn leaves for the main line's decisions.
void leave_views() {
    bool held_back = false;
    for (const Uart16450& u : pc.uart)
        if (u.attached && u.out_len > 0) held_back = true;
    if (!held_back) pc.deferred = false;
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        const LineTurn& t = pc_line_side.turn[i];
        LineView& v = pc.view[i];
        v.out_busy = t.out_len > 0;
        v.in_more = t.in_len > 0;
        v.watch_fd = u.attached && !t.gone && t.in_len < UART_LINE_IN ? t.in_fd : -1;
        v.out_fd = u.attached && !t.gone ? t.out_fd : -1;
    }
}

// Under both locks: hands the UARTs what the lines brought, takes what they
// sent, runs what is due, and leaves the view for the main line. fresh:
// the thread side took bytes to write.
int turn_locked(bool& fresh) {
    int did = 0;
    fresh = false;
    for (int i = 0; i < UARTS; ++i) {
        take_up_or_let_go(i);
        if (pc.uart[i].attached) did |= hand_over(i, fresh);
    }
    did |= pc_run_locked();
    leave_views();
    return did;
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

// Under the line lock: the host lines' own work. pending_out: something is
// still to be written.
void line_io(bool& pending_out) {
    pending_out = false;
    for (LineTurn& t : pc_line_side.turn) {
        if (t.com == 0 || t.gone) continue;
        // A line lent to a program is the program's alone meanwhile.
        if (!line_thread_enter(t.com)) continue;
        serve_line(t, pending_out);
        line_thread_leave();
    }
}

} // namespace

int pc_line_turn(bool& pending_out) {
    std::lock_guard<std::mutex> g(pc_line_lock);
    // What the UARTs sent is taken first, so that it leaves in this turn's
    // first write.
    bool fresh = false;
    int did = pc_as_machine([&fresh] { return turn_locked(fresh); });
    for (int round = 0; round < LINE_ROUNDS; ++round) {
        line_io(pending_out);
        did |= pc_as_machine([&fresh] { return turn_locked(fresh); });
        if (!fresh) break;
        if (round == LINE_ROUNDS - 1) pending_out = true;
    }
    return did;
}

void pc_main_turn() {
    if (!pc_shared.running.load()) return;
    bool pending_out = false;
    int did = pc_line_turn(pending_out);
    if (pending_out) pc_kick_thread();
    if (did) pc_wake_waiters(did);
}

std::size_t pc_left_to_send(const bool pending_out) {
    std::size_t left = pending_out ? 1 : 0;
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        const LineTurn& t = pc_line_side.turn[i];
        if (u.attached && !t.gone) left += u.out_len + (u.thr_full ? 1 : 0) + t.out_len;
    }
    return left;
}

int pc_sent_fd() {
    std::unique_lock<std::mutex> g(pc_cpu_lock, std::defer_lock);
    if (!cpu.if_clear) g.lock();
    for (int i = 0; i < UARTS; ++i) {
        const Uart16450& u = pc.uart[i];
        if (u.attached && u.out_len > 0 && !pc.view[i].out_busy && !line_is_aside(i + 1))
            return pc.view[i].out_fd;
    }
    return -1;
}
