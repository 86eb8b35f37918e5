// The door library's control-file keys and the command-line switches that
// the loader applies after them.
#include <functional>
#include <utility>

#include "harness/platform_reset.h"
#include "harness/session_fixture.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/private/start.h"

namespace {

// The configuration fields by name, as text, so that a table row can name
// what it expects and a failure shows what came.
std::string field(const std::string& name) {
    const DoorSession& s = session;
    const std::pair<const char*, std::function<std::string()>> fields[] = {
        {"max_time", [&] { return std::to_string(s.max_time); }},
        {"quiet", [&] { return std::to_string(s.quiet); }},
        {"use_color", [&] { return std::to_string(s.use_color); }},
        {"color1_graphics", [&] { return std::to_string(s.color1_graphics); }},
        {"sysop_first_name", [&] { return s.sysop_first_name; }},
        {"sysop_last_name", [&] { return s.sysop_last_name; }},
        {"bbs_name", [&] { return s.bbs_name; }},
        {"bbs_type", [&] { return std::to_string(s.bbs_type); }},
        {"com_port", [&] { return std::to_string(s.com_port); }},
        {"com_forced", [&] { return std::to_string(door_setup.com_forced); }},
        {"status_fg", [&] { return std::to_string(s.status_fg); }},
        {"status_bg", [&] { return std::to_string(s.status_bg); }},
        {"status_line", [&] { return std::to_string(s.status_line); }},
        {"lines_43", [&] { return std::to_string(s.lines_43); }},
        {"use_fossil", [&] { return std::to_string(s.use_fossil); }},
        {"sound_blaster", [&] { return std::to_string(s.sound_blaster); }},
        {"sb_irq", [&] { return std::to_string(s.sb_irq); }},
        {"sb_port", [&] { return std::to_string(s.sb_port); }},
        {"drop_path", [&] { return s.drop_path; }},
        {"node_number", [&] { return std::to_string(s.node_number); }},
        {"other_key", [] { return other_key; }},
        {"other_arg", [] { return other_arg; }},
        {"other_rest", [] { return other_rest; }},
    };
    for (const auto& f : fields)
        if (name == f.first) return f.second();
    ADD_FAILURE() << "no field " << name;
    return {};
}

using Fields = std::vector<std::pair<std::string, std::string>>;

const Fields DEFAULTS = {
    {"max_time", "999"},
    {"quiet", "0"},
    {"use_color", "1"},
    {"color1_graphics", "0"},
    {"sysop_first_name", "TAVIS"},
    {"sysop_last_name", "ORLEN"},
    {"bbs_name", "The Not-Yet-Named bbs"},
    {"bbs_type", "1"},
    {"com_port", "1"},
    {"com_forced", "0"},
    {"status_fg", "0"},
    {"status_bg", "7"},
    {"status_line", "1"},
    {"lines_43", "0"},
    {"use_fossil", "1"},
    {"sound_blaster", "0"},
    {"sb_irq", "7"},
    {"sb_port", "544"},
    {"drop_path", ""},
    {"other_key", ""},
};

} // namespace

using ControlFile = SessionSetup;

