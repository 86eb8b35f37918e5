// The FOSSIL driver's stand-in: answers the register calls of the FOSSIL
// interface (FSC-0015) on the host lines behind COM1-COM99, as a resident
// driver answers interrupt 14h. Each port keeps a receive and a transmit
// buffer, so the door's byte-at-a-time calls cost no system call per byte.
// A resident FOSSIL learns of input from the UART's interrupt and answers a
// status call from memory; the stand-in has to look at the line for it, so
// a status call looks only when the door has waited since the last look or
// a millisecond has passed: a key still shows within that millisecond, and
// output shown a character at a time does not cost system calls for each.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

constexpr int PORTS = COM_MAX;
constexpr std::size_t RX_SIZE = 4096, TX_SIZE = 32768;
// How much output a port queues before a transmit waits: the lines' limit
// (line_output_limit). On a socket whose kernel buffer has room for more,
// the queue may grow to that room (at most the whole buffer): output to a
// caller who keeps up leaves in fewer, larger writes, and what waits here
// beyond what the line takes at once is still one block.
constexpr std::size_t TX_BLOCK = LINE_OUTPUT_BLOCK;
// How long a waiting send or receive sleeps between looks at the carrier.
constexpr int WAIT_SLICE_MS = 1000;
// How stale a status call's view of the line may be while the door is busy,
// and how many status calls go by between looks at the clock (reading it
// costs more than the rest of a status call).
constexpr uint64_t LOOK_EVERY_MS = 1;
constexpr unsigned CLOCK_EVERY_CALLS = 16;
// A flush gives up when the line has taken nothing for this long, so a
// caller who no longer reads cannot hold the door at its end for ever.
constexpr uint64_t FLUSH_STALL_MS = 30000;

// Function 03h's status word (FSC-0015).
constexpr uint16_t ST_RDA = 0x0100;  // AH bit 0: input data available
constexpr uint16_t ST_OVRN = 0x0200; // AH bit 1: input buffer overrun
constexpr uint16_t ST_THRE = 0x2000; // AH bit 5: room in the output buffer
constexpr uint16_t ST_TSRE = 0x4000; // AH bit 6: output buffer empty
constexpr uint16_t ST_SET = 0x0008;  // AL bit 3: always set
constexpr uint16_t ST_DCD = 0x0080;  // AL bit 7: carrier detect
constexpr uint16_t INIT_ANSWER = 0x1954;
// Function 04h's BX: the highest function answered and the revision.
constexpr uint16_t INIT_INFO = 0x1405;

struct FossilPort {
    bool active = false; // initialised and not de-initialised
    bool watchdog = false;
    bool carrier = false; // as last seen on the line
    bool overrun = false;
    bool look_due = true;   // the door has waited since the last look at the line
    bool slept_on = false;  // the door's last wait was on the line's descriptor (int14_wait_fd)
    uint64_t looked_ms = 0; // when a status call last looked
    unsigned calls = 0;     // status calls since the clock was last read
    std::size_t rx_pos = 0, rx_len = 0;
    std::size_t tx_pos = 0, tx_len = 0;
    std::size_t tx_limit = TX_BLOCK; // queued bytes at which a transmit waits
    bool limit_grows = false;        // a line not paced by its speed: the limit follows its room
    bool stalled = false; // a transmit gave up on a line that took nothing; cleared when it takes
    uint8_t rx[RX_SIZE] = {};
    uint8_t tx[TX_SIZE] = {};
};

// The watchdog of a port whose line another driver's stand-in holds (the
// UART model's) watches that holder's carrier (line_holder).
struct HeldWatch {
    int com = 0;
    const LineHolder* holder = nullptr;
};

struct FossilStandin {
    FossilPort port[PORTS];
    // The active ports in COM order, so the looks each wait makes (output
    // pending, hang-up, the watchdog) touch those records only and not the
    // buffers of all 99.
    uint8_t active[PORTS] = {};
    int actives = 0;
    HeldWatch held; // the last watchdog set on a held line
};

FossilStandin standin;

