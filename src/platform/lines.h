// The caller's lines as the door sees them: through interrupt 14h, the
// FOSSIL driver's register calls. The host lines themselves, telnet, the
// relay and the stand-in's own workings are in
// platform/lines/private/lines.h, for the platform's files and the tests.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// lines/int14.cpp: the FOSSIL driver's stand-in (interrupt 14h)
//
// Answers the register calls of the FOSSIL interface (FSC-0015) as a
// resident driver answers interrupt 14h: AH selects the function, DX the
// port (0 = COM1), on the host lines behind COM1-COM99. Functions 00h set
// speed, 01h transmit with wait, 02h receive with wait, 03h status, 04h
// initialise (1954h only when the line is usable), 05h de-initialise, 08h
// flush, 09h purge output, 14h watchdog, 19h transmit a block without
// waiting.

struct Int14Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    const uint8_t* es_di = nullptr; // the buffer of a block call (ES:DI)
};
// Raises interrupt 14h: the handler answers in the registers.
void int14_interrupt(Int14Regs& regs);
// The descriptor that a wait for the port's input polls; -1 when the port
// is not initialised. Its pending output leaves through the wait.
int int14_wait_fd(uint16_t port);
