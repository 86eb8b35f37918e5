// The port layer forwards every operation to the driver chosen at start-up.
// Until a driver is chosen the port is closed: nothing is sent, nothing
// arrives and there is no carrier.
#include "comm/comm.h"

namespace {

bool closed_open(uint8_t) {
    return false;
}
void closed_void() {}
void closed_baud(uint16_t) {}
void closed_send(uint8_t) {}
uint8_t closed_receive() {
    return 0;
}
bool closed_false() {
    return false;
}
int closed_fd() {
    return -1;
}

const PortDriver CLOSED_PORT = {closed_open,    closed_void,  closed_baud,  closed_send,
                                closed_receive, closed_false, closed_false, closed_void,
                                closed_void,    closed_fd};

struct PortState {
    const PortDriver* driver = &CLOSED_PORT;
};

PortState port;

} // namespace

void port_reset() {
    port = PortState{};
}
// The FOSSIL and UART drivers are not wired to host lines yet; selecting
// either leaves the port closed.
void port_use_fossil() {
    port.driver = &CLOSED_PORT;
}
void port_use_internal() {
    port.driver = &CLOSED_PORT;
}
void port_use_driver(const PortDriver* driver) {
    port.driver = driver ? driver : &CLOSED_PORT;
}
bool port_open(uint8_t port_number) {
    return port.driver->open(port_number);
}
void port_close() {
    port.driver->close();
}
void port_set_baud(uint16_t bps) {
    port.driver->set_baud(bps);
}
void port_send(uint8_t byte) {
    port.driver->send(byte);
}
uint8_t port_receive() {
    return port.driver->receive();
}
bool port_char_ready() {
    return port.driver->char_ready();
}
bool port_carrier() {
    return port.driver->carrier();
}
void port_flush() {
    port.driver->flush();
}
void port_purge_output() {
    port.driver->purge_output();
}
int port_wait_fd() {
    return port.driver->wait_fd();
}
