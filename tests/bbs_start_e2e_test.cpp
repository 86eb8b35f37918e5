// The door as a BBS starts it (/P and /N), on the real program: its own pty,
// standard input and output, is the caller's, and the sysop watches on a
// terminal of his own. Such a start is never a local logon, and it refuses
// what would hand the caller the sysop's files or keys: a control file or
// drop file with a second name, a control file that names no BBS type, a
// caller's line on the sysop's terminal, a DOOR32.SYS socket that is none.
#include <fcntl.h>
#include <sys/stat.h>

#include "harness/drop_files.h"
#include "harness/loopback.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// DOOR32.SYS of a telnet BBS naming socket handle "{fd}".
const char* const DOOR32_SYS = "2\r\n{fd}\r\n115200\r\nThe Castle BBS\r\n17\r\nWalter Bishop\r\n"
                               "walterb\r\n100\r\n45\r\n1\r\n1\r\n";

// A descriptor the BBS leaves open in the door.
enum class Inherit { none, sysop_terminal, file, listener };

} // namespace

class BbsStart : public RemoteDoor {
  protected:
    bool spy = true;         // the sysop's terminal beside the door's own pty
    std::string spy_path;    // its device
    int inherited = -1;      // the descriptor the door inherits, -1: none
    std::string line;        // the caller's COM1 value when he is on a socket
    fs::path program_to_run; // the program started; empty: the built one

    void TearDown() override {
        if (inherited >= 0) close(inherited);
        RemoteDoor::TearDown();
    }
    std::vector<std::string> bbs_args() const { return {"/P" + dir.string(), "/N1"}; }
    // The control file with "{spy}" and "{line}" filled in, the sysop's
    // terminal and the log added.
    void write_control_file(const std::string& control) {
        std::string text = replaced(replaced(control, "{spy}", spy_path), "{line}", line);
        if (spy) text += "LOCALCONSOLE " + spy_path + "\r\n";
        write_file("ZANDREL.CTL", text + "LOGFILE sessions.log\r\n");
    }
    // The terminals, the caller's socket when he is on one, and the
    // descriptor the door is to inherit; then the control file.
    void prepare(const std::string& control, bool caller_on_socket, Inherit inherit) {
        term = std::make_unique<PtyTerm>(25, 80);
        if (spy) {
            ASSERT_TRUE(term->open_beside());
            spy_path = term->path();
        }
        if (caller_on_socket) {
            ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
            line = caller->com_value();
        }
        int port = 0;
        switch (inherit) {
        case Inherit::none: break;
        case Inherit::sysop_terminal: inherited = open(spy_path.c_str(), O_RDWR | O_NOCTTY); break;
        case Inherit::file:
            write_file("notes.txt", "a file\n");
            inherited = open((dir / "notes.txt").c_str(), O_RDWR);
            break;
        case Inherit::listener: inherited = loopback_listener(port); break;
        }
        if (inherit != Inherit::none) {
            ASSERT_GE(inherited, 3);
        }
        write_control_file(control);
    }
    void run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{program_to_run.empty() ? program : program_to_run.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<int> keep = caller ? caller->door_fds() : std::vector<int>{};
        if (inherited >= 0) keep.push_back(inherited);
        ASSERT_TRUE(term->start(argv, dir.string(), {}, keep));
        if (caller) caller->door_started();
    }
    // What the door wrote on its own pty, the caller's under a BBS.
    const std::string& stdio_raw() const { return spy ? term->own_raw() : term->raw(); }
    std::string log() const { return slurp(dir / "sessions.log"); }

    // The caller on the door's standard input and output to his prompt.
    bool stdio_to_prompt() {
        for (int i = 0; i < 200 && stdio_raw().find(PROMPT) == std::string::npos; ++i) {
            const std::string& raw = stdio_raw();
            if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "<More>") == 0)
                term->own_send(" ");
            term->pump(50);
        }
        return stdio_raw().find(PROMPT) != std::string::npos;
    }
};

// ---------------------------------------------------------------------------
// Starts that end at once: the report on the sysop's terminal, the cause in
// the log, exit code 0, and nothing shown or asked on the caller's side.

struct Refusal {
    const char* label;
    std::string control; // "{spy}": the sysop's terminal; "{line}": the caller's socket
    std::string drop_name, drop_text; // "{fd}" in the text: the inherited descriptor
    const char* linked;               // given a second name before the start; nullptr: none
    Inherit inherit;
    std::vector<std::string> screen; // rows the sysop's terminal shows ("{spy}", "{fd}" filled in)
    std::vector<std::string> logged; // texts of the log
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.label;
}

