// Terminal bytes into PC keys.
#include <gtest/gtest.h>

#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

std::vector<int> decode(const std::string& bytes, bool timeout = false) {
    con_keys_reset();
    con_feed_input(bytes);
    if (timeout) con_key_timeout();
    std::vector<int> keys;
    while (con_key_pressed())
        keys.push_back(con_read_key());
    return keys;
}

} // namespace

TEST(Keyboard, DecodesTerminalKeysIntoPcKeys) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
        bool timeout = false;
    } cases[] = {
        {"plain text", "aZ1", {'a', 'Z', '1'}},
        {"Enter, Tab, Backspace as DEL and BS", "\r\t\x7f\x08", {13, 9, 8, 8}},
        {"control codes as themselves", "\x03\x13\x0b", {3, 19, 11}},
        {"Ctrl-@ as the PC gives it", std::string("\0a", 2), {0, 3, 'a'}},
        {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0, 72, 0, 80, 0, 75, 0, 77}},
        {"application-mode arrows", "\x1bOA\x1bOD", {0, 72, 0, 75}},
        {"Home End PgUp PgDn Ins Del",
         "\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
         {0, 71, 0, 79, 0, 73, 0, 81, 0, 82, 0, 83}},
        {"VT220 Home and End", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0, 71, 0, 79, 0, 71, 0, 79}},
        {"F1-F4 in SS3 form", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
        {"F1, F5-F10 in CSI form",
         "\x1b[11~\x1b[15~\x1b[17~\x1b[21~",
         {0, 59, 0, 63, 0, 64, 0, 68}},
        {"Linux console F1", "\x1b[[A", {0, 59}},
        {"Ctrl+Left and Ctrl+Right", "\x1b[1;5D\x1b[1;5C", {0, 115, 0, 116}},
        {"Alt letters by ESC",
         "\x1bq\x1bP\x1b"
         "a\x1bl\x1bz\x1bM",
         {0, 16, 0, 25, 0, 30, 0, 38, 0, 44, 0, 50}},
        {"Alt letter by meta byte",
         "\xe8"
         "x",
         {0, 35, 'x'}},
        {"UTF-8 to code page 437",
         "\xc3\xa9"
         "\xe2\x94\x80",
         {0x82, 0xC4}},
        {"unmappable character dropped",
         "\xe2\x82\xac"
         "ok",
         {'o', 'k'}},
        {"huge parameters", "\x1b[99999999999999;99999999999~\x1b[1;99999999999Dy", {0, 75, 'y'}},
        {"unknown CSI sequences vanish", "\x1b[99;99q\x1b[200~\x1b[?1;2cx", {'x'}},
        {"a broken sequence gives up its bytes", "\x1b[12\x07x", {7, 'x'}},
        {"ESC ESC", "\x1b\x1b", {27, 27}, true},
        {"a lone ESC after the wait", "\x1b", {27}, true},
        {"ESC O alone is Alt-O", "\x1bO", {0, 24}, true},
        {"ESC then digit",
         "\x1b"
         "5",
         {27, '5'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes, c.timeout), c.keys) << c.name;
}

TEST(Keyboard, SequenceSplitAcrossReadsLosesNothing) {
    con_keys_reset();
    con_feed_input("a\x1b");
    con_feed_input("[");
    EXPECT_EQ(con_key_wait_hint_ms() >= 0, true) << "an undecided ESC shortens the wait";
    con_feed_input("Ab");
    std::vector<int> keys;
    while (con_key_pressed())
        keys.push_back(con_read_key());
    EXPECT_EQ(keys, (std::vector<int>{'a', 0, 72, 'b'}));
    EXPECT_EQ(con_key_wait_hint_ms(), -1);
}

TEST(Keyboard, GarbageNeverHangsTheDecoder) {
    con_keys_reset();
    std::string junk;
    for (int i = 0; i < 5000; ++i)
        junk += static_cast<char>((i * 131 + 7) & 0xFF);
    con_feed_input(junk);
    con_key_timeout();
    while (con_key_pressed())
        con_read_key();
    con_feed_input("ok");
    EXPECT_EQ(con_read_key(), 'o');
    EXPECT_EQ(con_read_key(), 'k');
}