TEST_F(ControlFile, KeysSetTheirFields) {
    const std::string long40(40, 'n'), long100(100, 'b');
    struct Case {
        std::string file;
        Fields want;
    } cases[] = {
        // Comments and blank lines change nothing.
        {"", DEFAULTS},
        {"; comment\r\n ;second column\r\n\r\n     \r\n;\r\nQ;UIET\r\n", DEFAULTS},
        // Flags, in any case, with anything after them.
        {"QUIET\r\n", {{"quiet", "1"}}},
        {"quiet loudly\r\n", {{"quiet", "1"}}},
        {"MONO\r\n", {{"use_color", "0"}}},
        {"MONO\r\nColor\r\n", {{"use_color", "1"}}},
        {"INTERNAL\r\n", {{"use_fossil", "0"}}},
        {"COLOR1\r\n43LINE\r\nSOUNDBLASTER\r\n",
         {{"color1_graphics", "1"}, {"lines_43", "1"}, {"sound_blaster", "1"}}},
        // A key is the whole first word.
        {"QUIETLY\r\n", {{"quiet", "0"}, {"other_key", "QUIETLY"}}},
        {"  ;note here\r\n", {{"other_key", ";NOTE"}, {"other_arg", "HERE"}}},
        // A tab separates words as a blank does; a byte-order mark is no key.
        {"MAXTIME\t60\r\n", {{"max_time", "60"}, {"other_key", ""}}},
        {"\tBBSNAME \t The Board\t\r\nBBSTYPE\tWWIV\t\r\n",
         {{"bbs_name", "The Board"}, {"bbs_type", "5"}}},
        {"\t\t\r\nQUIET\r\n", {{"quiet", "1"}, {"other_key", ""}}},
        {"\xEF\xBB\xBFQUIET\r\n", {{"quiet", "1"}, {"other_key", ""}}},
        {"QUIET\r\n\xEF\xBB\xBFMONO\r\n", {{"use_color", "1"}, {"other_key", "\xEF\xBB\xBFMONO"}}},
        {std::string("QUIET\0X\r\n", 9),
         {{"quiet", "0"}, {"other_key", std::string("QUIET\0X", 7)}}},
        // Numbers: decimal or $hex, low 8 or 16 bits, malformed or missing 0.
        {"MAXTIME 70000\r\n", {{"max_time", "4464"}}},
        {"MAXTIME\r\n", {{"max_time", "0"}}},
        {"MAXTIME 60 minutes\r\n", {{"max_time", "60"}}},
        {"MAXTIME 6O\r\n", {{"max_time", "0"}}},
        {"MAXTIME -1\r\n", {{"max_time", "65535"}}},
        {"maxtime 10\r\nMAXTIME 20\r\n", {{"max_time", "20"}}},
        {"MAXTIME " + std::string(40, '9') + "\r\n", {{"max_time", "65535"}}},
        {"SBADDR $330\r\n", {{"sb_port", "816"}}},
        {"SBADDR 330\r\n", {{"sb_port", "330"}}},
        {"SBADDR $ff\r\nSBINT 5\r\n", {{"sb_port", "255"}, {"sb_irq", "5"}}},
        {"STATFORE 14\r\nSTATBACK $101\r\n", {{"status_fg", "14"}, {"status_bg", "1"}}},
        // Ports: the last port key decides whether the port is forced.
        {"COMPORT 300\r\n", {{"com_port", "44"}, {"com_forced", "0"}}},
        {"FORCECOM 2\r\n", {{"com_port", "2"}, {"com_forced", "1"}}},
        {"FORCECOM 2\r\nCOMPORT 3\r\n", {{"com_port", "3"}, {"com_forced", "0"}}},
        {"COMPORT 3\r\nFORCECOM 4\r\n", {{"com_port", "4"}, {"com_forced", "1"}}},
        // Texts: the rest of the line, ends trimmed, case and inner runs kept.
        {"BBSNAME    The   Big  Board   \r\n", {{"bbs_name", "The   Big  Board"}}},
        {"BBSNAME " + long100 + "\r\n", {{"bbs_name", std::string(70, 'b')}}},
        {"SYSOPFIRST  Jane Q \r\nsysoplast  van Dyke\r\n",
         {{"sysop_first_name", "Jane Q"}, {"sysop_last_name", "van Dyke"}}},
        {"SYSOPFIRST " + long40 + "\r\n", {{"sysop_first_name", std::string(30, 'n')}}},
        {"BBSNAME\r\n", {{"bbs_name", ""}}},
        // Words: ON/OFF and the BBS types in any case.
        {"STATUS off\r\n", {{"status_line", "0"}}},
        {"STATUS OFF\r\nstatus On\r\n", {{"status_line", "1"}}},
        {"bbstype wwiv\r\n", {{"bbs_type", "5"}}},
        {"BBSTYPE QUICK\r\n", {{"bbs_type", "7"}}},
        {"BBSTYPE RBBS\r\n", {{"bbs_type", "7"}}},
        {"BBSTYPE SYSOP\r\n", {{"bbs_type", "2"}}},
        {"BBSTYPE PCB14\r\n", {{"bbs_type", "10"}}},
        {"BBSTYPE PCB12\r\n", {{"bbs_type", "4"}}},
        {"BBSTYPE Phoenix\r\n", {{"bbs_type", "8"}}},
        {"BBSTYPE WILDCAT\r\n", {{"bbs_type", "9"}}},
        {"BBSTYPE DOORSYS\r\n", {{"bbs_type", "11"}}},
        {"BBSTYPE SPITFIRE\r\n", {{"bbs_type", "12"}}},
        {"BBSTYPE 2am\r\n", {{"bbs_type", "13"}}},
        {"BBSTYPE WWIV\r\nBBSTYPE LOCAL\r\n", {{"bbs_type", "1"}}},
        // The shell's and the platform's keys are other keys here.
        {"PASSWORD Secret Word\r\nCOMMAND MEM  Shows memory\r\nDRIVE D /srv\r\n",
         {{"other_key", "DRIVE"}, {"other_arg", "D"}, {"other_rest", "D /srv"}}},
        // The file as Linux writes it; Ctrl-Z ends it; a long line's rest is
        // skipped, not read as a line of its own.
        {"QUIET\nMONO\n", {{"quiet", "1"}, {"use_color", "0"}}},
        {"QUIET\r\n\x1aMONO\r\n", {{"quiet", "1"}, {"use_color", "1"}}},
        {"BBSNAME x" + std::string(10000, ' ') + "QUIET\r\nMONO",
         {{"quiet", "0"}, {"use_color", "0"}}},
    };
    for (const Case& c : cases) {
        SetUp();
        // Whatever an earlier reading left, the loader starts from the defaults.
        session.max_time = 1;
        session.bbs_name = "stale";
        session.com_port = 9;
        door_setup.com_forced = true;
        EXPECT_EQ(load(c.file), CONTROL_LOADED) << c.file.substr(0, 60);
        for (const auto& [name, value] : c.want)
            EXPECT_EQ(field(name), value)
                << name << " for " << testing::PrintToString(c.file.substr(0, 60));
        TearDown();
    }
}

