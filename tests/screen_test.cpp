// The virtual PC text screen, and its mirror on a real terminal.
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>
#include <vterm.h>

#include <random>

#include "ansi/ansi.h"
#include "platform/console/private/console.h"
#include "platform/console/private/cp437.h"
#include "platform/console/private/mirror.h"
#include "platform/text_screen.h"
#include "platform/platform.h"

namespace {

// Rows count from 1 and start at the screen's left edge, whatever window is set.
std::string row(int y, int n = 10) {
    return con_row_text(y).substr(0, n);
}

} // namespace

TEST(Screen, ControlCharactersActAsOnThePc) {
    con_reset();
    // After "abc" the cursor is in column 4. BS steps to 3, where X replaces c; CR goes to 1,
    // where Z replaces a; LF moves down and stays in column 2.
    con_write("abc\bX\rZ\n");
    EXPECT_EQ(row(1), "ZbX       ");
    EXPECT_EQ(con_where_x(), 2) << "LF keeps the column";
    EXPECT_EQ(con_where_y(), 2);
    con_write("\r\b\b");
    EXPECT_EQ(con_where_x(), 1) << "BS stops at column 1";
    // Only the difference is compared, so bells rung earlier do not matter.
    unsigned bells = con_bell_count();
    con_write("\a");
    EXPECT_EQ(con_bell_count(), bells + 1);
    EXPECT_EQ(con_where_x(), 1);
    // The length is given because the last byte is NUL and would otherwise end the string. Four
    // glyphs from column 1 leave the cursor in column 5, so 0x0C does not clear the screen at this
    // level.
    con_write(std::string("\x1b\x01\x0c\x00", 4));
    EXPECT_EQ(con_cell(1, 2).ch, 0x1B) << "other control bytes are glyphs";
    EXPECT_EQ(con_cell(4, 2).ch, 0x00);
    EXPECT_EQ(con_where_x(), 5);
}

TEST(Screen, WindowWrapsScrollsAndClears) {
    con_reset();
    con_write("top");
    // The edges are screen columns and rows, both inclusive, but the cursor then counts from the
    // window's own corner. The text below therefore starts in screen column 11 of row 3.
    con_window(11, 3, 20, 5); // 10 columns, 3 rows
    con_set_attr(0x1E);
    con_write("0123456789ABC");
    EXPECT_EQ(con_row_text(3).substr(10, 10), "0123456789");
    EXPECT_EQ(con_row_text(4).substr(10, 3), "ABC");
    // "line3" lands on the window's last row, so the second LF scrolls: the digits drop out, ABC
    // moves up to row 3 and "line4" fills row 5. Screen column 20 is past the end of "line4", so
    // its attribute can only come from the scroll.
    con_write("\r\nline3\r\nline4");
    EXPECT_EQ(con_row_text(3).substr(10, 3), "ABC") << "scrolled once";
    EXPECT_EQ(con_row_text(5).substr(10, 5), "line4");
    EXPECT_EQ(con_cell(20, 5).attr, 0x1E) << "the new row takes the attribute";
    EXPECT_EQ(row(1, 3), "top") << "outside the window nothing moved";
    // The window is 10 columns wide, so column 11 is refused as a whole. The cursor stays behind
    // "line4", in column 6, and is not moved to the nearest edge.
    con_goto(11, 1);
    EXPECT_EQ(con_where_x(), 6) << "a place outside the window is ignored";
    // Window column 3 of row 2 is screen column 13 of row 4, inside "line3". Clearing from there
    // to the window's edge leaves "li".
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
    // The foreground fills the low four bits and the background the next three: 12 and 1 make
    // 0x1C.
    con_set_fg(12);
    con_set_bg(1);
    EXPECT_EQ(con_attr(), 0x1C);
    // 18 is colour 2 plus the blink bit 0x80, with background 1 kept: 0x80 + 0x10 + 2 = 0x92.
    con_set_fg(2 + 16);
    EXPECT_EQ(con_attr(), 0x92) << "16 and above blink";
    con_set_fg(3);
    EXPECT_EQ(con_attr(), 0x13) << "below 16 blink goes off";
    con_write("saved");
    uint8_t save[CON_SAVE_BYTES];
    // Cells are saved from the top left as pairs, the character first and its attribute second.
    con_save_cells(save);
    EXPECT_EQ(save[0], 's');
    EXPECT_EQ(save[1], 0x13);
    // The screen is emptied in between, so the text can only come back from the saved bytes.
    con_clear_window();
    con_restore_cells(save);
    EXPECT_EQ(row(1, 5), "saved");
    // Changing the number of rows moves the window's bottom edge too, both when growing and when
    // shrinking.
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
    // UTF-32LE is asked for by name, so iconv writes no byte order mark and the four bytes can be
    // read as one integer on a little-endian machine.
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    ASSERT_NE(cd, (iconv_t)-1);
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue; // a control to iconv, a house glyph on the PC
        char in = static_cast<char>(b);
        uint32_t out = 0;
        // iconv moves the pointers and lowers the counts, so they are set afresh for each byte.
        char* ip = &in;
        char* op = reinterpret_cast<char*>(&out);
        size_t il = 1, ol = 4;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
        EXPECT_EQ(cp437_glyph[b], out) << std::hex << b;
        EXPECT_EQ(cp437_from_unicode(out), b == 0xFF ? 0xFF : b) << std::hex << b;
    }
    iconv_close(cd);
    // The loop starts at 0x20 and skips 0x7F, so glyphs from that gap are checked by hand.
    EXPECT_EQ(cp437_glyph[0x01], 0x263A);
    EXPECT_EQ(cp437_glyph[0x1B], 0x2190);
    EXPECT_EQ(cp437_glyph[0x7F], 0x2302);
}

