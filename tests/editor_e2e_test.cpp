// ED on the real program: a caller on a BBS terminal edits files of the
// door's drive; what lands on the disk is checked byte for byte.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>

#include "harness/door_fixture.h"
#include "harness/remote_fixture.h"
#include "harness/saved_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const STATUS = "Press ESC for Help...";
const char* const MENU = "(Q)uit, (S)ave, (C)ontinue, (H)elp:";

} // namespace

class Editor : public RemoteDoor {
  protected:
    // A session at the prompt, the caller on a socket.
    void to_prompt(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket, extra));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    }
    // ED name, and the editor's screen is up on the caller's side. Enter is
    // CR LF, as telnet clients send it.
    void open(const std::string& name) {
        caller->send("ED " + name + "\r\n");
        ASSERT_TRUE(caller->wait_for(STATUS)) << caller->screen();
    }
    // Escape, then a menu key, once the menu asks.
    void menu(const std::string& key) {
        caller->send("\x1b");
        ASSERT_TRUE(caller->wait_for(MENU)) << caller->screen();
        caller->send(key);
    }
    void save_and_quit() {
        ASSERT_NO_FATAL_FAILURE(menu("S"));
        ASSERT_TRUE(caller->wait_gone(MENU)) << caller->screen();
        ASSERT_NO_FATAL_FAILURE(menu("Q"));
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    }
    std::string file(const std::string& name) {
        std::string s;
        EXPECT_TRUE(read_file(name, s)) << name;
        return s;
    }
    // Waits until the cursor is at x, y on both sides.
    bool cursor_at(int x, int y, int timeout_ms = 5000) {
        int cx = 0, cy = 0, sx = 0, sy = 0;
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            caller->term().cursor(cx, cy);
            term->cursor(sx, sy);
            if (cx == x && cy == y && sx == x && sy == y) return true;
            caller->pump(10);
            term->pump(10);
        }
        ADD_FAILURE() << "cursor wanted at " << x << "," << y << ": caller " << cx << "," << cy
                      << ", sysop " << sx << "," << sy << "\n"
                      << caller->screen();
        return false;
    }
    // Both sides show the row, trailing blanks aside.
    bool both_show(int y, const std::string& text, int timeout_ms = 5000) {
        auto trim = [](std::string r) {
            while (!r.empty() && r.back() == ' ')
                r.pop_back();
            return r;
        };
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (trim(caller->term().row(y)) == trim(text) && trim(term->row(y)) == trim(text))
                return true;
            caller->pump(10);
            term->pump(10);
        }
        ADD_FAILURE() << "row " << y << " wanted [" << text << "]\ncaller ["
                      << caller->term().row(y) << "]\nsysop  [" << term->row(y) << "]";
        return false;
    }
    // Saves through the menu and waits until the status text is back.
    void save() {
        ASSERT_NO_FATAL_FAILURE(menu("S"));
        ASSERT_TRUE(caller->wait_gone(MENU)) << caller->screen();
    }
    // Leaves through the menu.
    void quit() {
        ASSERT_NO_FATAL_FAILURE(menu("Q"));
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    }
    std::string numbered(int n, const char* end) {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += "line " + std::to_string(i) + end;
        return s;
    }
};

// A typed text is saved with CR LF line ends and the editor leaves to the prompt.
TEST_F(Editor, TypedTextIsSaved) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("NEW.TXT"));
    caller->send("Hello\rWorld");
    ASSERT_TRUE(caller->wait_for("World"));
    ASSERT_NO_FATAL_FAILURE(save_and_quit());
    EXPECT_EQ(file("NEW.TXT"), "Hello\r\nWorld\r\n");
}