// The active ports, for a range-for.
struct ActivePorts {
    struct It {
        const uint8_t* at;
        FossilPort& operator*() const { return standin.port[*at]; }
        It& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const It& o) const { return at != o.at; }
    };
    It begin() const { return {standin.active}; }
    It end() const { return {standin.active + standin.actives}; }
};

void set_active(FossilPort& p, bool on) {
    p.active = on;
    uint8_t index = static_cast<uint8_t>(&p - standin.port);
    uint8_t* end = standin.active + standin.actives;
    uint8_t* at = std::lower_bound(standin.active, end, index);
    bool listed = at != end && *at == index;
    if (on && !listed) {
        std::copy_backward(at, end, end + 1);
        *at = index;
        ++standin.actives;
    } else if (!on && listed) {
        std::copy(at + 1, end, at);
        --standin.actives;
    }
}

int com_of(const FossilPort& p) {
    return static_cast<int>(&p - standin.port) + 1;
}

void clear_port(FossilPort& p) {
    set_active(p, false);
    p.watchdog = p.carrier = p.overrun = false;
    p.look_due = true;
    p.slept_on = false;
    p.rx_pos = p.rx_len = p.tx_pos = p.tx_len = 0;
    p.tx_limit = TX_BLOCK;
    p.limit_grows = false;
    p.stalled = false;
}

void set_queue_limit(FossilPort& p) {
    p.tx_limit = line_output_limit(com_of(p));
    p.limit_grows = line_speed_bps(com_of(p)) == 0;
}

// The queue limit after the line took a whole block: what the socket's
// kernel buffer has room for now, counted at half, as the kernel counts its
// own overhead against it too. A line that is no socket keeps one block.
std::size_t room_limit(FossilPort& p) {
    int fd = line_write_fd(com_of(p));
    int size = 0, queued = 0;
    socklen_t len = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) {
        p.limit_grows = false;
        return TX_BLOCK;
    }
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued >= size) return TX_BLOCK;
    std::size_t room = static_cast<std::size_t>(size - queued) / 2;
    return std::clamp(room, TX_BLOCK, TX_SIZE);
}

// Writes what the line takes now, without waiting. False once the caller is
// gone; what was pending is then dropped.
bool write_some(FossilPort& p) {
    // A telnet line may owe the caller bytes of its own with nothing queued here.
    if (p.tx_len == 0 && !line_output_owed(com_of(p))) return true;
    long n = line_write(com_of(p), p.tx + p.tx_pos, p.tx_len);
    if (n < 0) {
        p.tx_pos = p.tx_len = 0;
        p.carrier = false;
        return false;
    }
    if (n > 0) p.stalled = false;
    p.tx_pos += static_cast<std::size_t>(n);
    p.tx_len -= static_cast<std::size_t>(n);
    if (p.tx_len == 0) p.tx_pos = 0;
    if (p.limit_grows && n > 0) {
        // A line that left some behind has filled: one block again.
        if (p.tx_len != 0)
            p.tx_limit = TX_BLOCK;
        else if (static_cast<std::size_t>(n) >= TX_BLOCK)
            p.tx_limit = room_limit(p);
    }
    return true;
}

// Writes all pending output, waiting for room while the caller is there.
// stall_ms: drop the rest when the line has taken nothing for that long
// (0: wait as long as the caller stays).
void drain(FossilPort& p, uint64_t stall_ms) {
    if (p.stalled) {
        // A transmit already waited that long in vain.
        p.tx_pos = p.tx_len = 0;
        return;
    }
    uint64_t last_progress = clock_ms();
    while (p.tx_len > 0 || line_output_owed(com_of(p))) {
        std::size_t before = p.tx_len;
        if (!write_some(p) || (p.tx_len == 0 && !line_output_owed(com_of(p)))) return;
        uint64_t now = clock_ms();
        if (p.tx_len != before) last_progress = now;
        bool gone = !line_carrier(com_of(p));
        if (gone || (stall_ms && now - last_progress >= stall_ms)) {
            if (gone) p.carrier = false;
            p.tx_pos = p.tx_len = 0;
            return;
        }
        line_wait(com_of(p), true, WAIT_SLICE_MS);
        p.look_due = true;
        p.slept_on = false;
    }
}

