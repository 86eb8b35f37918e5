// The one wait: what runs before the door blocks, and what wakes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

std::string ran;

class Wait : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        ran.clear();
    }
    void TearDown() override { platform_reset_for_tests(); }
};

// Everything the master side of a pty has to read now.
std::string drain(int master) {
    std::string got;
    char buf[65536];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) == 1) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

TEST_F(Wait, HooksRunOnceEachInTheOrderAddedBeforeEveryWait) {
    wait_hook_add([] { ran += 'a'; });
    WaitHook b = [] { ran += 'b'; };
    wait_hook_add(b);
    wait_hook_add(b);
    wait_delay_ms(1);
    EXPECT_EQ(ran, "ab");
    wait_input(0);
    EXPECT_EQ(ran, "abab");
    wait_hook_remove(b);
    wait_before();
    EXPECT_EQ(ran, "ababa");
}

// The screen only counts a bell; the open terminal rings it when the wait
// flushes, after the frame that shows what was written before it.
TEST_F(Wait, TheTerminalFlushesAndRingsTheBellsAtTheWait) {
    int master, slave;
    char name[256];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    con_open_terminal(name);
    ASSERT_FALSE(con_headless());
    drain(master);
    unsigned bells = con_bell_count();
    con_write("ding\a\a");
    EXPECT_EQ(con_bell_count(), bells + 2);
    EXPECT_EQ(drain(master), "") << "nothing before the wait";
    wait_delay_ms(0);
    std::string out = drain(master);
    std::size_t text = out.find("ding"), bell = out.find('\a');
    ASSERT_NE(text, std::string::npos) << out;
    EXPECT_GT(bell, text);
    EXPECT_EQ(out.substr(bell), "\a\a");
    wait_delay_ms(0);
    EXPECT_EQ(drain(master), "") << "each bell rings once";
    con_close_terminal();
    close(master);
    close(slave);
}

// Headless, nothing else would wake the wait: the keyboard's deadline ends
// it, so a lone ESC becomes the Escape key in time.
TEST_F(Wait, AnUndecidedEscEndsTheWaitAtItsDeadline) {
    con_feed_input("\x1b");
    uint64_t start = clock_ms();
    wait_input(5000);
    EXPECT_LT(clock_ms() - start, 1000u);
    EXPECT_TRUE(con_key_pressed());
    EXPECT_EQ(con_read_key(), 27);
}
