// The caller's terminal setting: what a UTF-8 terminal gets for the door's
// code page 437 bytes, what its UTF-8 keys become, and which telnet
// terminal types name one.
#include "harness/bbs_term.h"
#include "harness/door_state.h"
#include "harness/text_files.h"

#include <functional>

namespace {

// What the door sends a UTF-8 terminal for a text, as it goes on the wire.
std::string wire(std::string_view cp437) {
    std::string out = "<";
    if (!door_utf8_from_cp437(cp437, out)) out += cp437;
    return out.substr(1);
}

// The keys a run of the caller's bytes gives, one read after another.
std::string keys(const std::vector<std::string>& reads) {
    Utf8Reading r;
    std::string out;
    for (const std::string& read : reads) {
        for (std::size_t i = 0; i < read.size(); ++i) {
            bool unread = false;
            uint8_t k = door_key_from_utf8(r, static_cast<uint8_t>(read[i]), unread);
            if (k) out += static_cast<char>(k);
            if (unread) --i;
        }
    }
    return out;
}

} // namespace

TEST(CallerTerm, OutputToAUtf8Terminal) {
    struct Case {
        const char* name;
        std::string cp437, utf8;
    } cases[] = {
        {"ASCII as it is", "dir *.txt", "dir *.txt"},
        {"the editor's rule", "\xCD\xCD", "\u2550\u2550"},
        {"a frame", "\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255A\u255D"},
        {"blocks and shades", "\xDB\xDC\xDF\xB0\xB1\xB2", "\u2588\u2584\u2580\u2591\u2592\u2593"},
        {"letters", "\x82\x81\x9A\xE1", "\u00E9\u00FC\u00DC\u00DF"},
        {"FFh is the no-break space", "\xFF", "\u00A0"},
        {"the form feed clears and homes", "a\fb", "a\x1b[2J\x1b[Hb"},
        {"escape sequences pass", "\x1b[0;31m\xDB\x1b[5;10f\x1b[K",
         "\x1b[0;31m\u2588\x1b[5;10f\x1b[K"},
        {"controls stay controls", "\a\b\t\r\n\x01\x1f\x7f", "\a\b\t\r\n\x01\x1f\x7f"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(wire(c.cp437)), hex(c.utf8)) << c.name;
    // Every byte 80h-FFh becomes its own glyph (the harness keeps a table of
    // its own), so a UTF-8 terminal shows what a BBS terminal shows.
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(wire(one), BbsTerm::utf8(one)) << std::hex << b;
    }
}

TEST(CallerTerm, KeysFromAUtf8Terminal) {
    struct Case {
        const char* name;
        std::string utf8, cp437;
    } cases[] = {
        {"ASCII as it is", "dir\r\x1b[A\x7f", "dir\r\x1b[A\x7f"},
        {"e acute", "\u00E9", "\x82"},
        {"u umlaut, sharp s", "\u00FC\u00DF", "\x81\xE1"},
        {"a frame line", "\u2550", "\xCD"},
        {"no-break space", "\u00A0", "\xFF"},
        {"euro sign has no form", "\u20AC", "."},
        {"a face is a control on the wire", "\u263A", "."},
        {"a picture of ESC is not ESC", "\u2190", "."},
        {"four bytes", "\U0001F600x", ".x"},
        {"stray continuation", "\xA9x", ".x"},
        {"lead byte broken off", "\xC3x", ".x"},
        {"lead byte before another", "\xC3\xC3\xA9", ".\x82"},
        {"overlong NUL", "\xC0\x80", ".."},
        {"overlong slash", "\xE0\x80\xAF", "..."},
        {"surrogate", "\xED\xA0\x80", "..."},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "...."},
        {"CP437 bytes as sent by a BBS terminal", "\x82\xCDx", "..x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(keys({c.utf8})), hex(c.cp437)) << c.name;
        // Split at every byte: a character may come in two reads.
        for (std::size_t at = 1; at < c.utf8.size(); ++at)
            EXPECT_EQ(hex(keys({c.utf8.substr(0, at), c.utf8.substr(at)})), hex(c.cp437))
                << c.name << ", split at " << at;
    }
}