// Looks at the line: writes what it takes, reads what has come and sees
// whether the caller is still there. Called when no input is buffered, so
// the carrier drops only once every byte the caller sent has been read.
void refresh(FossilPort& p) {
    int com = com_of(p);
    write_some(p);
    if (p.rx_pos + p.rx_len == RX_SIZE && p.rx_pos > 0) {
        std::memmove(p.rx, p.rx + p.rx_pos, p.rx_len);
        p.rx_pos = 0;
    }
    std::size_t room = RX_SIZE - p.rx_pos - p.rx_len;
    if (room > 0) {
        long n = line_read(com, p.rx + p.rx_pos + p.rx_len, room);
        if (n < 0) {
            p.carrier = false;
            return;
        }
        p.rx_len += static_cast<std::size_t>(n);
        if (n > 0) {
            // Data came: without DCD the caller is there until end of file,
            // which a later read finds once everything was taken.
            p.carrier = line_has_dcd(com) ? line_carrier(com) : true;
            return;
        }
    }
    p.carrier = line_carrier(com);
}

// The status word as things stand, without looking at the line.
uint16_t status_now(FossilPort& p) {
    if (!p.active) return ST_SET;
    uint16_t st = ST_SET;
    if (p.rx_len > 0) st |= ST_RDA;
    if (p.overrun) st |= ST_OVRN;
    p.overrun = false;
    if (p.tx_len < p.tx_limit) st |= ST_THRE;
    if (p.tx_len == 0) st |= ST_TSRE;
    if (p.carrier) st |= ST_DCD;
    return st;
}

// Function 03h: with no input buffered, it looks at the line first, when
// the door has waited since the last look or the last look is a
// millisecond old; otherwise it answers from what that look found.
// A wait that slept on the line and found nothing there (no input, no
// hang-up) has already looked: with nothing queued either, the look after
// it is spared. A line with a carrier signal of its own is looked at still,
// since its carrier can drop without waking the wait, and so is one whose
// output goes to another descriptor (stdio), whose hang-up the wait does
// not see.
uint16_t status(FossilPort& p) {
    if (p.active && p.rx_len == 0 && (p.look_due || ++p.calls == CLOCK_EVERY_CALLS)) {
        p.calls = 0;
        uint64_t now = clock_ms();
        if (p.look_due || now - p.looked_ms >= LOOK_EVERY_MS) {
            int com = com_of(p);
            int fd = line_read_fd(com);
            bool looked = p.look_due && p.slept_on && wait_found_quiet(fd) &&
                          fd == line_write_fd(com) && p.tx_len == 0 && !line_has_dcd(com) &&
                          !line_output_owed(com);
            p.look_due = p.slept_on = false;
            p.looked_ms = now;
            if (!looked) refresh(p);
        }
    }
    return status_now(p);
}

void transmit(FossilPort& p, uint8_t byte) {
    if (!p.active) return;
    uint64_t last_progress = clock_ms();
    while (p.tx_len >= p.tx_limit) {
        // Full: hand the line a block, and wait for room while it takes none.
        std::size_t before = p.tx_len;
        if (!write_some(p)) return; // the caller has gone; the byte goes nowhere
        if (p.tx_len < p.tx_limit) break;
        if (!line_carrier(com_of(p))) {
            p.carrier = false;
            p.tx_pos = p.tx_len = 0;
            return;
        }
        // A line that has taken nothing for as long as the end's flush waits
        // loses the byte, and so does every byte after it until it takes
        // some: a caller who stopped reading cannot hold the door, not even
        // the lines its ending sends.
        uint64_t now = clock_ms();
        if (p.tx_len != before) last_progress = now;
        if (p.stalled || now - last_progress >= FLUSH_STALL_MS) {
            p.stalled = true;
            return;
        }
        // The wait for room still watches the session: the time limit and a
        // hang-up end it on time.
        wait_for_room(line_write_fd(com_of(p)));
        p.look_due = true;
        p.slept_on = false;
        if (!p.active) return;
    }
    if (p.tx_pos + p.tx_len == TX_SIZE) {
        std::memmove(p.tx, p.tx + p.tx_pos, p.tx_len);
        p.tx_pos = 0;
    }
    p.tx[p.tx_pos + p.tx_len++] = byte;
}