namespace {

const std::string OPENING_DOOR32 = "Opening \"DOOR32.SYS\".";
const std::string NO_TYPE = "ERROR: No BBSTYPE in ZANDREL.CTL, and /P or /N says a BBS started "
                            "the door";

const Refusal REFUSALS[] = {
    {"ControlFileWithASecondName",
     "BBSTYPE DOORSYS\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     "ZANDREL.CTL",
     Inherit::none,
     {"ERROR: Configuration file, ZANDREL.CTL, has 2 names (hard links)!"},
     {": configuration error: Configuration file, ZANDREL.CTL, has 2 names (hard links)!"}},
    {"DoorSysWithASecondName",
     "BBSTYPE DOORSYS\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     "DOOR.SYS",
     Inherit::none,
     {"Opening \"DOOR.SYS\".", "ERROR: DOOR.SYS has 2 names (hard links)!"},
     {": drop-file error: DOOR.SYS has 2 names (hard links)!"}},
    {"PcboardSysWithASecondName",
     "BBSTYPE PCB12\r\nCOM1 {line}\r\n",
     "PCBOARD.SYS",
     pcb12("9600", "Rupert Giles", '1', 36000, 3600, 36600),
     "PCBOARD.SYS",
     Inherit::none,
     {"ERROR: PCBOARD.SYS has 2 names (hard links)!"},
     {": drop-file error: PCBOARD.SYS has 2 names (hard links)!"}},
    {"MistypedBbsType",
     "BBSTPYE DOORSYS\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     nullptr,
     Inherit::none,
     {"ZANDREL.CTL line 1: unknown key BBSTPYE, ignored", NO_TYPE},
     {": ZANDREL.CTL line 1: unknown key BBSTPYE, ignored\n",
      ": configuration error: No BBSTYPE in ZANDREL.CTL"}},
    {"NoBbsType",
     "; the type is missing\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     nullptr,
     Inherit::none,
     {NO_TYPE},
     {": configuration error: No BBSTYPE in ZANDREL.CTL"}},
    {"Com1OnTheSysopsTerminal",
     "BBSTYPE DOORSYS\r\nCOM1 {spy}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     nullptr,
     Inherit::none,
     {"Opening \"DOOR.SYS\".", "ERROR: COM1 {spy} is the sysop's terminal (LOCALCONSOLE)"},
     {": configuration error: COM1 {spy} is the sysop's terminal (LOCALCONSOLE)"}},
    {"Door32HandleOnTheSysopsTerminal",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     DOOR32_SYS,
     nullptr,
     Inherit::sysop_terminal,
     {OPENING_DOOR32,
      "ERROR: DOOR32.SYS handle {fd} is the sysop's terminal, not the caller's socket"},
     {": drop-file error: DOOR32.SYS handle {fd} is the sysop's terminal"}},
    {"Door32HandleTheDoorsOwnTerminal",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     replaced(DOOR32_SYS, "{fd}", "0"),
     nullptr,
     Inherit::none,
     {OPENING_DOOR32, "ERROR: DOOR32.SYS handle 0 is no socket"},
     {": drop-file error: DOOR32.SYS handle 0 is no socket"}},
    {"Door32HandleAFile",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     DOOR32_SYS,
     nullptr,
     Inherit::file,
     {OPENING_DOOR32, "ERROR: DOOR32.SYS handle {fd} is no socket"},
     {": drop-file error: DOOR32.SYS handle {fd} is no socket"}},
    {"Door32HandleNotOpen",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     replaced(DOOR32_SYS, "{fd}", "77"),
     nullptr,
     Inherit::none,
     {OPENING_DOOR32, "ERROR: DOOR32.SYS handle 77 is not open"},
     {": drop-file error: DOOR32.SYS handle 77 is not open"}},
    {"Door32HandleAListeningSocket",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     DOOR32_SYS,
     nullptr,
     Inherit::listener,
     {OPENING_DOOR32, "ERROR: DOOR32.SYS handle {fd} is a listening socket, not the caller's"},
     {": drop-file error: DOOR32.SYS handle {fd} is a listening socket"}},
};

} // namespace

class RefusedStart : public BbsStart, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedStart, EndsWithTheReasonOnTheSysopsTerminalAndInTheLog) {
    const Refusal& r = GetParam();
    bool on_socket = r.control.find("{line}") != std::string::npos;
    ASSERT_NO_FATAL_FAILURE(prepare(r.control, on_socket, r.inherit));
    std::string fd = std::to_string(inherited);
    write_file(r.drop_name, replaced(r.drop_text, "{fd}", fd));
    if (r.linked) fs::create_hard_link(dir / r.linked, dir / "HARD.TXT");
    ASSERT_NO_FATAL_FAILURE(run(bbs_args()));

