// CALLERTERM on the real program: a caller on a UTF-8 terminal (an xterm on
// libvterm) sees the screens a caller on a BBS terminal sees, cell for
// cell, and his UTF-8 keys reach the door as code page 437; AUTO tells the
// two terminals apart by the telnet terminal type or by where the cursor
// goes after a two-byte UTF-8 character, and says in the log which it chose.
#include <chrono>

#include "door/door.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const STATUS = "Press ESC for Help...";
const char* const MENU = "(Q)uit, (S)ave, (C)ontinue, (H)elp:";

// A text of the door's own code page: a frame, letters, blocks.
const std::string BOX = "\xC9\xCD\xCD\xCD\xCD\xBB\r\n"
                        "\xBA\x82t\x82 \xBA\r\n"
                        "\xC8\xCD\xCD\xCD\xCD\xBC\r\n"
                        "\xDB\xDC\xDF\xB0\xB1\xB2";

// True when every byte from 80h on is part of a well-formed UTF-8 character.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The free space DIR counts changes with the disk: its digits become "N".
std::string free_space_masked(std::string text) {
    const std::string words = " bytes free";
    for (std::size_t at = text.find(words); at != std::string::npos;
         at = text.find(words, at + words.size())) {
        std::size_t digits = at;
        while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
            --digits;
        text.replace(digits, at - digits, "N");
        at = digits + 1;
    }
    return text;
}

} // namespace

class CallerTerminal : public RemoteDoor {
  protected:
    // The caller's and the sysop's screens at each step of a session.
    struct Screens {
        std::vector<std::string> caller, sysop;
        std::string saved; // the edited file as saved
    };

    void start_caller(Caller::Kind kind, BbsTerm::Charset charset, const std::string& extra) {
        caller = std::make_unique<Caller>(kind, charset);
        ASSERT_TRUE(caller->ok());
        write_control(extra + "LOGFILE door.log\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
    }
    // A fresh directory for the next session.
    void next_session() {
        term.reset();
        caller.reset();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // Reads both sides until the caller's line has been quiet for 200 ms.
    void settle() {
        auto quiet_since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quiet_since < std::chrono::milliseconds(200)) {
            if (caller->pump(20)) quiet_since = std::chrono::steady_clock::now();
            while (term->pump(0)) {
            }
        }
    }
    // Both screens now; the sysop's without its status row, whose clock runs.
    void snapshot(Screens& s) {
        settle();
        s.caller.push_back(free_space_masked(caller->screen()));
        std::string sysop;
        for (int y = 1; y < 25; ++y)
            sysop += term->row(y) + "\n";
        s.sysop.push_back(free_space_masked(sysop));
    }
    void menu(const std::string& key) {
        caller->send("\x1b");
        ASSERT_TRUE(caller->wait_for(MENU)) << caller->screen();
        caller->send(key);
    }
    // One session: DIR, ED of a code page 437 file, typing "é€x" as the
    // terminal sends it, the file saved; the screens after each step.
    void run(BbsTerm::Charset charset, const std::string& callerterm, Screens& s) {
        const bool utf8 = charset == BbsTerm::Charset::utf8;
        write_file("BOX.TXT", BOX);
        write_file("README.TXT", "read me\r\n");
        fs::create_directories(dir / "FILES");
        auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
        for (const char* name : {"BOX.TXT", "README.TXT", "FILES"})
            fs::last_write_time(dir / name, when);
        ASSERT_NO_FATAL_FAILURE(start_caller(Caller::Kind::socket, charset, callerterm));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        snapshot(s);
        caller->type("dir");
        ASSERT_TRUE(caller->wait_for("bytes free")) << caller->screen();
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
        snapshot(s);
        caller->type("ed box.txt");
        ASSERT_TRUE(caller->wait_for(STATUS)) << caller->screen();
        snapshot(s);
        if (utf8) {
            // The two bytes of é in two reads, then €, which code page 437 lacks.
            caller->send("\xC3");
            settle();
            caller->send("\xA9\u20AC"
                         "x");
        } else {
            caller->send("\x82.x");
        }
        ASSERT_TRUE(caller->wait_for(utf8 ? "\u00E9.x" : BbsTerm::utf8("\x82.x")))
            << caller->screen();
        snapshot(s);
        ASSERT_NO_FATAL_FAILURE(menu("S"));
        ASSERT_TRUE(caller->wait_gone(MENU)) << caller->screen();
        ASSERT_NO_FATAL_FAILURE(menu("Q"));
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
        snapshot(s);
        EXPECT_TRUE(read_file("BOX.TXT", s.saved));
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(), 0) << caller->screen();
    }
    std::string log() {
        std::string text;
        read_file("door.log", text);
        return text;
    }
};

