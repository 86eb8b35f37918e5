// The drop-file readers on files as BBSes write them, in a temporary
// directory seen through the DOS view.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "harness/door_state.h"
#include "harness/drop_files.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"

namespace fs = std::filesystem;

namespace {

using Patches = std::vector<std::pair<int, std::string>>; // line number from 1, new text

// What a reader left in the session, as "key=value;..." for the keys that
// the expectation names, so that one table row states only what it is about.
std::string field(const std::string& key) {
    if (key == "first") return session.user_first_name;
    if (key == "last") return session.user_last_name;
    if (key == "access") return std::to_string(session.access_level);
    if (key == "time") return std::to_string(session.time_left);
    if (key == "com") return std::to_string(session.com_port);
    if (key == "baud") return std::to_string(session.baud_rate);
    if (key == "local") return std::to_string(session.local_mode);
    if (key == "gfx") return std::to_string(session.graphics_level);
    if (key == "bbs") return session.bbs_name;
    if (key == "sysop") return session.sysop_first_name + "|" + session.sysop_last_name;
    if (key == "node") return std::to_string(session.node_number);
    if (key == "socket") return std::to_string(door_setup.socket_handle);
    return "?" + key;
}

std::string observed(const std::string& want) {
    std::string out;
    std::stringstream in(want);
    std::string pair;
    while (std::getline(in, pair, ';')) {
        std::string key = pair.substr(0, pair.find('='));
        out += (out.empty() ? "" : ";") + key + "=" + field(key);
    }
    return out;
}

const char* const REMOTE_CALLER =
    "first=WALTER;last=BISHOP;access=100;time=45;com=1;baud=19200;local=0;gfx=3";

struct Reader {
    const char* name; // the file name as the BBS writes it
    void (*read)();
    Lines lines;
    std::string want;
};

// The readers of line files, each with its realistic file.
const std::vector<Reader>& line_readers() {
    static const std::vector<Reader> readers = {
        {"DORINFO1.DEF", door_read_dorinfo, DORINFO,
         "first=WALTER;last=BISHOP;access=100;time=45;com=1;baud=19200;local=0;gfx=2"},
        {"CHAIN.TXT", door_read_wwiv, CHAIN,
         "first=Walter;last=Bishop;access=100;time=45;com=1;baud=19200;local=0;gfx=3;"
         "bbs=The Castle BBS;sysop=Rupert|Giles"},
        {"INFO.BBS", door_read_phoenix, INFO,
         "first=Walter;last=Bishop;access=100;time=45;com=1;baud=19200;local=0;gfx=3"},
        {"CALLINFO.BBS", door_read_wildcat, CALLINFO,
         "first=Walter;last=Bishop;access=100;time=45;com=1;baud=19200;local=0;gfx=3"},
        {"DOOR.SYS", door_read_doorsys, DOOR_SYS, REMOTE_CALLER},
        {"SFDOORS.DAT", door_read_spitfire, SFDOORS, REMOTE_CALLER},
        {"JUMPER.DAT", door_read_2am, JUMPER,
         "first=Walter;last=Bishop;access=0;time=45;com=1;baud=19200;local=0;gfx=3"},
    };
    return readers;
}

struct Row {
    const char* label;
    Patches patches;
    std::string want;
    int keep_lines = -1;        // cut the file to this many lines; -1: all
    void (*before)() = nullptr; // session settings before the reader runs
};

} // namespace

class DropFiles : public DoorState {
  protected:
    fs::path dir;
    fs::path old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-drop-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
        DoorState::SetUp(); // drive C on dir
        dos_start_here();
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(dir);
        DoorState::TearDown();
    }
    // Each read is a new door's: the session record empty, and the view
    // without the drop file the last read hid.
    static void new_session() {
        session_reset();
        platform_reset_for_tests();
        con_window(1, 1, CON_COLS, 24);
        dos_start_here();
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    void clear_dir() {
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove_all(e.path());
    }
    // Runs the reader on the base file changed as each row says.
    void check(const char* name, void (*read)(), const Lines& base, const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            new_session();
            if (row.before) row.before();
            Lines lines = base;
            for (const auto& [n, text] : row.patches)
                lines.at(n - 1) = text;
            if (row.keep_lines >= 0) lines.resize(row.keep_lines);
            put(name, crlf(lines));
            read();
            EXPECT_EQ(observed(row.want), row.want) << row.label;
        }
    }
    // The rows of the local screen that hold text.
    static std::string screen_text() {
        std::string out;
        for (int y = 1; y <= con_rows(); ++y) {
            std::string row = con_row_text(y);
            row.erase(row.find_last_not_of(' ') + 1);
            if (!row.empty()) out += row + "\n";
        }
        return out;
    }
};

