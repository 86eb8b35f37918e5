// The virtual 16450 and 8259, by script per topic: each line is one step
// and a failure names the script, the line, what was expected and what came.
//   out P V        writes V to port P (hex)
//   in P V [M]     reads port P: V expected (of the bits in mask M)
//   wait P V [M]   reads port P until it gives V (of M), for up to 5 s
//   send TEXT      the caller sends TEXT on COM1's line
//   hangup         the caller hangs up
//   hook           a recording handler on vector 0Ch (IRQ 4): it reads
//                  3FAh once per run and ends with EOI unless "eoi off"
//   eoi on|off
//   runs N         the handler has run N times (waits up to 5 s for them)
//   overrun        the line no longer waits for the receive buffer
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "harness/far_end.h"
#include "harness/platform_reset.h"
#include "platform/platform.h"
#include "platform/uart/private/pc.h"

namespace {

std::atomic<int> handler_runs{0};
std::atomic<bool> handler_eoi{true};

void recording_handler() {
    io_in(0x3FA);
    handler_runs.fetch_add(1);
    if (handler_eoi.load()) io_out(0x20, 0x20);
}

struct Script {
    const char* topic;
    std::vector<const char*> steps;
};

class UartModel : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        handler_runs = 0;
        handler_eoi = true;
    }
    void TearDown() override { platform_reset_for_tests(); }

    void run(const Script& s) {
        platform_reset_for_tests();
        FarEnd far(FarKind::Socket, 1);
        handler_runs = 0;
        handler_eoi = true;
        int at = 0;
        for (const char* step : s.steps) {
            ++at;
            SCOPED_TRACE(std::string(s.topic) + ", line " + std::to_string(at) + ": " + step);
            std::istringstream in(step);
            std::string op;
            in >> op;
            unsigned port = 0, value = 0, mask = 0xFF;
            if (op == "out") {
                in >> std::hex >> port >> value;
                io_out(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
            } else if (op == "in" || op == "wait") {
                in >> std::hex >> port >> value;
                if (!(in >> mask)) mask = 0xFF;
                unsigned got = io_in(static_cast<uint16_t>(port)) & mask;
                for (int i = 0; op == "wait" && got != value && i < 5000; ++i) {
                    poll(nullptr, 0, 1);
                    got = io_in(static_cast<uint16_t>(port)) & mask;
                }
                EXPECT_EQ(got, value) << std::hex << "expected " << value << ", came " << got;
            } else if (op == "send") {
                std::string text;
                std::getline(in >> std::ws, text);
                ASSERT_TRUE(far.write(text));
            } else if (op == "hangup") {
                far.hang_up();
            } else if (op == "hook") {
                dos_set_vector(0x0C, recording_handler);
            } else if (op == "eoi") {
                std::string on;
                in >> on;
                handler_eoi = on == "on";
            } else if (op == "runs") {
                int n = 0;
                in >> n;
                for (int i = 0; i < 5000 && handler_runs.load() < n; ++i)
                    poll(nullptr, 0, 1);
                poll(nullptr, 0, 20); // and no more than that
                EXPECT_EQ(handler_runs.load(), n);
            } else if (op == "overrun") {
                pc_uart_overrun(1, true);
            } else {
                FAIL() << "unknown step";
            }
        }
        // The thread lets go of the line before its far end closes.
        platform_reset_for_tests();
    }
};

TEST_F(UartModel, Registers) {
    const Script scripts[] = {
        {"divisor latch under DLAB",
         {"out 3FB 83", "out 3F8 0C", "out 3F9 00", "in 3F8 0C", "in 3F9 00", "out 3F9 12",
          "in 3F9 12", "out 3FB 03", "in 3F9 00", "in 3FB 03", "out 3FB 80", "in 3F8 0C",
          "in 3F9 12"}},
        {"scratch, modem control and power-on state",
         {"in 3FF 00", "out 3FF 5A", "in 3FF 5A", "in 3FC 00", "out 3FC 0B", "in 3FC 0B",
          "in 3FD 60", "in 3FA 01", "in 3F9 00"}},
        {"ports nothing answers read FFh", {"in 300 FF", "in 3F0 FF", "in 2F0 FF"}},
        {"each COM base is its own UART",
         {"out 2FF 22", "out 3EF 33", "out 2EF 44", "in 3FF 00", "in 2FF 22", "in 3EF 33",
          "in 2EF 44"}},
    };
    for (const Script& s : scripts)
        run(s);
}

TEST_F(UartModel, InterruptIdentification) {
    const Script scripts[] = {
        {"THRE on enable while the holding register is empty, cleared by reading IIR",
         {"in 3FA 01", "out 3F9 02", "in 3FA 02", "in 3FA 01", "out 3F9 00", "out 3F9 02",
          "in 3FA 02"}},
        {"writing THR clears THRE; it comes again once the byte has gone on",
         {"out 3FC 0B", "out 3F9 02", "out 3F8 41", "wait 3FA 02", "in 3FA 01", "wait 3FD 60"}},
        {"received data before THRE; reading RBR clears it",
         {"out 3FC 0B", "out 3F9 03", "send A", "wait 3FD 01 01", "in 3FA 04", "in 3FA 04",
          "in 3F8 41", "in 3FA 02", "in 3FA 01"}},
        {"line status first: an overrun is reported until LSR is read",
         {"overrun", "out 3FC 0B", "out 3F9 07", "in 3FA 02", "send AB", "wait 3FD 03 03",
          "out 3F9 07", "send C", "wait 3FA 06", "in 3FD 03 03", "in 3FA 04",
          "in 3F8 43"}},
        {"modem status last: DCD up at DTR, its change bit cleared by reading MSR",
         {"out 3F9 08", "in 3FA 01", "out 3FC 09", "in 3FA 00", "in 3FE B8", "in 3FE B0",
          "in 3FA 01"}},
        {"a hang-up drops DCD and sets its change bit",
         {"out 3FC 0B", "in 3FE B8", "hangup", "wait 3FE 08 08", "in 3FE 30 F0"}},
        {"a 16550 left in FIFO mode sets IIR bits 6-7 and times out below its trigger",
         {"out 3FA 41", "out 3FC 0B", "out 3F9 01", "send xy", "wait 3FA CC", "in 3F8 78",
          "in 3F8 79", "in 3FA C1"}},
    };
    for (const Script& s : scripts)
        run(s);
}

TEST_F(UartModel, InterruptLineMaskAndEndOfInterrupt) {
    const Script scripts[] = {
        {"OUT2 off: the UART's interrupt never reaches the controller",
         {"hook", "out 21 EF", "out 3FC 03", "out 3F9 02", "runs 0", "out 3FC 0B", "runs 1"}},
        {"a masked line waits in IRR and comes when unmasked",
         {"hook", "out 21 FF", "out 3FC 0B", "out 3F9 02", "runs 0", "in 20 10", "out 21 EF",
          "runs 1", "in 20 00"}},
        {"without EOI the line stays in service: the next request waits for it",
         {"hook", "eoi off", "out 21 EF", "out 3FC 0B", "out 3F9 02", "runs 1", "out 3F9 00",
          "out 3F9 02", "runs 1", "eoi on", "out 20 20", "runs 2"}},
        {"an unhooked vector's request is ended by the BIOS",
         {"out 21 EF", "out 3FC 0B", "out 3F9 02", "wait 20 00", "hook", "out 3F9 00", "out 3F9 02",
          "runs 1"}},
    };
    for (const Script& s : scripts)
        run(s);
}

} // namespace
