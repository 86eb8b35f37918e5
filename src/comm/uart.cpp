// The library's own UART driver: programs an 8250/16450 on COM1-COM4,
// installs its interrupt handler on the port's IRQ line and moves bytes
// between the UART and a receive and a transmit ring per port. No flow
// control: 11h and 13h are data, CTS is never looked at.
#include <new>

#include "comm/comm.h"
#include "platform/clock.h"
#include "platform/pc.h"

UartDriver uart_driver;

namespace {

constexpr uint16_t BASE[UART_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t IRQ[UART_PORTS] = {4, 3, 4, 3};
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t EOI = 0x20;
// Register offsets (8250 datasheet).
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, LCR = 3, MCR = 4,
                   LSR = 5, MSR = 6;
constexpr uint8_t IER_THRE = 0x02, LCR_DLAB = 0x80;
// A wait for room or for the drain gives up when the line has taken
// nothing for this long, as the FOSSIL stand-in's flush does.
constexpr uint64_t STALL_MS = 30000;

UartPort* port_of(uint8_t com) {
    return com >= 1 && com <= UART_PORTS ? &uart_driver.port[com - 1] : nullptr;
}

void clear_conditions(uint16_t base) {
    io_in(base + MSR);
    io_in(base + LSR);
    io_in(base + RBR);
    io_in(base + IIR);
}

bool irq_used_by_other(uint8_t com) {
    for (uint8_t c = 1; c <= UART_PORTS; ++c)
        if (c != com && uart_driver.port[c - 1].open && IRQ[c - 1] == IRQ[com - 1]) return true;
    return false;
}

// Lets a transmitter-empty condition still pending raise its interrupt anew.
void retrigger_thre(uint16_t base) {
    uint8_t ier = io_in(base + IER);
    io_out(base + IER, ier & ~IER_THRE);
    io_out(base + IER, ier);
}

void serve_receive(UartPort& p, uint16_t base) {
    uint8_t b = io_in(base + RBR);
    p.status &= ~UART_RX_EMPTY;
    if (p.status & UART_RX_FULL) {
        p.status |= UART_RX_OVERRUN;
    } else {
        p.rx_head = static_cast<uint16_t>(p.rx_head + 1 == p.rx_size ? 0 : p.rx_head + 1);
        p.rx[p.rx_head] = b;
        if (p.rx_head == p.rx_tail) p.status |= UART_RX_FULL;
    }
    retrigger_thre(base);
}

void serve_modem(UartPort& p, uint16_t base) {
    io_in(base + MSR);
    uint8_t ier = io_in(base + IER);
    if (p.status & UART_TX_EMPTY)
        io_out(base + IER, ier & ~IER_THRE);
    else
        io_out(base + IER, ier | IER_THRE);
}

void serve_transmit(UartPort& p, uint16_t base) {
    if (!(p.status & UART_TX_EMPTY)) {
        p.tx_tail = static_cast<uint16_t>(p.tx_tail + 1 == p.tx_size ? 0 : p.tx_tail + 1);
        io_out(base + THR, p.tx[p.tx_tail]);
        if (p.tx_tail == p.tx_head) p.status |= UART_TX_EMPTY;
    }
    p.status &= ~UART_TX_FULL;
    serve_modem(p, base);
}

// Serves one condition by the identification's low four bits: a 16550 left
// in FIFO mode by an earlier program sets bits 6-7 and reports a character
// time-out as 0Ch, which is received data too. Anything else is cleared by
// reading the registers that clear conditions, so the scan ends.
void serve(UartPort& p, uint16_t base, uint8_t iir) {
    switch (iir & 0x0F) {
    case 0x06:
        io_in(base + LSR);
        retrigger_thre(base);
        break;
    case 0x04:
    case 0x0C: serve_receive(p, base); break;
    case 0x02: serve_transmit(p, base); break;
    case 0x00: serve_modem(p, base); break;
    default:
        io_in(base + LSR);
        io_in(base + RBR);
        io_in(base + MSR);
        break;
    }
}

// Waits with interrupts enabled until done() holds (asked with them
// disabled), the carrier is gone, the port closes or the ring's tail has not
// moved for STALL_MS. False when it gave up.
template <typename Done> bool await(uint8_t com, UartPort& p, Done done) {
    uint64_t last_progress = clock_ms();
    cpu_cli();
    uint16_t tail = p.tx_tail;
    cpu_sti();
    for (;;) {
        cpu_cli();
        if (!p.open) {
            cpu_sti();
            return false;
        }
        if (done()) {
            cpu_sti();
            return true;
        }
        uint64_t now = clock_ms();
        if (p.tx_tail != tail) {
            tail = p.tx_tail;
            last_progress = now;
        }
        if (now - last_progress >= STALL_MS) {
            p.stalled = true;
            p.stall_tail = p.tx_tail;
            cpu_sti();
            return false;
        }
        // Nothing waits for a caller who has gone.
        if (!(io_in(BASE[com - 1] + MSR) & 0x80)) {
            cpu_sti();
            return false;
        }
        cpu_halt_sending(); // gives interrupts back and sleeps until the next one
    }
}

// Waits for room in the transmit ring. A line that took nothing for
// STALL_MS loses the byte, and every byte after it until it takes some: a
// caller who stopped reading cannot hold the door, not even its ending.
bool await_room(uint8_t com, UartPort& p) {
    cpu_cli();
    bool full = p.status & UART_TX_FULL;
    bool stuck = p.stalled && p.tx_tail == p.stall_tail;
    if (!stuck) p.stalled = false;
    cpu_sti();
    if (!full) return true;
    if (stuck) return false;
    return await(com, p, [&p] { return !(p.status & UART_TX_FULL); });
}

// Queues one byte; the caller holds interrupts disabled and saw room.
void queue(UartPort& p, uint8_t byte) {
    p.tx_head = static_cast<uint16_t>(p.tx_head + 1 == p.tx_size ? 0 : p.tx_head + 1);
    p.tx[p.tx_head] = byte;
    if (p.tx_head == p.tx_tail) p.status |= UART_TX_FULL;
    p.status &= ~UART_TX_EMPTY;
}

void start_transmitter(uint16_t base) {
    uint8_t ier = io_in(base + IER);
    if (!(ier & IER_THRE)) io_out(base + IER, ier | IER_THRE);
}

} // namespace

void uart_interrupt_handler() {
    for (;;) {
        bool served = false;
        for (uint8_t i = 0; i < UART_PORTS && !served; ++i) {
            UartPort& p = uart_driver.port[i];
            if (!p.open) continue;
            uint8_t iir = io_in(BASE[i] + IIR);
            if (iir & 0x01) continue;
            serve(p, BASE[i], iir);
            served = true; // the scan starts again at COM1
        }
        if (!served) break;
    }
    io_out(PIC_COMMAND, EOI);
}

void uart_driver_init() {
    for (UartPort& p : uart_driver.port) {
        delete[] p.rx;
        delete[] p.tx;
    }
    uart_driver = UartDriver{};
}

bool uart_open(uint8_t com, uint16_t rx_size, uint16_t tx_size) {
    UartPort* pp = port_of(com);
    if (!pp || pp->open || rx_size == 0 || tx_size == 0) return false;
    UartPort& p = *pp;
    // The rings first: a heap that cannot give them leaves the UART, its
    // vector and the controller as they were.
    uint8_t* rx = new (std::nothrow) uint8_t[rx_size];
    uint8_t* tx = rx ? new (std::nothrow) uint8_t[tx_size] : nullptr;
    if (!tx) {
        delete[] rx;
        return false;
    }
    const uint16_t base = BASE[com - 1];
    const uint8_t irq = IRQ[com - 1];
    cpu_cli();
    // A divisor latch left on by an earlier program would turn base + 1 into
    // the divisor's high byte: IER would never get its value, and the
    // divisor would get it instead.
    io_out(base + LCR, static_cast<uint8_t>(io_in(base + LCR) & ~LCR_DLAB));
    p.saved_ier = io_in(base + IER); // per port: two open ports keep their own
    io_out(base + IER, 0x0D);
    clear_conditions(base);
    if (dos_get_vector(static_cast<uint8_t>(irq + 8)) != uart_interrupt_handler) {
        uart_driver.saved_vector[irq] = dos_get_vector(static_cast<uint8_t>(irq + 8));
        dos_set_vector(static_cast<uint8_t>(irq + 8), uart_interrupt_handler);
        uint8_t mask = io_in(PIC_MASK);
        uart_driver.saved_mask[irq] = mask & (1u << irq);
        io_out(PIC_MASK, static_cast<uint8_t>(mask & ~(1u << irq)));
    }
    p.rx_size = rx_size;
    p.tx_size = tx_size;
    p.rx = rx;
    p.tx = tx;
    p.rx_head = p.rx_tail = p.tx_head = p.tx_tail = 0;
    p.status = UART_RX_EMPTY | UART_TX_EMPTY;
    p.stalled = false;
    p.open = true;
    cpu_sti();
    return true;
}

void uart_close(uint8_t com) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return;
    UartPort& p = *pp;
    const uint16_t base = BASE[com - 1];
    const uint8_t irq = IRQ[com - 1];
    cpu_cli();
    io_out(base + IER, p.saved_ier);
    p.open = false;
    if (!irq_used_by_other(com)) {
        // The mask bit goes back as it was found: a handler that was there
        // before keeps its interrupts.
        uint8_t mask = io_in(PIC_MASK);
        io_out(PIC_MASK, static_cast<uint8_t>((mask & ~(1u << irq)) | uart_driver.saved_mask[irq]));
        dos_set_vector(static_cast<uint8_t>(irq + 8), uart_driver.saved_vector[irq]);
    }
    clear_conditions(base);
    delete[] p.rx;
    delete[] p.tx;
    p.rx = p.tx = nullptr;
    cpu_sti();
}

