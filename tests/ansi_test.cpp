// The local ANSI interpreter, case by case: bytes in, then the screen text,
// the cursor and the attribute that must result. Every case of the screen
// table is also fed one byte per call, since a sequence may arrive split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ansi/ansi.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

void no_tone(unsigned) {}
void no_off() {}
void no_delay(unsigned) {}

class AnsiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        ansi_reset();
        speaker_ops = SpeakerOps{no_tone, no_off, no_delay};
    }
    void TearDown() override { platform_reset_for_tests(); }
};

// The screen as text: rows without their trailing blanks, joined by "|",
// trailing blank rows left off.
std::string screen_text() {
    std::vector<std::string> rows;
    for (int y = 1; y <= con_rows(); ++y) {
        std::string row = con_row_text(y);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "|" : "") + rows[i];
    return out;
}

std::string esc(const std::string& rest) {
    return "\x1b" + rest;
}

struct ScreenCase {
    const char* name;
    std::string input;
    std::string text; // screen_text() afterwards
    int x, y;         // cursor, window-relative
};

const std::string ones_254(254, '1');
const std::string blanks(80, ' ');

// The window is the whole 80 by 25 screen; the cursor starts at 1,1.
const ScreenCase screen_cases[] = {
    {"plain text", "Hello", "Hello", 6, 1},
    {"form feed clears", "ab\fcd", "cd", 3, 1},
    {"form feed inside a sequence", "ab" + esc("[3\f;5HX"), "||    X", 6, 3},
    {"tab from column 1", "\tX", "       X", 9, 1},
    {"tab at column 8 goes on to 16", "1234567\tX", "1234567        X", 17, 1},
    {"tab at column 80 wraps", esc("[1;80H\tX"), "|       X", 9, 2},
    {"tab inside a sequence", esc("[\t5CX"), "            X", 14, 1},
    {"lone ESC shows, next byte lost", "a\x1bXb",
     "a\x1b"
     "b",
     4, 1},
    {"lone ESC empties the sequence", esc("[5\r\x1bX") + esc("[2CY"), "\x1b  Y", 5, 1},
    {"CR keeps the sequence", esc("[5\r") + esc("[10CX"), "     X", 7, 1},
    {"text after CR, then the kept number", esc("[5\rab") + esc("[3CX"), "ab     X", 9, 1},
    {"ESC inside a sequence keeps it", esc("[5") + esc("[CX"), "     X", 7, 1},
    {"unknown final collected", esc("[?25h") + esc("[2CX"), " X", 3, 1},
    {"H row and column", esc("[10;20HX"), "|||||||||                   X", 21, 10},
    {"H alone", "ab" + esc("[HX"), "Xb", 2, 1},
    {"H column only", esc("[;5HX"), "    X", 6, 1},
    {"H third row digit", esc("[123;4HX"), "|||||||||||X", 2, 12},
    {"H row only", esc("[5HX"), "||||X", 2, 5},
    {"H row then ;", esc("[12;HX"), "|||||||||||X", 2, 12},
    {"f like H", esc("[3;7fX"), "||      X", 8, 3},
    {"H outside the window ignored", esc("[5;5H") + esc("[0;0HX"), "||||    X", 6, 5},
    {"H below the screen ignored", esc("[5;5H") + esc("[26;1HX"), "||||    X", 6, 5},
    {"C at 78 by 5 not made", esc("[1;78H") + esc("[5CX"), blanks.substr(0, 77) + "X", 79, 1},
    {"C at 78 by 2 made", esc("[1;78H") + esc("[2CX"), blanks.substr(0, 79) + "X", 1, 2},
    {"C default 1", esc("[CX"), " X", 3, 1},
    {"B by 99 not made", esc("[99BX"), "X", 2, 1},
    {"B to row 25", esc("[24BX"), "||||||||||||||||||||||||X", 2, 25},
    {"B past row 25 not made", esc("[3;1H") + esc("[23BX"), "||X", 2, 3},
    {"A up", esc("[5;3H") + esc("[4AX"), "  X", 4, 1},
    {"A past row 1 not made", esc("[5;3H") + esc("[5AX"), "||||  X", 4, 5},
    {"D left", esc("[1;10H") + esc("[3DX"), "      X", 8, 1},
    {"D past column 1 not made", esc("[1;3H") + esc("[3DX"), "  X", 4, 1},
    {"s and u", esc("[3;4H") + esc("[s") + esc("[10;10H") + esc("[uX"), "||   X", 5, 3},
    {"u before s stays", esc("[5;5H") + esc("[uX"), "||||    X", 6, 5},
    {"K clears to the end", "abcdef" + esc("[1;3H") + esc("[K"), "ab", 3, 1},
    {"k like K", "abcdef" + esc("[1;3H") + esc("[5k"), "ab", 3, 1},
    {"2J clears", "abc" + esc("[2J"), "", 1, 1},
    {"2m clears", "abc" + esc("[2m"), "", 1, 1},
    {"0J does not clear", "abc" + esc("[0J"), "abc", 4, 1},
    {"music leaves the screen", esc("[MFEG\x0e"), "", 1, 1},
    {"music ends at an upper-case C", esc("[MFCDE\x0e"), " DE\x0e", 5, 1},
    // 255 bytes are kept: "[", 254 ones; the "m" is dropped, so the last
    // kept byte is no command and the sequence is shown, then a new line.
    {"sequence past 255 shown", esc("[" + ones_254 + "m"),
     "[" + ones_254.substr(0, 79) + "|" + ones_254.substr(0, 80) + "|" + ones_254.substr(0, 80) +
         "|" + ones_254.substr(0, 15),
     1, 5},
    {"255th byte still a command", esc("[5" + std::string(252, ';') + "CX"), "     X", 7, 1},
    {"form feed and tab not collected at 255", esc("[5" + std::string(252, ';') + "\t\fCX"),
     "     X", 7, 1},
};

