// The sysop's keys inside a session: the screen save area and forced chat.
#include <gtest/gtest.h>

#include "harness/door_state.h"
#include "harness/text_files.h"
#include "platform/console/private/console.h"

using Sysop = DoorState;

namespace {
std::string trimmed(std::string r) {
    r.erase(r.find_last_not_of(' ') + 1);
    return r;
}
} // namespace

TEST_F(Sysop, SaveAndRestoreBringBackCellsAndCursor) {
    con_set_attr(0x1E);
    con_write("first row\r\nsecond");
    int x = con_where_x(), y = con_where_y();
    door_save_screen();
    con_set_attr(0x07);
    con_clear_window();
    con_write("other");
    door_restore_screen();
    EXPECT_EQ(trimmed(con_row_text(1)), "first row");
    EXPECT_EQ(trimmed(con_row_text(2)), "second");
    EXPECT_EQ(con_cell(1, 1).attr, 0x1E);
    EXPECT_EQ(con_where_x(), x);
    EXPECT_EQ(con_where_y(), y);
}

TEST_F(Sysop, HelpScreenLeavesScreenAndColoursAsTheyWere) {
    remote_ansi();
    door_hot_key_set('C', door_chat, "Forced Chat");
    con_write("before");
    door_local_fg(3);
    door_local_bg(1);
    door_sysop_help(); // headless: no key can come, so it does not wait
    EXPECT_EQ(recording_port.sent, "\r\nSysop using system, please stand-by....\r\n");
    EXPECT_EQ(trimmed(con_row_text(1)), "before");
    EXPECT_EQ(console.local_fg, 3);
    EXPECT_EQ(console.local_bg, 1);
}

TEST_F(Sysop, ChatColoursEachSideAndWrapsTheUnfinishedWord) {
    remote_ansi();
    con_clear_window();
    caller_types("ab");
    con_feed_input("c");
    // The sysop then types 67 x's, a blank and a word that runs past column 75.
    con_feed_input(std::string(67, 'x') + " abcdefg\x1b");
    door_chat();
    const std::string& sent = recording_port.sent;
    std::string head =
        "\r\n\x1b[1;31mChat mode enabled. ESC exits.\r\n\x1b[1;34m\x1b[1;33mab\x1b[1;34mc";
    EXPECT_EQ(sent.substr(0, head.size()), head);
    // The word went back off the line ("\b \b" four times) and on to the next.
    EXPECT_NE(sent.find(" abcd\b \b\b \b\b \b\b \b\r\nabcdefg\x1b"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 7), "\x1b[0;37m");
    EXPECT_EQ(trimmed(con_row_text(3)), "abc" + std::string(67, 'x'));
}

TEST_F(Sysop, ChatBreaksAWordLongerThanTheLineOnce) {
    remote_ansi();
    con_clear_window();
    // 70 x's, a blank and an 85-letter word: the word moves down once, is
    // broken at that line's end, and goes on below.
    std::string word = "START";
    for (int i = 0; i < 80; ++i)
        word += static_cast<char>('a' + i % 26);
    con_feed_input(std::string(70, 'x') + " " + word + "\x1b");
    door_chat();
    std::string shown;
    for (int y = 1; y <= 24; ++y)
        shown += trimmed(con_row_text(y)) + "\n";
    EXPECT_EQ(count(shown, "START"), 1) << shown;
    EXPECT_NE(shown.find(std::string(70, 'x') + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(word.substr(0, 75) + "\n" + word.substr(75)), std::string::npos) << shown;
}
