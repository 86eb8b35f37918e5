// The interrupt thread: what the PC does while the main line is not there.
// It sleeps in poll on the host lines and on the main line's kick, does
// their turn when they wake it, and runs the handlers of the interrupts
// they brought with the CPU lock held; it ends the main line's waits armed
// for what it served. At the door's end it stops once the transmitters
// have sent what they hold.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>


#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/uart/private/machine.h"
#include "platform/uart/private/pc.h"

PcShared pc_shared;
PcWakeFds pc_wake_fds;

namespace {

// A serial device's DCD is looked at this often (it cannot be polled).
constexpr int MODEM_LOOK_MS = 100;
// How often a line set aside for the main line is looked at again.
constexpr int ASIDE_LOOK_MS = 20;
// At the end the transmitters finish what they hold, unless the host line
// takes nothing for this long (as the FOSSIL stand-in's flush).
constexpr uint64_t FINISH_STALL_MS = 30000;

void ring(int fd) {
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
}

// The lines' descriptors for the thread's poll, and its time-out: input
// only while the main line does not read the lines itself (it waits on
// them, or did a moment ago and will again: one wake-up for a caller's
// key); a main line that stays away longer gets the thread back on them.
// forever: the thread leaves the lines' input to the main line until it
// kicks.
int lines_to_poll(pollfd* p, int n, bool finishing, int& timeout, bool& forever) {
    const uint64_t now = pc_steady_ms();
    const uint64_t armed_ms = pc_shared.main_armed_ms.load();
    const bool main_reads = pc_shared.main_watching.load() || now - armed_ms < MAIN_READS_MS;
    if (main_reads && !finishing) {
        if (pc_shared.main_watching.load())
            forever = true;
        else
            timeout = static_cast<int>(MAIN_READS_MS - (now - armed_ms)) + 1;
    }
    std::lock_guard<std::mutex> g(pc_line_lock);
    for (const LineTurn& t : pc_line_side.turn) {
        if (t.com == 0 || t.gone) continue;
        if (line_is_aside(t.com)) { // looked at again soon, not polled meanwhile
            if (timeout < 0 || timeout > ASIDE_LOOK_MS) timeout = ASIDE_LOOK_MS;
            continue;
        }
        short in_events = 0;
        if (t.in_len < UART_LINE_IN && !finishing && !main_reads) in_events = POLLIN;
        if (!t.hangup_seen) in_events |= POLLRDHUP;
        if (t.in_fd == t.out_fd) {
            p[n++] = pollfd{t.in_fd, static_cast<short>(in_events | (t.out_len ? POLLOUT : 0)), 0};
        } else {
            p[n++] = pollfd{t.in_fd, in_events, 0};
            if (t.out_len) p[n++] = pollfd{t.out_fd, POLLOUT, 0};
        }
        if (t.modem && (timeout < 0 || timeout > MODEM_LOOK_MS)) timeout = MODEM_LOOK_MS;
    }
    return n;
}

// After the poll: a hang-up (or a serial device's time to look) is a
// question for the carrier; a line whose caller is gone while input waits
// is read first.
void look_at_carriers(const pollfd* p, int n) {
    std::lock_guard<std::mutex> g(pc_line_lock);
    for (int i = 2; i < n; ++i) {
        if (!(p[i].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) continue;
        for (LineTurn& t : pc_line_side.turn)
            if (t.com && t.in_fd == p[i].fd && !t.gone && line_thread_enter(t.com)) {
                if (!line_carrier(t.com))
                    t.gone = true;
                else
                    t.hangup_seen = true;
                line_thread_leave();
            }
    }
    for (LineTurn& t : pc_line_side.turn)
        if (t.com && t.modem && !t.gone && line_thread_enter(t.com)) {
            if (!line_carrier(t.com)) t.gone = true;
            line_thread_leave();
        }
}

// Sleeps until a line can be served or the main line kicks.
void sleep_for_lines(bool finishing) {
    const PcWakeFds& fds = pc_wake_fds;
    pollfd p[2 + 2 * UARTS];
    int n = 0;
    p[n++] = pollfd{fds.kick, POLLIN, 0};
    // Bytes the main line held back for a block leave when this rings.
    p[n++] = pollfd{fds.send_timer, POLLIN, 0};
    int timeout = finishing ? 100 : -1;
    bool forever = false;
    n = lines_to_poll(p, n, finishing, timeout, forever);
    pc_shared.leaves_input.store(forever);
    poll(p, static_cast<nfds_t>(n), timeout);
    pc_shared.leaves_input.store(false);
    if (p[0].revents) {
        pc_drain_fd(fds.kick);
        pc_shared.kicked.store(false);
    }
    if (p[1].revents) pc_drain_fd(fds.send_timer);
    look_at_carriers(p, n);
}

// At the end: whether the transmitters have sent what they hold, or their
// lines have taken nothing for FINISH_STALL_MS. The stall is counted from
// the line's own last progress: one that has taken nothing for long
// already is not waited for anew.
bool finished(bool pending_out) {
    std::size_t left;
    uint64_t progress = 0;
    {
        std::lock_guard<std::mutex> g(pc_line_lock);
        left = pc_as_machine([pending_out] { return pc_left_to_send(pending_out); });
        for (const LineTurn& t : pc_line_side.turn)
            if (t.com && t.progress_ms > progress) progress = t.progress_ms;
    }
    return left == 0 || clock_ms() - progress >= FINISH_STALL_MS;
}

void thread_main() {
    cpu.irq_side = true;
    for (;;) {
        bool finishing = pc_shared.stopping.load();
        bool pending_out = false;
        int did = pc_line_turn(pending_out);
        if (finishing && finished(pending_out)) return;
        if (did) {
            pc_wake_waiters(did);
            if (did & RAN) continue;
        }
        // Nothing was due: sleep unless the main line changed something
        // meanwhile (it looks at sleeping after setting work).
        pc_shared.sleeping.store(true);
        if (!pc_shared.work.exchange(false)) sleep_for_lines(finishing);
        pc_shared.sleeping.store(false);
    }
}

void make_wake_fds() {
    PcWakeFds& fds = pc_wake_fds;
    if (fds.kick < 0) fds.kick = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fds.wake < 0) fds.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fds.send_timer < 0)
        fds.send_timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fds.wait_ep < 0) {
        fds.wait_ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fds.wake;
        epoll_ctl(fds.wait_ep, EPOLL_CTL_ADD, fds.wake, &e);
    }
}

} // namespace

