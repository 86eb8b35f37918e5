// Text file display to a caller on the recording port, over files in a real
// temporary directory.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"
#include "harness/text_files.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"

namespace fs = std::filesystem;

namespace {

bool at_page_prompt() {
    const std::string& s = recording_port.sent;
    static const std::string prompt = "Continue,Stop,Non-stop ? ";
    return s.size() < prompt.size() ||
           s.compare(s.size() - prompt.size(), prompt.size(), prompt) != 0;
}

std::string lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// What the local screen shows, as a digest: every cell, the cursor, the
// colour and the bells rung since the count was bells.
uint64_t local_screen_digest(unsigned bells) {
    std::string state;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= CON_COLS; ++x)
            state += {static_cast<char>(con_cell(x, y).ch), static_cast<char>(con_cell(x, y).attr)};
    state += std::to_string(con_where_x()) + "," + std::to_string(con_where_y()) + "," +
             std::to_string(con_attr()) + "," + std::to_string(con_bell_count() - bells);
    return fnv1a(state);
}

} // namespace

class Display : public DoorState {
  protected:
    fs::path dir, old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-display-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
        DoorState::SetUp(); // drive C on dir
        dos_start_here();
        remote_ansi();
        // The caller answers the page prompt and types nothing else.
        recording_port.keys_held = at_page_prompt;
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        DoorState::TearDown();
    }
    void file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
};