// The header rows and the empty window of a new file, exact on both sides;
// the help and the status texts after it.
TEST_F(Editor, TheScreenRowsOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("NEW.TXT"));
    std::string rule;
    for (int i = 0; i < 79; ++i)
        rule += "\u2550";
    const std::string status = std::string(STATUS) + std::string(39, ' ') + "  Insert Mode";
    EXPECT_TRUE(both_show(1, ""));
    EXPECT_TRUE(both_show(2, status));
    EXPECT_TRUE(both_show(3, rule));
    for (int y = 4; y <= 22; ++y)
        EXPECT_TRUE(both_show(y, "")) << y;
    EXPECT_TRUE(cursor_at(1, 4));

    ASSERT_NO_FATAL_FAILURE(menu("H"));
    EXPECT_TRUE(both_show(1, "CTRL-C Screen UP   \u2502 CTRL-S Char LEFT  \u2502 CTRL-E Line UP   "
                             "\u2502 CTRL-Y Delete Line"));
    EXPECT_TRUE(both_show(2, "CTRL-R Screen DOWN \u2502 CTRL-D Char RIGHT \u2502 CTRL-X Line DOWN "
                             "\u2502 CTRL-V INS/ON-OFF"));
    caller->send("x");
    EXPECT_TRUE(both_show(1, ""));
    EXPECT_TRUE(both_show(2, "Press ESC for Help.." + std::string(40, ' ') + "  Insert Mode"));
    EXPECT_TRUE(cursor_at(1, 4));
    caller->send("\x16"); // ^V
    EXPECT_TRUE(both_show(2, "Press ESC for Help.." + std::string(40, ' ') + "  Overtype Mode"));
    ASSERT_NO_FATAL_FAILURE(menu("C"));
    EXPECT_TRUE(both_show(2, status.substr(0, 60) + "  Overtype Mode"));
    ASSERT_NO_FATAL_FAILURE(quit());
    // The mode is carried to the next ED.
    ASSERT_NO_FATAL_FAILURE(open("NEW.TXT"));
    EXPECT_TRUE(both_show(2, status.substr(0, 60) + "  Overtype Mode"));
}

// xterm's and SyncTERM's cursor keys move the cursor; the sysop's own keys
// do too.
TEST_F(Editor, CursorKeysOfBothTerminalsAndTheSysop) {
    write_file("LONG.TXT", numbered(60, "\r\n"));
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("LONG.TXT"));
    // The cursor starts after the last line, line 60, in the window's
    // middle row.
    EXPECT_TRUE(cursor_at(8, 13));
    struct Step {
        const char* name;
        std::string keys;
        int x, y;
        const char* row; // what the cursor's row then shows
    } steps[] = {
        {"xterm Home", "\x1b[1~", 1, 13, "line 60"},
        {"SyncTERM End", "\x1b[K", 8, 13, "line 60"},
        {"xterm PgUp", "\x1b[5~", 8, 13, "line 41"},
        {"SyncTERM PgDn", "\x1b[U", 8, 13, "line 60"},
        {"SyncTERM PgUp", "\x1b[V", 8, 13, "line 41"},
        {"arrow up", "\x1b[A", 8, 12, "line 40"},
        {"SS3 Home", "\x1bOH", 1, 12, "line 40"},
        {"arrow right", "\x1b[C", 2, 12, "line 40"},
        {"xterm End", "\x1b[F", 8, 12, "line 40"},
        {"arrow down", "\x1b[B", 8, 13, "line 41"},
        {"arrow left", "\x1b[D", 7, 13, "line 41"},
        {"xterm PgDn", "\x1b[6~", 7, 13, "line 60"},
    };
    for (const Step& s : steps) {
        caller->send(s.keys);
        EXPECT_TRUE(cursor_at(s.x, s.y)) << s.name;
        EXPECT_TRUE(both_show(s.y, s.row)) << s.name;
    }
    term->send("\x1b[A"); // the sysop's Up arrow
    EXPECT_TRUE(cursor_at(7, 12)) << "the sysop's Up";
    term->send("\x1b[H");
    EXPECT_TRUE(cursor_at(1, 12)) << "the sysop's Home";
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("LONG.TXT"), numbered(60, "\r\n")) << "quit never saves";
}

// Typing past the margin wraps the word on both screens; ^B reflows a
// paragraph; the saved file keeps LF line ends and the bytes after Ctrl-Z.
TEST_F(Editor, WrapReflowAndTheFilesOwnForm) {
    const std::string sauce = std::string("\x1aSAUCE00 art\0A", 14) + std::string(1, '\0') + "\xff";
    write_file("ART.TXT", "first line\n\npara one\npara two\n\nlast\n" + sauce);
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("ART.TXT"));
    caller->send("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[K "); // the end of "first line"
    std::string words = "word";
    for (int i = 1; i < 14; ++i)
        words += " word";
    caller->send(words);
    // "first line " and 69 characters pass column 72: the last words wrap.
    std::string first = "first line";
    for (int i = 0; i < 12; ++i)
        first += " word";
    EXPECT_TRUE(both_show(4, first));
    EXPECT_TRUE(both_show(5, "word word"));
    EXPECT_TRUE(cursor_at(10, 5));
    caller->send("\x1b[B\x1b[B\x02"); // ^B on "para one"
    EXPECT_TRUE(both_show(7, "para one para two"));
    EXPECT_TRUE(both_show(8, ""));
    EXPECT_TRUE(both_show(9, "last"));
    EXPECT_TRUE(cursor_at(1, 9)) << "on the next paragraph";
    ASSERT_NO_FATAL_FAILURE(save());
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("ART.TXT"), first + "\nword word\n\npara one para two\n\nlast\n" + sauce);
}