TEST_F(DropFiles, ReadRealisticFilesAndWriteTheirProgressLine) {
    const std::map<std::string, std::string> progress = {
        {"DORINFO1.DEF", ""},
        {"CHAIN.TXT", "Opening file \"Chain.txt\"\n"},
        {"INFO.BBS", "Opening file \"info.bbs\"\n"},
        {"CALLINFO.BBS", "Opening file \"Callinfo.bbs\".\n"},
        {"DOOR.SYS", "Opening \"DOOR.SYS\".\n"},
        {"SFDOORS.DAT", "Opening \"SFDOORS.DAT\".\n"},
        {"JUMPER.DAT", "Opening JUMPER.DAT\n"},
    };
    for (const Reader& r : line_readers()) {
        clear_dir();
        new_session();
        session.access_level = 77; // JUMPER.DAT clears it
        con_reset();
        put(r.name, crlf(r.lines));
        unsigned bells = con_bell_count(); // kept across resets: count from here
        r.read();
        EXPECT_EQ(observed(r.want), r.want) << r.name;
        EXPECT_EQ(screen_text(), progress.at(r.name)) << r.name;
        EXPECT_EQ(con_bell_count(), bells) << r.name;
    }
}

// Linux BBSes write LF alone, leave the last line end off, pad with Ctrl-Z
// and name the file in any letter case; none of it changes what is read.
TEST_F(DropFiles, LinuxStyleFilesReadTheSame) {
    struct Variant {
        const char* label;
        std::string (*bytes)(const Lines&);
        std::string (*name)(const std::string&);
    } variants[] = {
        {"LF alone",
         [](const Lines& l) {
             std::string s;
             for (const std::string& x : l)
                 s += x + "\n";
             return s;
         },
         nullptr},
        {"no final line end",
         [](const Lines& l) {
             std::string s = crlf(l);
             return s.substr(0, s.size() - 2);
         },
         nullptr},
        {"Ctrl-Z at the end, then junk",
         [](const Lines& l) { return crlf(l) + "\x1a" + "1\r\n2\r\n"; }, nullptr},
        {"extra lines after the last one used",
         [](const Lines& l) { return crlf(l) + crlf(Lines(40, "EXTRA")); }, nullptr},
        {"lower-case name", nullptr,
         [](const std::string& n) {
             std::string s = n;
             for (char& c : s)
                 c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             return s;
         }},
        {"mixed-case name", nullptr,
         [](const std::string& n) {
             std::string s = n;
             for (std::size_t i = 1; i < s.size(); ++i)
                 s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
             return s;
         }},
    };
    for (const Reader& r : line_readers()) {
        for (const Variant& v : variants) {
            clear_dir();
            new_session();
            put(v.name ? v.name(r.name) : r.name, v.bytes ? v.bytes(r.lines) : crlf(r.lines));
            r.read();
            EXPECT_EQ(observed(r.want), r.want) << r.name << ": " << v.label;
        }
    }
}

TEST_F(DropFiles, FindTheFileInTheDropPath) {
    fs::create_directories(dir / "Sbbs" / "node1");
    std::ofstream(dir / "Sbbs" / "node1" / "door.sys", std::ios::binary) << crlf(DOOR_SYS);
    std::ofstream(dir / "Sbbs" / "node1" / "pcboard.sys", std::ios::binary) << pcb14();
    const std::string up = dos_upper(dir.string());
    const char* const paths[] = {"SBBS\\NODE1\\", "\\SBBS\\NODE1\\", "C:\\SBBS\\NODE1\\"};
    std::vector<std::string> drop_paths(std::begin(paths), std::end(paths));
    drop_paths.push_back(up + "/SBBS/NODE1\\"); // a host path, as /P arrives upper-cased
    drop_paths.push_back(up + "\\SBBS\\NODE1\\");
    drop_paths.push_back(up + "/SBBS/NODE1/\\"); // a node directory given with its slash
    for (const std::string& p : drop_paths) {
        new_session();
        session.drop_path = p;
        door_read_doorsys();
        EXPECT_EQ(observed(REMOTE_CALLER), REMOTE_CALLER) << p;
        new_session();
        session.drop_path = p;
        door_read_pcboard14();
        EXPECT_EQ(observed("first=WALTER;last=BISHOP;baud=19200"),
                  "first=WALTER;last=BISHOP;baud=19200")
            << p;
    }
}

