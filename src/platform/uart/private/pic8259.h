// The 8259 interrupt controller as the PC's BIOS sets it up, at register
// level: edge-triggered, fully nested (IRQ 0 highest), non-specific end of
// interrupt. A core with no lock and no I/O: the machine (pc.cpp) drives
// its inputs and takes its interrupts with the CPU lock held.
#pragma once

#include <cstdint>

// Its ports: the command port (IRR as read, OCW2 as written) and the data
// port (the mask register, IMR).
constexpr uint16_t PIC_COMMAND = 0x20, PIC_DATA = 0x21;

struct Pic8259 {
    uint8_t imr = 0xFF; // every line masked, as the BIOS leaves the unused ones
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t line_level = 0; // the IRQ inputs as last driven
};

// Drives IRQ input irq (0-7) high or low: a request is latched in IRR as
// the input rises, and stays latched when it falls.
void pic_drive(Pic8259& pic, uint8_t irq, bool high);
// The line whose request would interrupt the CPU now: requested and not
// masked, with no line of the same or a higher priority in service; -1
// when none would.
int pic_next(const Pic8259& pic);
// The CPU takes the interrupt of irq: its request goes into service.
void pic_acknowledge(Pic8259& pic, int irq);
// Ends the service of irq alone, as the BIOS's own handler does for a
// vector no one hooked.
void pic_end(Pic8259& pic, int irq);
uint8_t pic_read(const Pic8259& pic, uint16_t port);
// The mask (21h), or on 20h a non-specific EOI (20h): the line of highest
// priority in service ends. The command port's other words (the
// initialisation and the other OCW2 and OCW3 commands, which the BIOS and
// the door's driver leave alone) change nothing.
void pic_write(Pic8259& pic, uint16_t port, uint8_t value);