void uart_close_all() {
    for (uint8_t com = 1; com <= UART_PORTS; ++com)
        uart_close(com);
}

uint16_t uart_divisor(uint32_t bps) {
    if (bps < 50) bps = 50;
    if (bps > 115200) bps = 115200;
    return static_cast<uint16_t>((115200 + bps / 2) / bps);
}

uint8_t uart_line_control(uint8_t data_bits, char parity, uint8_t stop_bits) {
    uint8_t v = data_bits >= 5 && data_bits <= 8 ? static_cast<uint8_t>(data_bits - 5) : 3;
    if (stop_bits == 2) v |= 0x04;
    switch (parity) {
    case 'O':
    case 'o': v |= 0x08; break;
    case 'E':
    case 'e': v |= 0x18; break;
    case 'M':
    case 'm': v |= 0x28; break;
    case 'S':
    case 's': v |= 0x38; break;
    default: break;
    }
    return v;
}

void uart_set_line(uint8_t com, uint32_t bps, uint8_t data_bits, char parity, uint8_t stop_bits) {
    UartPort* p = port_of(com);
    if (!p || !p->open) return;
    const uint16_t base = BASE[com - 1];
    const uint16_t divisor = uart_divisor(bps);
    const uint8_t lcr = uart_line_control(data_bits, parity, stop_bits);
    cpu_cli();
    io_in(base + LSR);
    io_in(base + RBR);
    io_out(base + LCR, lcr);
    io_out(base + LCR, lcr | LCR_DLAB);
    io_out(base + DLL, static_cast<uint8_t>(divisor));
    io_out(base + DLM, static_cast<uint8_t>(divisor >> 8));
    io_out(base + LCR, lcr);
    clear_conditions(base);
    io_out(base + MCR, 0x0B); // DTR, RTS, and OUT2 connecting the interrupt line
    uart_purge(com, 'B');
    cpu_sti();
}

