// The PC as a DOS driver of its own UART sees it: I/O ports, interrupt
// vectors, the CPU's interrupt flag and its halt. What only the platform's
// own files and the tests use is in platform/uart/private/pc.h.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// uart/pc.cpp: the PC beneath the door's own UART driver
//
// I/O ports: 20h/21h are the 8259 (IRR or the mask register as read, EOI and
// the mask as written; edge-triggered, IRQ 0 highest; uart/pic8259.cpp), the
// four COM bases (3F8h, 2F8h, 3E8h, 2E8h) an 8250/16450 each by port & 7
// (uart/uart16450.cpp); other ports read FFh. The CPU's interrupt flag is a
// lock: cpu_cli takes it, cpu_sti gives it back (a second cli, or an sti
// with interrupts on, changes nothing, as the flag). The handler of vector
// IRQ + 8 runs with the lock held: on the main line when an interrupt is due
// as it gives the flag back, on the interrupt thread while the main line
// sleeps or computes with the flag on. A UART's line side is the host line
// of its COM number, taken when the driver raises DTR: received bytes enter
// the receive buffer as the driver takes them (the host line waits
// meanwhile), what the holding register sends goes out to the host line
// (held for it no more than the line's output limit), DCD is the line's
// carrier.

using InterruptHandler = void (*)();
uint8_t io_in(uint16_t port);
void io_out(uint16_t port, uint8_t value);
void cpu_cli();
void cpu_sti();
// Interrupt vectors, as the DOS get- and set-vector services (35h, 25h).
InterruptHandler dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, InterruptHandler handler);
// As STI; HLT, for a wait to send (room in the transmit ring, the drain):
// enables interrupts and sleeps until the next interrupt has been served, a
// signal, or the next look at the session (wait_for_event); an interrupt
// served between the cli and this call still ends it. The receive ring is
// not read after it: the line lets no received bytes in for it, so what
// the caller types meanwhile waits in the host line.
void cpu_halt_sending();
// The descriptor a wait polls for the next interrupt served that brought
// received bytes or a carrier change (the key wait, the watchdog): output's
// interrupts do not wake it. Readable once one has been since this call; at
// once with ready_now; -1 when the machine has not started.
int cpu_input_fd(bool ready_now);
// Drops what the UART's line side holds for the host line and what a
// terminal line still queues, as a FOSSIL's purge does: the port layer's
// output purge; nothing with interrupts disabled (the line's turn takes
// its lock before theirs).
void pc_uart_discard_output(int com);
