// What the PC beneath the UART driver shows the rest of the platform and the
// tests beyond what a DOS driver uses (platform/pc.h): the halt that reads
// the receive ring, the wait for any interrupt, the machine's power and the
// end of its interrupt thread.
#pragma once

#include "platform/pc.h"

// ---------------------------------------------------------------------------
// uart/pc.cpp

// As STI; HLT: enables interrupts and sleeps until the next interrupt has
// been served, a signal, or the next look at the session (wait_for_event);
// an interrupt served between the cli and this call still ends it. Unlike
// cpu_halt_sending, the bytes the caller sent meanwhile come in.
void cpu_halt();
// The descriptor a wait polls for the next interrupt served, whatever it
// brought (readable once one has been since this call; at once with
// ready_now); -1 when the machine has not started.
int cpu_interrupt_fd(bool ready_now);
// The line side no longer waits for the receive buffer: a byte that
// arrives while it is full destroys the one there (overrun). Tests.
void pc_uart_overrun(int com, bool on);
// Powers the machine off and on: the thread stopped (after the
// transmitters finish), the lines handed back, every register, vector and
// mask as at power-on.
void pc_reset();

// ---------------------------------------------------------------------------
// uart/irq_thread.cpp

// Ends the interrupt thread once the transmitters have sent what they hold
// (or their lines have taken nothing for the stall time); nothing when it
// does not run. The machine installs it with std::atexit when it first
// starts the thread, so the door's end waits for what its driver sent.
void pc_stop_thread();