// Joining from an empty line adds no blank before the joined text, and a Tab
// near the margin starts a new line and lands on column 8: the cursor where
// it should be on both sides, and the saved bytes.
TEST_F(Editor, JoinsFromEmptyLinesAndTabsAtTheMarginAsSaved) {
    const std::string a71(71, 'a');
    write_file("JOIN.TXT", "abc\r\n\r\ndef\r\n");
    write_file("TAB.TXT", a71 + "\r\n");
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    struct Case {
        const char* name;
        std::string keys;
        int x, y; // the cursor afterwards
        std::string saved;
    } cases[] = {
        {"JOIN.TXT", "\x0c\b", 1, 5, "abc\r\ndef\r\n"}, // ^L, Backspace on "def"
        {"EMPTY.TXT", "\x1b[3~", 1, 4, "\r\n"},         // Delete on a new file
        {"TAB.TXT", "\tX", 9, 5, a71 + "\r\n       X\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(open(c.name));
        caller->send(c.keys);
        EXPECT_TRUE(cursor_at(c.x, c.y)) << c.name;
        ASSERT_NO_FATAL_FAILURE(save_and_quit());
        EXPECT_EQ(file(c.name), c.saved) << c.name;
    }
}

// Enter on the window's last two rows places the window as a scroll does:
// on row 18 the new line comes to the middle row, on row 19 a whole page
// turns. (A 39-line file opens with its end in view; the keys go to line 1
// and down.)
TEST_F(Editor, EnterOnTheLastRowsPlacesTheWindow) {
    write_file("ROWS.TXT", numbered(39, "\r\n"));
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    struct Case {
        int downs;
        const char* top; // what rows 4 and 5 then show (the new line is empty)
        const char* next;
        int y; // the cursor's row, at column 1
    } cases[] = {
        {17, "line 10", "line 11", 4 + 19 - 10},
        {18, "", "line 20", 4},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(open("ROWS.TXT"));
        caller->send("\x12" + std::string(19, '\x05') + "\x10" +
                     std::string(static_cast<std::size_t>(c.downs), '\x18') + "\x10");
        EXPECT_TRUE(cursor_at(8, 4 + c.downs)) << c.downs;
        caller->send("\r");
        EXPECT_TRUE(both_show(4, c.top)) << c.downs;
        EXPECT_TRUE(both_show(5, c.next)) << c.downs;
        EXPECT_TRUE(cursor_at(1, c.y)) << c.downs;
        ASSERT_NO_FATAL_FAILURE(quit());
    }
}

// Control bytes of a file show as dots on both sides and reach the disk again
// unchanged.
TEST_F(Editor, ControlBytesAreShownAsDotsAndKept) {
    write_file("BIN.TXT", std::string("a\x1b[2Jb\tc\x07"
                                      "d\r\n",
                                      13));
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("BIN.TXT"));
    EXPECT_TRUE(both_show(4, "a.[2Jb c.d"));
    ASSERT_NO_FATAL_FAILURE(save());
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("BIN.TXT"), std::string("a\x1b[2Jb\tc\x07"
                                           "d\r\n",
                                           13));
}