TEST_F(AnsiTest, ScreenCases) {
    for (const ScreenCase& c : screen_cases) {
        for (bool split : {false, true}) {
            SetUp();
            if (split)
                for (char b : c.input)
                    ansi_write(std::string_view(&b, 1));
            else
                ansi_write(c.input);
            SCOPED_TRACE(std::string(c.name) + (split ? " (one byte per call)" : ""));
            EXPECT_EQ(screen_text(), c.text);
            EXPECT_EQ(con_where_x(), c.x);
            EXPECT_EQ(con_where_y(), c.y);
            EXPECT_FALSE(ansi_state.in_escape);
        }
    }
}

struct ColourCase {
    const char* name;
    std::string input;
    int attr; // con_attr() afterwards; the screen starts at 07h
};

const ColourCase colour_cases[] = {
    {"1;31 light red", esc("[1;31m"), 0x0C},
    {"0;1;44 white on blue", esc("[0;1;44m"), 0x1F},
    {"5;32 green blinking", esc("[5;32m"), 0x82},
    {"1 before any colour is dark grey", esc("[1m"), 0x08},
    {"J brightens", esc("[J"), 0x08},
    {"m brightens", esc("[33m") + esc("[m"), 0x0E},
    {"unknown numbers brighten", esc("[34m") + esc("[99m"), 0x09},
    {"0J light grey on black", esc("[33;44m") + esc("[0J"), 0x07},
    {"2J keeps the colours", esc("[33;44m") + esc("[2J"), 0x16},
    {"bold persists", esc("[1m") + esc("[32m"), 0x0A},
    {"0 ends bold", esc("[1m") + esc("[0m") + esc("[32m"), 0x02},
    {"lone ESC ends bold", esc("[1m") + "\x1bX" + esc("[32m"), 0x02},
    {"blink persists", esc("[5m") + esc("[32m"), 0x82},
    {"lone ESC ends blink", esc("[5m") + "\x1bX" + esc("[32m"), 0x02},
    {"background keeps foreground", esc("[36m") + esc("[40m"), 0x03},
    {"background under bold brightens", esc("[36m") + esc("[1;40m"), 0x0B},
    {"background under bold keeps blink", esc("[1;5;33m") + esc("[44m"), 0x9E},
    {"backgrounds never bright", esc("[1;47m"), 0x78},
    {"100 is 10 then 0", esc("[1;33m") + esc("[100m"), 0x07},
    {"301 is 30 then 1", esc("[301m"), 0x00},
    {"130 is 13 then 0", esc("[130m"), 0x07},
    // The six tests after a reset.
    {"reset alone", esc("[36;44m") + esc("[0m"), 0x07},
    {"reset with background", esc("[36m") + esc("[0;44m"), 0x17},
    {"reset then bold", esc("[36m") + esc("[0;1m"), 0x0F},
    {"reset then blink", esc("[0;5m"), 0x87},
    {"reset then bold and blink", esc("[0;1;5m"), 0x8F},
    {"reset with foreground", esc("[44m") + esc("[0;31m"), 0x04},
    {"reset with both", esc("[0;1;31;46m"), 0x3C},
    {"bold and blink, no reset", esc("[5;1m"), 0x88},
    {"2 clears and is an attribute", esc("[2;33m"), 0x06},
    {"kept number from before a CR", esc("[31\r") + esc("[1m"), 0x04},
};

TEST_F(AnsiTest, ColourCases) {
    for (const ColourCase& c : colour_cases) {
        SetUp();
        ansi_write(c.input);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(con_attr(), c.attr) << std::hex << "got " << int(con_attr());
    }
}

struct CellCase {
    const char* name;
    std::string input;
    int x, y; // absolute screen cell
    char ch;
    int attr;
};

