// The 8259 core, by script per topic: each step acts on one controller or
// checks it, and a failure names the script, the step, what was expected and
// what came.
//   high N / low N   drives IRQ input N
//   out P V          writes V to port P (hex)
//   in P V           reads port P: V expected (hex)
//   next N           the line that would interrupt the CPU (-1: none)
//   take N           the CPU takes the interrupt, which is on line N
//   end N            the BIOS's own end of line N
//   isr V            the in-service register (hex)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/uart/private/pic8259.h"

namespace {

struct Script {
    const char* topic;
    std::vector<const char*> steps;
};

void run(const Script& s) {
    Pic8259 pic;
    int at = 0;
    for (const char* step : s.steps) {
        ++at;
        SCOPED_TRACE(std::string(s.topic) + ", step " + std::to_string(at) + ": " + step);
        std::istringstream in(step);
        std::string op;
        in >> op;
        unsigned port = 0, value = 0;
        int irq = 0;
        if (op == "high" || op == "low") {
            in >> irq;
            pic_drive(pic, static_cast<uint8_t>(irq), op == "high");
        } else if (op == "out") {
            in >> std::hex >> port >> value;
            pic_write(pic, static_cast<uint16_t>(port), static_cast<uint8_t>(value));
        } else if (op == "in") {
            in >> std::hex >> port >> value;
            unsigned got = pic_read(pic, static_cast<uint16_t>(port));
            EXPECT_EQ(got, value) << std::hex << "expected " << value << ", came " << got;
        } else if (op == "next") {
            in >> irq;
            EXPECT_EQ(pic_next(pic), irq);
        } else if (op == "take") {
            in >> irq;
            ASSERT_EQ(pic_next(pic), irq);
            pic_acknowledge(pic, irq);
        } else if (op == "end") {
            in >> irq;
            pic_end(pic, irq);
        } else if (op == "isr") {
            in >> std::hex >> value;
            EXPECT_EQ(pic.isr, value)
                << std::hex << "expected " << value << ", came " << unsigned{pic.isr};
        } else {
            FAIL() << "unknown step";
        }
    }
}

TEST(Pic8259, MaskAndRequests) {
    const Script scripts[] = {
        {"power-on: every line masked, nothing requested or in service",
         {"in 21 FF", "in 20 00", "isr 00", "high 4", "next -1"}},
        {"the mask reads back as written", {"out 21 5A", "in 21 5A", "out 21 00", "in 21 00"}},
        {"a rising input latches a request, a steady one no second",
         {"out 21 00", "high 4", "in 20 10", "high 4", "take 4", "in 20 00", "high 4", "in 20 00"}},
        {"a request stays latched when its input falls",
         {"out 21 00", "high 3", "low 3", "in 20 08", "next 3"}},
        {"a masked request waits in IRR and comes when unmasked",
         {"out 21 FF", "high 4", "in 20 10", "next -1", "out 21 EF", "next 4", "out 21 FF",
          "next -1"}},
        {"a new edge after the input fell is a new request",
         {"out 21 00", "high 4", "take 4", "out 20 20", "low 4", "high 4", "in 20 10", "next 4"}},
    };
    for (const Script& s : scripts)
        run(s);
}

TEST(Pic8259, Priority) {
    const Script scripts[] = {
        {"IRQ 0 is highest", {"out 21 00", "high 7", "high 0", "next 0"}},
        {"COM2's IRQ 3 before COM1's IRQ 4", {"out 21 00", "high 4", "high 3", "next 3"}},
        {"a lower line waits while a higher one is in service",
         {"out 21 00", "high 3", "take 3", "high 4", "next -1", "out 20 20", "next 4"}},
        {"a higher line interrupts a lower one in service (fully nested)",
         {"out 21 00", "high 4", "take 4", "high 3", "next 3", "take 3", "isr 18"}},
        {"a line does not interrupt itself: its next request waits for EOI",
         {"out 21 00", "high 4", "take 4", "low 4", "high 4", "next -1", "out 20 20", "next 4"}},
        {"a line in service holds back lower ones even when masked since",
         {"out 21 00", "high 3", "take 3", "out 21 08", "high 4", "next -1", "out 20 20",
          "next 4"}},
        {"the mask holds back a lower line, not a higher one",
         {"out 21 10", "high 4", "high 5", "next 5"}},
    };
    for (const Script& s : scripts)
        run(s);
}

TEST(Pic8259, EndOfInterrupt) {
    const Script scripts[] = {
        {"taking an interrupt moves its request into service",
         {"out 21 00", "high 4", "take 4", "in 20 00", "isr 10"}},
        {"a non-specific EOI ends the highest line in service first",
         {"out 21 00", "high 4", "take 4", "high 3", "take 3", "out 20 20", "isr 10", "out 20 20",
          "isr 00"}},
        {"an EOI with nothing in service changes nothing",
         {"out 20 20", "isr 00", "in 20 00", "in 21 FF"}},
        {"an OCW3 (read IRR) ends nothing",
         {"out 21 00", "high 4", "take 4", "high 3", "out 20 0A", "isr 10", "in 20 08",
          "in 21 00"}},
        {"the BIOS's own end is for its line alone",
         {"out 21 00", "high 4", "take 4", "high 3", "take 3", "end 4", "isr 08", "end 4", "isr 08",
          "end 3", "isr 00"}},
    };
    for (const Script& s : scripts)
        run(s);
}

} // namespace
