// The virtual PC text screen, and its mirror on a real terminal.
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include "platform/console/private/console.h"
#include "platform/console/private/cp437.h"
#include "platform/platform.h"

namespace {

std::string row(int y, int n = 10) {
    return con_row_text(y).substr(0, n);
}

} // namespace

TEST(Screen, ControlCharactersActAsOnThePc) {
    con_reset();
    con_write("abc\bX\rZ\n");
    EXPECT_EQ(row(1), "ZbX       ");
    EXPECT_EQ(con_where_x(), 2) << "LF keeps the column";
    EXPECT_EQ(con_where_y(), 2);
    con_write("\r\b\b");
    EXPECT_EQ(con_where_x(), 1) << "BS stops at column 1";
    unsigned bells = con_bell_count();
    con_write("\a");
    EXPECT_EQ(con_bell_count(), bells + 1);
    EXPECT_EQ(con_where_x(), 1);
    con_write(std::string("\x1b\x01\x0c\x00", 4));
    EXPECT_EQ(con_cell(1, 2).ch, 0x1B) << "other control bytes are glyphs";
    EXPECT_EQ(con_cell(4, 2).ch, 0x00);
    EXPECT_EQ(con_where_x(), 5);
}

TEST(Screen, WindowWrapsScrollsAndClears) {
    con_reset();
    con_write("top");
    con_window(11, 3, 20, 5); // 10 columns, 3 rows
    con_set_attr(0x1E);
    con_write("0123456789ABC");
    EXPECT_EQ(con_row_text(3).substr(10, 10), "0123456789");
    EXPECT_EQ(con_row_text(4).substr(10, 3), "ABC");
    con_write("\r\nline3\r\nline4");
    EXPECT_EQ(con_row_text(3).substr(10, 3), "ABC") << "scrolled once";
    EXPECT_EQ(con_row_text(5).substr(10, 5), "line4");
    EXPECT_EQ(con_cell(20, 5).attr, 0x1E) << "the new row takes the attribute";
    EXPECT_EQ(row(1, 3), "top") << "outside the window nothing moved";
    con_goto(11, 1);
    EXPECT_EQ(con_where_x(), 6) << "a place outside the window is ignored";
    con_goto(3, 2);
    EXPECT_EQ(con_where_x(), 3);
    EXPECT_EQ(con_where_y(), 2);
    con_clear_eol();
    EXPECT_EQ(con_row_text(4).substr(10, 10), "li        ");
    con_clear_window();
    EXPECT_EQ(con_row_text(5).substr(10, 10), std::string(10, ' '));
    EXPECT_EQ(con_cell(15, 4).attr, 0x1E);
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(row(1, 3), "top");
}

TEST(Screen, ColoursTallModeAndSavedCells) {
    con_reset();
    con_set_fg(12);
    con_set_bg(1);
    EXPECT_EQ(con_attr(), 0x1C);
    con_set_fg(2 + 16);
    EXPECT_EQ(con_attr(), 0x92) << "16 and above blink";
    con_set_fg(3);
    EXPECT_EQ(con_attr(), 0x13) << "below 16 blink goes off";
    con_write("saved");
    uint8_t save[CON_SAVE_BYTES];
    con_save_cells(save);
    EXPECT_EQ(save[0], 's');
    EXPECT_EQ(save[1], 0x13);
    con_clear_window();
    con_restore_cells(save);
    EXPECT_EQ(row(1, 5), "saved");
    con_set_rows(50);
    EXPECT_EQ(con_rows(), 50);
    EXPECT_EQ(con_window_bottom(), 50);
    con_goto(1, 50);
    con_write("bottom");
    EXPECT_EQ(con_row_text(50).substr(0, 6), "bottom");
    con_set_rows(25);
    EXPECT_EQ(con_window_bottom(), 25);
}