// The mirror on a terminal: what libvterm shows after the renderer drew.
TEST(Screen, MirrorShowsGlyphsAndColoursAndNeverPassesControls) {
    // The renderer opens the slave by its name and the test reads what it draws from the master.
    // The test's own slave descriptor stays open to the end: on Linux, reading a master with no
    // slave open can fail.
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
    // Had the terminal obeyed the erase sequence, the three glyphs written before it would be
    // gone; they are checked below.
    con_write("\x1b[2J\x1b]0;owned\x07"); // caller-bound bytes written as data
    con_goto(5, 3);
    con_flush();

    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    // libvterm ignores a switch to the alternate screen unless this is enabled first.
    vterm_screen_enable_altscreen(vs, 1);
    vterm_screen_reset(vs, 1);
    char buf[65536];
    ssize_t n;
    // The frame may come in several reads: take all until the line is quiet.
    pollfd quiet{master, POLLIN, 0};
    // poll returns 0 after 200 ms without data, which ends the loop; the open slave means there is
    // no end of file to wait for.
    while (poll(&quiet, 1, 200) == 1 && (n = read(master, buf, sizeof buf)) > 0)
        vterm_input_write(vt, buf, static_cast<size_t>(n));
    // Takes the console's 1-based column and row and turns them into libvterm's 0-based row and
    // column.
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
    // The PC counts blue as 1 and red as 4, ANSI the other way round. PC 12 is 8 + 4 and becomes 8
    // + 1 = 9; PC 1 becomes 4.
    EXPECT_EQ(red.fg.indexed.idx, 9) << "PC light red is ANSI bright red";
    EXPECT_EQ(red.bg.indexed.idx, 4) << "PC blue is ANSI blue";
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    // con_goto(5, 3) counted from 1 is row 2, column 4 counted from 0.
    EXPECT_EQ(pos.row, 2);
    EXPECT_EQ(pos.col, 4);

    con_close_terminal();
    n = read(master, buf, sizeof buf);
    // A failed read gives -1, which as a length would be enormous, so the test stops here.
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, static_cast<size_t>(n)).find("\x1b[?1049l"), std::string::npos)
        << "closing leaves the alternate screen";
    vterm_free(vt);
    close(master);
    close(slave);
}

