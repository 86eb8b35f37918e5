// Console output and input on both sides: the bytes on the caller's line,
// the local screen, the keys returned.
#include "harness/door_state.h"
#include "platform/console/private/console.h"

#include <functional>

using Console = DoorState;

// Each row makes one call on fresh state and compares the exact bytes sent. PC colour numbers swap
// red and blue against ANSI's: 4 is sent as 31 and background 1 as 44. Foreground 14 is 8 + 6, so
// bold plus 33; background 12 loses its 8 and becomes 4, sent as 41.
TEST_F(Console, ColourAndCursorSequences) {
    struct Case {
        const char* name;
        bool ansi;
        std::function<void()> op;
        const char* sent;
    } cases[] = {
        {"fg 4 resets and sets red", true, [] { door_set_fg(4); }, "\x1b[0;31m"},
        {"fg 14 is bold yellow", true, [] { door_set_fg(14); }, "\x1b[1;33m"},
        {"fg 7 twice is sent twice", true,
         [] {
             // The second call must send its bytes again, though the colour is already 7.
             door_set_fg(7);
             door_set_fg(7);
         },
         "\x1b[0;37m\x1b[0;37m"},
        {"bg 1 is blue", true, [] { door_set_bg(1); }, "\x1b[44m"},
        {"bg 12 is taken as 4", true, [] { door_set_bg(12); }, "\x1b[41m"},
        {"locate sends row then column", true, [] { door_locate(10, 5); }, "\x1b[5;10f"},
        {"clear is one form feed", true, [] { door_clear_screen(); }, "\x0c"},
        {"no ANSI: fg sends nothing", false, [] { door_set_fg(4); }, ""},
        {"no ANSI: bg sends nothing", false, [] { door_set_bg(1); }, ""},
        {"no ANSI: locate still sends", false, [] { door_locate(10, 5); }, "\x1b[5;10f"},
        {"send_remote is unchanged", false, [] { door_send_remote("\x1b[K"); }, "\x1b[K"},
        {"put_line ends with CR LF", false, [] { door_put_line("hi"); }, "hi\r\n"},
    };
    for (const Case& c : cases) {
        // The framework runs SetUp once per test, so each row repeats it; otherwise the bytes of
        // earlier rows would still be in recording_port.sent.
        SetUp();
        remote_ansi();
        // Set after remote_ansi() so that the row's own value is the one in force.
        session.ansi_enabled = c.ansi;
        c.op();
        EXPECT_EQ(recording_port.sent, c.sent) << c.name;
    }
}

TEST_F(Console, ColoursChangeTheLocalScreenOnlyWithAnsiAndColour) {
    remote_ansi();
    door_set_fg(12);
    door_set_bg(1);
    // The background is the high digit and the foreground the low one: 1 and 12 give 0x1C.
    EXPECT_EQ(con_attr(), 0x1C);
    EXPECT_EQ(console.local_fg, 12);
    session.ansi_enabled = false;
    door_set_fg(2);
    EXPECT_EQ(con_attr(), 0x1C) << "without ANSI neither side changes";
    session.ansi_enabled = true;
    session.use_color = false;
    door_local_fg(3);
    EXPECT_EQ(con_attr(), 0x1C) << "MONO keeps the local colour";
    EXPECT_EQ(console.local_fg, 3) << "but the colour is recorded";
}

TEST_F(Console, LocalModeNeverTouchesThePort) {
    session.local_mode = true;
    session.ansi_enabled = true;
    con_feed_input("x\r");
    door_put("a");
    door_put_line("b");
    door_clear_screen();
    door_locate(2, 2);
    door_set_fg(4);
    door_set_bg(4);
    door_send_remote("c");
    EXPECT_EQ(door_get_key(), 'x');
    EXPECT_EQ(recording_port.sent, "");
    // Even the key wait above must not ask for carrier, as a local session has no line to lose.
    EXPECT_EQ(recording_port.carrier_asked, 0);
}

TEST_F(Console, MorePromptAfterTwentyThreeLines) {
    remote_ansi();
    // Queued beforehand, because the prompt after the 23rd line waits for a key.
    caller_types(" ");
    for (int i = 0; i < 22; ++i)
        door_put_line("x");
    EXPECT_EQ(recording_port.sent.find("<More>"), std::string::npos);
    door_put_line("x");
    // Six backspaces, one for each character of "<More>", put the cursor back at the start of the
    // line.
    EXPECT_NE(recording_port.sent.find("x\r\n<More>\b\b\b\b\b\b"), std::string::npos);
    EXPECT_TRUE(recording_port.incoming.empty()) << "the prompt waited for a key";
    EXPECT_EQ(con_row_text(con_where_y()).substr(0, 6), "      ") << "erased locally";

    recording_port.sent.clear();
    // These 20 lines and the 22 below make 42, well past the limit of 23; only the key read
    // between them keeps the prompt away.
    for (int i = 0; i < 20; ++i)
        door_put_line("y");
    caller_types("k");
    EXPECT_EQ(door_get_key(), 'k');
    for (int i = 0; i < 22; ++i)
        door_put_line("y");
    EXPECT_EQ(recording_port.sent.find("<More>"), std::string::npos)
        << "a key wait restarts the count";

    console.more_enabled = false;
    for (int i = 0; i < 30; ++i)
        door_put_line("z");
    EXPECT_EQ(recording_port.sent.find("<More>"), std::string::npos);
}

