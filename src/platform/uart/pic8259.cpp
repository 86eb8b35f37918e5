// The 8259 interrupt controller in the PC's set-up (8259A datasheet): an
// IRQ input's rising edge latches a request in IRR; the CPU takes the
// unmasked request of highest priority unless a line of the same or a
// higher priority is in service (fully nested mode); a non-specific EOI
// ends the line of highest priority in service.
#include "platform/uart/private/pic8259.h"

namespace {

uint8_t bit_of(int irq) {
    return static_cast<uint8_t>(1u << irq);
}

} // namespace

void pic_drive(Pic8259& pic, uint8_t irq, bool high) {
    const uint8_t bit = bit_of(irq);
    const bool was = pic.line_level & bit;
    pic.line_level = static_cast<uint8_t>(high ? pic.line_level | bit : pic.line_level & ~bit);
    if (high && !was) pic.irr |= bit;
}

int pic_next(const Pic8259& pic) {
    const uint8_t ready = static_cast<uint8_t>(pic.irr & ~pic.imr);
    if (!ready) return -1;
    for (int irq = 0; irq < 8; ++irq) {
        if (pic.isr & bit_of(irq)) return -1; // one of higher priority is in service
        if (ready & bit_of(irq)) return irq;
    }
    return -1;
}

void pic_acknowledge(Pic8259& pic, int irq) {
    pic.irr = static_cast<uint8_t>(pic.irr & ~bit_of(irq));
    pic.isr |= bit_of(irq);
}

void pic_end(Pic8259& pic, int irq) {
    pic.isr = static_cast<uint8_t>(pic.isr & ~bit_of(irq));
}

uint8_t pic_read(const Pic8259& pic, uint16_t port) {
    return port == PIC_DATA ? pic.imr : pic.irr;
}

void pic_write(Pic8259& pic, uint16_t port, uint8_t value) {
    if (port == PIC_DATA) {
        pic.imr = value;
        return;
    }
    // OCW2 non-specific EOI (20h): the highest line in service ends.
    if ((value & 0xE0) != 0x20) return;
    for (int irq = 0; irq < 8; ++irq) {
        if (pic.isr & bit_of(irq)) {
            pic_end(pic, irq);
            return;
        }
    }
}