void uart_purge(uint8_t com, char which) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return;
    UartPort& p = *pp;
    const uint16_t base = BASE[com - 1];
    bool in = which == 'I' || which == 'i' || which == 'B' || which == 'b';
    bool out = which == 'O' || which == 'o' || which == 'B' || which == 'b';
    cpu_cli();
    if (in) {
        p.rx_head = p.rx_tail = 0;
        p.status = static_cast<uint8_t>((p.status & ~(UART_RX_FULL | UART_RX_OVERRUN)) | UART_RX_EMPTY);
        clear_conditions(base);
    }
    if (out) {
        p.tx_head = p.tx_tail = 0;
        // A line given up on stays so until it takes a byte: the purge
        // moves no byte out.
        p.stall_tail = 0;
        p.status = static_cast<uint8_t>((p.status & ~UART_TX_FULL) | UART_TX_EMPTY);
        io_in(base + IIR);
        io_in(base + MSR);
        io_in(base + LSR);
        // Reading IIR clears a transmitter-empty interrupt still pending
        // (8250 datasheet); with the enable bit still on, the next write
        // would raise none. Raised again, it finds the ring empty and
        // switches itself off.
        retrigger_thre(base);
    }
    cpu_sti();
}

void uart_wait_drained(uint8_t com) {
    UartPort* p = port_of(com);
    if (!p || !p->open) return;
    const uint16_t base = BASE[com - 1];
    // A line a wait for room gave up on, and that has taken nothing since,
    // is not waited for again: the door's end is not held another 30 s.
    cpu_cli();
    bool stuck = p->stalled && p->tx_tail == p->stall_tail;
    cpu_sti();
    if (stuck) return;
    await(com, *p, [p, base] {
        return (p->status & UART_TX_EMPTY) && !(io_in(base + IER) & IER_THRE);
    });
}

