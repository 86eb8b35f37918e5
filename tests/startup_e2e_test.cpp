// The door's start-up on the real program, the sysop's console on a pty and
// the caller on a socket: the information screen of every BBS type from a
// drop file as its BBS writes it, every error end with its report and bells,
// the "?" help, and the local logons.
#include <algorithm>
#include <cctype>

#include "harness/drop_files.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const TITLE = "\r\nBRAMBLEWAY Door Library V5.00 (8-20-90)\r\n";

std::string u8(std::string_view cp437) {
    return BbsTerm::utf8(cp437);
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A frame of code page 437 single lines around one row of title.
std::vector<std::string> frame(const std::string& title) {
    std::string run(title.size(), '\xC4');
    return {u8("\xDA" + run + "\xBF"), u8("\xB3" + title + "\xB3"), u8("\xC0" + run + "\xD9")};
}

// What the information screen shows, item by item.
struct Info {
    std::string baud, local, graphics, time, port, user, access, node, software, drop_file, path;
};

std::vector<std::string> info_rows(const Info& i) {
    std::vector<std::string> rows{""};
    for (const std::string& r : frame(" Current System Information "))
        rows.push_back(r);
    const std::vector<std::string> rest = {
        "",
        "   Baud rate: " + i.baud,
        "       Local: " + i.local,
        "    Graphics: " + i.graphics,
        "   Time left: " + i.time,
        "    Com Port: " + i.port,
        "        User: " + i.user,
        "Access level: " + i.access,
        " Node number: " + i.node,
        "",
        "Software....: " + i.software,
        "Drop file...: " + i.drop_file,
        "Drop Path...: " + i.path,
        "",
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string dump(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows)
        out += "[" + r + "]\n";
    return out;
}

int count(const std::string& hay, char c) {
    return static_cast<int>(std::count(hay.begin(), hay.end(), c));
}

} // namespace

// Runs of the door with the helpers every start-up test shares.
class Startup : public RemoteDoor {
  protected:
    // Takes the shell to its first prompt on one side, through the More
    // prompt that its help screen may bring.
    template <class Side> static bool to_prompt(Side& side) {
        for (int i = 0; i < 200 && !side.contains(PROMPT); ++i) {
            if (side.contains("<More>")) {
                side.send(" ");
                if (!side.wait_gone("<More>")) return false;
            }
            side.pump(50);
        }
        return side.wait_for(PROMPT);
    }
    // The sysop's bottom row once drawn: the caller's name at its start and
    // the node in its middle.
    void expect_status_line(const std::string& user, const std::string& node) {
        ASSERT_TRUE(term->wait_for("Your Door Name - Node " + node)) << term->screen();
        EXPECT_EQ(term->row(25).substr(0, user.size() + 1), user + " ") << term->row(25);
    }
    void expect_rows(const std::vector<std::string>& rows, int top) {
        EXPECT_TRUE(term->ever_showed_rows(rows, top)) << "wanted from row " << top << ":\n"
                                                       << dump(rows) << "last screen:\n"
                                                       << term->screen();
    }
};

// ---------------------------------------------------------------------------
// Every BBS type that reads a drop file.

struct DropCase {
    const char* label;
    std::string control;           // the library's keys; the COM1 line is added
    std::vector<std::string> args; // "{dir}": the run's directory in lower case
    std::string file;              // where the BBS put its drop file, under the directory
    std::string bytes;
    std::string progress; // the reader's progress line; empty: none
    Info info;            // "{DIR}" in the path: the run's directory in upper case
    bool remote = true;
    bool ansi = true;
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.label;
}

namespace {

// A caller's full name laid into PCBoard 14's two name fields.
std::string pcb14_named(const std::string& first, const std::string& full) {
    std::string f = first, n = full;
    f.resize(15, ' ');
    n.resize(25, ' ');
    return pcb14({{25, f}, {84, n}});
}

// Drop files as Linux BBSes write them, line for line.
const Lines ENIGMA_DORINFO = {"The Castle BBS", "sysop", "sysop", "COM1", "57600", "0",
                              "walter", "walter", "Boston, MA", "2", "30", "546", "-1"};
const Lines ENIGMA_DOOR_SYS = {
    "COM1:", "57600", "8", "11", "57600", "Y", "Y", "Y", "Y", "Walter Bishop", "Boston, MA",
    "123-456-7890", "123-456-7890", "NOPE", "30", "12", "12/22/26", "15360", "256", "GR", "25",
    "N", "1,2,3,4,5,6,7", "1", "01/01/99", "7", "Z", "0", "0", "0", "999999", "01/01/70",
    "X:\\MAIN\\", "X:\\GEN\\", "sysop", "walterb", "00:05", "Y", "Y", "Y", "7", "256",
    "07/07/90", "10:00", "10:00", "9999", "0", "0", "0", "None", "0", "0"};

const DropCase DROP_CASES[] = {
    {"Qbbs",
     // The switch wins over the configured type; COLOR1 makes the DORINFO
     // value 1 colour.
     "BBSTYPE DOORSYS\r\nCOLOR1\r\n",
     {"/S", "/N10"},
     "DORINFO10.DEF",
     crlf(patched(DORINFO, {{7, "Buffy"}, {8, "Summers"}})),
     "",
     {"19200", "FALSE", "3", "45", "1", "BUFFY SUMMERS", "100", "10", "QBBS", "DORINFO10.DEF", ""}},
    {"PcBoard12",
     "BBSTYPE PCB12\r\n",
     {},
     "PCBOARD.SYS",
     // Logged on at 10:00 with an hour allowed, now 10:10: 50 minutes.
     pcb12("9600", "Rupert Giles", '1', 36000, 3600, 36600),
     "",
     {"9600", "FALSE", "3", "50", "1", "RUPERT GILES", "0", "1", "PCBoard 12", "PCBOARD.SYS", ""}},
    {"EnigmaDorinfo",
     // A bare speed; graphics 2 is ANSI.
     "BBSTYPE QUICK\r\n",
     {"/N9"},
     "DORINFO9.DEF",
     crlf(ENIGMA_DORINFO),
     "",
     {"57600", "FALSE", "3", "546", "1", "WALTER WALTER", "30", "9", "RBBS 16+", "DORINFO9.DEF",
      ""}},
    {"SynchronetDorinfoNode10ColourOne",
     "BBSTYPE QUICK\r\nCOLOR1\r\n",
     {"/N10"},
     "DORINFOA.DEF",
     crlf(patched(DORINFO, {{5, "57600 BAUD,N,8,1"}, {10, "1"}})),
     "",
     {"57600", "FALSE", "3", "45", "1", "WALTER BISHOP", "100", "10", "RBBS 16+", "DORINFOA.DEF",
      ""}},
    {"EnigmaDoorSys",
     "BBSTYPE DOORSYS\r\n",
     {"/N11"}, // its node line is not read: the wrapper names the node
     "DOOR.SYS",
     crlf(ENIGMA_DOOR_SYS),
     "Opening \"DOOR.SYS\".",
     {"57600", "FALSE", "3", "256", "1", "WALTER BISHOP", "30", "11", "DOORSYS", "DOOR.SYS",
      ""}},
    {"MaximusDoorSysTwoDigitPort",
     // The port a BBS numbers after its socket: COM12's line is the caller.
     "BBSTYPE DOORSYS\r\nCOM12 {line}\r\n",
     {},
     "door.sys",
     lf(patched(DOOR_SYS, {{1, "COM12:"}})),
     "Opening \"DOOR.SYS\".",
     {"19200", "FALSE", "3", "45", "12", "WALTER BISHOP", "100", "1", "DOORSYS", "DOOR.SYS",
      ""}},
    {"PcBoard12AcrossMidnight",
     "BBSTYPE PCB12\r\n",
     {},
     "PCBOARD.SYS",
     // On at 23:53:20 with an hour allowed, now 00:06:40: 47 minutes left.
     pcb12("9600", "Rupert Giles", '1', 86000, 3600, 400),
     "",
     {"9600", "FALSE", "3", "47", "1", "RUPERT GILES", "0", "1", "PCBoard 12", "PCBOARD.SYS", ""}},
    {"Wwiv",
     "BBSTYPE wwiv\r\n",
     {},
     "chain.txt",
     lf(patched(CHAIN, {{2, "Willow Rosenberg"}, {3, "Willow Rosenberg"}})),
     "Opening file \"Chain.txt\"",
     {"19200", "FALSE", "3", "45", "1", "WILLOW ROSENBERG", "100", "1", "WWIV", "CHAIN.TXT", ""}},
    {"RbbsLocal",
     "BBSTYPE QUICK\r\n",
     {},
     "dorinfo1.def",
     lf(patched(DORINFO, {{4, "COM0"}, {5, "0 BAUD,N,8,1"}, {7, "Xander"}, {8, "Harris"}})),
     "",
     {"0", "TRUE", "2", "45", "0", "XANDER HARRIS", "100", "1", "RBBS 16+", "DORINFO1.DEF", ""},
     false,
     false},
    {"Phoenix",
     "BBSTYPE PHOENIX\r\n",
     {},
     "INFO.BBS",
     crlf(patched(INFO, {{1, "Cordelia Chase"}, {5, "False"}})),
     "Opening file \"info.bbs\"",
     {"19200", "FALSE", "3", "45", "1", "CORDELIA CHASE", "100", "1", "Phoenix", "INFO.BBS", ""}},
    {"WildcatLinuxPath",
     "BBSTYPE WILDCAT\r\n",
     {"/p{dir}/wc/node2"},
     "WC/Node2/CALLINFO.BBS",
     crlf(patched(CALLINFO, {{1, "Joyce Summers"}})),
     "Opening file \"Callinfo.bbs\".",
     {"19200", "FALSE", "3", "45", "1", "JOYCE SUMMERS", "100", "1", "Wildcat", "CALLINFO.BBS",
      "{DIR}/WC/NODE2\\"}},
    {"PcBoard14",
     "BBSTYPE PCB14\r\n",
     {},
     "pcboard.sys",
     pcb14_named("Faith", "Faith Lehane"),
     "",
     {"19200", "FALSE", "3", "45", "1", "FAITH LEHANE", "50", "1", "PCBoard 14", "PCBOARD.SYS",
      ""}},
    {"DoorSysDosPath",
     "BBSTYPE DOORSYS\r\n",
     {"/pc:\\bbs\\node3", "/n3"},
     "bbs/node3/door.sys",
     // A DOS BBS's file, ended with Ctrl-Z.
     crlf(patched(DOOR_SYS, {{4, "3"}, {10, "Dawn Summers"}})) + "\x1a",
     "Opening \"DOOR.SYS\".",
     {"19200", "FALSE", "3", "45", "1", "DAWN SUMMERS", "100", "3", "DOORSYS", "DOOR.SYS",
      "C:\\BBS\\NODE3\\"}},
    {"Spitfire",
     "BBSTYPE SPITFIRE\r\nMAXTIME 30\r\n", // the door's own cap on the 45 minutes
     {},
     "SFDOORS.DAT",
     lf(patched(SFDOORS, {{2, "Anya Jenkins"}, {4, "Anya"}})),
     "Opening \"SFDOORS.DAT\".",
     {"19200", "FALSE", "3", "30", "1", "ANYA JENKINS", "100", "1", "Spitfire", "SFDOORS.DAT", ""}},
    {"TwoAmNoColour",
     "BBSTYPE 2AM\r\n",
     {},
     "JUMPER.DAT",
     // Extended characters without colour codes.
     crlf(patched(JUMPER, {{5, "Tara"}, {6, "Maclay"}, {16, "FALSE"}})),
     "Opening JUMPER.DAT",
     {"19200", "FALSE", "2", "45", "1", "TARA MACLAY", "0", "1", "2am-bbs", "JUMPER.DAT", ""},
     true,
     false},
};

} // namespace

class DropStartup : public Startup, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropStartup, ShowsTheCallerOnTheInformationScreenAndOpensTheSession) {
    const DropCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_file("ZANDREL.CTL", replaced(c.control, "{line}", caller->com_value()) + com1_line());
    write_file(c.file, c.bytes);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(replaced(a, "{dir}", lower(dir.string())));
    ASSERT_NO_FATAL_FAILURE(start(args));

