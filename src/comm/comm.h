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