TEST_F(DropFiles, Dorinfo) {
    auto color1 = +[] { session.color1_graphics = true; };
    check("DORINFO1.DEF", door_read_dorinfo, DORINFO,
          {
              {"COM0 is local whatever the speed", {{4, "COM0"}}, "com=0;local=1;baud=19200"},
              {"COM2", {{4, "COM2"}}, "com=2;local=0"},
              {"line 4 too short", {{4, "COM"}}, "com=0;local=1"},
              {"a letter for the port", {{4, "COMX"}}, "com=0;local=1"},
              {"2400", {{5, "2400 BAUD,N,8,1"}}, "baud=2400;local=0"},
              {"a leading blank", {{5, " 2400 BAUD,N,8,1"}}, "baud=2400;local=0"},
              {"lower-case baud", {{5, "38400 baud,n,8,1"}}, "baud=38400;local=0"},
              {"LOCAL alone", {{5, "LOCAL"}}, "baud=0;local=1"},
              {"a bare number, as Linux BBSes write it", {{5, "57600"}}, "baud=57600;local=0"},
              {"a bare number and blanks", {{5, " 38400 "}}, "baud=38400;local=0"},
              {"a bare 0", {{5, "0"}}, "baud=0;local=1"},
              {"0 BAUD", {{5, "0 BAUD,N,8,1"}}, "baud=0;local=1"},
              {"against BAUD loses a digit", {{5, "2400BAUD"}}, "baud=240;local=0"},
              {"a speed above 16 bits is kept whole", {{5, "115200 BAUD,N,8,1"}}, "baud=115200"},
              {"graphics 0", {{10, " 0"}}, "gfx=1"},
              {"graphics 0 with COLOR1", {{10, " 0"}}, "gfx=2", -1, color1},
              {"graphics 1 with COLOR1", {{10, " 1"}}, "gfx=3", -1, color1},
              {"graphics with trailing blanks", {{10, "1  "}}, "gfx=2"},
              {"numbers with trailing blanks", {{11, " 20  "}, {12, " 60 "}}, "access=20;time=60"},
              {"a negative time stays", {{12, " -5"}}, "time=-5"},
              {"names upper-cased, cut to 30",
               {{7, "walter"}, {8, std::string(40, 'b')}},
               "first=WALTER;last=" + std::string(30, 'B')},
              {"40 digits keep their low bits",
               {{11, " 1" + std::string(39, '0')}},
               "access=0"}, // 10^39 is a multiple of 2^16
              {"short file: names empty, local",
               {},
               "first=;last=;access=0;time=0;com=1;baud=0;local=1;gfx=1",
               4},
              {"empty file", {}, "first=;last=;com=0;baud=0;local=1;gfx=1;access=0;time=0", 0},
          });
}

TEST_F(DropFiles, DorinfoNamesTheNode) {
    for (int node : {2, 10, 0}) {
        clear_dir();
        new_session();
        session.node_number = static_cast<uint8_t>(node);
        put("DORINFO" + std::to_string(node) + ".DEF", crlf(DORINFO));
        put("DORINFO1.DEF", ""); // not this one
        door_read_dorinfo();
        EXPECT_EQ(session.user_first_name, "WALTER") << node;
    }
    // Nodes 10 to 35 also by one letter, in any case, and the information
    // screen names the file read.
    struct Letter {
        int node;
        const char* file;
    } letters[] = {{10, "dorinfoa.def"}, {11, "DORINFOB.DEF"}, {35, "DorinfoZ.def"}};
    for (const Letter& l : letters) {
        clear_dir();
        new_session();
        door_setup_reset();
        session.node_number = static_cast<uint8_t>(l.node);
        put(l.file, crlf(DORINFO));
        door_read_dorinfo();
        EXPECT_EQ(session.user_first_name, "WALTER") << l.file;
        EXPECT_EQ(door_drop_file_shown(), dos_upper(l.file)) << l.file;
    }
}