// Files the editor must not open are refused with a message, and left alone;
// so is a new dot-file, which the caller could not see again.
TEST_F(Editor, FilesItMayNotOpenAreRefused) {
    write_file("WIDE.TXT", "short\r\n" + std::string(81, 'w') + "\r\n");
    write_file("BIG.TXT", numbered(400, "\r\n"));
    write_file("OK.TXT", numbered(399, "\r\n"));
    fs::create_directory(dir / "SUB");
    ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0644), 0);
    {
        // A gigabyte without a line end, which must not be read whole.
        std::ofstream huge(dir / "HUGE.DAT", std::ios::binary);
    }
    fs::resize_file(dir / "HUGE.DAT", 1ull << 30);
    write_file("TAIL.ANS", "art\r\n\x1a" + std::string(70000, 's'));
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"WIDE.TXT", "This file has lines that are longer than 80 columns"},
        {"BIG.TXT", " File to big to edit "},
        {"SUB", " Unable to open file "},
        {"PIPE", " Unable to open file "},
        {"HUGE.DAT", "This file has lines that are longer than 80 columns"},
        {"TAIL.ANS", " File to big to edit "},
        {".profile", " Unable to create file: a name beginning with a dot "},
        {"SUB\\.hidden", " Unable to create file: a name beginning with a dot "},
    };
    for (const Case& c : cases) {
        caller->type(std::string("CLS"));
        caller->type(std::string("ED ") + c.name);
        EXPECT_TRUE(caller->wait_for(c.message, 3000)) << c.name << "\n" << caller->screen();
        ASSERT_TRUE(caller->wait_for(PROMPT)) << c.name;
    }
    EXPECT_FALSE(caller->contains(STATUS));
    EXPECT_TRUE(term->wait_for(" Unable to create file: a name beginning with a dot "));
    // 399 lines open, the cursor after the last one.
    ASSERT_NO_FATAL_FAILURE(open("OK.TXT"));
    EXPECT_TRUE(cursor_at(9, 399 - 381 + 4));
    ASSERT_NO_FATAL_FAILURE(quit());
}

// Hostile names: the control file, a drive that is not mapped, a path that
// climbs past the root. Each is absent to the editor: it opens as a new
// file whose save is refused, and nothing is written anywhere.
TEST_F(Editor, HostileNamesOpenEmptyAndCannotBeSaved) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    std::string before = file("ZANDREL.CTL");
    for (const char* name : {"zandrel.ctl", "Q:\\FILE.TXT", "..\\..\\..\\etc\\zandrel-x"}) {
        ASSERT_NO_FATAL_FAILURE(open(name));
        EXPECT_TRUE(both_show(4, "")) << name;
        caller->send("PASSWORD x\r");
        ASSERT_NO_FATAL_FAILURE(menu("S"));
        EXPECT_TRUE(caller->wait_for("Cannot save")) << name << "\n" << caller->screen();
        ASSERT_NO_FATAL_FAILURE(quit());
    }
    EXPECT_EQ(file("ZANDREL.CTL"), before);
    EXPECT_FALSE(fs::exists("/etc/zandrel-x"));
    EXPECT_EQ(save_leftovers(dir), 0);
    // With no name at all, the sysop alone is told.
    caller->type("ED");
    EXPECT_TRUE(term->wait_for(" You must supply a name"));
    ASSERT_TRUE(caller->wait_for(PROMPT));
    EXPECT_FALSE(caller->contains("supply"));
}

// A save keeps the file's permissions; a read-only file is refused and
// kept, and the editor says so.
TEST_F(Editor, PermissionsAreKeptAndReadOnlyIsRefused) {
    write_file("MINE.TXT", "mine\r\n");
    write_file("RO.TXT", "read only\r\n");
    fs::permissions(dir / "MINE.TXT", fs::perms(0640));
    fs::permissions(dir / "RO.TXT", fs::perms(0444));
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("MINE.TXT"));
    caller->send("!");
    ASSERT_NO_FATAL_FAILURE(save());
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("MINE.TXT"), "mine!\r\n");
    EXPECT_EQ(fs::status(dir / "MINE.TXT").permissions(), fs::perms(0640));

    ASSERT_NO_FATAL_FAILURE(open("RO.TXT"));
    caller->send("!");
    ASSERT_NO_FATAL_FAILURE(menu("S"));
    EXPECT_TRUE(
        both_show(2, "Cannot save: access denied" + std::string(34, ' ') + "  Insert Mode"));
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("RO.TXT"), "read only\r\n");
    EXPECT_EQ(save_leftovers(dir), 0);
}

// A disk that fills up during the save leaves the file byte for byte, no
// temporary beside it, and the caller told.
namespace {

// A small tmpfs of its own at a directory, taken away at the end.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    explicit SmallDisk(const fs::path& p) : at(p) {
        fs::create_directory(at);
        mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
};

} // namespace

