// The sysop's terminal as the door draws it: after every flush it shows the
// virtual screen cell for cell, however the screen was changed; a key wait
// soon after a frame holds the next one back until it is due, while a delay
// draws at once; and a key typed there is seen at the first look after a
// wait and within a millisecond by a door busy without waiting. Every end of
// the program puts it back after the exit hooks, a crash puts it back too,
// and after the sysop's shell it opens again as it was opened. The frame
// itself, built with no terminal, is pinned byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/console/private/cp437.h"
#include "platform/console/private/mirror.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/private/start.h"

namespace {

// A pty opened as the sysop's terminal; what the door writes there is read
// into libvterm, as the sysop's terminal would show it.
class Mirror : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, &ws), 0);
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        vterm_screen_enable_altscreen(vterm_obtain_screen(vt_), 1);
        vterm_screen_reset(vterm_obtain_screen(vt_), 1);
        name_ = name;
        con_open_terminal(name_);
        ASSERT_FALSE(con_headless());
        take();
    }
    void TearDown() override {
        platform_reset_for_tests();
        vterm_free(vt_);
        close(master_);
        close(slave_);
    }
    // Reads what the door wrote, waiting at most ms for the first byte.
    std::string take(int ms = 0) {
        std::string got;
        char buf[65536];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, got.empty() ? ms : 0) == 1) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        vterm_input_write(vt_, got.data(), got.size());
        return got;
    }
    // The first cell where the terminal differs from the screen, "" when
    // none does and the cursor is where the screen has it.
    std::string difference() {
        static const int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        VTermScreen* vs = vterm_obtain_screen(vt_);
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= CON_COLS; ++x) {
                VTermScreenCell c{};
                vterm_screen_get_cell(vs, VTermPos{y - 1, x - 1}, &c);
                ConCell want = con_cell(x, y);
                int fg = want.attr & 0x0F, bg = (want.attr >> 4) & 7;
                int fg_index = fg < 8 ? PC_TO_ANSI[fg] : 8 + PC_TO_ANSI[fg - 8];
                uint32_t glyph = c.chars[0] ? c.chars[0] : ' ';
                bool same = glyph == cp437_glyph[want.ch] && VTERM_COLOR_IS_INDEXED(&c.fg) &&
                            c.fg.indexed.idx == fg_index && VTERM_COLOR_IS_INDEXED(&c.bg) &&
                            c.bg.indexed.idx == PC_TO_ANSI[bg] &&
                            static_cast<bool>(c.attrs.blink) == ((want.attr & 0x80) != 0);
                if (!same)
                    return "cell " + std::to_string(x) + "," + std::to_string(y) + ": has " +
                           std::to_string(glyph) + " wants " +
                           std::to_string(cp437_glyph[want.ch]) + " attr " +
                           std::to_string(want.attr);
            }
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
        int x = con_where_x() + left_ - 1;
        int y = con_where_y() + con_window_top() - 1;
        if (at.col + 1 != x || at.row + 1 != y)
            return "cursor at " + std::to_string(at.col + 1) + "," + std::to_string(at.row + 1) +
                   ", screen's at " + std::to_string(x) + "," + std::to_string(y);
        return "";
    }
    // Whether the pty is back in the modes it had before the door opened it.
    bool cooked() const {
        termios t{};
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ICANON) != 0;
    }
    std::string name_; // the pty's device path
    int master_ = -1, slave_ = -1;
    int left_ = 1; // the window's left edge: the screen's cursor is window-relative
    VTerm* vt_ = nullptr;
};

struct Lcg {
    uint32_t s;
    uint32_t next(uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    }
};

} // namespace

