// The FOSSIL stand-in's status call while the door is busy (a file shown a
// character at a time polls it for every character): it answers from its
// last look at the line, looks again at once after the door has waited, and
// on its own within a moment, so a loop that only polls still sees the
// caller's keys and still delivers what it sent.
#include <poll.h>

#include <gtest/gtest.h>

#include "harness/far_end.h"
#include "harness/platform_reset.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t INIT_OK = 0x1954, RDA = 0x0100, DCD = 0x0080;

Int14Regs int14(uint8_t ah, uint8_t al = 0) {
    Int14Regs r;
    r.ax = static_cast<uint16_t>(ah << 8 | al);
    int14_interrupt(r);
    return r;
}

uint16_t status() {
    return int14(0x03).ax;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

class FossilStatus : public ::testing::Test {
  protected:
    FarEnd far{FarKind::Socket, 1};
    void SetUp() override {
        platform_reset_for_tests();
        platform_settings.com_line[0] = far.line;
        ASSERT_EQ(int14(0x04).ax, INIT_OK);
        far.door_opened();
        ASSERT_TRUE(status() & DCD); // a fresh look at the line
    }
    void TearDown() override { platform_reset_for_tests(); }
};

TEST_F(FossilStatus, TheFirstStatusAfterTheDoorsWaitSeesTheKey) {
    ASSERT_TRUE(far.write("k"));
    // The key wait: the descriptor to sleep on, the sleep, then the look.
    int fd = int14_wait_fd(0);
    ASSERT_TRUE(readable(fd));
    EXPECT_TRUE(status() & RDA);
    EXPECT_EQ(int14(0x02).ax, 'k');
}

TEST_F(FossilStatus, StatusCallsAloneSeeKeysAndDeliverOutput) {
    for (const char* out : {"first", "second"}) {
        SCOPED_TRACE(out);
        for (const char* c = out; *c; ++c)
            int14(0x01, static_cast<uint8_t>(*c));
        ASSERT_TRUE(far.write("k"));
        ASSERT_TRUE(readable(line_read_fd(1)));
        // No wait, no flush: only status calls, as a busy display makes.
        uint64_t end = clock_ms() + 5000;
        bool seen = false;
        while (!seen && clock_ms() < end)
            seen = status() & RDA;
        EXPECT_TRUE(seen);
        EXPECT_EQ(int14(0x02).ax, 'k');
        EXPECT_EQ(far.read(std::string(out).size(), 1000), out);
    }
}

} // namespace
