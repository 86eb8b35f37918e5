// The door's FOSSIL calls (register blocks, speed codes, what they read back)
// against a recording interrupt, and the port layer over them, on a
// recording interrupt and on a real line.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "harness/door_state.h"
#include "harness/far_end.h"
#include "harness/platform_reset.h"
#include "platform/platform.h"
#include "platform/uart/private/pc.h"

namespace {

// Interrupt 14h as a recording: every register block the door raises, and
// an answer (AX) chosen by the test.
std::vector<Int14Regs> int14_calls;
std::function<uint16_t(const Int14Regs&)> int14_answer;

void recording_int14(Int14Regs& r) {
    int14_calls.push_back(r);
    if (int14_answer) r.ax = int14_answer(r);
}

class FossilCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        port_reset();
        int14_calls.clear();
        int14_answer = nullptr;
        int14_ops.handler = recording_int14;
    }
    void TearDown() override {
        platform_reset_for_tests();
        port_reset();
    }
};

TEST_F(FossilCalls, RegisterBlocks) {
    struct Case {
        const char* call;
        std::function<void()> run;
        uint16_t ax;
    } cases[] = {
        {"send 'A'", [] { fossil_send('A'); }, 0x0141},
        {"send FFh", [] { fossil_send(0xFF); }, 0x01FF},
        {"char_ready", [] { fossil_char_ready(); }, 0x0300},
        {"carrier", [] { fossil_carrier(); }, 0x0300},
        {"init", [] { fossil_init(); }, 0x0400},
        {"deinit", [] { fossil_deinit(); }, 0x0500},
        {"flush", [] { fossil_flush_output(); }, 0x0800},
        {"purge", [] { fossil_purge_output(); }, 0x0900},
        {"watchdog on", [] { fossil_watchdog(true); }, 0x1401},
        {"watchdog off", [] { fossil_watchdog(false); }, 0x1400},
    };
    port_state.fossil_port = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        int14_calls.clear();
        c.run();
        ASSERT_EQ(int14_calls.size(), 1u);
        EXPECT_EQ(int14_calls[0].ax, c.ax);
        EXPECT_EQ(int14_calls[0].bx, 0) << "init gives no break-flag address";
        EXPECT_EQ(int14_calls[0].dx, 2) << "the FOSSIL port number";
    }
}

TEST_F(FossilCalls, SpeedCodes) {
    struct Case {
        uint32_t bps;
        uint8_t al;
    } cases[] = {
        {300, 0x43},   {1200, 0x83}, {2400, 0xA3},  {4800, 0xC3}, {9600, 0xE3}, {19200, 0x03},
        {38400, 0x03}, {600, 0x03},  {57600, 0x03}, {0, 0x03},    {301, 0x03},  {65535, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bps);
        int14_calls.clear();
        fossil_set_baud(c.bps);
        ASSERT_EQ(int14_calls.size(), 1u);
        EXPECT_EQ(int14_calls[0].ax, c.al) << "AH 00h, AL the code";
        EXPECT_EQ(fossil_speed_code(c.bps), c.al);
    }
}

TEST_F(FossilCalls, WhatTheDoorReadsOfTheAnswers) {
    struct Case {
        uint16_t ax;
        bool init, ready, carrier;
    } cases[] = {
        {0x1954, true, true, false},   {0x0000, false, false, false}, {0x1955, false, true, false},
        {0x0400, false, false, false}, // nobody answered: AX as it was
        {0x0100, false, true, false},  // AH bit 0: data
        {0x0080, false, false, true},  // AL bit 7: carrier
        {0x8000, false, false, false}, // AH bit 7 is a time-out, not carrier
        {0x6188, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ax);
        int14_answer = [&](const Int14Regs&) { return c.ax; };
        EXPECT_EQ(fossil_init(), c.init);
        EXPECT_EQ(fossil_char_ready(), c.ready);
        EXPECT_EQ(fossil_carrier(), c.carrier);
    }
}

TEST_F(FossilCalls, ReceiveCallsTheWaitingReceiveOnlyWhenDataIsThere) {
    int14_answer = [](const Int14Regs&) -> uint16_t { return 0x6088; };
    uint8_t byte = 99;
    EXPECT_FALSE(fossil_receive(byte));
    EXPECT_EQ(byte, 0);
    ASSERT_EQ(int14_calls.size(), 1u);
    EXPECT_EQ(int14_calls[0].ax >> 8, 0x03);

    int14_calls.clear();
    int14_answer = [](const Int14Regs& r) -> uint16_t {
        return (r.ax >> 8) == 0x03 ? 0x6188 : 0x00E9;
    };
    EXPECT_TRUE(fossil_receive(byte));
    EXPECT_EQ(byte, 0xE9);
    ASSERT_EQ(int14_calls.size(), 2u);
    EXPECT_EQ(int14_calls[1].ax >> 8, 0x02);
    EXPECT_EQ(port_receive(), 0) << "internal driver, closed port";
}