// Every way the screen changes (runs of text, control characters, wrapping
// and scrolling in full and narrow windows, clears, moves, colours, the
// saved cells put back) must reach the terminal at the next flush, though
// the flush looks only at what was marked as written.
TEST_F(Mirror, AfterEveryFlushTheTerminalShowsTheScreen) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        Lcg r{seed};
        uint8_t saved[CON_SAVE_BYTES];
        con_save_cells(saved);
        for (int step = 0; step < 300; ++step) {
            switch (r.next(9)) {
            case 0: {
                std::string text;
                int n = static_cast<int>(r.next(200));
                for (int i = 0; i < n; ++i) {
                    uint32_t k = r.next(20);
                    text += k == 0   ? '\r'
                            : k == 1 ? '\n'
                            : k == 2 ? '\b'
                            : k == 3 ? '\x01'
                                     : static_cast<char>(' ' + r.next(200));
                }
                con_write(text);
                break;
            }
            case 1: con_write("\r\n\r\n\r\n"); break;
            case 2:
                if (r.next(2)) {
                    left_ = 1;
                    con_window(1, 1, CON_COLS, 24);
                } else {
                    left_ = 1 + static_cast<int>(r.next(40));
                    int top = 1 + static_cast<int>(r.next(12));
                    con_window(left_, top, left_ + 5 + static_cast<int>(r.next(30)),
                               top + static_cast<int>(r.next(12)));
                }
                break;
            case 3: con_clear_window(); break;
            case 4: con_clear_eol(); break;
            case 5:
                con_goto(1 + static_cast<int>(r.next(80)), 1 + static_cast<int>(r.next(25)));
                break;
            case 6: con_set_attr(static_cast<uint8_t>(r.next(256))); break;
            case 7:
                if (r.next(2))
                    con_save_cells(saved);
                else
                    con_restore_cells(saved);
                break;
            case 8: con_put_char(static_cast<uint8_t>(r.next(256))); break;
            }
            if (r.next(3) == 0) continue; // changes pile up over some flushes
            con_flush();
            take();
            std::string d = difference();
            ASSERT_EQ(d, "") << "seed " << seed << ", step " << step;
        }
    }
}

// A wait for keys within a frame of the last one draws nothing, so the echo
// of the caller's next key never waits behind the drawing; it ends when the
// frame is due, and the next wait draws it. A delay draws at once, and so
// does a wait after a key of the sysop's.
TEST_F(Mirror, AKeyWaitHoldsTheFrameBackUntilItIsDueAndADelayDoesNot) {
    // A frame is 30 ms: only a wait that began well within it must hold the
    // drawing back, so a loaded machine tries again.
    int timely = 0;
    for (int attempt = 0; attempt < 50 && timely == 0; ++attempt) {
        con_write("a");
        uint64_t drawn = clock_ms();
        con_flush();
        take();
        con_write("b");
        uint64_t start = clock_ms();
        wait_input(5000);
        EXPECT_LT(clock_ms() - start, 1000u) << "the wait ends when the frame is due";
        if (start - drawn < 20) {
            ++timely;
            EXPECT_EQ(take(), "") << "nothing drawn within the frame";
        }
        wait_input(0);
        take(1000);
        EXPECT_EQ(difference(), "") << "the frame is drawn once due";
    }
    EXPECT_EQ(timely, 1);

    con_write("c");
    wait_delay_ms(0);
    EXPECT_NE(take(1000).find('c'), std::string::npos) << "a delay shows the screen first";
    EXPECT_EQ(difference(), "");

    // The sysop sees his own typing at once, however fast he types.
    for (char key : std::string("kl")) {
        ASSERT_EQ(write(master_, &key, 1), 1);
        wait_input(1000);
        ASSERT_TRUE(con_key_pressed());
        con_put_char(con_read_key());
        wait_input(0);
        EXPECT_NE(take(1000).find(key), std::string::npos) << "the echo of " << key;
    }
}