// Function 19h: takes as much of the block as there is room for, without
// waiting, and answers how much that was. A caller who has gone takes all
// of it, to nowhere.
uint16_t transmit_block(FossilPort& p, const uint8_t* data, uint16_t count) {
    if (!p.active || !data) return 0;
    if (!p.carrier) return count;
    if (p.tx_len >= p.tx_limit && !write_some(p)) return count;
    if (p.tx_len >= p.tx_limit) return 0;
    if (p.tx_pos + p.tx_len + count > TX_SIZE && p.tx_pos > 0) {
        std::memmove(p.tx, p.tx + p.tx_pos, p.tx_len);
        p.tx_pos = 0;
    }
    std::size_t room = std::min(TX_SIZE - p.tx_pos, p.tx_limit) - p.tx_len;
    std::size_t n = count < room ? count : room;
    std::memcpy(p.tx + p.tx_pos + p.tx_len, data, n);
    p.tx_len += n;
    return static_cast<uint16_t>(n);
}

// Function 02h: AH 80h (time-out) with AL 0 when the caller has gone.
uint16_t receive(FossilPort& p) {
    if (!p.active) return 0x8000;
    while (p.rx_len == 0) {
        refresh(p);
        if (p.rx_len > 0) break;
        if (!p.carrier) return 0x8000;
        write_some(p); // the caller sees what the line takes before the door waits
        line_wait(com_of(p), false, WAIT_SLICE_MS);
        p.look_due = true;
        p.slept_on = false;
    }
    uint8_t b = p.rx[p.rx_pos++];
    if (--p.rx_len == 0) p.rx_pos = 0;
    return b;
}

void set_speed(FossilPort& p, uint8_t al) {
    static const char PARITY[4] = {'N', 'O', 'N', 'E'};
    line_set_format(com_of(p), int14_speed_of_code(al >> 5), 5 + (al & 3), PARITY[(al >> 3) & 3],
                    (al & 4) ? 2 : 1);
}

// The watchdog's look at the line for the child wait: false once the
// caller is gone. What the caller types meanwhile is kept for the door;
// beyond a full buffer it is dropped (an overrun), so the descriptor never
// stays readable and the wait never spins.
bool watch_alive() {
    for (FossilPort& p : ActivePorts{}) {
        if (!p.watchdog) continue;
        refresh(p);
        if (p.carrier && p.rx_len == RX_SIZE) {
            uint8_t spill[512];
            long n = line_read(com_of(p), spill, sizeof spill);
            if (n > 0) p.overrun = true;
            if (n < 0) p.carrier = false;
        }
        return p.carrier;
    }
    return true;
}

// The watchdog of a port whose line another driver's stand-in holds asks
// the holder: the UART model answers with DCD in its modem status
// register, and the wait sleeps on the holder's descriptor (a hang-up
// raises a modem-status interrupt) and looks at least every half second.
bool held_watch_alive() {
    return standin.held.holder->carrier(standin.held.com);
}

void watchdog(FossilPort& p, bool on) {
    if (const LineHolder* holder = line_holder(com_of(p))) {
        standin.held = HeldWatch{com_of(p), holder};
        if (on)
            wait_watch_set(holder->watch_fd(com_of(p)), held_watch_alive);
        else
            wait_watch_clear();
        return;
    }
    if (!p.active) return;
    p.watchdog = on;
    if (on)
        wait_watch_set(line_read_fd(com_of(p)), watch_alive);
    else
        wait_watch_clear();
}

// The first port with output queued for a caller who is there.
int output_fd() {
    for (FossilPort& p : ActivePorts{})
        if (p.tx_len > 0 || line_output_owed(com_of(p)))
            return line_write_fd(com_of(p));
    return -1;
}

