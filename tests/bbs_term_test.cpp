// The caller's terminal and line of the end-to-end tests: BbsTerm shows
// bytes as a BBS terminal does, and Caller talks to a real child program
// over a socket it inherits or over a pty, as the door will.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>

#include "harness/bbs_term.h"
#include "harness/caller.h"
#include "harness/remote_fixture.h"

namespace {

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

struct ScreenCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<int, std::string>> rows; // row number, text without trailing blanks
    int x, y;                                      // cursor afterwards
};

TEST(BbsTerm, ShowsBytesAsABbsTerminalDoes) {
    const std::string a80(80, 'a');
    const ScreenCase cases[] = {
        {"form feed clears and homes", "abc\r\ndef\x0cX", {{1, "X"}, {2, ""}}, 2, 1},
        {"ESC[2J clears and homes", "abc\x1b[5;10Hxy\x1b[2JZ", {{1, "Z"}, {5, ""}}, 2, 1},
        {"ESC[J keeps the cursor", "abc\x1b[1;2H\x1b[J", {{1, "a"}}, 2, 1},
        {"ESC[y;xf and ESC[y;xH place the cursor",
         "\x1b[5;10fA\x1b[7;3HB",
         {{5, "         A"}, {7, "  B"}},
         4,
         7},
        {"ESC[s and ESC[u save and restore the position",
         "\x1b[3;5Hab\x1b[s\x1b[10;1Hcd\x1b[uef",
         {{3, "    abef"}, {10, "cd"}},
         9,
         3},
        {"ESC[u before any ESC[s goes home", "\x1b[4;4H\x1b[uX", {{1, "X"}}, 2, 1},
        {"column 80 wraps at once", a80, {{1, a80}, {2, ""}}, 1, 2},
        {"a full row and CR LF leave a blank row",
         a80 + "\r\nx",
         {{1, a80}, {2, ""}, {3, "x"}},
         2,
         3},
        {"column 80 reached by ESC[y;xH wraps too",
         "\x1b[1;80HAB",
         {{1, std::string(79, ' ') + "A"}, {2, "B"}},
         2,
         2},
        {"the bottom right cell scrolls the screen",
         "top\x1b[25;80HZ",
         {{24, std::string(79, ' ') + "Z"}, {25, ""}, {1, ""}},
         1,
         25},
        {"LF keeps the column, CR returns", "ab\ncd\rX", {{1, "ab"}, {2, "X cd"}}, 2, 2},
        {"BS stops at column 1", "ab\b\b\bc", {{1, "cb"}}, 2, 1},
        {"TAB goes to column 9", "a\tb", {{1, "a       b"}}, 10, 1},
        {"BEL and NUL show nothing", std::string("a\a\0b", 4), {{1, "ab"}}, 3, 1},
        {"control-range bytes show their pictures",
         std::string("\x01\x02\x03\x04\x05\x06\x0b\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
                     "\x19\x1a\x1c\x1d\x1e\x1f\x7f"),
         {{1, "\u263A\u263B\u2665\u2666\u2663\u2660\u2642\u266B\u263C\u25BA\u25C4\u2195\u203C"
              "\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u221F\u2194\u25B2\u25BC\u2302"}},
         26,
         1},
        {"box and shade bytes",
         "\xC9\xCD\xBB\xB0\xB1\xB2\xDB",
         {{1, "\u2554\u2550\u2557\u2591\u2592\u2593\u2588"}},
         8,
         1},
        {"an unknown sequence is swallowed", "a\x1b[5ib", {{1, "ab"}}, 3, 1},
        {"a broken sequence is dropped, the breaking byte shown",
         "a\x1b[12\x01"
         "b",
         {{1, "a\u263Ab"}},
         4,
         1},
    };
    for (const ScreenCase& c : cases) {
        BbsTerm t;
        t.write(c.bytes);
        for (const auto& [y, text] : c.rows)
            EXPECT_EQ(rtrim(t.row(y)), text) << c.name << ", row " << y;
        int x = 0, y = 0;
        t.cursor(x, y);
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
        EXPECT_EQ(t.raw(), c.bytes) << c.name;
    }
}