TEST(CallerTerm, TelnetTerminalTypes) {
    struct Case {
        const char* type;
        TerminalGuess guess;
    } cases[] = {
        {"XTERM", TERMINAL_UTF8},
        {"xterm-256color", TERMINAL_UTF8},
        {"xterm-kitty", TERMINAL_UTF8},
        {"SCREEN", TERMINAL_UTF8},
        {"screen.xterm-256color", TERMINAL_UTF8},
        {"tmux-256color", TERMINAL_UTF8},
        {"rxvt-unicode-256color", TERMINAL_UTF8},
        {"LINUX", TERMINAL_UTF8},
        {"alacritty", TERMINAL_UTF8},
        {"foot", TERMINAL_UTF8},
        {"syncterm", TERMINAL_BBS},
        {"SYNCTERM", TERMINAL_BBS},
        {"ANSI", TERMINAL_BBS},
        {"ansi-bbs", TERMINAL_BBS},
        {"PCANSI", TERMINAL_BBS},
        {"netrunner", TERMINAL_BBS},
        {"VT100", TERMINAL_UNKNOWN},
        {"vt220", TERMINAL_UNKNOWN},
        {"DUMB", TERMINAL_UNKNOWN},
        {"UNKNOWN", TERMINAL_UNKNOWN},
        {"xtermish", TERMINAL_UNKNOWN},
        {"", TERMINAL_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(door_terminal_by_name(c.type), c.guess) << c.type;
}

using CallerTermConsole = DoorState;

// The console's output and keys with the UTF-8 terminal chosen: the door's
// operations send the translated bytes, and the caller's keys arrive as
// code page 437.
TEST_F(CallerTermConsole, OperationsOnAUtf8Terminal) {
    struct Case {
        const char* name;
        std::function<void()> op;
        std::string sent;
    } cases[] = {
        {"clear", [] { door_clear_screen(); }, "\x1b[2J\x1b[H"},
        {"put", [] { door_put("\xC9\xCD\xBB"); }, "\u2554\u2550\u2557"},
        {"put_line", [] { door_put_line("\x82t\x82"); }, "\u00E9t\u00E9\r\n"},
        {"send_remote", [] { door_send_remote("\x1b[K\xB3"); }, "\x1b[K\u2502"},
        {"colour", [] { door_set_fg(14); }, "\x1b[1;33m"},
    };
    for (const Case& c : cases) {
        SetUp();
        remote_ansi();
        console.caller_utf8 = true;
        c.op();
        EXPECT_EQ(hex(recording_port.sent), hex(c.sent)) << c.name;
        // The sysop's screen shows the code page's own byte.
        if (std::string(c.name) == "put") {
            EXPECT_EQ(con_cell(1, 1).ch, 0xC9);
        }
    }

    SetUp();
    remote_ansi();
    console.caller_utf8 = true;
    caller_types("\u00E9\u20AC\x1b[Ax");
    EXPECT_EQ(door_get_key(), 0x82);
    EXPECT_EQ(door_get_key(), '.');
    EXPECT_EQ(door_get_key(), 5) << "the Up arrow still reads as Ctrl-E";
    EXPECT_EQ(door_get_key(), 'x');
}

TEST_F(CallerTermConsole, ABbsTerminalGetsTheBytesAsTheyAre) {
    remote_ansi();
    door_clear_screen();
    door_put("\xC9\xCD\xBB\x82");
    EXPECT_EQ(hex(recording_port.sent), hex("\f\xC9\xCD\xBB\x82"));
    caller_types("\xC3\xA9");
    EXPECT_EQ(door_get_key(), 0xC3);
    EXPECT_EQ(door_get_key(), 0xA9);
}