    Info info = c.info;
    info.path = replaced(info.path, "{DIR}", upper(dir.string()));
    std::vector<std::string> rows = info_rows(info);
    if (!c.progress.empty()) rows.insert(rows.begin(), c.progress);

    if (c.remote) {
        ASSERT_TRUE(to_prompt(*caller)) << caller->screen() << "\n---\n" << term->screen();
        ASSERT_TRUE(term->wait_for(PROMPT)) << term->screen();
        expect_rows(rows, 1);
        // The caller's first bytes are the colours and the title: the
        // progress line and the information screen stay on the PC.
        const std::string& raw = caller->raw();
        std::string first = c.ansi ? std::string("\x1b[0;37m\x1b[40m") + TITLE : TITLE;
        EXPECT_EQ(raw.substr(0, first.size()), first);
        if (!c.ansi) {
            EXPECT_EQ(raw.find('\x1b'), std::string::npos) << "no colour codes without ANSI";
        }
        ASSERT_NO_FATAL_FAILURE(expect_status_line(info.user, info.node));
        caller->type("exit");
    } else {
        // The file says local: the session is the sysop's, the line untouched.
        ASSERT_TRUE(to_prompt(*term)) << term->screen();
        expect_rows(rows, 1);
        ASSERT_NO_FATAL_FAILURE(expect_status_line(info.user, info.node));
        term->send("exit\r");
    }
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_TRUE(caller->wait_closed()) << "the door keeps no end of the line";
    if (!c.remote) {
        EXPECT_EQ(caller->raw(), "") << "a local session sends the caller nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(BbsTypes, DropStartup, ::testing::ValuesIn(DROP_CASES),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Every error end of start-up: the report on the local screen from its top
// row, its bells, exit code 0, and nothing ever sent to the caller.

struct ErrorCase {
    const char* label;
    bool has_control;    // false: no ZANDREL.CTL at all
    std::string control; // the library's keys; the COM1 line is added
    std::vector<std::string> args;
    std::vector<std::string> rows; // the local screen from row 1
    std::string drop_file = "";    // a drop file that is there all the same
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

namespace {

const ErrorCase ERROR_CASES[] = {
    {"MissingControlFile", false, "", {}, {"ERROR: Configuration file, ZANDREL.CTL, is missing!"}},
    {"UnknownBbsType", true, "BBSTYPE TBBS\r\n", {}, {"ERROR: Invalid parameter"}},
    {"BbsTypeWithoutWord", true, "BBSTYPE\r\n", {}, {"ERROR: Invalid parameter"}},
    // The drop file is there, and is never read: no progress line.
    {"StatusNeitherOnNorOff",
     true,
     "BBSTYPE DOORSYS\r\nSTATUS yes\r\n",
     {},
     {"ERROR: Invalid parameter"},
     "DOOR.SYS"},
    {"NoDorinfo", true, "BBSTYPE RBBS\r\n", {"/N2"}, {"ERROR: Can't open DORINFO2.DEF"}},
    {"NoPcBoard12", true, "BBSTYPE PCB12\r\n", {}, {"ERROR: Can't read system file PCBOARD.SYS"}},
    {"NoPcBoard14",
     true,
     "BBSTYPE PCB14\r\n",
     {},
     {"ERROR: ... Unable to open pcboard.sys file..."}},
    {"NoChainTxt",
     true,
     "BBSTYPE WWIV\r\n",
     {},
     {"Opening file \"Chain.txt\"", "ERROR: Error in opening \"Chain.txt\""}},
    {"NoInfoBbs",
     true,
     "BBSTYPE PHOENIX\r\n",
     {},
     {"Opening file \"info.bbs\"", "ERROR: Error in opening \"info.bbs\""}},
    {"NoCallinfoBbs",
     true,
     "BBSTYPE WILDCAT\r\n",
     {},
     {"Opening file \"Callinfo.bbs\".", "ERROR: Error in opening \"Callinfo.bbs\""}},
    // The file is in the start directory; the drop path names another.
    {"NoDoorSysInTheDropPath",
     true,
     "BBSTYPE DOORSYS\r\n",
     {"/P/no/such/node"},
     {"Opening \"DOOR.SYS\".", "ERROR: Cannot load DOOR.SYS"},
     "DOOR.SYS"},
    {"NoSfdoorsDat",
     true,
     "BBSTYPE SPITFIRE\r\n",
     {},
     {"Opening \"SFDOORS.DAT\".", "ERROR: Cannot load SFDOORS.DAT"}},
    {"NoJumperDat",
     true,
     "BBSTYPE 2AM\r\n",
     {},
     {"Opening JUMPER.DAT", "ERROR: Cannot open JUMPER.DAT"}},
};

// The screen as the bytes before the n-th bell (from 1) left it.
std::unique_ptr<PtyTerm> before_bell(const std::string& raw, int n) {
    std::size_t at = std::string::npos;
    for (int i = 0; i < n; ++i)
        at = raw.find('\a', at + 1);
    auto replay = std::make_unique<PtyTerm>();
    replay->feed(raw.substr(0, at));
    return replay;
}

} // namespace

class ErrorStartup : public Startup, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorStartup, ReportsOnTheLocalScreenWithItsBellsAndEndsWithCodeZero) {
    const ErrorCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    if (c.has_control) write_file("ZANDREL.CTL", c.control + com1_line());
    if (!c.drop_file.empty()) write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    EXPECT_EQ(term->wait_exit(10000), 0) << term->screen();
    expect_rows(c.rows, 1);

    // Two bells, the report, two bells.
    const std::string& raw = term->raw();
    ASSERT_EQ(count(raw, '\a'), 4);
    EXPECT_FALSE(before_bell(raw, 2)->ever_showed("ERROR:"));
    EXPECT_TRUE(before_bell(raw, 3)->ever_showed_rows(c.rows, 1)) << before_bell(raw, 3)->screen();

    EXPECT_TRUE(caller->wait_closed());
    EXPECT_EQ(caller->raw(), "") << "the line is never opened";
}

INSTANTIATE_TEST_SUITE_P(Ends, ErrorStartup, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// "?" and "/?" first: the sysop's hot-key help, before any drop file.

class HelpStartup : public Startup,
                    public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HelpStartup, ShowsTheHotKeysWaitsForALocalKeyAndEndsWithoutTheDropFile) {
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_control(); // DOORSYS, and no DOOR.SYS
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));