TEST_F(Console, QuietKeepsBellsFromTheLocalScreenOnly) {
    remote_ansi();
    unsigned before = con_bell_count();
    door_put("\a\a\a");
    EXPECT_EQ(con_bell_count(), before + 3);
    session.quiet = true;
    door_put_line("ring\a");
    // Both calls are in the record, which is not cleared between them: quiet changes nothing on
    // the caller's line.
    EXPECT_EQ(recording_port.sent, "\a\a\aring\a\r\n");
    EXPECT_EQ(con_bell_count(), before + 3);
    EXPECT_EQ(con_row_text(1).substr(0, 5), "ring ");
}

TEST_F(Console, CallerKeysThroughGetKey) {
    // The arrows arrive as the control codes of E, X, D and S: up 5, down 24, right 4, left 19.
    struct Case {
        const char* typed;
        std::vector<int> keys;
    } cases[] = {
        {"\x1b[A", {5}},          {"\x1b[B", {24}},         {"\x1b[C", {4}},
        {"\x1b[D", {19}},         {"\x1b[1~z", {'z'}}, // ESC [ digit ~ is dropped whole
        {"\x1b[Xz", {'z'}},                            // so is any other ESC [ sequence
        {"\x1bx", {27, 'x'}},                          // ESC then a key: ESC now, the key next
        {"\x1b", {27}},                                // a lone ESC
        {"\x0e\x01q", {'q'}},                          // Ctrl-N and Ctrl-A are never returned
        {"\x1b\x0eq", {27, 'q'}}, {"ab\r", {'a', 'b', 13}},
    };
    for (const Case& c : cases) {
        SetUp();
        remote_ansi();
        caller_types(c.typed);
        std::vector<int> got;
        // Reads just as many keys as the row expects, since one more call would wait on an empty
        // line.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            got.push_back(door_get_key());
        EXPECT_EQ(got, c.keys) << "typed " << testing::PrintToString(std::string(c.typed));
        // With the check below, shows that no byte is left on the line or held back for a later
        // call.
        EXPECT_TRUE(recording_port.incoming.empty()) << c.typed;
        EXPECT_EQ(console.pending_key, 0) << c.typed;
    }
}

TEST_F(Console, SysopKeysInTheKeyWait) {
    remote_ansi();
    con_feed_input("\x1b[A\x1b[A\x1b[B"); // Up, Up, Down: +2 +2 -2
    con_feed_input("\x1bOP");             // F1 reads as its scan code, ";"
    con_feed_input("\x1bx");              // Alt-X, no hot key: its scan code "-"
    // The three arrows are used up inside this one wait and are not returned. F1's scan code 59 is
    // the character ";", and Alt-X's 45 is "-".
    EXPECT_EQ(door_get_key(), ';');
    EXPECT_EQ(session.time_adjust, 2);
    EXPECT_EQ(door_get_key(), '-');
    EXPECT_FALSE(console.key_from_remote);
    caller_types("r");
    EXPECT_EQ(door_get_key(), 'r');
    EXPECT_TRUE(console.key_from_remote);
}

namespace {
// At namespace scope so that the hot key's captureless lambda can reach it.
int hot_runs = 0;
}

TEST_F(Console, HotKeyTableRunsFilledSlotsOnly) {
    // Scan codes follow the keyboard's rows: 16 to 25 run from Q to P, 30 to 38 from A to L, 44 to
    // 50 from Z to M. A code outside them gives 0.
    EXPECT_EQ(door_hot_key_letter(16), 'Q');
    EXPECT_EQ(door_hot_key_letter(25), 'P');
    EXPECT_EQ(door_hot_key_letter(30), 'A');
    EXPECT_EQ(door_hot_key_letter(38), 'L');
    EXPECT_EQ(door_hot_key_letter(44), 'Z');
    EXPECT_EQ(door_hot_key_letter(50), 'M');
    EXPECT_EQ(door_hot_key_letter(26), 0);
    EXPECT_EQ(door_hot_key_letter(59), 0);
    hot_runs = 0;
    door_hot_key_set(
        'i', [] { ++hot_runs; }, "System Info");
    remote_ansi();
    con_feed_input("\x1bi\x1bjz"); // Alt-I runs, Alt-J is no hot key
    EXPECT_EQ(door_get_key(), 36); // Alt-J's scan code
    EXPECT_EQ(hot_runs, 1);
    EXPECT_EQ(door_get_key(), 'z');
    // An empty slot reports false, and its scan code reaches the caller of door_get_key() as a
    // key, as 36 did above.
    EXPECT_FALSE(door_hot_key(36));
}