TEST_F(DropFiles, DorinfoNeverReadsAnotherNodesFile) {
    // Node 11 with only node 10's letter file (and node 1's) in the directory.
    clear_dir();
    session.node_number = 11;
    put("DORINFOA.DEF", crlf(DORINFO));
    put("DORINFO1.DEF", crlf(DORINFO));
    EXPECT_EXIT(door_read_dorinfo(), testing::ExitedWithCode(0), "");
}

TEST_F(DropFiles, PcBoard12) {
    struct Case {
        const char* label;
        std::string record;
        std::string want;
    } cases[] = {
        {"remote caller at 2400", pcb12("2400", "WALTER BISHOP", '1', 36000, 3600, 36600),
         "first=WALTER;last=BISHOP;access=0;time=50;com=7;baud=2400;local=0;gfx=3"},
        {"local", pcb12("Local", "WALTER BISHOP", '1', 36000, 3600, 36600),
         "baud=300;local=1;com=7"},
        {"38 is no known speed", pcb12("38400", "W", '1', 0, 0, 0), "baud=300;local=0"},
        {"1200", pcb12("1200", "W", '1', 0, 0, 0), "baud=1200"},
        {"4800", pcb12("4800", "W", '1', 0, 0, 0), "baud=4800"},
        {"9600", pcb12("9600", "W", '1', 0, 0, 0), "baud=9600"},
        {"19200", pcb12("19200", "W", '1', 0, 0, 0), "baud=19200"},
        {"plain text", pcb12("2400", "W", '0', 0, 0, 0), "gfx=1"},
        {"middle name runs into the last", pcb12("2400", "walter q. bishop", '1', 0, 0, 0),
         "first=WALTER;last=Q.BISHOP"},
        {"NUL padding", pcb12("2400", std::string("JO\0\0SMITH", 9), '1', 0, 0, 0),
         "first=JO;last=SMITH"},
        {"half a minute rounds away from zero", pcb12("2400", "W", '1', 36000, 3630, 36600),
         "time=51"},
        {"a call across midnight", pcb12("2400", "W", '1', 86000, 3600, 400), "time=47"},
        {"fractions of seconds are cut", pcb12("2400", "W", '1', 36000.9, 3629.9, 36600.2),
         "time=50"}, // 3629 - (36600 - 36000) = 3029 seconds
        {"more than 255 minutes", pcb12("2400", "W", '1', 0, 36000, 0), "time=255"},
        {"time run out", pcb12("2400", "W", '1', 36000, 600, 37200), "time=0"},
        {"huge numbers", pcb12("2400", "W", '1', 1e30, 1e38, -1e38), "time=255"},
        {"short record", pcb12("2400", "WALTER", '1', 0, 0, 0).substr(0, 40),
         "first=WALTER;last=;time=0;gfx=3"}, // the missing bytes read as NUL
        {"empty file", "", "first=;last=;baud=300;local=0;gfx=3;time=0"},
    };
    for (const Case& k : cases) {
        new_session();
        session.com_port = 7; // not the reader's to set
        session.access_level = 99;
        put("PCBOARD.SYS", k.record);
        door_read_pcboard12();
        EXPECT_EQ(observed(k.want), k.want) << k.label;
    }
    // The layout of the format itself: 1.0 and -1.0, least significant first.
    new_session();
    put("PCBOARD.SYS", pcb_record({{10, "24"},
                                   {72, std::string("\x00\x00\x00\x00", 4)},
                                   {76, std::string("\x00\x00\x00\x8D", 4)},    // 4096
                                   {80, std::string("\x00\x00\x80\x81", 4)}})); // -1
    door_read_pcboard12();
    EXPECT_EQ(session.time_left, 68); // (4096 + 1) / 60 = 68.3
}