TEST_F(FossilCalls, PortLayerOpensByReleasingTheLastFossilPortFirst) {
    int14_answer = [](const Int14Regs& r) -> uint16_t { return (r.ax >> 8) == 0x04 ? 0x1954 : 0; };
    port_use_fossil();
    auto calls = [] {
        std::vector<std::pair<int, int>> v;
        for (const Int14Regs& r : int14_calls)
            v.emplace_back(r.ax >> 8, r.dx);
        int14_calls.clear();
        return v;
    };
    using Calls = std::vector<std::pair<int, int>>;
    EXPECT_TRUE(port_open(3));
    EXPECT_EQ(calls(), (Calls{{0x05, 0}, {0x04, 2}}));
    EXPECT_TRUE(port_state.open_result);
    EXPECT_EQ(port_state.com_number, 3);
    EXPECT_TRUE(port_open(3));
    EXPECT_EQ(calls(), (Calls{{0x05, 2}, {0x04, 2}}));
    port_set_baud(38400);
    EXPECT_EQ(int14_calls.at(0).ax, 0x0003);
    calls();
    port_flush();
    port_purge_output();
    port_close();
    EXPECT_EQ(calls(), (Calls{{0x08, 2}, {0x09, 2}, {0x05, 2}}));

    int14_answer = [](const Int14Regs&) -> uint16_t { return 0; };
    EXPECT_FALSE(port_open(1));
    EXPECT_FALSE(port_state.open_result);
    EXPECT_EQ(port_state.driver, &port_fossil_driver) << "the choice stays";
}

TEST_F(FossilCalls, PortLayerStartsOnTheInternalDriverWithItsDefaults) {
    EXPECT_EQ(port_state.driver, &port_internal_driver);
    EXPECT_EQ(port_state.com_number, 1);
    EXPECT_EQ(port_state.fossil_port, 0);
    EXPECT_FALSE(port_state.open_result);
    EXPECT_EQ(port_state.receive_ring, 2048);
    EXPECT_EQ(port_state.transmit_ring, 256);
    // The internal driver opens COM1-COM4; COM5 is a closed port that
    // drops what is sent and has no carrier.
    port_use_internal();
    EXPECT_TRUE(port_open(1));
    EXPECT_FALSE(port_open(5));
    EXPECT_FALSE(uart_driver.port[0].open) << "an open closes what was open";
    EXPECT_FALSE(port_carrier());
    EXPECT_FALSE(port_char_ready());
    EXPECT_EQ(port_receive(), 0);
    EXPECT_EQ(port_wait_fd(), -1);
    port_send('x');
    port_purge_output();
    port_flush();
    EXPECT_TRUE(int14_calls.empty()) << "nothing reaches the FOSSIL";
    uart_close_all();
    platform_reset_for_tests();
}

// The port layer on the FOSSIL stand-in and a real socketpair.
class PortOnLine : public DoorState {
  protected:
    void SetUp() override {
        DoorState::SetUp();
        port_reset();
        port_use_fossil();
    }
    void TearDown() override {
        platform_reset_for_tests();
        DoorState::TearDown();
    }
};

TEST_F(PortOnLine, SendReceiveCarrierAndReopen) {
    FarEnd far(FarKind::Socket, 2);
    ASSERT_TRUE(port_open(2));
    port_set_baud(19200);
    EXPECT_EQ(port_state.fossil_port, 1);
    EXPECT_TRUE(port_carrier());
    EXPECT_FALSE(port_char_ready());
    EXPECT_EQ(port_receive(), 0) << "nothing waiting, and no wait";

    for (char c : std::string("hello"))
        port_send(static_cast<uint8_t>(c));
    int fd = port_wait_fd();
    EXPECT_EQ(fd, far.door_fd);
    EXPECT_EQ(far.read_for(100), "hello") << "written before the key wait sleeps";

    ASSERT_TRUE(far.write("k"));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_TRUE(port_char_ready());
    EXPECT_EQ(port_receive(), 'k');

    // A drop to DOS closes and reopens the same port; the caller stays.
    port_close();
    ASSERT_TRUE(port_open(2));
    port_send('!');
    port_flush();
    EXPECT_EQ(far.read(1), "!");

    far.hang_up();
    uint64_t end = clock_ms() + 5000;
    while (port_carrier() && clock_ms() < end)
        usleep(1000);
    EXPECT_FALSE(port_carrier());
}

TEST_F(PortOnLine, KeyWaitComesAfterTheCallerSawThePrompt) {
    FarEnd far(FarKind::Socket, 1);
    ASSERT_TRUE(port_open(1));
    remote_ansi();
    std::string seen;
    // The caller answers only once the prompt has arrived (or gives up, so a
    // prompt kept back fails the test instead of hanging it).
    std::thread caller([&] {
        seen = far.read(6, 3000);
        far.write("y");
    });
    door_put("Name? ");
    uint8_t key = door_get_key();
    caller.join();
    EXPECT_EQ(seen, "Name? ");
    EXPECT_EQ(key, 'y');
}

} // namespace

TEST_F(PortOnLine, BlocksGoOutInOrderMixedWithBytesAndBeyondTheBuffer) {
    FarEnd far(FarKind::Socket, 1);
    ASSERT_TRUE(port_open(1));
    // More than the FOSSIL's transmit buffer in one block, between single
    // bytes, while the far end reads only at the end.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += static_cast<char>('a' + i % 26);
    port_send('<');
    port_send_block(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    port_send('>');
    port_flush();
    EXPECT_EQ(far.read(big.size() + 2), "<" + big + ">");
    // A caller who has gone takes a block to nowhere, without a hang.
    far.hang_up();
    uint64_t end = clock_ms() + 5000;
    while (port_carrier() && clock_ms() < end)
        usleep(1000);
    port_send_block(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_FALSE(port_carrier());
}