TEST_F(Mirror, AKeyIsSeenAfterAWaitAndWithinAMillisecondWhileBusy) {
    ASSERT_EQ(write(master_, "x", 1), 1);
    wait_input(1000);
    EXPECT_TRUE(con_key_pressed()) << "the wait found the terminal readable";
    EXPECT_EQ(con_read_key(), 'x');

    // Busy: no wait between the looks.
    while (con_key_pressed())
        con_read_key();
    ASSERT_EQ(write(master_, "y", 1), 1);
    uint64_t start = clock_ms();
    bool seen = false;
    while (!seen && clock_ms() - start < 1000)
        seen = con_key_pressed();
    ASSERT_TRUE(seen);
    EXPECT_EQ(con_read_key(), 'y');
}

// Every end puts the sysop's terminal back last: what the exit hooks show
// reaches it first, a hook installed before the terminal was opened (the
// door's own, at start) as well as one installed after.
TEST_F(Mirror, EveryEndPutsTheTerminalBackAfterEveryExitHook) {
    EXPECT_EXIT(
        {
            con_close_terminal();
            platform_install_exit_hooks();
            exit_install([] { con_write("(installed-first)"); });
            con_open_terminal(name_);
            exit_install([] { con_write("(installed-last)"); });
            exit_program(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::string out = take(1000);
    std::size_t leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "the alternate screen is left";
    EXPECT_LT(out.find("(installed-first)"), leave);
    EXPECT_LT(out.find("(installed-last)"), leave);
    EXPECT_TRUE(cooked()) << "the terminal's modes are put back";
}

TEST_F(Mirror, ACrashSignalPutsTheTerminalBack) {
    EXPECT_EXIT(
        {
            exit_setup_signals();
            platform_install_exit_hooks();
            con_close_terminal();
            con_open_terminal(name_);
            if (cooked()) std::exit(1); // the door's own modes were not set
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_NE(take(1000).find("\x1b[?1049l"), std::string::npos) << "the alternate screen is left";
    EXPECT_TRUE(cooked()) << "the terminal's modes are put back";
}

// The sysop's shell hands the terminal back closed, and the console opens it
// again as it was opened: one that refused the door's own terminal then
// refuses it now (the shell may have left it the door's standard input).
TEST_F(Mirror, AReopenOpensTheTerminalAsItWasOpened) {
    struct Case {
        bool refuse_own, own_now, opens;
    } cases[] = {
        {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        con_open_terminal(name_, c.refuse_own);
        ASSERT_FALSE(con_headless());
        con_close_terminal();
        take();
        int saved_stdin = dup(0);
        if (c.own_now) dup2(slave_, 0);
        con_reopen_terminal();
        dup2(saved_stdin, 0);
        close(saved_stdin);
        EXPECT_EQ(!con_headless(), c.opens)
            << "refuse_own " << c.refuse_own << ", own now " << c.own_now;
        if (c.opens) {
            EXPECT_EQ(con_terminal_path(), name_);
        }
        EXPECT_EQ(!take().empty(), c.opens) << "only an opened terminal is written to";
    }
    con_open_terminal("none");
    con_reopen_terminal();
    EXPECT_TRUE(con_headless());
}

namespace {

// A terminal of rows by cols that shows the reset screen, as the first frame
// left it.
ConShown showing_the_reset_screen(int rows, int cols = 80) {
    con_reset();
    ConShown shown{};
    shown.rows = rows;
    shown.cols = cols;
    shown.bells_rung = con_bell_count();
    std::string first;
    con_frame(screen, shown, first);
    screen.clean();
    return shown;
}

} // namespace

// The frame with no terminal: from a terminal showing the reset screen each
// change gives exactly these bytes (what the sysop's terminal is sent), and
// a frame after it gives none.
TEST(MirrorFrame, EachChangeGivesTheBytesThatShowIt) {
    struct Case {
        const char* name;
        int term_rows, term_cols;
        void (*change)();
        std::string bytes;
    } cases[] = {
        {"a changed cell", 25, 80,
         [] {
             con_goto(5, 3);
             con_write("x");
         },
         "\x1b[?25l\x1b[3;5Hx\x1b[?25h"},
        {"a cursor move", 25, 80, [] { con_goto(10, 4); }, "\x1b[4;10H"},
        {"bells, rung after the frame", 25, 80, [] { con_write("\a\a"); }, "\a\a"},
        {"colours and blink", 25, 80,
         [] {
             con_set_attr(0x1E);
             con_write("y");
             con_set_attr(0x8C);
             con_write("z");
         },
         "\x1b[?25l\x1b[0;93;44my\x1b[0;91;40;5mz\x1b[?25h"},
        {"a cell written as it was", 25, 80, [] { con_write(" "); }, "\x1b[1;2H"},
        {"the last column", 25, 80,
         [] {
             con_goto(80, 2);
             con_write("z");
         },
         "\x1b[?25l\x1b[2;80Hz\x1b[3;1H\x1b[?25h"},
        {"the status row", 25, 80,
         [] {
             con_window(1, 1, CON_COLS, 25);
             con_goto(1, 25);
             con_set_attr(0x70);
             con_write("ab");
             con_window(1, 1, CON_COLS, 24);
             con_goto(3, 2);
         },
         "\x1b[?25l\x1b[25;1H\x1b[0;30;47mab\x1b[2;3H\x1b[?25h"},
        {"a row below a short terminal", 24, 80,
         [] {
             con_window(1, 1, CON_COLS, 25);
             con_goto(1, 25);
             con_write("ab");
         },
         ""},
        {"the cursor hidden", 25, 80, [] { con_show_cursor(false); }, "\x1b[?25l"},
        {"nothing", 25, 80, [] {}, ""},
        {"a scroll", 25, 80,
         [] {
             con_window(1, 1, CON_COLS, 24);
             con_goto(1, 2);
             con_write("top");
             con_goto(1, 24);
             con_write("\n");
         },
         "\x1b[?25ltop\x1b[24;1H\x1b[?25h"},
        {"a terminal narrower than the screen", 25, 40,
         [] {
             con_goto(39, 1);
             con_write("abc");
         },
         "\x1b[?25l\x1b[1;39Hab\x1b[?25h"},
        {"glyphs of control codes", 25, 80, [] { con_write("\x01\xC4\x1b"); },
         "\x1b[?25l\xE2\x98\xBA\xE2\x94\x80\xE2\x86\x90\x1b[?25h"},
    };
    for (const Case& c : cases) {
        ConShown shown = showing_the_reset_screen(c.term_rows, c.term_cols);
        c.change();
        std::string out;
        con_frame(screen, shown, out);
        screen.clean();
        EXPECT_EQ(out, c.bytes) << c.name;
        EXPECT_FALSE(con_frame_pending(screen, shown)) << c.name;
        out.clear();
        con_frame(screen, shown, out);
        EXPECT_EQ(out, "") << c.name << ": the frame after it";
    }
}

// A terminal whose cells are unknown (just opened, resized, or a frame lost
// on the way) is cleared and drawn cell for cell.
TEST(MirrorFrame, AnUnknownTerminalIsClearedAndDrawnWhole) {
    ConShown shown = showing_the_reset_screen(25);
    con_goto(1, 2);
    con_write("hi");
    shown.forget();
    ASSERT_TRUE(con_frame_pending(screen, shown));
    std::string out;
    con_frame(screen, shown, out);
    screen.clean();
    std::string want = "\x1b[0m\x1b[2J\x1b[?25l";
    for (int y = 1; y <= 25; ++y) {
        want += "\x1b[" + std::to_string(y) + ";1H";
        if (y == 1) want += "\x1b[0;37;40m";
        want += y == 2 ? "hi" + std::string(78, ' ') : std::string(80, ' ');
    }
    want += "\x1b[2;3H\x1b[?25h";
    EXPECT_EQ(out, want);
    EXPECT_TRUE(shown.valid);
    EXPECT_FALSE(con_frame_pending(screen, shown));
}
