// One 8250/16450 UART at register level, and its line side: the bytes the
// caller sent that have not reached the receive buffer yet, and the bytes
// the transmitter has sent that the host line has not taken yet. Only the
// machine touches these (pc.cpp, and line_side.cpp for the line side), with
// the CPU lock held.
#pragma once

#include <cstddef>
#include <cstdint>

// Register offsets from the base (8250 datasheet).
enum UartRegister : uint8_t {
    UART_RBR_THR = 0, // receive buffer / transmit holding; divisor low under DLAB
    UART_IER = 1,     // interrupt enable; divisor high under DLAB
    UART_IIR_FCR = 2, // interrupt identification (read) / FIFO control (write, 16550)
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCR = 7,
};

constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
                  LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
constexpr uint8_t MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_DDCD = 0x08, MSR_CTS = 0x10, MSR_DSR = 0x20,
                  MSR_DCD = 0x80;
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08;
constexpr uint8_t IER_RDA = 0x01, IER_THRE = 0x02, IER_RLS = 0x04, IER_MS = 0x08;
constexpr uint8_t LCR_DLAB = 0x80;

// Bytes a UART holds on its line side in each direction at most. What it
// sent waits there for the host line no more than its out_limit, which the
// machine sets from the line as a FOSSIL's queue (line_output_limit): a
// 16450 itself holds two bytes, so what a caller stops must not find more
// on the way than on the FOSSIL path.
constexpr std::size_t UART_LINE_IN = 4096, UART_LINE_OUT = 16384;
// Bytes that may enter the receive buffer in one burst as the driver reads
// it, before the line waits for the interrupt's end: the line is as fast as
// the host line, but never faster than the driver takes it.
constexpr unsigned UART_BURST = 16;

struct Uart16450 {
    uint16_t base = 0;
    uint8_t irq = 0;
    // Registers.
    uint8_t rbr = 0;
    uint8_t thr = 0;
    bool thr_full = false;
    uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0;
    uint8_t lsr_errors = 0; // OE, PE, FE, BI until LSR is read
    uint8_t msr_delta = 0;  // the change bits until MSR is read
    bool dcd = false;
    uint16_t divisor = 0;
    bool data_ready = false;
    bool thre_pending = false; // the transmitter-empty interrupt is pending
    // A 16550 whose FIFO an earlier program left on (FCR bit 0).
    bool fifo = false;
    uint8_t fifo_trigger = 1;
    uint8_t rx_fifo[16] = {};
    uint8_t rx_count = 0;
    bool timeout_pending = false; // 16550 character time-out (IIR 0Ch)
    bool intr = false;            // the INTR output as last driven
    // Line side.
    bool attached = false;    // DTR is up and the host line is taken
    bool overrun = false;     // the line does not wait for the receive buffer (tests)
    unsigned burst = 0;       // bytes that entered the receive buffer in this burst
    unsigned burst_limit = 0; // and how many may
    uint8_t in[UART_LINE_IN] = {};
    std::size_t in_pos = 0, in_len = 0;
    uint8_t out[UART_LINE_OUT] = {};
    std::size_t out_len = 0;
    std::size_t in_flight = 0; // taken from out by the machine's thread, not yet written
    std::size_t out_limit = UART_LINE_OUT; // out_len + in_flight at which the transmitter waits
};

// Puts the chip as at power-on (registers clear, no line) at a base and IRQ.
void u450_power_on(Uart16450& u, uint16_t base, uint8_t irq);
uint8_t u450_read(Uart16450& u, uint8_t reg);
void u450_write(Uart16450& u, uint8_t reg, uint8_t value);
// The line side moved bytes: lets the holding register go on to the line
// and brings up to receive bytes into the receive buffer as the driver
// reads it, a new burst (with overrun, every byte at once, over it).
void u450_line_moved(Uart16450& u, unsigned receive);
// The carrier as the host line has it; a change sets DDCD.
void u450_set_dcd(Uart16450& u, bool dcd);
// A 16550 in FIFO mode below its trigger level: the line fell quiet.
void u450_line_quiet(Uart16450& u);
// The INTR output: an enabled condition is pending and OUT2 connects it.
bool u450_intr(const Uart16450& u);