    std::vector<std::string> rows = frame(" Brambleway Hot-Key Help Info ");
    const std::vector<std::string> keys = {
        "",
        "UP-ARR: Time limit + 2",
        "DN-ARR: Time limit - 2",
        "ALT-C:  Forced Chat",
        "ALT-D:  Drop To Dos",
        "ALT-H:  Help",
        "ALT-I:  System Info",
    };
    rows.insert(rows.end(), keys.begin(), keys.end());
    rows.resize(19);
    rows.push_back("- Any key to continue -");
    ASSERT_TRUE(term->wait_for("- Any key to continue -")) << term->screen();
    expect_rows(rows, 1);
    // Yellow box, light cyan keys, light grey words, light green request
    // (the terminal's bright colours are 8 to 15, in ANSI order).
    EXPECT_EQ(term->fg_index(1, 1), 11);
    EXPECT_EQ(term->fg_index(1, 5), 14);
    EXPECT_EQ(term->fg_index(9, 5), 7);
    EXPECT_EQ(term->fg_index(1, 7), 14);
    EXPECT_EQ(term->fg_index(8, 7), 14);
    EXPECT_EQ(term->fg_index(9, 7), 7);
    EXPECT_EQ(term->fg_index(1, 20), 10);

    // The caller's keys do not answer it; the sysop's do.
    caller->send("x\r");
    EXPECT_EQ(term->wait_exit(300), -1) << "the help waits for a key";
    term->send(" ");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_TRUE(term->ever_showed("Sysop using system, please stand-by...."));
    EXPECT_FALSE(term->ever_showed("Opening"));
    EXPECT_FALSE(term->ever_showed("ERROR"));
    EXPECT_EQ(count(term->raw(), '\a'), 0);
    EXPECT_TRUE(caller->wait_closed());
    EXPECT_EQ(caller->raw(), "") << "the line is never opened";
}