int hangup_fd() {
    return standin.actives > 0 ? line_read_fd(standin.active[0] + 1) : -1;
}

void deinit(FossilPort& p) {
    if (!p.active) return;
    drain(p, FLUSH_STALL_MS); // nothing the door sent is lost on the way out
    if (p.watchdog) wait_watch_clear();
    line_release(com_of(p));
    set_active(p, false);
    p.watchdog = p.carrier = false;
    // Input that came and was not read is kept for a later initialise.
}

void standin_call(Int14Regs& r) {
    uint8_t ah = static_cast<uint8_t>(r.ax >> 8), al = static_cast<uint8_t>(r.ax);
    if (r.dx >= PORTS) {
        // No such port: it never initialises, and has neither data nor carrier.
        if (ah == 0x00 || ah == 0x01 || ah == 0x03) r.ax = ST_SET;
        if (ah == 0x02) r.ax = 0x8000;
        if (ah == 0x19) r.ax = 0;
        return;
    }
    FossilPort& p = standin.port[r.dx];
    switch (ah) {
    case 0x00:
        if (p.active) {
            set_speed(p, al);
            set_queue_limit(p);
        }
        r.ax = status_now(p);
        break;
    case 0x01:
        transmit(p, al);
        r.ax = status_now(p);
        break;
    case 0x02: r.ax = receive(p); break;
    case 0x03: r.ax = status(p); break;
    case 0x04:
        // A line the UART model holds is the internal driver's: the stand-in
        // neither opens it a second time nor takes its caller's bytes.
        if (!line_holder(com_of(p)) && line_open(com_of(p))) {
            set_active(p, true);
            set_queue_limit(p);
            // What the door sends leaves whenever the line takes it, while the
            // door waits, sleeps or runs a program, as a FOSSIL transmits in
            // the background.
            wait_hook_add(int14_write_pending);
            wait_line_set(WaitLine{output_fd, int14_write_pending, hangup_fd});
            refresh(p);
            r.ax = INIT_ANSWER;
            r.bx = INIT_INFO;
        }
        break;
    case 0x05: deinit(p); break;
    case 0x08:
        if (p.active) {
            drain(p, FLUSH_STALL_MS);
            line_drain(com_of(p));
        }
        break;
    case 0x09:
        if (p.active) {
            p.tx_pos = p.tx_len = 0;
            line_discard_output(com_of(p));
        }
        break;
    case 0x14: watchdog(p, al == 1); break;
    case 0x19: r.ax = transmit_block(p, r.es_di, r.cx); break;
    default: break; // functions the door does not use go unanswered
    }
}

} // namespace

uint32_t int14_speed_of_code(uint8_t code) {
    for (const SerialSpeed& s : SERIAL_SPEEDS)
        if (s.fossil_code == code) return s.bps;
    return 0;
}

int int14_speed_code(uint32_t bps) {
    for (const SerialSpeed& s : SERIAL_SPEEDS)
        if (s.bps == bps) return s.fossil_code;
    return -1;
}

Int14Ops int14_ops = {standin_call};

void int14_ops_reset() {
    int14_ops = Int14Ops{standin_call};
}

void int14_interrupt(Int14Regs& regs) {
    int14_ops.handler(regs);
}

void int14_driver_reset() {
    for (FossilPort& p : standin.port) {
        if (p.watchdog) wait_watch_clear();
        if (p.active) line_release(com_of(p));
        clear_port(p);
    }
    wait_hook_remove(int14_write_pending);
    wait_line_set(WaitLine{});
}

int int14_wait_fd(uint16_t port) {
    if (port >= PORTS || !standin.port[port].active) return -1;
    FossilPort& p = standin.port[port];
    write_some(p);
    p.look_due = true; // the door sleeps on the descriptor next
    p.slept_on = true;
    return line_read_fd(com_of(p));
}

void int14_write_pending() {
    for (FossilPort& p : ActivePorts{}) {
        write_some(p);
        p.look_due = true; // a wait comes next, or the wait woke for this
    }
}