// The loader puts back only its own fields: what the door knew before the
// file was read (the node door_start numbers, a caller's fields, the drop
// file's findings, how a session ended) is still there after it.
TEST_F(ControlFile, ReadingKeepsWhatIsNotTheLoaders) {
    session.node_number = 7;
    session.user_first_name = "ADA";
    session.time_left = 30;
    session.local_mode = true;
    session.end_reason = "kept";
    door_setup.drop_node = 3;
    door_setup.drop_file_read = "DORINFO3.DEF";
    door_setup.socket_handle = 5;
    door_setup.control_notes = {"an earlier reading's note"};
    ASSERT_EQ(load("BBSTPYE WWIV\r\n"), CONTROL_LOADED);
    EXPECT_EQ(session.node_number, 7);
    EXPECT_EQ(session.user_first_name, "ADA");
    EXPECT_EQ(session.time_left, 30);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.end_reason, "kept");
    EXPECT_EQ(door_setup.drop_node, 3);
    EXPECT_EQ(door_setup.drop_file_read, "DORINFO3.DEF");
    EXPECT_EQ(door_setup.socket_handle, 5);
    EXPECT_EQ(door_setup.control_notes.size(), 1u) << "the notes are the reading's own";
}

TEST_F(ControlFile, OtherKeysReachTheHandlerWordByWord) {
    static std::vector<std::string> seen;
    seen.clear();
    door_other_key_handler = [] { seen.push_back(other_key + "|" + other_arg + "|" + other_rest); };
    const std::string long_word(100, 'k');
    ASSERT_EQ(load("Drive d  /srv/Files  \r\n"
                   "QUIET\r\n"
                   "COM1\r\n"
                   "  ;x  y z\r\n" +
                   long_word + " " + long_word +
                   "\r\n"
                   "password  Open Sesame\r\n"),
              CONTROL_LOADED);
    std::string k80(80, 'K'), r80 = long_word.substr(0, 80);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "DRIVE|D|d  /srv/Files",
                        "COM1||",
                        ";X|Y|y z",
                        k80 + "|" + k80 + "|" + r80,
                        "PASSWORD|OPEN|Open Sesame",
                    }));
    EXPECT_TRUE(session.quiet) << "a library key is not handed on";
    EXPECT_EQ(other_key, "PASSWORD") << "the texts keep the last other key";
}

TEST_F(ControlFile, Results) {
    struct Case {
        const char* file;
        ControlLoad result;
    } cases[] = {
        {"BBSTYPE FIDO\r\n", CONTROL_INVALID_PARAMETER},
        {"BBSTYPE\r\n", CONTROL_INVALID_PARAMETER},
        {"BBSTYPE LOCALS\r\n", CONTROL_INVALID_PARAMETER},
        {"BBSTYPE    \r\n", CONTROL_INVALID_PARAMETER},
        {"STATUS maybe\r\n", CONTROL_INVALID_PARAMETER},
        {"STATUS\r\n", CONTROL_INVALID_PARAMETER},
        {"STATUS ONE\r\n", CONTROL_INVALID_PARAMETER},
        {"QUIET\r\nSTATUS 1\r\nMONO\r\n", CONTROL_INVALID_PARAMETER},
        {"STATUS ON please\r\nBBSTYPE rbbs extra\r\n", CONTROL_LOADED},
        {"\x01\x02\xff garbage\r\n\xfe\r\n", CONTROL_LOADED},
    };
    for (const Case& c : cases) {
        SetUp();
        door_parameters = {"/L"};
        EXPECT_EQ(load(c.file), c.result) << c.file;
        if (c.result == CONTROL_INVALID_PARAMETER) {
            EXPECT_TRUE(session.use_color) << "reading stops at the bad line: " << c.file;
            EXPECT_EQ(session.bbs_type, 1) << "and the switches are not applied: " << c.file;
        }
        TearDown();
    }
    SetUp();
    EXPECT_EQ(door_load_control_file((dir / "NONE.CTL").string()), CONTROL_MISSING);
    EXPECT_EQ(session.max_time, 999) << "the defaults stand";
}