INSTANTIATE_TEST_SUITE_P(Switches, HelpStartup,
                         ::testing::Values(std::vector<std::string>{"?"},
                                           std::vector<std::string>{"/?", "/L", "/N3"}),
                         [](const auto& p) { return p.index == 0 ? "Question" : "SlashQuestion"; });

// ---------------------------------------------------------------------------
// The local logons: no drop file, the session run by hand at the PC.

struct LogonCase {
    const char* label;
    std::string control;
    std::vector<std::string> args;
    const char* answer;                   // typed at the name prompt; nullptr: no prompt
    std::vector<std::string> before_info; // the logon's rows, from row 1
    Info info;
};

void PrintTo(const LogonCase& c, std::ostream* os) {
    *os << c.label;
}

namespace {

std::vector<std::string> local_logon(const std::string& answer) {
    return joined(
        joined({""}, frame("          Local Logon          ")),
        {"", "Please enter your name below (or leave blank for TAVIS ORLEN):", ">" + answer});
}

const LogonCase LOGON_CASES[] = {
    {"NodeAsFirstParameter",
     "",
     {"3", "/L"},
     "",
     local_logon(""),
     {"0", "TRUE", "3", "120", "0", "TAVIS ORLEN", "255", "3", "Local", "n/a", ""}},
    {"NameOfThreeWords",
     "BBSTYPE LOCAL\r\n",
     {},
     "mary ann smith",
     local_logon("mary ann smith"),
     {"0", "TRUE", "3", "120", "0", "MARY ANNSMITH", "255", "1", "Local", "n/a", ""}},
    {"Maintenance",
     "BBSTYPE WWIV\r\n",
     {"/M"},
     nullptr,
     {},
     {"0", "TRUE", "3", "120", "0", "SYSTEM MAINT", "0", "1", "Maint", "n/a", ""}},
    {"SysopFastLogon",
     "BBSTYPE SYSOP\r\nSYSOPFIRST Rupert\r\nSYSOPLAST Giles\r\n",
     {},
     nullptr,
     joined(joined({""}, frame("        Sysop Fast Logon       ")),
            {"", "Assuming user name of : RUPERT GILES"}),
     {"0", "TRUE", "3", "120", "0", "RUPERT GILES", "255", "1", "Sysop", "n/a", ""}},
};

} // namespace