TEST(BbsTerm, ColoursAreAnsiPaletteIndexesWithBoldBright) {
    struct Case {
        const char* name;
        std::string bytes; // the cell written last is the one checked
        int fg, bg;
    };
    const Case cases[] = {
        {"light grey on black at first", "a", 7, 0},
        {"PC red 4 as ESC[0;31m", "\x1b[0;31mR", 1, 0},
        {"PC yellow 14 as ESC[1;33m", "\x1b[1;33mY", 11, 0},
        {"PC blue background as ESC[44m", "\x1b[44mB", 7, 4},
        {"bold leaves the background", "\x1b[44m\x1b[1;37mW", 15, 4},
        {"ESC[0;..m ends bold and the background", "\x1b[44m\x1b[1;33m\x1b[0;32mG", 2, 0},
        {"ESC[u brings back no colour", "\x1b[0;31m\x1b[s\x1b[0;32m\x1b[uX", 2, 0},
    };
    for (const Case& c : cases) {
        BbsTerm t;
        t.write(c.bytes);
        int x = 0, y = 0;
        t.cursor(x, y);
        EXPECT_EQ(t.fg_index(x - 1, y), c.fg) << c.name;
        EXPECT_EQ(t.bg_index(x - 1, y), c.bg) << c.name;
    }
}

// Splits UTF-8 text into code points.
std::vector<uint32_t> code_points(const std::string& s) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

TEST(BbsTerm, PrintableBytesMatchIconvAndTakeOneCellEach) {
    char path[] = "/tmp/zandrel-cp437-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    std::string iconv;
    FILE* p = popen((std::string("iconv -f CP437 -t UTF-8 ") + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        iconv.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    unlink(path);

    std::vector<uint32_t> want = code_points(iconv);
    ASSERT_EQ(want.size(), 224u);
    // iconv keeps 7Fh as the DEL control; the PC screen shows it as a house.
    EXPECT_EQ(want[0x7F - 0x20], 0x7Fu);
    want[0x7F - 0x20] = 0x2302;
    for (int b = 0x20; b <= 0xFF; ++b)
        EXPECT_EQ(BbsTerm::glyph(static_cast<unsigned char>(b)), want[b - 0x20])
            << std::hex << "byte " << b;

    // On the screen: 224 cells, so two full rows and 64 on the third.
    BbsTerm t;
    t.write(bytes);
    std::vector<uint32_t> shown;
    for (int y = 1; y <= 3; ++y)
        for (uint32_t cp : code_points(t.row(y)))
            shown.push_back(cp);
    shown.resize(224);
    EXPECT_EQ(shown, want);
    int x = 0, y = 0;
    t.cursor(x, y);
    EXPECT_EQ(x, 65);
    EXPECT_EQ(y, 3);
}

// Stand-ins for the door, in bash. Each finds its line in ZANDREL.CTL as the
// door does and opens it as descriptor 3.
const std::string OPEN_LINE = R"sh(
line=$(sed -n 's/^COM1 \([^\r]*\).*/\1/p' ZANDREL.CTL)
case $line in
  fd:*) exec 3<&"${line#fd:}" ;;
  *) exec 3<>"$line" ;;
esac
)sh";

// Reports what it was given, echoes what the caller types (a line ends with
// CR, the Enter key), clears the caller's screen on "cls", and tells the
// sysop's screen when the caller has hung up. STRAY is a descriptor of the
// test process that it must not have. bash's read turns CR into LF on a
// terminal while it reads, so it reads a key at a time and takes an empty
// key (the LF) as CR too.
const std::string ECHO_DOOR = OPEN_LINE + R"sh(
[ -e /proc/self/fd/$STRAY ] && stray=open || stray=closed
printf 'DOOR.SYS %s lines, %s\r\n' "$(wc -l < DOOR.SYS)" "$(head -n 1 DOOR.SYS | tr -d '\r')" >&3
printf 'year %s, stray %s\r\n' "$(date +%Y)" "$stray" >&3
l=
while IFS= read -r -n 1 -u 3 c; do
  case $c in
    $'\r' | '')
      if [ "$l" = cls ]; then printf '\f' >&3; else printf 'you typed %s\r\n' "$l" >&3; fi
      echo "line: $l"
      l= ;;
    *) l=$l$c ;;
  esac
