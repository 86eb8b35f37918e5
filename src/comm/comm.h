// The port layer: the only way to the caller's line.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// port.cpp

// A driver behind the port layer: the FOSSIL calls or the library's own UART
// driver, chosen once at start-up. Tests put a recording one in its place.
struct PortDriver {
    bool (*open)(uint8_t port_number);
    void (*close)();
    void (*set_baud)(uint16_t bits_per_second);
    void (*send)(uint8_t byte);
    uint8_t (*receive)();
    bool (*char_ready)();
    bool (*carrier)();
    void (*flush)();
    void (*purge_output)();
    int (*wait_fd)(); // the descriptor a key wait polls; -1 when none
};

void port_reset();
void port_use_fossil();
void port_use_internal();
void port_use_driver(const PortDriver* driver);
bool port_open(uint8_t port_number);
void port_close();
void port_set_baud(uint16_t bits_per_second);
void port_send(uint8_t byte);
uint8_t port_receive();
bool port_char_ready();
bool port_carrier();
void port_flush();
void port_purge_output();
int port_wait_fd();
