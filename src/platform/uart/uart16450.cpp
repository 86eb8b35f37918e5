// The 8250/16450 UART at register level, as its datasheet describes it:
// the receive buffer and holding register, the divisor latch under DLAB,
// interrupt identification by priority (line status, received data,
// transmitter empty, modem status) with its clearing rules, the line and
// modem status registers, and OUT2 gating the interrupt line as on the PC.
// A 16550's FIFO mode is there only as an earlier program may leave it on.
#include "platform/uart/private/uart16450.h"

namespace {

// The pending condition of highest priority, as IIR's low bits give it;
// 01h when none is.
uint8_t identify(const Uart16450& u) {
    if ((u.ier & IER_RLS) && u.lsr_errors) return 0x06;
    if (u.ier & IER_RDA) {
        if (u.fifo) {
            if (u.rx_count >= u.fifo_trigger) return 0x04;
            if (u.timeout_pending && u.rx_count > 0) return 0x0C;
        } else if (u.data_ready) {
            return 0x04;
        }
    }
    if ((u.ier & IER_THRE) && u.thre_pending) return 0x02;
    if ((u.ier & IER_MS) && u.msr_delta) return 0x00;
    return 0x01;
}

bool transmitter_idle(const Uart16450& u) {
    return !u.thr_full && u.out_len == 0 && u.in_flight == 0;
}

// The holding register goes on to the line (the shift register) when the
// line side has room; the transmitter-empty interrupt follows.
void move_holding(Uart16450& u) {
    if (!u.thr_full || u.out_len + u.in_flight >= u.out_limit) return;
    // A line not taken loses what is sent, as a UART with nothing attached.
    if (u.attached) u.out[u.out_len++] = u.thr;
    u.thr_full = false;
    u.thre_pending = true;
}

bool receive_full(const Uart16450& u) {
    return u.fifo ? u.rx_count == sizeof u.rx_fifo : u.data_ready;
}

// The next byte from the line side into the receive buffer.
void receive_next(Uart16450& u) {
    while (u.in_len > 0) {
        bool full = receive_full(u);
        if (full && !u.overrun) return;
        uint8_t b = u.in[u.in_pos++];
        if (--u.in_len == 0) u.in_pos = 0;
        if (full) {
            // The byte in the buffer is destroyed by the new one (datasheet).
            u.lsr_errors |= LSR_OE;
            if (u.fifo) continue; // a 16550 drops the new byte instead
            u.rbr = b;
            continue;
        }
        u.timeout_pending = false;
        if (u.fifo) {
            u.rx_fifo[u.rx_count++] = b;
        } else {
            u.rbr = b;
            u.data_ready = true;
        }
        if (++u.burst >= u.burst_limit && !u.overrun) return;
        if (!u.fifo && !u.overrun) return; // one byte a read: the buffer holds one
    }
}

uint8_t read_rbr(Uart16450& u) {
    uint8_t b;
    if (u.fifo) {
        b = u.rx_fifo[0];
        if (u.rx_count > 0) {
            for (unsigned i = 1; i < u.rx_count; ++i)
                u.rx_fifo[i - 1] = u.rx_fifo[i];
            --u.rx_count;
        }
        u.timeout_pending = false;
    } else {
        b = u.rbr;
        u.data_ready = false;
    }
    if (u.burst < u.burst_limit) receive_next(u);
    return b;
}

} // namespace

void u450_power_on(Uart16450& u, uint16_t base, uint8_t irq) {
    u = Uart16450{};
    u.base = base;
    u.irq = irq;
}

uint8_t u450_read(Uart16450& u, uint8_t reg) {
    bool dlab = u.lcr & LCR_DLAB;
    switch (reg & 7) {
    case UART_RBR_THR: return dlab ? static_cast<uint8_t>(u.divisor) : read_rbr(u);
    case UART_IER: return dlab ? static_cast<uint8_t>(u.divisor >> 8) : u.ier;
    case UART_IIR_FCR: {
        uint8_t id = identify(u);
        // Reading IIR clears a pending transmitter-empty interrupt when that
        // is what it reports (8250 datasheet).
        if (id == 0x02) u.thre_pending = false;
        return static_cast<uint8_t>(id | (u.fifo ? 0xC0 : 0x00));
    }
    case UART_LCR: return u.lcr;
    case UART_MCR: return u.mcr;
    case UART_LSR: {
        bool ready = u.fifo ? u.rx_count > 0 : u.data_ready;
        uint8_t v =
            static_cast<uint8_t>((ready ? LSR_DR : 0) | u.lsr_errors | (u.thr_full ? 0 : LSR_THRE) |
                                 (transmitter_idle(u) ? LSR_TEMT : 0));
        u.lsr_errors = 0;
        return v;
    }
    case UART_MSR: {
        // CTS and DSR follow the line being there: the modem is on.
        uint8_t v = static_cast<uint8_t>(u.msr_delta | (u.attached ? MSR_CTS | MSR_DSR : 0) |
                                         (u.dcd ? MSR_DCD : 0));
        u.msr_delta = 0;
        return v;
    }
    default: return u.scr;
    }
}

void u450_write(Uart16450& u, uint8_t reg, uint8_t value) {
    bool dlab = u.lcr & LCR_DLAB;
    switch (reg & 7) {
    case UART_RBR_THR:
        if (dlab) {
            u.divisor = static_cast<uint16_t>((u.divisor & 0xFF00) | value);
            break;
        }
        // A write while the register is full replaces its byte, as on the chip.
        u.thr = value;
        u.thr_full = true;
        u.thre_pending = false;
        move_holding(u);
        break;
    case UART_IER:
        if (dlab) {
            u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | value << 8);
            break;
        }
        // Enabling the transmitter-empty interrupt while the holding
        // register is empty raises it at once.
        if ((value & IER_THRE) && !(u.ier & IER_THRE) && !u.thr_full) u.thre_pending = true;
        u.ier = value & 0x0F;
        break;
    case UART_IIR_FCR:
        // 16550 FIFO control: bit 0 on, bit 1 clears the receive FIFO,
        // bits 6-7 the trigger level.
        u.fifo = value & 0x01;
        if ((value & 0x02) || !u.fifo) {
            u.rx_count = 0;
            u.timeout_pending = false;
        }
        {
            static const uint8_t TRIGGER[4] = {1, 4, 8, 14};
            u.fifo_trigger = TRIGGER[value >> 6];
        }
        break;
    case UART_LCR: u.lcr = value; break;
    case UART_MCR: u.mcr = value & 0x1F; break;
    case UART_LSR: break; // read only
    case UART_MSR: break;
    default: u.scr = value; break;
    }
}

void u450_line_moved(Uart16450& u, unsigned receive) {
    move_holding(u);
    if (receive > 0 || u.overrun) {
        u.burst = 0;
        u.burst_limit = receive;
        receive_next(u);
    }
}

void u450_set_dcd(Uart16450& u, bool dcd) {
    if (dcd == u.dcd) return;
    u.dcd = dcd;
    u.msr_delta |= MSR_DDCD;
}

void u450_line_quiet(Uart16450& u) {
    if (u.fifo && u.rx_count > 0 && u.rx_count < u.fifo_trigger) u.timeout_pending = true;
}

bool u450_intr(const Uart16450& u) {
    return (u.mcr & MCR_OUT2) && identify(u) != 0x01;
}