done
echo "caller hung up"
)sh";

const std::string BYE_DOOR = OPEN_LINE + "printf 'bye\\r\\n' >&3\n";

class CallerLine : public RemoteDoor, public ::testing::WithParamInterface<Caller::Kind> {
  protected:
    int stray = -1;
    void TearDown() override {
        if (stray >= 0) close(stray);
        RemoteDoor::TearDown();
    }
    void start_stand_in(const std::string& script) {
        program = "/bin/bash";
        std::vector<std::string> env = faketime_env("@2001-02-03 04:05:06");
        ASSERT_FALSE(env.empty()) << "libfaketime is not installed";
        // Not close-on-exec, and numbered above any the stand-in opens.
        int null_fd = open("/dev/null", O_RDONLY);
        stray = fcntl(null_fd, F_DUPFD, 40);
        close(null_fd);
        ASSERT_GE(stray, 40);
        env.push_back("STRAY=" + std::to_string(stray));
        ASSERT_NO_FATAL_FAILURE(open_line(GetParam()));
        // The stand-in writes to its own terminal, which term then shows.
        write_control("LOCALCONSOLE none\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start({"-c", script}, env));
    }
};

TEST_P(CallerLine, ChildGetsTheLineTheDropFileAndTheClockAndSeesTheHangUp) {
    ASSERT_NO_FATAL_FAILURE(start_stand_in(ECHO_DOOR));
    ASSERT_TRUE(caller->wait_for("DOOR.SYS 52 lines, COM1:")) << caller->screen() << term->screen();
    ASSERT_TRUE(caller->wait_for("year 2001, stray closed")) << caller->screen();
    caller->type("hello");
    ASSERT_TRUE(caller->wait_for("you typed hello")) << caller->screen();
    EXPECT_NE(caller->raw().find("you typed hello\r\n"), std::string::npos);
    int x = 0, y = 0;
    caller->term().cursor(x, y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 4);
    EXPECT_TRUE(term->wait_for("line: hello")) << term->screen();
    caller->type("cls");
    EXPECT_TRUE(caller->wait_gone("you typed hello")) << caller->screen();

    caller->hang_up();
    EXPECT_TRUE(term->wait_for("caller hung up")) << term->screen();
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_P(CallerLine, ChildClosingItsEndIsSeenByTheCaller) {
    ASSERT_NO_FATAL_FAILURE(start_stand_in(BYE_DOOR));
    EXPECT_TRUE(caller->wait_for("bye")) << caller->screen() << term->screen();
    EXPECT_TRUE(caller->wait_closed()) << "the test process still holds the door's end";
    EXPECT_FALSE(caller->wait_for("more", 100));
    EXPECT_EQ(term->wait_exit(), 0);
    if (GetParam() == Caller::Kind::socket) {
        EXPECT_FALSE(caller->send("x")) << "a gone peer fails the send, it kills nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerLine,
                         ::testing::Values(Caller::Kind::socket, Caller::Kind::pty),
                         [](const ::testing::TestParamInfo<Caller::Kind>& i) {
                             return i.param == Caller::Kind::socket ? "Socket" : "Pty";
                         });

TEST(DoorSys, FixtureWritesAll52LinesWithTheCallersFields) {
    DoorSysFile f;
    f.name = "jane q doe";
    f.minutes_left = 45;
    f.graphics = "NG";
    f.line_end = "\n";
    std::string text = door_sys_text(f);
    std::vector<std::string> lines;
    for (std::size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(text.substr(p, q - p));
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[0], "COM1:");
    EXPECT_EQ(lines[4], "19200");
    EXPECT_EQ(lines[9], "jane q doe");
    EXPECT_EQ(lines[14], "110");
    EXPECT_EQ(lines[17], "2700");
    EXPECT_EQ(lines[18], "45");
    EXPECT_EQ(lines[19], "NG");
    EXPECT_EQ(door_sys_text().find('\n'), std::string("COM1:\r").size()) << "CR LF by default";
}

} // namespace