const CellCase cell_cases[] = {
    {"text takes the colour", esc("[1;31mA"), 1, 1, 'A', 0x0C},
    {"2J fills with the colours", esc("[44mab") + esc("[2J"), 80, 25, ' ', 0x17},
    {"K fills with the colours", "abc" + esc("[1;2H") + esc("[41m") + esc("[K"), 80, 1, ' ', 0x47},
    {"K leaves the left", "abc" + esc("[1;2H") + esc("[41m") + esc("[K"), 1, 1, 'a', 0x07},
    {"form feed fills with the colours", esc("[42m\f"), 40, 12, ' ', 0x27},
    {"tab blanks take the colours", esc("[43m\t"), 7, 1, ' ', 0x67},
    {"ESC glyph", "\x1b!", 1, 1, '\x1b', 0x07},
};

TEST_F(AnsiTest, CellCases) {
    for (const CellCase& c : cell_cases) {
        SetUp();
        ansi_write(c.input);
        SCOPED_TRACE(c.name);
        ConCell cell = con_cell(c.x, c.y);
        EXPECT_EQ(cell.ch, static_cast<uint8_t>(c.ch));
        EXPECT_EQ(cell.attr, c.attr);
    }
}

// A window like the door's, with the status line below it and a smaller
// one: moves and clears stay inside.
TEST_F(AnsiTest, StaysInsideItsWindow) {
    con_window(11, 3, 30, 10); // 20 columns, 8 rows
    ansi_write(esc("[41m") + esc("[2J") + esc("[8;19HZ"));
    EXPECT_EQ(con_cell(29, 10).ch, 'Z');
    EXPECT_EQ(con_cell(31, 10).attr, 0x07);
    EXPECT_EQ(con_cell(10, 3).attr, 0x07);
    EXPECT_EQ(con_cell(11, 3).attr, 0x47);
    ansi_write(esc("[1;1H") + esc("[9;1HX")); // row 9 is outside: ignored
    EXPECT_EQ(con_cell(11, 3).ch, 'X');
    ansi_write(esc("[1;1H") + esc("[25CY")); // 1 + 25 <= 80 but beyond 20: ignored
    EXPECT_EQ(con_cell(11, 3).ch, 'Y');
    ansi_write(esc("[1;1H\t\tT")); // stops at 8 and 16
    EXPECT_EQ(con_cell(11 + 15, 3).ch, 'T');
}

// No column of a window narrower than 8 is a tab stop; the tab still ends.
TEST_F(AnsiTest, TabInANarrowWindowEnds) {
    con_window(1, 1, 5, 3);
    ansi_write("ab\tX");
    EXPECT_EQ(con_where_y(), 3);
    EXPECT_EQ(con_cell(1, 3).ch, 'X');
}

TEST_F(AnsiTest, SequenceSplitOverCallsKeepsItsState) {
    ansi_write("\x1b");
    EXPECT_TRUE(ansi_state.in_escape);
    EXPECT_TRUE(ansi_state.after_esc);
    ansi_write("[1;3");
    EXPECT_EQ(ansi_state.collected(), "[1;3");
    ansi_write("1mA");
    EXPECT_EQ(ansi_state.collected(), "");
    EXPECT_EQ(con_cell(1, 1).attr, 0x0C);
    ansi_write(esc("[7\r"));
    EXPECT_FALSE(ansi_state.in_escape);
    EXPECT_EQ(ansi_state.collected(), "[7\r");
}

TEST_F(AnsiTest, InitWritesTheBannerAndResets) {
    ansi_write(esc("[1m") + esc("[5;3"));
    ASSERT_TRUE(ansi_state.bold);
    music_state.octave = 2;
    ansi_init();
    EXPECT_EQ(screen_text(), " ANSI-BBS driver routines installed.");
    EXPECT_EQ(con_where_x(), 1);
    EXPECT_EQ(con_where_y(), 2);
    EXPECT_FALSE(ansi_state.in_escape);
    EXPECT_FALSE(ansi_state.bold);
    EXPECT_EQ(ansi_state.collected(), "");
    EXPECT_EQ(music_state.octave, 4);
    ansi_write("2C"); // no longer in a sequence: plain text
    EXPECT_EQ(con_row_text(2).substr(0, 2), "2C");
}

TEST_F(AnsiTest, ResetPutsEverythingBack) {
    ansi_write(esc("[1;5;33m") + esc("[4;4H") + esc("[s") + esc("[7"));
    music_state.beat = 100;
    ansi_reset();
    const AnsiState fresh;
    EXPECT_EQ(ansi_state.in_escape, fresh.in_escape);
    EXPECT_EQ(ansi_state.sequence_len, 0u);
    EXPECT_EQ(ansi_state.bold, false);
    EXPECT_EQ(ansi_state.blink, false);
    EXPECT_EQ(ansi_state.foreground_index, 0);
    EXPECT_EQ(ansi_state.saved_column, 0);
    EXPECT_EQ(ansi_state.saved_row, 0);
    EXPECT_EQ(music_state.beat, 500);
    EXPECT_EQ(con_row_text(1).substr(0, 5), "     "); // no banner
}

} // namespace