TEST_F(Display, ChoosesTheVariantByGraphicsLevel) {
    struct Case {
        int level;
        std::vector<const char*> present;
        const char* name;
        const char* shown; // the file's content, which is its own name
    } cases[] = {
        {3, {"NEWS.ANS", "NEWS"}, "NEWS", "NEWS.ANS"},
        {1, {"NEWS.ANS", "NEWS"}, "NEWS", "NEWS"},
        {4, {"NEWS.ASC"}, "NEWS", "NEWS.ASC"},
        {4, {"NEWS.MUS", "NEWS.ANS"}, "NEWS", "NEWS.MUS"},
        {7, {"NEWS.MUS"}, "NEWS", "NEWS.MUS"},
        {3, {"NEWS.ANS", "NEWS.TXT"}, "news.txt", "NEWS.TXT"},
        {0, {"NEWS.ANS"}, "news", nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        session.graphics_level = static_cast<uint8_t>(c.level);
        for (const char* f : c.present)
            file(f, f);
        door_display_file(c.name);
        std::string expect =
            c.shown ? std::string(c.shown) + "\x1b[0;37m"
                    : std::string("File ") + c.name + " missing - please inform sysop\r\n";
        EXPECT_EQ(recording_port.sent, expect) << c.level << " " << c.name;
        TearDown();
    }
    SetUp();
}

TEST_F(Display, PagesOfTwentyThreeLines) {
    struct Case {
        const char* name;
        const char* file;
        int lines;
        const char* answers;
        int prompts;
        int shown;
    } cases[] = {
        {"Enter at each prompt", "LONG", 50, "\r\r", 2, 50},
        {"non-stop after the first", "LONG", 80, "n", 1, 80},
        {"stop at the first", "LONG", 50, "s", 1, 23},
        {"ANSI variant never pauses", "LONG.ANS", 50, "", 0, 50},
        {"a name with a dot pauses", "LONG.TXT", 30, "x", 1, 30},
    };
    for (const Case& c : cases) {
        SetUp();
        session.graphics_level = 3;
        file(c.file, lines(c.lines));
        caller_types(c.answers);
        door_display_file(std::string(c.file) == "LONG.ANS" ? "LONG" : c.file);
        EXPECT_EQ(count(recording_port.sent, "Continue,Stop,Non-stop ? " + std::string(26, '\b')),
                  c.prompts)
            << c.name;
        EXPECT_EQ(count(recording_port.sent, "\r\n"), c.shown) << c.name;
        EXPECT_TRUE(recording_port.incoming.empty()) << c.name;
        EXPECT_NE(recording_port.sent.find("\x1b[0;37m"), std::string::npos)
            << "colour reset: " << c.name;
        TearDown();
    }
    SetUp();
}

TEST_F(Display, CtrlCAbortsAndDropsQueuedOutput) {
    file("F.TXT", lines(5));
    recording_port.keys_held = nullptr;
    caller_types("\x03");
    door_display_file("F.TXT");
    EXPECT_EQ(recording_port.sent, "\r\n");
    EXPECT_TRUE(recording_port.purged);
}

TEST_F(Display, CtrlSPausesUntilTheNextKey) {
    file("F.TXT", "abc");
    recording_port.keys_held = nullptr;
    caller_types("\x13q");
    door_display_file("F.TXT");
    EXPECT_EQ(recording_port.sent, "abc\x1b[0;37m");
    EXPECT_TRUE(recording_port.incoming.empty());
}

TEST_F(Display, CtrlZEndsTheFile) {
    file("F.TXT", "shown\x1ahidden");
    door_display_file("F.TXT");
    EXPECT_EQ(recording_port.sent, "shown\x1b[0;37m");
}

TEST_F(Display, ALoneLineFeedGoesOutAsCrLfOnBothSides) {
    struct Case {
        const char* name;
        std::string content, sent;
    } cases[] = {
        {"LF lines, as a host program writes", "1\n2\n3\n", "1\r\n2\r\n3\r\n"},
        {"CR LF lines stay", "1\r\n2\r\n", "1\r\n2\r\n"},
        {"a CR LF across a run's end stays", std::string(255, 'x') + "\r\n" + "y\n",
         std::string(255, 'x') + "\r\ny\r\n"},
        {"a lone CR and ANSI stay", "a\rb\x1b[1mc\n", "a\rb\x1b[1mc\r\n"},
    };
    for (const Case& c : cases) {
        recording_port.sent.clear();
        con_clear_window();
        file("F.TXT", c.content);
        door_display_file("F.TXT");
        EXPECT_EQ(recording_port.sent, c.sent + "\x1b[0;37m") << c.name;
        EXPECT_EQ(con_where_x(), 1) << c.name << ": the local line ended too";
    }
}

TEST_F(Display, ConsoleSwitchesComeBackOnEveryPath) {
    file("F.TXT", lines(3));
    for (const char* keys : {"", "\x0b"}) {
        for (const char* name : {"F.TXT", "GONE.TXT"}) {
            console.more_enabled = true;
            console.local_ansi = false;
            recording_port.keys_held = nullptr;
            caller_types(keys);
            door_display_file(name);
            EXPECT_TRUE(console.more_enabled) << name << keys;
            EXPECT_FALSE(console.local_ansi) << name << keys;
            recording_port.incoming.clear();
        }
    }
}

TEST_F(Display, AnsiFileIsRenderedLocally) {
    session.graphics_level = 3;
    file("ART.ANS", "\x1b[1;31mRed\x1b[0m");
    door_display_file("ART");
    EXPECT_EQ(con_row_text(1).substr(0, 4), "Red ");
    EXPECT_EQ(con_cell(1, 1).attr & 0x0F, 12) << "the local screen ran the sequence";
    EXPECT_NE(recording_port.sent.find("\x1b[1;31mRed"), std::string::npos)
        << "the caller got it raw";
}

namespace {

// The caller's keys wait until so much has been sent, but for the page
// prompt's answers.
std::size_t keys_after = 0;
bool held_until_sent() {
    return at_page_prompt() && recording_port.sent.size() < keys_after;
}

// How much a line takes at once: all, a few characters (a slow line), or in
// spurts with nothing in between.
std::size_t takes_all(std::size_t n) {
    return n;
}
std::size_t takes_a_few(std::size_t n) {
    return std::min<std::size_t>(n, 7);
}
std::size_t takes_in_spurts(std::size_t n) {
    static unsigned call = 0;
    ++call;
    return call % 3 == 0 ? 0 : std::min<std::size_t>(n, call % 5 == 0 ? 5000 : 300);
}

struct Shown {
    std::size_t sent_size;
    uint64_t sent, screen;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shown& s) {
    return o << s.sent_size << " bytes, sent " << std::hex << s.sent << ", screen " << s.screen
             << std::dec;
}

} // namespace

// A long display sends the caller, and leaves on the local screen, byte for
// byte what it did when it went out a run at a time (the figures are that
// build's), however much the line takes at once.
TEST_F(Display, ALongDisplayShowsWhatItShowedARunAtATime) {
    const std::string text = long_display_text();
    struct Case {
        const char* name;
        const char* answers;
        bool quiet;
        Shown shown;
    } cases[] = {
        {"Enter at the first prompt, Non-stop at the second",
         "\rn",
         false,
         {1577999, 0x316ab6d7fcceecc, 0xe2bd04fa8f5cf1e9}},
        {"the same with quiet on", "\rn", true, {1577999, 0x316ab6d7fcceecc, 0xff82e1d9a424dfb7}},
    };
    for (auto takes : {takes_all, takes_a_few, takes_in_spurts}) {
        for (const Case& c : cases) {
            SetUp();
            file("LONG.TXT", text);
            session.quiet = c.quiet;
            recording_port.takes = takes;
            caller_types(c.answers);
            unsigned bells = con_bell_count();
            door_display_file("LONG.TXT");
            Shown shown{recording_port.sent.size(), fnv1a(recording_port.sent),
                        local_screen_digest(bells)};
            EXPECT_EQ(shown, c.shown) << c.name;
            EXPECT_TRUE(recording_port.incoming.empty()) << c.name;
            TearDown();
        }
    }
    SetUp();
}

// On a line that takes a few characters at a time, a Ctrl-K that comes
// while a run goes out stops the display at that run's end, as before.
TEST_F(Display, CtrlKOnASlowLineStopsAtTheEndOfTheRunUnderWay) {
    const std::string text = long_display_text();
    struct Case {
        std::size_t after;
        Shown shown;
    } cases[] = {
        {1000, {1107, 0x5947acf30114eca5, 0xab510eeae3c64013}},
        {5000, {5169, 0xd4466359c5e2524c, 0xebf3ed4d0440c649}},
        {123456, {123507, 0xbfd261b021e583d9, 0x40173967a3ceef9f}},
    };
    for (const Case& c : cases) {
        SetUp();
        file("LONG.TXT", text);
        recording_port.takes = takes_a_few;
        recording_port.keys_held = held_until_sent;
        keys_after = c.after;
        caller_types("n\x0b");
        unsigned bells = con_bell_count();
        door_display_file("LONG.TXT");
        Shown shown{recording_port.sent.size(), fnv1a(recording_port.sent),
                    local_screen_digest(bells)};
        EXPECT_EQ(shown, c.shown) << "Ctrl-K after " << c.after << " bytes";
        EXPECT_TRUE(recording_port.purged);
        TearDown();
    }
    SetUp();
}

// A UTF-8 terminal gets the display translated as every text the door sends
// it: each code page 437 glyph in UTF-8 and a form feed as ESC[2J ESC[H, the
// translation of what a BBS terminal gets, which keeps the bytes as they are.
// The local screen is the same for both, however much the line takes at once
// (a slow line cuts the translation of a glyph or a clear).
TEST_F(Display, AUtf8TerminalGetsTheDisplayTranslated) {
    const std::string text = long_display_text();
    for (auto takes : {takes_all, takes_a_few, takes_in_spurts}) {
        std::string sent[2];
        uint64_t screen[2];
        for (bool utf8 : {false, true}) {
            SetUp();
            file("LONG.TXT", text);
            console.caller_utf8 = utf8;
            recording_port.takes = takes;
            caller_types("\rn");
            unsigned bells = con_bell_count();
            door_display_file("LONG.TXT");
            sent[utf8] = recording_port.sent;
            screen[utf8] = local_screen_digest(bells);
            TearDown();
        }
        EXPECT_EQ(sent[0].size(), 1577999u) << "the BBS terminal's bytes as they were";
        EXPECT_EQ(fnv1a(sent[0]), 0x316ab6d7fcceeccu);
        std::string translated;
        ASSERT_TRUE(door_utf8_from_cp437(sent[0], translated));
        EXPECT_EQ(sent[1].size(), translated.size());
        EXPECT_TRUE(sent[1] == translated)
            << "first difference at byte "
            << std::mismatch(sent[1].begin(), sent[1].end(), translated.begin(), translated.end())
                       .first -
                   sent[1].begin();
        EXPECT_NE(sent[1].find("\x1b[2J\x1b[H"), std::string::npos);
        EXPECT_EQ(sent[1].find('\f'), std::string::npos);
        EXPECT_EQ(screen[1], screen[0]);
    }
    SetUp();
}
