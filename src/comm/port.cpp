// The port layer forwards every operation to the driver chosen at start-up:
// the FOSSIL calls or the library's own UART driver.
#include "comm/comm.h"
#include "platform/platform.h"

PortState port_state;

namespace {

bool fossil_open(uint8_t com) {
    // Release what was open before: the FOSSIL port last used (0 on the
    // first open), then initialise the one asked for.
    fossil_deinit();
    port_state.fossil_port = static_cast<uint16_t>(com - 1);
    return fossil_init();
}

uint8_t fossil_receive_byte() {
    uint8_t byte;
    fossil_receive(byte);
    return byte;
}

// The stand-in's own addition: a key wait sleeps on the line's descriptor.
int fossil_port_wait_fd() {
    return int14_wait_fd(port_state.fossil_port);
}

// The internal driver on the port last opened.
uint8_t com() {
    return static_cast<uint8_t>(port_state.com_number);
}

bool internal_open(uint8_t c) {
    uart_close_all();
    // The shell's own FOSSIL calls (the watchdog) then name this port too.
    port_state.fossil_port = static_cast<uint16_t>(c - 1);
    return uart_open(c, port_state.receive_ring, port_state.transmit_ring);
}
void internal_set_baud(uint32_t bps) {
    uart_set_line(com(), bps, 8, 'N', 1);
}
void internal_send(uint8_t byte) {
    uart_write(com(), byte);
}
uint8_t internal_receive() {
    return uart_read(com());
}
bool internal_port_open() {
    return com() >= 1 && com() <= UART_PORTS && uart_driver.port[com() - 1].open;
}
bool internal_char_ready() {
    return internal_port_open() && !(uart_status(com()) & UART_RX_EMPTY);
}
bool internal_carrier() {
    return uart_carrier(com());
}
void internal_flush() {
    uart_wait_drained(com());
}
void internal_purge_output() {
    uart_purge(com(), 'O');
    // What the line beyond the UART still holds goes too: a 16450 holds two
    // bytes, and the host line stands in for a wire.
    if (internal_port_open()) pc_uart_discard_output(com());
}
int internal_wait_fd() {
    return uart_wait_fd(com());
}
void internal_send_block(const uint8_t* data, std::size_t len) {
    uart_write_block(com(), data, len);
}
std::size_t internal_send_some(const uint8_t* data, std::size_t len) {
    return uart_write_some(com(), data, len);
}

} // namespace

const PortDriver port_fossil_driver = {
    fossil_open,         fossil_deinit,       fossil_set_baud,   fossil_send,
    fossil_receive_byte, fossil_char_ready,   fossil_carrier,    fossil_flush_output,
    fossil_purge_output, fossil_port_wait_fd, fossil_send_block, fossil_send_some,
};

const PortDriver port_internal_driver = {
    internal_open,         uart_close_all,      internal_set_baud,   internal_send,
    internal_receive,      internal_char_ready, internal_carrier,    internal_flush,
    internal_purge_output, internal_wait_fd,    internal_send_block, internal_send_some,
};

void port_reset() {
    port_state = PortState{};
}
void port_layer_init() {
    port_reset();
    uart_driver_init();
}
void port_use_fossil() {
    port_state.driver = &port_fossil_driver;
}
void port_use_internal() {
    port_state.driver = &port_internal_driver;
}
void port_use_driver(const PortDriver* driver) {
    port_state.driver = driver ? driver : &port_internal_driver;
}
bool port_open(uint8_t com) {
    port_state.com_number = com;
    port_state.open_result = port_state.driver->open(com);
    return port_state.open_result;
}
void port_close() {
    port_state.driver->close();
}
void port_set_baud(uint32_t bps) {
    port_state.driver->set_baud(bps);
}
void port_send(uint8_t byte) {
    port_state.driver->send(byte);
}
void port_send_block(const uint8_t* data, std::size_t len) {
    if (port_state.driver->send_block) {
        port_state.driver->send_block(data, len);
        return;
    }
    for (std::size_t i = 0; i < len; ++i)
        port_state.driver->send(data[i]);
}
std::size_t port_send_some(const uint8_t* data, std::size_t len) {
    if (port_state.driver->send_some) return port_state.driver->send_some(data, len);
    port_send_block(data, len);
    return len;
}
uint8_t port_receive() {
    return port_state.driver->receive();
}
bool port_char_ready() {
    return port_state.driver->char_ready();
}
bool port_carrier() {
    return port_state.driver->carrier();
}
void port_flush() {
    port_state.driver->flush();
}
void port_purge_output() {
    port_state.driver->purge_output();
}
int port_wait_fd() {
    return port_state.driver->wait_fd();
}