// The same session on a BBS terminal (CALLERTERM BBS, the default) and on a
// UTF-8 terminal (CALLERTERM UTF8): the prompt, DIR, the editor and its
// typing are the same picture on both, and so is the sysop's screen. The
// UTF-8 terminal gets nothing but UTF-8, its clears as ESC [2J ESC [H, and
// its é arrives as 82h (€ as "."), as the BBS terminal's own bytes do.
TEST_F(CallerTerminal, TheSameScreensOnAUtf8TerminalAsOnABbsTerminal) {
    Screens bbs, utf8;
    ASSERT_NO_FATAL_FAILURE(run(BbsTerm::Charset::cp437, "", bbs));
    const std::string bbs_raw = caller->raw();
    next_session();
    ASSERT_NO_FATAL_FAILURE(run(BbsTerm::Charset::utf8, "CALLERTERM UTF8\r\n", utf8));
    const std::string& raw = caller->raw();

    ASSERT_EQ(bbs.caller.size(), utf8.caller.size());
    const char* const steps[] = {"prompt", "DIR", "ED", "typed", "after ED"};
    for (std::size_t i = 0; i < bbs.caller.size(); ++i) {
        EXPECT_EQ(utf8.caller[i], bbs.caller[i]) << steps[i] << ": UTF-8 terminal\n"
                                                 << utf8.caller[i] << "\nBBS terminal\n"
                                                 << bbs.caller[i];
        EXPECT_EQ(utf8.sysop[i], bbs.sysop[i]) << steps[i] << ": the sysop's screen";
    }
    EXPECT_NE(bbs.caller[2].find("\u2554\u2550\u2550\u2550\u2550\u2557"), std::string::npos)
        << bbs.caller[2];
    std::string rule;
    for (int i = 0; i < 79; ++i)
        rule += "\u2550";
    EXPECT_NE(bbs.caller[2].find(rule), std::string::npos) << "the editor's rule";

    EXPECT_EQ(bbs.saved, BOX + "\x82.x");
    EXPECT_EQ(utf8.saved, bbs.saved);
    EXPECT_NE(bbs_raw.find('\f'), std::string::npos) << "a BBS terminal keeps its form feed";
    EXPECT_NE(bbs_raw.find("\xC9\xCD\xCD"), std::string::npos);
    EXPECT_EQ(raw.find('\f'), std::string::npos);
    EXPECT_NE(raw.find("\x1b[2J\x1b[H"), std::string::npos);
    EXPECT_NE(raw.find("\u2554\u2550\u2550\u2550\u2550\u2557"), std::string::npos);
    EXPECT_NE(raw.find("\u2588\u2584\u2580\u2591\u2592\u2593"), std::string::npos);
    EXPECT_TRUE(valid_utf8(raw));
}

// A text file shown by an approved TYPE goes out in pieces as large as the
// line takes: to a UTF-8 terminal translated all the same, each glyph in
// UTF-8 and the file's form feed, like the screen's clear before it, as
// ESC [2J ESC [H; to a BBS terminal as the file's own bytes.
TEST_F(CallerTerminal, ATypedFileReachesAUtf8TerminalTranslated) {
    std::string art;
    for (int i = 0; i < 400; ++i) // more than the FOSSIL's queue, in pages of 23 lines
        art += BOX + "\r\n" + (i == 200 ? "\f" : "");
    // What follows the first page's prompt, the form feed among it.
    const std::string shown = art.substr(10 * (BOX.size() + 2));
    std::string after[2];
    for (bool utf8 : {false, true}) {
        if (utf8) next_session();
        write_file("ART.TXT", art);
        ASSERT_NO_FATAL_FAILURE(start_caller(
            Caller::Kind::socket, utf8 ? BbsTerm::Charset::utf8 : BbsTerm::Charset::cp437,
            (utf8 ? "CALLERTERM UTF8\r\n"s : ""s) + "COMMAND TYPE Shows a text file\r\n"));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        const std::size_t mark = caller->raw().size();
        caller->type("type art.txt");
        bool back = false;
        for (int i = 0; i < 400 && !back; ++i) {
            caller->pump(25);
            while (term->pump(0)) {
            }
            const std::string& raw = caller->raw();
            if (raw.size() >= 25 &&
                raw.compare(raw.size() - 25, 25, "Continue,Stop,Non-stop ? ") == 0)
                caller->send("n");
            back = raw.find(PROMPT, mark) != std::string::npos;
        }
        ASSERT_TRUE(back) << caller->screen();
        after[utf8] = caller->raw().substr(mark);
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(), 0) << caller->screen();
    }
    EXPECT_NE(after[0].find(shown), std::string::npos) << "a BBS terminal gets the file's bytes";
    EXPECT_EQ(count(after[0], "\f"s), 2) << "the clear and the file's own";
    std::string translated;
    ASSERT_TRUE(door_utf8_from_cp437(shown, translated));
    EXPECT_NE(after[1].find(translated), std::string::npos) << after[1].substr(0, 400);
    EXPECT_EQ(count(after[1], "\x1b[2J\x1b[H"s), 2);
    EXPECT_EQ(after[1].find('\f'), std::string::npos);
    EXPECT_TRUE(valid_utf8(after[1]));
}