void pc_kick_thread() {
    pc_shared.work.store(true);
    if (pc_shared.sleeping.load() && !pc_shared.kicked.exchange(true)) ring(pc_wake_fds.kick);
}

void pc_wake_waiters(int did) {
    int want = pc_shared.armed.load();
    if (want == ARM_NONE || (want == ARM_INPUT && !(did & INPUT))) return;
    if (pc_shared.armed.exchange(ARM_NONE) != ARM_NONE) ring(pc_wake_fds.wake);
}

void pc_drain_fd(int fd) {
    uint64_t v;
    ssize_t n = ::read(fd, &v, sizeof v);
    (void)n;
}

void pc_start_thread() {
    if (pc_shared.running.load()) return;
    make_wake_fds();
    // The thread takes no signal: the door's handlers wake the main line.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pc_shared.running.store(true);
    pc_shared.thread = std::thread(thread_main);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    wait_line_set(WaitLine{pc_sent_fd, pc_main_turn, [] { return pc_shared.hangup_fd.load(); }});
}

void pc_stop_thread() {
    if (!pc_shared.running.load()) return;
    if (cpu.if_clear) cpu_sti();
    pc_shared.stopping.store(true);
    pc_kick_thread();
    ring(pc_wake_fds.kick);
    pc_shared.thread.join();
    pc_shared.running.store(false);
    pc_shared.stopping.store(false);
}