TEST_F(Console, InputLineEditingAndStacking) {
    remote_ansi();
    // The first backspace finds nothing to remove, the second takes the "b" away, Ctrl-E is kept
    // and echoed as a dot, and the tab stays a tab.
    caller_types("\bab\bc\x05\tx\r");
    EXPECT_EQ(door_input_line(), "ac.\tx");
    EXPECT_EQ(recording_port.sent, "ab\b \bc.\tx\r\n") << "BS on an empty line echoes nothing";

    caller_types("one;;two\r");
    EXPECT_EQ(door_input_line(), "one");
    // "one;;two" leaves an empty command and "two" stacked. The empty one takes this typed line,
    // and "two" waits for the call after it.
    caller_types("typed\r");
    EXPECT_EQ(door_input_line(), "typed") << "the empty command waits for typing";
    recording_port.sent.clear();
    EXPECT_EQ(door_input_line(), "two");
    EXPECT_EQ(recording_port.sent, "two\r\n") << "a stacked command is echoed as typed";

    console.stacking_enabled = false;
    caller_types("a;b\r");
    EXPECT_EQ(door_input_line(), "a;b");
}

TEST_F(Console, EnterAsCrLfIsOneEnter) {
    remote_ansi();
    // The LF after each CR is swallowed, so only the extra one is left over; it becomes the dot
    // that starts the third line.
    caller_types("dir\r\ncd x\r\n\nls\r");
    EXPECT_EQ(door_input_line(), "dir");
    EXPECT_EQ(door_input_line(), "cd x") << "the LF after a CR is that line's";
    EXPECT_EQ(door_input_line(), ".ls") << "a second LF is a key of its own";
}

TEST_F(Console, InputLineKeepsTwoHundredFiftyFiveCharacters) {
    remote_ansi();
    caller_types(std::string(300, 'k') + "\r");
    std::string line = door_input_line();
    // The 45 characters past the limit are dropped from the result but still echoed.
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(recording_port.sent, std::string(300, 'k') + "\r\n") << "every key is echoed";
}

TEST_F(Console, MaskedInputShowsStarsAndNeverStacks) {
    remote_ansi();
    caller_types("se;cret\r");
    EXPECT_EQ(door_input_line('*'), "se;cret");
    // Seven stars for seven characters: the semicolon is masked like the rest and splits nothing.
    EXPECT_EQ(recording_port.sent, "*******\r\n");
    // Compares eight columns, so that the blank at the end rules out an eighth star.
    EXPECT_EQ(con_row_text(1).substr(0, 8), "******* ");
    EXPECT_TRUE(console.stacked_input.empty());
}

TEST_F(Console, CarrierLossEndsTheSession) {
    remote_ansi();
    recording_port.carrier = false;
    // The call exits the process, so it runs in a child that EXPECT_EXIT starts; the test program
    // itself goes on.
    EXPECT_EXIT(door_get_key(), testing::ExitedWithCode(0), "");
}

// A notice takes the caller's line and gives it back below itself, in the
// colours the line began in and with those changed in it; a line the
// cursor was moved on stays, the notice below it; without ANSI blanks
// cover the line.
TEST_F(Console, ANoticeTakesTheLineAndGivesItBackBelow) {
    struct Case {
        const char* name;
        bool ansi;
        std::function<void()> line;
        const char* sent;
    } cases[] = {
        {"a prompt and what was typed", true,
         [] {
             door_set_fg(15);
             door_put_line("");
             door_put("(ZD) C:\\>");
             door_put("di");
         },
         "\r\x1b[K\x1b[1;33mYou have 5 minutes left.\r\n\x1b[1;37m\x1b[40m(ZD) C:\\>di"},
        {"a colour changed on the line", true,
         [] {
             door_set_fg(15);
             door_put_line("");
             door_put(" Enter Password: ");
             door_set_fg(0);
             door_put("**");
         },
         "\r\x1b[K\x1b[1;33mYou have 5 minutes left.\r\n\x1b[1;37m\x1b[40m Enter Password: "
         "\x1b[0;30m**"},
        {"a moved cursor", true, [] { door_locate(10, 5); },
         "\r\n\x1b[1;33mYou have 5 minutes left.\r\n\x1b[0;37m\x1b[40m"},
        {"no ANSI", false,
         [] {
             door_put_line("");
             door_put("a long line the notice is shorter than, by far");
         },
         "\rYou have 5 minutes left.                      \r\n"
         "a long line the notice is shorter than, by far"},
    };
    for (const Case& c : cases) {
        SetUp();
        remote_ansi();
        session.ansi_enabled = c.ansi;
        c.line();
        recording_port.sent.clear();
        door_notice("You have 5 minutes left.");
        EXPECT_EQ(recording_port.sent, c.sent) << c.name;
        // The line is as it was: a second notice gives it back the same.
        std::string first = recording_port.sent;
        recording_port.sent.clear();
        door_notice("You have 5 minutes left.");
        EXPECT_EQ(recording_port.sent, first) << c.name;
    }
}