TEST(Screen, WritingATextEqualsWritingItsCharactersOneByOne) {
    struct Case {
        // The windows force the hard cases: full rows that wrap, a text that scrolls, a line one
        // character wider than the window (81 in 80), and a window two columns wide where
        // backspaces meet the left edge.
        int window[4]; // left, top, right, bottom
        std::string text;
    } cases[] = {
        {{1, 1, 80, 24}, std::string(200, 'a') + "\r\nshort\rX\b\bY\a\nend"},
        {{10, 5, 20, 8}, "a text longer than the window is wide, over its last row too"},
        {{1, 1, 80, 3}, "one\r\ntwo\r\nthree\r\nfour\r\n" + std::string(81, 'z')},
        {{79, 1, 80, 2}, "abcdefg\b\b\bxy"},
    };
    for (const Case& k : cases) {
        // Both runs start from the same reset, window and attribute, and differ only in how the
        // text is handed over.
        auto run = [&](bool whole) {
            con_reset();
            con_window(k.window[0], k.window[1], k.window[2], k.window[3]);
            con_set_attr(0x1E);
            if (whole)
                con_write(k.text);
            else
                for (char c : k.text)
                    con_put_char(static_cast<uint8_t>(c));
            // The whole screen is compared, not just the window, so a stray write outside it shows
            // as well. The cursor is added at the end.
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

namespace {

// Random text of the kind a long display brings: lines ended by CR LF, and
// among them long lines that wrap, lone CRs and LFs, BS, TAB, BEL, FF,
// ANSI sequences (colours, erases, cursor moves, a save and restore, a
// lone ESC, a sequence cut by a CR) and runs of bare line ends. No music:
// a tune would wait.
std::string random_text(std::mt19937& random, int lines, std::size_t controls_one_in,
                        bool mostly_bare_lfs = false) {
    static const char* const controls[] = {
        "\r",         "\n",       "\b",         "\b\b\b",  "\t",         "\a",      "\x0c",
        "\x1b[1;31m", "\x1b[0m",  "\x1b[5;44m", "\x1b[2J", "\x1b[K",     "\x1b[3A", "\x1b[2B",
        "\x1b[5C",    "\x1b[D",   "\x1b[10;5H", "\x1b[s",  "\x1b[u",     "\x1b[1m", "\x1bx",
        "\x1b[33\r",  "\x1b[40m", "\x1b[H",     "\x1b[J",  "\x1b[37;1m",
    };
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::size_t width = pick(8) == 0 ? 80 + pick(200) : pick(79);
        for (std::size_t x = 0; x < width; ++x) {
            if (pick(controls_one_in) == 0)
                text += controls[pick(std::size(controls))];
            else
                text += static_cast<char>(0x20 + pick(0xE0));
        }
        if (mostly_bare_lfs)
            text += pick(8) == 0 ? "\r\n" : "\n";
        else
            text += pick(30) == 0 ? std::string(pick(60), '\n') : "\r\n";
    }
    return text;
}

// Everything a write leaves that anyone can see or that the next write
// starts from: the cells of every row, cursor, colour, bells, the
// interpreter's state, and the sysop's next frame from the one before.
std::string after_write(std::string_view text, bool ansi, bool whole, const int (&window)[4],
                        int rows, int x, int y) {
    con_reset();
    ansi_reset();
    con_set_rows(rows);
    con_window(window[0], window[1], window[2], window[3]);
    con_set_attr(0x1E);
    // Earlier text on every row of the window, the bottom one too, in
    // every cell of the first 25 rows.
    for (int i = 0; i < 60; ++i)
        con_write("\r\nearlier line " + std::to_string(i));
    uint8_t cells[CON_SAVE_BYTES];
    for (std::size_t i = 0; i < CON_SAVE_BYTES; i += 2) {
        cells[i] = static_cast<uint8_t>('A' + i * 7 % 26);
        cells[i + 1] = static_cast<uint8_t>(i % 13 + 1);
    }
    con_restore_cells(cells);
    con_goto(x, y);
    ConShown shown;
    std::string frame;
    con_frame(screen, shown, frame);
    screen.clean();
    unsigned bells = con_bell_count();
    if (whole) {
        ansi ? ansi_write(text) : con_write(text);
    } else {
        for (char c : text)
            ansi ? ansi_write({&c, 1}) : con_put_char(static_cast<uint8_t>(c));
    }
    std::string state;
    for (int row = 1; row <= CON_MAX_ROWS; ++row)
        for (int column = 1; column <= CON_COLS; ++column)
            state += {static_cast<char>(con_cell(column, row).ch),
                      static_cast<char>(con_cell(column, row).attr)};
    const AnsiState& a = ansi_state;
    state += " cursor " + std::to_string(con_where_x()) + "," + std::to_string(con_where_y()) +
             " attr " + std::to_string(con_attr()) + " bells " +
             std::to_string(con_bell_count() - bells) + " ansi " + std::to_string(a.in_escape) +
             std::to_string(a.after_esc) + std::to_string(a.bold) + std::to_string(a.blink) +
             std::to_string(a.foreground_index) + "," + std::to_string(a.saved_column) + "," +
             std::to_string(a.saved_row) + "," + std::string(a.collected()) + " frame ";
    frame.clear();
    con_frame(screen, shown, frame);
    return state + frame;
}

} // namespace

// A text longer than the window is drawn only from where its cells can
// still be seen; over random text, with the ANSI interpreter and without,
// in windows of every shape and from anywhere in them, what is left is what
// writing it a character at a time leaves.
TEST(Screen, ALongTextLeavesWhatItsCharactersOneByOneLeave) {
    struct Case {
        int window[4]; // left, top, right, bottom
        int rows;
        int lines;
    } cases[] = {
        {{1, 1, 80, 24}, 25, 300}, {{1, 1, 80, 49}, 50, 400}, {{10, 5, 40, 12}, 25, 200},
        {{1, 1, 80, 1}, 25, 50},   {{1, 1, 80, 24}, 25, 30},  {{79, 20, 80, 24}, 25, 100},
    };
    std::mt19937 random(29);
    for (const Case& k : cases) {
        const int height = k.window[3] - k.window[1] + 1, width = k.window[2] - k.window[0] + 1;
        auto check = [&](const std::string& text, int x, int y, const std::string& what) {
            for (bool ansi : {true, false}) {
                std::string whole = after_write(text, ansi, true, k.window, k.rows, x, y);
                std::string one_by_one = after_write(text, ansi, false, k.window, k.rows, x, y);
                ASSERT_EQ(whole, one_by_one)
                    << "window " << k.window[0] << "," << k.window[1] << "-" << k.window[2] << ","
                    << k.window[3] << ", " << what << (ansi ? ", ANSI" : ", plain");
            }
        };
        for (int round = 0; round < 20; ++round) {
            // Plain lines with controls only near the end, controls here and
            // there, and controls all through; and lines mostly ended by a
            // bare LF, so the column carries from line to line.
            const std::size_t controls_one_in[] = {1000000, 3000, 40};
            std::string text =
                random_text(random, k.lines, controls_one_in[round % 3], round % 4 == 3);
            text += random_text(random, 5, 200);
            const int x = 1 + static_cast<int>(random() % static_cast<unsigned>(width));
            const int y =
                round % 2 ? height : 1 + static_cast<int>(random() % static_cast<unsigned>(height));
            ASSERT_NO_FATAL_FAILURE(check(text, x, y, "round " + std::to_string(round)));
        }
        // Just enough lines, and one short, from the top row and the bottom:
        // lines as wide as the window but one, some ringing the bell.
        for (int lines = height; lines <= 2 * height + 1; ++lines) {
            std::string text;
            for (int i = 0; i < lines; ++i)
                text += std::string(static_cast<std::size_t>(width - 1),
                                    static_cast<char>('a' + i % 26)) +
                        (i % 3 ? "\r\n" : "\a\b\r\n");
            for (int y : {1, height})
                ASSERT_NO_FATAL_FAILURE(
                    check(text + "end", 1, y,
                          std::to_string(lines) + " lines from row " + std::to_string(y)));
        }
    }
    con_reset();
    ansi_reset();
}