    EXPECT_EQ(term->wait_exit(10000), 0) << term->screen();
    std::vector<std::string> rows;
    for (const std::string& row : r.screen)
        rows.push_back(replaced(replaced(row, "{spy}", spy_path), "{fd}", fd));
    EXPECT_TRUE(term->ever_showed_rows(rows, 1)) << term->screen();
    for (const std::string& text : r.logged) {
        std::string want = replaced(replaced(text, "{spy}", spy_path), "{fd}", fd);
        EXPECT_NE(log().find(want), std::string::npos) << want << "\nin:\n" << log();
    }
    EXPECT_FALSE(term->ever_showed("Local Logon")) << "never a local logon";
    EXPECT_EQ(stdio_raw(), "") << "the door's own pty is the caller's: nothing on it";
    if (caller) {
        EXPECT_TRUE(caller->wait_closed());
        EXPECT_EQ(caller->raw(), "") << "the line is never opened";
    }
}

INSTANTIATE_TEST_SUITE_P(BbsStarts, RefusedStart, ::testing::ValuesIn(REFUSALS),
                         [](const auto& p) { return std::string(p.param.label); });

// Without a sysop's terminal (LOCALCONSOLE unset, so "tty", the door's own
// pty, which a BBS start never takes) a control file that names no BBS type
// gives the caller on that pty no local logon and no sysop: the door ends.
TEST_F(BbsStart, WithoutASysopTerminalAMistypedBbsTypeGivesTheCallerNothing) {
    for (const auto& args : {bbs_args(), std::vector<std::string>{"/N2"},
                             std::vector<std::string>{"/P" + dir.string()}}) {
        SCOPED_TRACE(args[0]);
        spy = false;
        ASSERT_NO_FATAL_FAILURE(prepare("BBSTPYE DOORSYS\r\n", false, Inherit::none));
        write_file("DOOR.SYS", door_sys_text());
        ASSERT_NO_FATAL_FAILURE(run(args));
        term->send("\r\r");
        EXPECT_EQ(term->wait_exit(10000), 0) << term->screen();
        EXPECT_EQ(stdio_raw().find("Local Logon"), std::string::npos) << term->screen();
        EXPECT_EQ(stdio_raw().find(PROMPT), std::string::npos) << term->screen();
        EXPECT_NE(log().find(": configuration error: No BBSTYPE in ZANDREL.CTL"), std::string::npos)
            << log();
        term.reset();
    }
}

// ---------------------------------------------------------------------------
// Starts that go on: the control file read as meant, what the sysop must
// know said on his terminal and in the log.

struct GoodStart {
    const char* label;
    std::string control;
    std::string drop_name, drop_text;
    bool caller_on_socket;           // else on the door's standard input and output
    const char* first;               // what the caller is shown first: PROMPT or the password gate
    std::vector<std::string> screen; // rows the sysop's terminal shows, one under another
    std::vector<std::string> logged;
};

void PrintTo(const GoodStart& g, std::ostream* os) {
    *os << g.label;
}

namespace {

const GoodStart GOOD_STARTS[] = {
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "BBSTYPE DOORSYS\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     true,
     PROMPT,
     {},
     {}},
    {"ByteOrderMarkBeforeThePassword",
     "\xEF\xBB\xBF"
     "PASSWORD sesame\r\nBBSTYPE DOORSYS\r\nCOM1 {line}\r\n",
     "DOOR.SYS",
     door_sys_text(),
     true,
     "Enter Password:",
     {},
     {}},
    {"TabsBetweenKeysAndValues",
     "BBSTYPE\tDOORSYS\r\nCOM1\t {line}\r\nMAXTIME\t30\r\n",
     "DOOR.SYS",
     door_sys_text(),
     true,
     PROMPT,
     {"   Time left: 30"},
     {}},
    {"UnknownKeysByTheirLines",
     "BBSTYPE DOORSYS\r\n; a comment\r\nCOM1 {line}\r\nQUIETT\r\n\r\npassword sesame\r\n"
     "COMMAND MEM Shows memory\r\nDRIVE D .\r\nCHILDCPU 5\r\n",
     "DOOR.SYS",
     door_sys_text(),
     true,
     PROMPT,
     {"ZANDREL.CTL line 4: unknown key QUIETT, ignored",
      "ZANDREL.CTL line 6: unknown key password, ignored"},
     {": ZANDREL.CTL line 4: unknown key QUIETT, ignored\n",
      ": ZANDREL.CTL line 6: unknown key password, ignored\n"}},
    {"Door32HandleMinusOneKeepsTheConfiguredLine",
     "BBSTYPE DOOR32\r\n",
     "DOOR32.SYS",
     replaced(DOOR32_SYS, "{fd}", "-1"),
     false,
     PROMPT,
     {},
     {}},
};

} // namespace