TEST(Screen, GlyphTableAgreesWithIconvAboveTheControlRange) {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    ASSERT_NE(cd, (iconv_t)-1);
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue; // a control to iconv, a house glyph on the PC
        char in = static_cast<char>(b);
        uint32_t out = 0;
        char* ip = &in;
        char* op = reinterpret_cast<char*>(&out);
        size_t il = 1, ol = 4;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
        EXPECT_EQ(cp437_glyph[b], out) << std::hex << b;
        EXPECT_EQ(cp437_from_unicode(out), b == 0xFF ? 0xFF : b) << std::hex << b;
    }
    iconv_close(cd);
    EXPECT_EQ(cp437_glyph[0x01], 0x263A);
    EXPECT_EQ(cp437_glyph[0x1B], 0x2190);
    EXPECT_EQ(cp437_glyph[0x7F], 0x2302);
}

// The mirror on a terminal: what libvterm shows after the renderer drew.
TEST(Screen, MirrorShowsGlyphsAndColoursAndNeverPassesControls) {
    int master, slave;
    char name[256];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    con_reset();
    con_open_terminal(name);
    ASSERT_FALSE(con_headless());
    con_set_attr(0x1C); // light red on blue
    con_write("\x01\xc4\xb3");
    con_set_attr(0x07);
    con_write("\x1b[2J\x1b]0;owned\x07"); // caller-bound bytes written as data
    con_goto(5, 3);
    con_flush();

    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(vs, 1);
    vterm_screen_reset(vs, 1);
    char buf[65536];
    ssize_t n;
    // The frame may come in several reads: take all until the line is quiet.
    pollfd quiet{master, POLLIN, 0};
    while (poll(&quiet, 1, 200) == 1 && (n = read(master, buf, sizeof buf)) > 0)
        vterm_input_write(vt, buf, static_cast<size_t>(n));
    auto cell = [&](int x, int y) {
        VTermScreenCell c{};
        vterm_screen_get_cell(vs, VTermPos{y - 1, x - 1}, &c);
        return c;
    };
    EXPECT_EQ(cell(1, 1).chars[0], 0x263Au);
    EXPECT_EQ(cell(2, 1).chars[0], 0x2500u);
    EXPECT_EQ(cell(3, 1).chars[0], 0x2502u);
    EXPECT_EQ(cell(4, 1).chars[0], 0x2190u) << "ESC shows as its glyph";
    EXPECT_EQ(cell(5, 1).chars[0], static_cast<uint32_t>('['));
    VTermScreenCell red = cell(1, 1);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red.fg));
    EXPECT_EQ(red.fg.indexed.idx, 9) << "PC light red is ANSI bright red";
    EXPECT_EQ(red.bg.indexed.idx, 4) << "PC blue is ANSI blue";
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    EXPECT_EQ(pos.row, 2);
    EXPECT_EQ(pos.col, 4);

    con_close_terminal();
    n = read(master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("\x1b[?1049l"), std::string::npos)
        << "closing leaves the alternate screen";
    vterm_free(vt);
    close(master);
    close(slave);
}

TEST(Screen, WritingATextEqualsWritingItsCharactersOneByOne) {
    struct Case {
        int window[4]; // left, top, right, bottom
        std::string text;
    } cases[] = {
        {{1, 1, 80, 24}, std::string(200, 'a') + "\r\nshort\rX\b\bY\a\nend"},
        {{10, 5, 20, 8}, "a text longer than the window is wide, over its last row too"},
        {{1, 1, 80, 3}, "one\r\ntwo\r\nthree\r\nfour\r\n" + std::string(81, 'z')},
        {{79, 1, 80, 2}, "abcdefg\b\b\bxy"},
    };
    for (const Case& k : cases) {
        auto run = [&](bool whole) {
            con_reset();
            con_window(k.window[0], k.window[1], k.window[2], k.window[3]);
            con_set_attr(0x1E);
            if (whole)
                con_write(k.text);
            else
                for (char c : k.text)
                    con_put_char(static_cast<uint8_t>(c));
            std::string cells;
            for (int y = 1; y <= 25; ++y)
                for (int x = 1; x <= CON_COLS; ++x)
                    cells += {static_cast<char>(con_cell(x, y).ch),
                              static_cast<char>(con_cell(x, y).attr)};
            return cells + std::to_string(con_where_x()) + "," + std::to_string(con_where_y());
        };
        EXPECT_EQ(run(true), run(false)) << k.text;
    }
}