TEST_F(DropFiles, PcBoard14) {
    const std::string nul_name = std::string("SYSOP") + std::string(20, '\0');
    struct Case {
        const char* label;
        std::string record;
        std::string want;
    } cases[] = {
        {"remote caller", pcb14(),
         "first=WALTER;last=BISHOP;access=50;time=45;com=1;baud=19200;local=0;gfx=3"},
        {"Local speed with port 1", pcb14({{13, "Local"}}), "baud=0;com=0;local=1"},
        {"2400 padded", pcb14({{13, "2400 "}}), "baud=2400;local=0"},
        {"port 0 with a speed", pcb14({{125, "0"}}), "com=0;baud=19200;local=1"},
        {"port 2", pcb14({{125, "2"}}), "com=2;local=0"},
        {"a letter for the port", pcb14({{125, "X"}}), "com=0;local=1"},
        {"no graphics", pcb14({{11, "N"}}), "gfx=1"},
        {"7-bit", pcb14({{11, "7"}}), "gfx=1"},
        {"unknown graphics", pcb14({{11, "Q"}}), "gfx=1"},
        {"last name of two words", pcb14({{84, "walter bishop jr         "}}), "last=BISHOP JR"},
        {"full name without a blank", pcb14({{25, "SYSOP          "}, {84, nul_name}}),
         "first=SYSOP;last=SYSOP"},
        {"blank names keep one blank",
         pcb14({{25, std::string(15, ' ')}, {84, std::string(25, ' ')}}), "first= ;last= "},
        {"lower-case first name", pcb14({{25, "  walter       "}}), "first=WALTER"},
        {"negative minutes", pcb14({{109, int16le(-5)}}), "time=-5"},
        {"short record: no port", pcb14().substr(0, 100), "first=WALTER;com=0;local=1;time=0"},
        {"empty file", "", "baud=0;com=0;local=1;access=50;gfx=1;time=0"},
    };
    for (const Case& k : cases) {
        new_session();
        put("PCBOARD.SYS", k.record);
        door_read_pcboard14();
        EXPECT_EQ(observed(k.want), k.want) << k.label;
    }
}

TEST_F(DropFiles, Wwiv) {
    check("CHAIN.TXT", door_read_wwiv, CHAIN,
          {
              {"two-word last name run together",
               {{2, "Walter van Bishop"}},
               "first=Walter;last=vanBishop"},
              {"sysop name split the same", {{23, "Rupert van Giles"}}, "sysop=Rupert|vanGiles"},
              {"1800.000", {{16, "1800.000"}}, "time=30"},
              {"1800", {{16, "1800"}}, "time=30"},
              {"1800.5 with blanks", {{16, "   1800.5"}}, "time=30"},
              {"89.9", {{16, "89.9"}}, "time=1"},
              {"90.0", {{16, "90.0"}}, "time=2"},
              {"seconds above 16 bits keep the low 16", {{16, "65596.00"}}, "time=1"},
              {"junk seconds", {{16, "lots"}}, "time=0"},
              {"plain text", {{14, "0"}}, "gfx=1"},
              {"any other colour flag", {{14, "yes"}}, "gfx=3"},
              {"local", {{15, "0"}}, "local=1;baud=19200;com=1"},
              {"speed with a trailing blank", {{20, "19200 "}}, "baud=0"},
              {"names keep their case", {{2, "walter bishop"}}, "first=walter;last=bishop"},
              {"long BBS name cut to 70",
               {{22, std::string(100, 'N')}},
               "bbs=" + std::string(70, 'N')},
              {"short file: remote, no names",
               {},
               "first=;last=;access=0;time=0;local=0;gfx=3;baud=0;com=0;bbs=;sysop=|",
               1},
          });
}

TEST_F(DropFiles, Phoenix) {
    check("INFO.BBS", door_read_phoenix, INFO,
          {
              {"a single word", {{1, "Walter"}}, "first=Walter;last="},
              {"two blanks between", {{1, "Walter  Bishop"}}, "first=Walter;last= Bishop"},
              {"local true in lower case", {{5, "true"}}, "local=1"},
              {"colour True in mixed case is plain", {{8, "True"}}, "gfx=1"},
              {"colour FALSE", {{8, "FALSE"}}, "gfx=1"},
              {"speed with a trailing blank", {{2, "19200 "}}, "baud=0"},
              {"long name cut to 30",
               {{1, std::string(40, 'w') + " " + std::string(40, 'b')}},
               "first=" + std::string(30, 'w') + ";last=" + std::string(30, 'b')},
              {"short file", {}, "first=Walter;last=Bishop;baud=0;local=0;time=0;gfx=1", 1},
          });
}

TEST_F(DropFiles, Wildcat) {
    check("CALLINFO.BBS", door_read_wildcat, CALLINFO,
          {
              {"color in lower case", {{6, "color"}}, "gfx=3"},
              {"mono", {{6, "MONO"}}, "gfx=1"},
              {"LOCAL", {{28, "LOCAL"}}, "local=1"},
              {"remote in lower case", {{28, "remote"}}, "local=0"},
              {"COM2", {{29, "COM2"}}, "com=2"},
              {"port line too short", {{29, "CO"}}, "com=0"},
              {"speed with a trailing blank", {{31, "19200 "}}, "baud=0"},
              {"short file without line 28 is local", {}, "local=1;com=0;baud=0;time=45", 27},
          });
}