// A start with /P or /N is a BBS's: without a BBS type it is an error, and
// never taken for a start by hand, which would give the door's terminal
// (the caller's) the sysop's console.
TEST_F(ControlFile, ABbsStartNamesItsBbsType) {
    struct Case {
        std::vector<std::string> params;
        const char* file;
        ControlLoad result;
        bool by_hand;
    } cases[] = {
        {{}, "", CONTROL_LOADED, true},
        {{"3"}, "QUIET\r\n", CONTROL_LOADED, true},
        {{"/P/sbbs/node1"}, "", CONTROL_NO_BBS_TYPE, false},
        {{"/n2"}, "QUIET\r\n", CONTROL_NO_BBS_TYPE, false},
        {{"/P/x"}, "BBSTPYE DOORSYS\r\n", CONTROL_NO_BBS_TYPE, false},
        {{"/P/x"}, "bbstype doorsys\r\n", CONTROL_LOADED, false},
        {{"/P/x"},
         "\xEF\xBB\xBF"
         "BBSTYPE DOORSYS\r\n",
         CONTROL_LOADED,
         false},
        {{"/P/x"}, "BBSTYPE\tDOORSYS\r\n", CONTROL_LOADED, false},
        {{"/P/x"}, "BBSTYPE FIDO\r\n", CONTROL_INVALID_PARAMETER, false},
        // The logons by hand stay so.
        {{"/P/x", "/N1"}, "BBSTYPE LOCAL\r\n", CONTROL_LOADED, true},
        {{"/N1"}, "BBSTYPE SYSOP\r\n", CONTROL_LOADED, true},
        {{"/P/x", "/L"}, "", CONTROL_LOADED, true},
        {{"/M", "/N4"}, "", CONTROL_LOADED, true},
        {{"/P/x", "/S"}, "", CONTROL_LOADED, false},
        {{"/?", "/P/x"}, "", CONTROL_NO_BBS_TYPE, true},
    };
    for (const Case& c : cases) {
        SetUp();
        door_parameters = c.params;
        std::string label = testing::PrintToString(c.params) + " " + testing::PrintToString(c.file);
        EXPECT_EQ(load(c.file), c.result) << label;
        EXPECT_EQ(door_started_by_hand(), c.by_hand) << label;
        TearDown();
    }
}

// Keys that no reader knows are told by their lines; the library's, the
// platform's and the program's own are not.
TEST_F(ControlFile, UnknownKeysAreNotedByTheirLines) {
    const std::string file = "\xEF\xBB\xBF"
                             "BBSTYPE DOORSYS\r\n"
                             "; comment\r\n"
                             "\r\n"
                             "DRIVE\tD .\r\n"
                             "com2 stdio\r\n"
                             "LOCALCONSOLE none\r\n"
                             "CHILDCPU 5\r\n"
                             "PASSWORD sesame\r\n"
                             "COMMANDS are the shell's too\r\n"
                             "password lower\r\n"
                             "BBSTPYE WWIV\r\n"
                             "  ;not a comment\r\n"
                             "Q\x1b[2JUIET\r\n"
                             "QUIET\r\n";
    std::ofstream(ctl_path(), std::ios::binary) << file;
    door_program_keys = {"PASSWORD", "COMMAND"};
    platform_read_settings(ctl_path());
    ASSERT_EQ(door_load_control_file(ctl_path()), CONTROL_LOADED);
    EXPECT_EQ(door_setup.control_notes, (std::vector<std::string>{
                                            "ZANDREL.CTL line 10: unknown key password, ignored",
                                            "ZANDREL.CTL line 11: unknown key BBSTPYE, ignored",
                                            "ZANDREL.CTL line 12: unknown key ;not, ignored",
                                            "ZANDREL.CTL line 13: unknown key Q?[2JUIET, ignored",
                                        }));
    EXPECT_TRUE(session.quiet);
    // A reading starts afresh.
    std::ofstream(ctl_path(), std::ios::binary) << "QUIET\r\n";
    ASSERT_EQ(door_load_control_file(ctl_path()), CONTROL_LOADED);
    EXPECT_TRUE(door_setup.control_notes.empty());
    platform_reset_for_tests(); // the DRIVE line mapped D
}