class LogonStartup : public Startup, public ::testing::WithParamInterface<LogonCase> {};

TEST_P(LogonStartup, ShowsTheLogonAndTheInformationScreenAndRunsALocalSession) {
    const LogonCase& c = GetParam();
    write_file("ZANDREL.CTL", c.control);
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    if (c.answer) {
        ASSERT_TRUE(term->wait_for("Please enter your name below")) << term->screen();
        term->send(c.answer);
        ASSERT_TRUE(term->wait_for(std::string(">") + c.answer)) << term->screen();
        expect_rows(c.before_info, 1);
        term->send("\r");
    }
    ASSERT_TRUE(to_prompt(*term)) << term->screen();
    // The window holds 24 rows: the last line end of what runs past its
    // bottom scrolls the first rows away.
    std::vector<std::string> rows = joined(c.before_info, info_rows(c.info));
    rows.erase(rows.begin(),
               rows.begin() + static_cast<long>(std::max<std::size_t>(rows.size(), 23) - 23));
    expect_rows(rows, 1);
    if (!c.answer) {
        EXPECT_FALSE(term->ever_showed("Please enter your name"));
    }
    ASSERT_NO_FATAL_FAILURE(expect_status_line(c.info.user, c.info.node));
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}

INSTANTIATE_TEST_SUITE_P(Logons, LogonStartup, ::testing::ValuesIn(LOGON_CASES),
                         [](const auto& p) { return std::string(p.param.label); });

// 43LINE on a VGA: fifty rows, the status line on the last, the window above.
TEST_F(Startup, TallModePutsTheStatusLineOnRowFifty) {
    write_file("ZANDREL.CTL", "43LINE\r\n");
    term = std::make_unique<PtyTerm>(50, 80);
    ASSERT_TRUE(term->start({program, "/M"}, dir.string()));
    ASSERT_TRUE(term->wait_for("Your Door Name - Node 1")) << term->screen();
    EXPECT_EQ(term->row(50).substr(0, 13), "SYSTEM MAINT ") << term->row(50);
    EXPECT_EQ(term->row(25).find("Your Door Name"), std::string::npos);
    ASSERT_TRUE(to_prompt(*term)) << term->screen();
    expect_rows(
        info_rows({"0", "TRUE", "3", "120", "0", "SYSTEM MAINT", "0", "1", "Maint", "n/a", ""}), 1);
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}
