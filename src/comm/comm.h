// The port layer: the only way to the caller's line, and the FOSSIL driver
// calls beneath it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// port.cpp

// A driver behind the port layer: the FOSSIL calls or the library's own UART
// driver, chosen once at start-up. Tests put a recording one in its place.
struct PortDriver {
    bool (*open)(uint8_t port_number);
    void (*close)();
    void (*set_baud)(uint32_t bits_per_second);
    void (*send)(uint8_t byte);
    uint8_t (*receive)();
    bool (*char_ready)();
    bool (*carrier)();
    void (*flush)();
    void (*purge_output)();
    int (*wait_fd)(); // the descriptor a key wait polls, pending output written; -1 when none
    // Sends a run of bytes at once; none: byte by byte through send.
    void (*send_block)(const uint8_t* data, std::size_t len);
    // Takes as much of a run as the driver has room for now, without
    // waiting, and answers how much that was; none: all of it by send_block.
    std::size_t (*send_some)(const uint8_t* data, std::size_t len);
};

extern const PortDriver port_fossil_driver;
extern const PortDriver port_internal_driver;

struct PortState {
    const PortDriver* driver = &port_internal_driver;
    uint16_t com_number = 1;      // the COM port last given to port_open, 1 = COM1
    uint16_t fossil_port = 0;     // COM number - 1, passed to the FOSSIL in DX
    bool open_result = false;     // what the last port_open answered
    uint16_t receive_ring = 2048; // the internal driver's ring sizes
    uint16_t transmit_ring = 256;
};
extern PortState port_state;

// Puts the start values back (program start calls it as port_layer_init).
void port_reset();
void port_layer_init();
void port_use_fossil();
void port_use_internal();
void port_use_driver(const PortDriver* driver);
bool port_open(uint8_t port_number);
void port_close();
void port_set_baud(uint32_t bits_per_second);
void port_send(uint8_t byte);
// The bytes in order, as port_send of each would send them.
void port_send_block(const uint8_t* data, std::size_t len);
// The first bytes of the run, as many as go out without a wait for room
// (none when the driver has no room now); answers how many.
std::size_t port_send_some(const uint8_t* data, std::size_t len);
uint8_t port_receive();
bool port_char_ready();
bool port_carrier();
void port_flush();
void port_purge_output();
int port_wait_fd();

// ---------------------------------------------------------------------------
// fossil.cpp: the FOSSIL driver calls (interrupt 14h), on the FOSSIL port
// number of port_state

// AL of function 00h for a speed: the speed code in bits 7-5 and 03h for
// 8 data bits, no parity, 1 stop bit.
uint8_t fossil_speed_code(uint32_t bits_per_second);
void fossil_set_baud(uint32_t bits_per_second);
void fossil_send(uint8_t byte);
// Sends a block through the write-block call (19h), waiting for room by the
// transmit call when the FOSSIL takes nothing.
void fossil_send_block(const uint8_t* data, std::size_t len);
// One write-block call: what the FOSSIL takes of the block without waiting.
std::size_t fossil_send_some(const uint8_t* data, std::size_t len);
// The byte and true when one was waiting; 0 and false, without waiting,
// when none was.
bool fossil_receive(uint8_t& byte);
bool fossil_char_ready();
bool fossil_carrier();
bool fossil_init(); // true exactly when the FOSSIL answers 1954h
void fossil_deinit();
void fossil_flush_output();
void fossil_purge_output();
void fossil_watchdog(bool on);

// ---------------------------------------------------------------------------
// uart.cpp: the library's own UART driver on COM1-COM4 (8250/16450)

constexpr int UART_PORTS = 4;

// UartStatus bits.
constexpr uint8_t UART_RX_EMPTY = 0x01;
constexpr uint8_t UART_RX_FULL = 0x02; // holds receive-size bytes
constexpr uint8_t UART_TX_EMPTY = 0x04;
constexpr uint8_t UART_TX_FULL = 0x08;    // holds transmit-size bytes
constexpr uint8_t UART_RX_OVERRUN = 0x10; // a byte came while the ring was full and was dropped

// One port's rings and status, shared with the interrupt handler: the main
// line changes them only with interrupts disabled. Head is the slot last
// written, tail the slot last read; head equal to tail is empty or full, as
// the status tells.
struct UartPort {
    bool open = false;
    uint8_t* rx = nullptr;
    uint16_t rx_size = 0, rx_head = 0, rx_tail = 0;
    uint8_t* tx = nullptr;
    uint16_t tx_size = 0, tx_head = 0, tx_tail = 0;
    uint8_t status = UART_RX_EMPTY | UART_TX_EMPTY;
    uint8_t saved_ier = 0; // the interrupt enable register as open found it
    // A wait for room gave up on a line that took nothing; later bytes are
    // dropped until the ring's tail moves on.
    bool stalled = false;
    uint16_t stall_tail = 0;
};

struct UartDriver {
    UartPort port[UART_PORTS];
    // By IRQ line: the vector found before the handler was hooked, and
    // whether the line was masked then.
    void (*saved_vector[16])() = {};
    uint8_t saved_mask[16] = {};
};
extern UartDriver uart_driver;

// Program start (and tests): every port closed, rings released.
void uart_driver_init();
bool uart_open(uint8_t com, uint16_t rx_size, uint16_t tx_size);
void uart_close(uint8_t com);
void uart_close_all();
// 115200 / speed rounded, the speed clamped to 50-115200.
uint16_t uart_divisor(uint32_t bits_per_second);
uint8_t uart_line_control(uint8_t data_bits, char parity, uint8_t stop_bits);
void uart_set_line(uint8_t com, uint32_t bits_per_second, uint8_t data_bits, char parity,
                   uint8_t stop_bits);
void uart_purge(uint8_t com, char which); // 'I', 'O' or 'B', either case
// Returns when the transmit ring is empty and the transmitter interrupt is
// off; gives up on carrier loss, a signal that ends the door, or 30 s
// without progress.
void uart_wait_drained(uint8_t com);
uint8_t uart_read(uint8_t com); // 0 when the ring is empty; never waits
// Queues the byte, waiting while the ring is full (not past a carrier loss
// or a line that takes nothing for 30 s).
void uart_write(uint8_t com, uint8_t byte);
// The bytes in order, as uart_write of each, with one interrupt-off step for
// as many as the ring has room for.
void uart_write_block(uint8_t com, const uint8_t* data, std::size_t len);
// As many of the bytes as the ring has room for now, without waiting;
// answers how many (all of them on a line that took nothing for 30 s,
// which drops them, as uart_write does).
std::size_t uart_write_some(uint8_t com, const uint8_t* data, std::size_t len);
bool uart_carrier(uint8_t com); // DCD as the modem status register has it now
uint8_t uart_status(uint8_t com);
// The descriptor a key wait polls: readable after the next interrupt, or at
// once when a byte is waiting; -1 when the port is not open.
int uart_wait_fd(uint8_t com);
void uart_interrupt_handler();