// AUTO on the caller's own line: a telnet terminal type decides when it
// names a terminal of either kind; otherwise the cursor's move over a
// two-byte UTF-8 character does, and a terminal that does not answer gets
// the BBS bytes. The log says which was chosen and why.
TEST_F(CallerTerminal, AutoChoosesByTelnetTypeOrByTheCursor) {
    const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", SB = "\xfa",
                      SE = "\xf0", TTYPE = "\x18";
    struct Case {
        const char* name;
        bool telnet;
        const char* ttype; // nullptr: the telnet client refuses to tell
        BbsTerm::Charset charset;
        bool answers; // the terminal answers a cursor-position question
        bool utf8;
        const char* logged;
        bool internal = false; // the library's own UART driver, its thread beside the door
    } cases[] = {
        {"telnet xterm", true, "XTERM-256COLOR", BbsTerm::Charset::utf8, false, true,
         "CALLERTERM AUTO: UTF8, the caller's telnet names his terminal XTERM-256COLOR"},
        {"telnet SyncTERM", true, "syncterm", BbsTerm::Charset::cp437, false, false,
         "CALLERTERM AUTO: BBS, the caller's telnet names his terminal syncterm"},
        {"telnet refuses, UTF-8 terminal", true, nullptr, BbsTerm::Charset::utf8, true, true,
         "CALLERTERM AUTO: UTF8, the cursor moved one column"},
        {"telnet VT220, BBS terminal", true, "VT220", BbsTerm::Charset::cp437, true, false,
         "CALLERTERM AUTO: BBS, the cursor moved two columns"},
        {"socket, UTF-8 terminal", false, nullptr, BbsTerm::Charset::utf8, true, true,
         "CALLERTERM AUTO: UTF8, the cursor moved one column"},
        {"socket, silent terminal", false, nullptr, BbsTerm::Charset::cp437, false, false,
         "CALLERTERM AUTO: BBS, no answer to the cursor-position question"},
        {"telnet xterm, INTERNAL", true, "xterm", BbsTerm::Charset::utf8, false, true,
         "CALLERTERM AUTO: UTF8, the caller's telnet names his terminal xterm", true},
        {"socket, BBS terminal, INTERNAL", false, nullptr, BbsTerm::Charset::cp437, true, false,
         "CALLERTERM AUTO: BBS, the cursor moved two columns", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_session();
        caller = std::make_unique<Caller>(Caller::Kind::socket, c.charset);
        ASSERT_TRUE(caller->ok());
        caller->answer_queries(c.answers);
        caller->speak_telnet(c.telnet);
        write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 "s + (c.telnet ? "telnet:" : "") +
                                      caller->com_value() +
                                      "\r\nCALLERTERM AUTO\r\nLOGFILE door.log\r\n" +
                                      (c.internal ? "INTERNAL\r\n" : ""));
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
        if (c.telnet) {
            // His telnet client answers the door's question as it comes.
            const std::string asked = IAC + DO + TTYPE, send = IAC + SB + TTYPE + "\x01" + IAC + SE;
            for (int i = 0; i < 200 && caller->raw().find(asked) == std::string::npos; ++i)
                caller->pump(20);
            ASSERT_NE(caller->raw().find(asked), std::string::npos) << "never asked";
            caller->send(IAC + (c.ttype ? WILL : WONT) + TTYPE);
            if (c.ttype) {
                for (int i = 0; i < 200 && caller->raw().find(send) == std::string::npos; ++i)
                    caller->pump(20);
                ASSERT_NE(caller->raw().find(send), std::string::npos) << "never asked to send";
                caller->send(IAC + SB + TTYPE + std::string(1, '\0') + c.ttype + IAC + SE);
            }
        }
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        const std::string& raw = caller->raw();
        if (c.utf8) {
            EXPECT_EQ(raw.find('\f'), std::string::npos);
            EXPECT_NE(raw.find("\x1b[2J\x1b[H"), std::string::npos);
        } else {
            EXPECT_NE(raw.find('\f'), std::string::npos);
        }
        // The question was asked only where no terminal type decided.
        bool probed = raw.find("\x1b[6n") != std::string::npos;
        EXPECT_EQ(probed, !c.ttype || std::string(c.ttype) == "VT220");
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(), 0) << caller->screen();
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

// AUTO on a stdio line, which a BBS relays from its own pty, keeps the BBS
// bytes and asks nothing; BBS, the default, never asks either.
TEST_F(CallerTerminal, AutoAsksNothingOfALineTheBbsRelays) {
    write_file("ZANDREL.CTL",
               "BBSTYPE DOORSYS\r\nCOM1 stdio\r\nCALLERTERM AUTO\r\nLOGFILE door.log\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    for (int i = 0; i < 200 && term->own_raw().find(PROMPT) == std::string::npos; ++i) {
        const std::string& raw = term->own_raw();
        if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "<More>") == 0) term->own_send(" ");
        term->pump(50);
    }
    ASSERT_NE(term->own_raw().find(PROMPT), std::string::npos) << term->own_raw();
    term->own_send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0);
    EXPECT_EQ(term->own_raw().find("\x1b[6n"), std::string::npos);
    EXPECT_NE(term->own_raw().find('\f'), std::string::npos);
    EXPECT_NE(log().find("CALLERTERM AUTO: BBS, the line is stdio"), std::string::npos) << log();
}