uint8_t uart_read(uint8_t com) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return 0;
    UartPort& p = *pp;
    cpu_cli();
    uint8_t b = 0;
    if (!(p.status & UART_RX_EMPTY)) {
        p.rx_tail = static_cast<uint16_t>(p.rx_tail + 1 == p.rx_size ? 0 : p.rx_tail + 1);
        b = p.rx[p.rx_tail];
        p.status &= ~(UART_RX_FULL | UART_RX_OVERRUN);
        if (p.rx_tail == p.rx_head) p.status |= UART_RX_EMPTY;
    }
    cpu_sti();
    return b;
}

void uart_write(uint8_t com, uint8_t byte) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return;
    UartPort& p = *pp;
    if (!await_room(com, p)) return;
    cpu_cli();
    if (p.open && !(p.status & UART_TX_FULL)) {
        queue(p, byte);
        start_transmitter(BASE[com - 1]);
    }
    cpu_sti();
}

void uart_write_block(uint8_t com, const uint8_t* data, std::size_t len) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return;
    UartPort& p = *pp;
    const uint16_t base = BASE[com - 1];
    while (len > 0) {
        if (!await_room(com, p)) return;
        cpu_cli();
        if (!p.open) {
            cpu_sti();
            return;
        }
        while (len > 0 && !(p.status & UART_TX_FULL)) {
            queue(p, *data++);
            --len;
        }
        start_transmitter(base);
        cpu_sti();
    }
}

std::size_t uart_write_some(uint8_t com, const uint8_t* data, std::size_t len) {
    UartPort* pp = port_of(com);
    if (!pp || !pp->open) return len;
    UartPort& p = *pp;
    cpu_cli();
    bool stuck = p.stalled && p.tx_tail == p.stall_tail;
    if (!stuck) p.stalled = false;
    std::size_t n = 0;
    if (!stuck) {
        while (n < len && !(p.status & UART_TX_FULL))
            queue(p, data[n++]);
        if (n > 0) start_transmitter(BASE[com - 1]);
    }
    cpu_sti();
    return stuck ? len : n;
}

bool uart_carrier(uint8_t com) {
    if (com < 1 || com > UART_PORTS) return false;
    return io_in(BASE[com - 1] + MSR) & 0x80;
}

uint8_t uart_status(uint8_t com) {
    UartPort* p = port_of(com);
    if (!p) return UART_RX_EMPTY | UART_TX_EMPTY;
    cpu_cli();
    uint8_t s = p->status;
    cpu_sti();
    return s;
}

int uart_wait_fd(uint8_t com) {
    UartPort* p = port_of(com);
    if (!p || !p->open) return -1;
    // Armed with interrupts off, so a byte or a hang-up that comes after
    // the look still wakes the wait; one that came before wakes it at once.
    cpu_cli();
    bool ready = !(p->status & UART_RX_EMPTY) || !(io_in(BASE[com - 1] + MSR) & 0x80);
    int fd = cpu_input_fd(ready);
    cpu_sti();
    return fd;
}