TEST_F(DropFiles, Door32) {
    check("DOOR32.SYS", door_read_door32, DOOR32,
          {
              {"telnet", {},
               "first=WALTER;last=BISHOP;access=100;time=45;com=0;baud=115200;local=0;gfx=3;"
               "node=3;socket=7"},
              {"serial uses the configured line", {{1, "1"}}, "local=0;socket=-1"},
              {"local", {{1, "0"}}, "local=1;socket=-1"},
              {"telnet with no socket handed over (ENiGMA on stdio writes -1)",
               {{2, "-1"}},
               "local=0;socket=-1"},
              {"ASCII", {{10, "0"}}, "gfx=1"},
              {"no node keeps the one given", {{11, "0"}}, "node=1"},
          });
}

TEST_F(DropFiles, DoorSys) {
    check(
        "DOOR.SYS", door_read_doorsys, DOOR_SYS,
        {
            {"lower-case name, two-word last name",
             {{10, "walter van bishop"}},
             "first=WALTER;last=VANBISHOP"},
            {"NG", {{20, "NG"}}, "gfx=1"},
            {"gr in lower case", {{20, "gr"}}, "gfx=1"},
            {"COM2:", {{1, "COM2:"}}, "com=2;local=0"},
            {"COM0:", {{1, "COM0:"}}, "com=0;local=1"},
            {"COM1 without a colon", {{1, "COM1"}}, "com=1;local=0"},
            {"COM10:, a two-digit port", {{1, "COM10:"}}, "com=10;local=0"},
            {"COM99:", {{1, "COM99:"}}, "com=99;local=0"},
            {"speed 0 on COM1 is remote", {{5, "0"}}, "com=1;baud=0;local=0"},
            {"line 1 too short", {{1, "CO"}}, "com=0;local=1"},
            {"long name cut to 30",
             {{10, "walter " + std::string(40, 'b')}},
             "first=WALTER;last=" + std::string(30, 'B')},
            {"empty file: local", {}, "first=;last=;com=0;local=1;baud=0;access=0;time=0;gfx=1", 0},
        });
}

TEST_F(DropFiles, Spitfire) {
    check("SFDOORS.DAT", door_read_spitfire, SFDOORS,
          {
              {"true in lower case", {{10, "true"}}, "gfx=3"},
              {"FALSE", {{10, "FALSE"}}, "gfx=1"},
              {"lower-case name", {{2, "walter van bishop"}}, "first=WALTER;last=VANBISHOP"},
              {"port 0 is local", {{6, "0"}}, "com=0;local=1"},
              {"speed 0 on port 1 is remote", {{5, "0"}}, "com=1;baud=0;local=0"},
              {"short file: local", {}, "com=0;local=1;time=0;gfx=1;access=0", 4},
          });
}

TEST_F(DropFiles, TwoAm) {
    auto with_level = +[] {
        session.access_level = 77;
        session.local_mode = true;
    };
    check("JUMPER.DAT", door_read_2am, JUMPER,
          {
              {"extended characters without colour", {{15, "TRUE"}, {16, "FALSE"}}, "gfx=2"},
              {"colour whatever line 15 says", {{15, "FALSE"}, {16, "TRUE"}}, "gfx=3"},
              {"neither", {{15, "FALSE"}, {16, "FALSE"}}, "gfx=1"},
              {"true in lower case is neither", {{15, "true"}, {16, "true"}}, "gfx=1"},
              {"no security level, remote", {}, "access=0;local=0", -1, with_level},
              {"port 0", {{9, "0"}}, "com=0;local=1"},
              {"speed 0", {{10, "0"}}, "baud=0;local=1"},
              {"names kept whole",
               {{5, "mary ann"}, {6, "van der berg"}},
               "first=mary ann;last=van der berg"},
              {"short file: local", {}, "first=Walter;last=;time=0;com=0;local=1;gfx=1", 5},
          });
}