class GoodBbsStart : public BbsStart, public ::testing::WithParamInterface<GoodStart> {};

TEST_P(GoodBbsStart, ReadsTheControlFileAsMeantAndRunsTheCallersSession) {
    const GoodStart& g = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(g.control, g.caller_on_socket, Inherit::none));
    write_file(g.drop_name, g.drop_text);
    ASSERT_NO_FATAL_FAILURE(run(bbs_args()));
    if (!g.screen.empty()) {
        EXPECT_TRUE(term->wait_for(g.screen.back())) << term->screen();
        EXPECT_TRUE(term->ever_showed_rows(g.screen)) << term->screen();
    }

    if (g.caller_on_socket) {
        std::string first = g.first;
        if (first == PROMPT) {
            ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        } else {
            ASSERT_TRUE(caller->wait_for(first)) << caller->screen() << "\n---\n" << term->screen();
            caller->type("sesame");
            ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        }
        caller->type("exit");
    } else {
        ASSERT_TRUE(stdio_to_prompt()) << stdio_raw() << "\n---\n" << term->screen();
        term->own_send("exit\r");
    }
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_FALSE(term->ever_showed("Local Logon"));
    EXPECT_FALSE(term->ever_showed("ERROR")) << term->screen();
    for (const std::string& text : g.logged)
        EXPECT_NE(log().find(text), std::string::npos) << text << "\nin:\n" << log();
    EXPECT_NE(log().find(": exit\n"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(BbsStarts, GoodBbsStart, ::testing::ValuesIn(GOOD_STARTS),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// The door's own files inside a drive.

// The program a BBS runs, left inside drive C: the sysop is warned once,
// and callers can neither list nor read it; nor the log beside it.
TEST_F(BbsStart, AProgramAndLogInsideADriveAreHiddenAndTheSysopWarned) {
    ASSERT_NO_FATAL_FAILURE(prepare(
        "BBSTYPE DOORSYS\r\nCOM1 {line}\r\nCOMMAND CAT Shows a file\r\n", true, Inherit::none));
    write_file("DOOR.SYS", door_sys_text());
    write_file("visible.txt", "seen\n");
    program_to_run = dir / "zandrel";
    fs::copy_file(program, program_to_run);
    fs::permissions(program_to_run, fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(run(bbs_args()));
    const std::string warning = "The door's program, " + program_to_run.string() +
                                ", lies in drive C: keep it, and what starts it, outside every "
                                "drive";
    ASSERT_TRUE(term->wait_for(warning.substr(0, 60))) << term->screen();
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    std::size_t before = caller->raw().size();
    caller->type("dir");
    ASSERT_TRUE(caller->wait_for("VISIBLE.TXT")) << caller->screen();
    caller->type("cat zandrel");
    caller->type("cat sessions.log");
    caller->type("cat visible.txt");
    ASSERT_TRUE(caller->wait_for("seen")) << caller->screen();
    const std::string after = caller->raw().substr(before);
    EXPECT_EQ(after.find("ZANDREL"), std::string::npos) << "not listed: " << caller->screen();
    EXPECT_EQ(after.find("SESSIONS"), std::string::npos) << "not listed: " << caller->screen();
    EXPECT_EQ(after.find("ELF"), std::string::npos) << "the program is not read";
    EXPECT_EQ(after.find("lies in drive"), std::string::npos) << "the log is not read";
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_EQ(count(log(), "lies in drive C"), 1) << log();
}

// A LOGFILE with a second name is never written, by either name: the
// sysop's terminal says so once, and the session goes on.
TEST_F(BbsStart, ALogWithASecondNameIsNotWritten) {
    ASSERT_NO_FATAL_FAILURE(
        prepare("BBSTYPE DOORSYS\r\nCOM1 {line}\r\nQUIETT\r\n", true, Inherit::none));
    write_file("DOOR.SYS", door_sys_text());
    write_file("sessions.log", "old\n");
    fs::create_hard_link(dir / "sessions.log", dir / "HARDLOG.TXT");
    ASSERT_NO_FATAL_FAILURE(run(bbs_args()));
    const std::string said = "LOGFILE " + (dir / "sessions.log").string() +
                             " has a second name (a hard link): not written";
    ASSERT_TRUE(term->wait_for(said.substr(0, 60))) << term->screen();
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_EQ(slurp(dir / "sessions.log"), "old\n");
}