class FullDisk : public Editor, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDisk, LeavesTheFileAsItWas) {
    const bool use_tmpfs = GetParam();
    SmallDisk disk(dir / "DISK");
    if (use_tmpfs && !disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    std::string original = numbered(300, "\r\n");
    write_file("DISK/FULL.TXT", original);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    if (use_tmpfs) {
        // Filled, so the new version cannot fit beside the old one.
        std::ofstream filler(disk.at / "FILLER", std::ios::binary);
        std::string block(1024, 'f');
        while (filler.write(block.data(), block.size()) && fs::space(disk.at).available > 2048) {
        }
    } else {
        // A file-size limit the door inherits: no file may grow past the old one.
        struct rlimit small = old;
        small.rlim_cur = original.size();
        setrlimit(RLIMIT_FSIZE, &small);
    }
    to_prompt();
    setrlimit(RLIMIT_FSIZE, &old);
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(open("DISK\\FULL.TXT"));
    caller->send(std::string(60, 'z') + "\r" + std::string(60, 'z') + "\r");
    ASSERT_NO_FATAL_FAILURE(menu("S"));
    EXPECT_TRUE(both_show(2, "Cannot save: the file is left unchanged" + std::string(21, ' ') +
                                 "  Insert Mode"));
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("DISK/FULL.TXT"), original);
    EXPECT_EQ(save_leftovers(disk.at), 0);
    caller->type("EXIT");
    EXPECT_EQ(term->wait_exit(3000), 0);
}

INSTANTIATE_TEST_SUITE_P(Editor, FullDisk, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "SmallTmpfs" : "FileSizeLimit";
                         });

// A file changed on disk while it is edited is replaced by the save: the
// last save wins.
TEST_F(Editor, TheLastSaveWins) {
    write_file("SHARED.TXT", "first\r\n");
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("SHARED.TXT"));
    write_file("SHARED.TXT", "changed meanwhile, and longer\r\n");
    caller->send("!");
    ASSERT_NO_FATAL_FAILURE(save());
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_EQ(file("SHARED.TXT"), "first!\r\n");
}

// A sysop's hot key in the middle of an edit writes over both screens; the
// editor draws its screen again afterwards.
TEST_F(Editor, TheScreenIsDrawnAgainAfterASysopHotKey) {
    write_file("HOT.TXT", "hot text\r\n");
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("HOT.TXT"));
    term->send("\x1bh"); // Alt-H: the sysop's help
    ASSERT_TRUE(term->wait_for("- Any key to continue -")) << term->screen();
    ASSERT_TRUE(caller->wait_for("Sysop using system"));
    term->send(" ");
    ASSERT_TRUE(caller->wait_gone("Sysop using system")) << caller->screen();
    EXPECT_TRUE(both_show(2, std::string(STATUS) + std::string(39, ' ') + "  Insert Mode"));
    EXPECT_TRUE(both_show(4, "hot text"));
    EXPECT_TRUE(cursor_at(9, 4));
    ASSERT_NO_FATAL_FAILURE(quit());
}

// A caller who hangs up in the middle of an edit ends the door within a
// second; the file is unchanged and nothing is left beside it.
TEST_F(Editor, AHangUpMidEditChangesNothing) {
    write_file("KEEP.TXT", "keep me\r\n");
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("KEEP.TXT"));
    caller->send("more text");
    ASSERT_TRUE(caller->wait_for("more text"));
    auto t0 = std::chrono::steady_clock::now();
    caller->hang_up();
    EXPECT_EQ(term->wait_exit(3000), 0);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(file("KEEP.TXT"), "keep me\r\n");
    EXPECT_EQ(save_leftovers(dir), 0);
}

// A local session: the sysop edits at his own keyboard, his arrow keys
// moving the cursor.
TEST_F(DoorRun, TheEditorInALocalSession) {
    write_file("ZANDREL.CTL", "BBSTYPE LOCAL\r\n");
    ASSERT_NO_FATAL_FAILURE(start_at_prompt());
    type("ED LOCAL.TXT");
    ASSERT_TRUE(term->wait_for(STATUS)) << term->screen();
    term->send("abc\x1b[DX");
    ASSERT_TRUE(term->wait_for("abXc")) << term->screen();
    term->send("\x1b");
    ASSERT_TRUE(term->wait_for(MENU)) << term->screen();
    term->send("s");
    ASSERT_TRUE(term->wait_gone(MENU));
    term->send("\x1b");
    ASSERT_TRUE(term->wait_for(MENU)) << term->screen();
    term->send("q");
    ASSERT_TRUE(term->wait_for(PROMPT)) << term->screen();
    std::ifstream f(dir / "LOCAL.TXT", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(s, "abXc\r\n");
}