TEST_F(ControlFile, SwitchesOverrideTheFile) {
    struct Case {
        std::vector<std::string> params;
        const char* bbs_type; // with BBSTYPE WWIV (5) in the file
        const char* drop_path;
        const char* node;
    } cases[] = {
        {{}, "5", "", "1"},
        {{"/L"}, "1", "", "1"},
        {{"/m"}, "0", "", "1"},
        {{"/S"}, "3", "", "1"},
        {{"/L", "/M"}, "0", "", "1"},
        {{"/M", "/S", "/L"}, "1", "", "1"},
        {{"/Pc:\\bbs"}, "5", "C:\\BBS\\", "1"},
        {{"/PC:\\BBS\\"}, "5", "C:\\BBS\\", "1"},
        {{"/P"}, "5", "\\", "1"},
        {{"/P/sbbs/node1"}, "5", "/SBBS/NODE1\\", "1"},
        {{"/Pc:\\a", "/Pd:\\b"}, "5", "D:\\B\\", "1"},
        {{"/N2", "/S", "/PC:\\BBS"}, "3", "C:\\BBS\\", "2"},
        {{"/N300"}, "5", "", "44"},
        {{"/n$10"}, "5", "", "16"},
        {{"/Nx"}, "5", "", "0"},
        {{"/N"}, "5", "", "0"},
        // Not switches, or letters without a meaning.
        {{"/", "L", "-L", "x/L", "/X", "/?", "", "3"}, "5", "", "1"},
    };
    for (const Case& c : cases) {
        SetUp();
        door_parameters = c.params;
        session.drop_path = "STALE\\"; // a drop path comes from the command line only
        ASSERT_EQ(load("BBSTYPE WWIV\r\n"), CONTROL_LOADED);
        std::string label = testing::PrintToString(c.params);
        EXPECT_EQ(field("bbs_type"), c.bbs_type) << label;
        EXPECT_EQ(field("drop_path"), c.drop_path) << label;
        EXPECT_EQ(field("node_number"), c.node) << label;
        TearDown();
    }
}

TEST_F(ControlFile, LongDropPathKeepsItsBackslash) {
    for (std::string tail : {"", "\\"}) {
        door_parameters = {"/P" + std::string(300, 'd') + tail};
        EXPECT_EQ(door_apply_switches(), DOOR_MODE_NONE);
        EXPECT_EQ(session.drop_path, std::string(254, 'D') + "\\");
    }
}

// The ends of the program: each shows its report and ends with exit code 0.
TEST_F(ControlFile, ReportsThatEndTheProgram) {
    struct Case {
        const char* file; // nullptr: no control file at all
        const char* screen;
    } cases[] = {
        {nullptr, "\\[ERROR: Configuration file, ZANDREL\\.CTL, is missing!\\]\n\\[\\]"},
        {"MONO\r\nBBSTYPE FIDONET\r\n", "\\[ERROR: Invalid parameter\\]\n\\[\\]"},
        {"STATUS sometimes\r\n", "\\[ERROR: Invalid parameter\\]\n\\[\\]"},
        {"QUIETT\r\n", "\\[ZANDREL\\.CTL line 1: unknown key QUIETT, ignored\\]\n"
                       "\\[ERROR: No BBSTYPE in ZANDREL\\.CTL, and /P or /N says a BBS started "
                       "the door\\]\n\\[\\]"},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.file) std::ofstream(ctl_path(), std::ios::binary) << c.file;
        platform_settings.control_path = ctl_path();
        door_parameters = {"/N1"};
        EXPECT_EXIT(
            {
                exit_install(dump_screen);
                door_read_control_file("ZANDREL.CTL");
            },
            testing::ExitedWithCode(0), c.screen)
            << (c.file ? c.file : "(missing)");
        TearDown();
    }
}

TEST_F(ControlFile, AGoodFileReturnsQuietly) {
    std::ofstream(ctl_path(), std::ios::binary) << "BBSTYPE SYSOP\r\n";
    platform_settings.control_path = ctl_path();
    unsigned bells = con_bell_count();
    door_read_control_file("ZANDREL.CTL");
    EXPECT_EQ(session.bbs_type, 2);
    EXPECT_EQ(row(1), "") << "nothing on the local screen";
    EXPECT_EQ(con_bell_count(), bells);
}