// Whatever the bytes, every reader gives a defined result within its fields.
TEST_F(DropFiles, GarbageGivesBoundedFields) {
    std::string garbage;
    for (int i = 0; i < 3000; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    const std::string inputs[] = {
        garbage,
        std::string(10000, 'x') + "\r\n" + std::string(10000, ' ') + "\n",
        std::string(5000, '\0'),
        std::string(40, '9') + "\n" + std::string(40, '9') + "\n",
    };
    const char* const names[] = {"DORINFO1.DEF", "PCBOARD.SYS", "CHAIN.TXT",   "INFO.BBS",
                                 "CALLINFO.BBS", "DOOR.SYS",    "SFDOORS.DAT", "JUMPER.DAT"};
    void (*const readers[])() = {door_read_dorinfo, door_read_pcboard12, door_read_pcboard14,
                                 door_read_wwiv,    door_read_phoenix,   door_read_wildcat,
                                 door_read_doorsys, door_read_spitfire,  door_read_2am};
    for (const std::string& in : inputs) {
        for (const char* n : names)
            put(n, in);
        for (auto read : readers) {
            new_session();
            read();
            EXPECT_LE(session.user_first_name.size(), NAME_WIDTH);
            EXPECT_LE(session.user_last_name.size(), NAME_WIDTH);
            EXPECT_LE(session.sysop_first_name.size(), NAME_WIDTH);
            EXPECT_LE(session.sysop_last_name.size(), NAME_WIDTH);
            EXPECT_LE(session.bbs_name.size(), BBS_NAME_WIDTH);
        }
    }
}

// A drop file that cannot be opened ends the door with the reader's message.
struct Missing {
    const char* label;
    void (*read)();
    const char* progress; // empty: the reader writes none
    const char* message;
    void (*before)();
};

void PrintTo(const Missing& m, std::ostream* os) {
    *os << m.label;
}

class DropFileMissing : public DropFiles, public ::testing::WithParamInterface<Missing> {};

namespace {

void dump_screen() {
    for (int y = 1; y <= con_rows(); ++y) {
        std::string row = con_row_text(y);
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) std::fprintf(stderr, "%s\n", row.c_str());
    }
}

std::string regex_quote(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// PCBOARD.SYS marked read-only. The superuser opens any file for writing, so
// the reader then runs as nobody.
void read_only_pcboard() {
    std::ofstream("PCBOARD.SYS", std::ios::binary) << pcb14();
    chmod("PCBOARD.SYS", 0444);
    chmod(".", 0755);
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) std::abort();
}

} // namespace

TEST_P(DropFileMissing, ReportsAndEnds) {
    const Missing& m = GetParam();
    std::string want = "^";
    if (*m.progress) want += regex_quote(m.progress) + "\n";
    want += regex_quote(std::string("ERROR: ") + m.message) + "\n$";
    EXPECT_EXIT(
        {
            exit_install(dump_screen);
            if (m.before) m.before();
            m.read();
        },
        ::testing::ExitedWithCode(0), want);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DropFileMissing,
    ::testing::Values(Missing{"Dorinfo", door_read_dorinfo, "", "Can't open DORINFO1.DEF", nullptr},
                      Missing{"DorinfoNode0", door_read_dorinfo, "", "Can't open DORINFO0.DEF",
                              [] { session.node_number = 0; }},
                      Missing{"PcBoard12", door_read_pcboard12, "",
                              "Can't read system file PCBOARD.SYS", nullptr},
                      Missing{"PcBoard14", door_read_pcboard14, "",
                              "... Unable to open pcboard.sys file...", nullptr},
                      Missing{"PcBoard14ReadOnly", door_read_pcboard14, "",
                              "... Unable to open pcboard.sys file...", read_only_pcboard},
                      Missing{"Wwiv", door_read_wwiv, "Opening file \"Chain.txt\"",
                              "Error in opening \"Chain.txt\"", nullptr},
                      Missing{"Phoenix", door_read_phoenix, "Opening file \"info.bbs\"",
                              "Error in opening \"info.bbs\"", nullptr},
                      Missing{"Wildcat", door_read_wildcat, "Opening file \"Callinfo.bbs\".",
                              "Error in opening \"Callinfo.bbs\"", nullptr},
                      Missing{"DoorSys", door_read_doorsys, "Opening \"DOOR.SYS\".",
                              "Cannot load DOOR.SYS", nullptr},
                      Missing{"Spitfire", door_read_spitfire, "Opening \"SFDOORS.DAT\".",
                              "Cannot load SFDOORS.DAT", nullptr},
                      Missing{"TwoAm", door_read_2am, "Opening JUMPER.DAT",
                              "Cannot open JUMPER.DAT", nullptr}),
    [](const ::testing::TestParamInfo<Missing>& p) { return std::string(p.param.label); });
