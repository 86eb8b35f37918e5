// The sample set-ups of examples/, one for each row of the README's BBS
// table, each run as its BBS runs it: the example's control file and wrapper
// copied into a door directory as a sysop copies them, the program on PATH
// as installed, the drop file written where and as that BBS writes it, the
// wrapper started with that BBS's arguments on a pty, and the caller on the
// line the BBS gives him: he gets the prompt, and EXIT returns to the BBS.
#include <sys/stat.h>

#include <set>

#include "harness/drop_files.h"
#include "harness/loopback.h"
#include "harness/remote_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// How the caller reaches the door.
enum class Line {
    pty,     // the pty the wrapper runs on is the caller's (stdio)
    socket,  // an inherited socket that DOOR32.SYS names
    connect, // the door connects to the port the BBS listens on
};

struct ExampleCase {
    const char* dir;               // examples/<dir>
    const char* row;               // a text only that row of the README's table holds
    const char* wrapper;           // the example's wrapper, the command the BBS runs
    std::vector<std::string> args; // "{drop}": the drop directory; "{port}": the BBS's port
    std::string drop_dir; // where the BBS writes its drop files, below the test's directory
    std::string drop_name;
    std::string drop; // "{fd}": the caller's socket, as the door inherits it
    Line line;
    // The wrapper's line that the sysop sets to his BBS's paths: its start,
    // and what follows it ("{dir}": the test's directory).
    std::pair<std::string, std::string> setting = {};
};

void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.dir;
}

// DOOR.SYS as ENiGMA's abracadabra writes it, for node 3, line for line.
// clang-format off
const Lines ENIGMA_DOOR_SYS = {
    "COM1:", "57600", "8", "3", "57600", "Y", "Y", "Y", "Y", "Walter Bishop", "Boston, MA",
    "123-456-7890", "123-456-7890", "NOPE", "30", "12", "12/22/26", "15360", "256", "GR", "25",
    "N", "1,2,3,4,5,6,7", "1", "01/01/99", "7", "Z", "0", "0", "0", "999999", "01/01/70",
    "X:\\MAIN\\", "X:\\GEN\\", "sysop", "walterb", "00:05", "Y", "Y", "Y", "7", "256",
    "07/07/90", "10:00", "10:00", "9999", "0", "0", "0", "None", "0", "0"};
// clang-format on

// DOOR32.SYS of a telnet node 3: the socket, the BBS's name.
std::string door32(const std::string& bbs) {
    return lf(patched(DOOR32, {{2, "{fd}"}, {4, bbs}, {11, "3"}}));
}

const ExampleCase EXAMPLE_CASES[] = {
    {"enigma-stdio",
     "`io: stdio`",
     "run",
     {"{drop}", "3"},
     "enigma/drop/node3/",
     "DOOR.SYS",
     crlf(ENIGMA_DOOR_SYS),
     Line::pty},
    {"enigma-socket",
     "`io: socket`",
     "run-socket",
     {"{drop}", "3", "{port}"},
     "enigma/drop/node3/",
     "DOOR.SYS",
     crlf(ENIGMA_DOOR_SYS),
     Line::connect},
    // One argument, the node; lower-case drop files in the node's temp directory.
    {"envy",
     "Envy",
     "run",
     {"3"},
     "envy/temp/3/",
     "door.sys",
     lf(patched(DOOR_SYS, {{4, "3"}})),
     Line::pty,
     {"temp=", "{dir}/envy/temp"}},
    {"synchronet-socket",
     "`I/O Method: Socket`",
     "run",
     {"{drop}", "3"},
     "sbbs/node3/",
     "DOOR32.SYS",
     door32("Synchronet"),
     Line::socket},
    {"synchronet-standard",
     "`I/O Method: Standard`",
     "run",
     {"{drop}", "3"},
     "sbbs/node3/",
     "DOOR.SYS",
     lf(patched(DOOR_SYS, {{4, "3"}})),
     Line::pty},
    {"mystic",
     "Mystic (menu command",
     "run",
     {"{drop}", "3"},
     "mystic/temp3/",
     "DOOR32.SYS",
     door32("Mystic BBS"),
     Line::socket},
    {"wwiv",
     "WWIV 5",
     "run",
     {"{drop}", "3"},
     "wwiv/e/3/temp/",
     "door32.sys",
     door32("WWIV"),
     Line::socket},
    {"maximus-door32",
     "`xtern_door32`",
     "run",
     {"{drop}", "3"},
     "maximus/node03/",
     "door32.sys",
     door32("Maximus"),
     Line::socket},
    // Its DOOR.SYS numbers the port past COM4: the port is stdio all the same.
    {"maximus-run",
     "`xtern_run`",
     "run",
     {"{drop}", "3"},
     "maximus/node03/",
     "door.sys",
     lf(patched(DOOR_SYS, {{1, "COM12:"}, {4, "3"}})),
     Line::pty},
};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The first cells of the rows of the README's table of BBSes.
std::vector<std::string> readme_bbs_rows() {
    std::ifstream readme(ZANDREL_SOURCE_DIR "/README.md");
    std::vector<std::string> rows;
    std::string line;
    bool in_table = false;
    while (std::getline(readme, line)) {
        if (line.rfind("| BBS |", 0) == 0) {
            in_table = true;
        } else if (in_table && line.rfind("|---", 0) != 0) {
            if (line.rfind("| ", 0) != 0) break;
            rows.push_back(line.substr(2, line.find(" |", 2) - 2));
        }
    }
    return rows;
}

} // namespace

class Example : public RemoteDoor, public ::testing::WithParamInterface<ExampleCase> {
  protected:
    fs::path door; // the door's start directory, where the sysop put the example

    // The example as a sysop sets it up: its files in the door's directory,
    // the wrapper's BBS path set, the directory drive C maps, the program
    // on PATH; the drop file as the BBS writes it.
    void lay_out(const ExampleCase& c, int socket_fd) {
        door = dir / "door";
        fs::copy(fs::path(ZANDREL_SOURCE_DIR) / "examples" / c.dir, door);
        fs::create_directories(door / "files");
        write_file("door/files/README.TXT", "The files callers see.\r\n");
        if (!c.setting.first.empty()) {
            std::ifstream in(door / c.wrapper);
            std::string text, line;
            while (std::getline(in, line))
                text += (line.rfind(c.setting.first, 0) == 0
                             ? c.setting.first + replaced(c.setting.second, "{dir}", dir.string())
                             : line) +
                        "\n";
            in.close();
            write_file("door/" + std::string(c.wrapper), text);
        }
        fs::create_directories(dir / "bin");
        fs::create_symlink(program, dir / "bin/zandrel");
        write_file(c.drop_dir + c.drop_name, replaced(c.drop, "{fd}", std::to_string(socket_fd)));
    }
    std::vector<std::string> bbs_args(const ExampleCase& c, int port) const {
        std::vector<std::string> argv{(door / c.wrapper).string()};
        for (const std::string& a : c.args)
            argv.push_back(replaced(replaced(a, "{drop}", (dir / c.drop_dir).string()), "{port}",
                                    std::to_string(port)));
        return argv;
    }
    std::vector<std::string> bbs_env() const {
        const char* path = getenv("PATH");
        return {"PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    }
    void pty_to_prompt() {
        for (int i = 0; i < 200 && !term->contains(PROMPT); ++i) {
            if (term->contains("<More>")) term->send(" ");
            term->pump(50);
        }
        ASSERT_TRUE(term->contains(PROMPT)) << term->screen();
    }
};

TEST_P(Example, StartsTheDoorAsItsBbsDoesAndTheCallerGetsThePrompt) {
    const ExampleCase& c = GetParam();
    int fd = -1;
    if (c.line == Line::socket) {
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        fd = std::stoi(caller->com_value().substr(3)); // "fd:N"
    }
    int port = 0, listener = -1;
    if (c.line == Line::connect) {
        listener = loopback_listener(port);
        ASSERT_GE(listener, 0);
    }
    ASSERT_NO_FATAL_FAILURE(lay_out(c, fd));
    term = std::make_unique<PtyTerm>(25, 80);
    ASSERT_TRUE(term->start(bbs_args(c, port), dir.string(), bbs_env(),
                            caller ? caller->door_fds() : std::vector<int>{}));
    if (caller) caller->door_started();

    // The caller at the prompt runs an approved command on drive C, which is
    // the example's files/, and leaves.
    const std::string command = "type readme.txt\r", shown = "The files callers see.";
    switch (c.line) {
    case Line::pty:
        ASSERT_NO_FATAL_FAILURE(pty_to_prompt());
        // The caller's terminal shows nothing of the sysop's screen.
        EXPECT_FALSE(term->ever_showed("Current System Information")) << term->screen();
        term->send(command);
        EXPECT_TRUE(term->wait_for(shown)) << term->screen();
        ASSERT_NO_FATAL_FAILURE(pty_to_prompt());
        term->send("exit\r");
        break;
    case Line::socket:
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        caller->send(command);
        EXPECT_TRUE(caller->wait_for(shown)) << caller->screen();
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
        caller->type("exit");
        break;
    case Line::connect: {
        RawCaller line(accept_within(listener, 5000));
        close(listener);
        ASSERT_GE(line.fd, 0) << "the door never connected: " << term->screen();
        ASSERT_TRUE(line.read_until(PROMPT)) << line.got;
        line.got.clear();
        ASSERT_TRUE(line.send(command));
        EXPECT_TRUE(line.read_until(shown)) << line.got;
        ASSERT_TRUE(line.read_until(PROMPT)) << line.got;
        ASSERT_TRUE(line.send("exit\r"));
        EXPECT_EQ(term->wait_exit(5000), 0) << line.got;
        break;
    }
    }
    EXPECT_EQ(term->wait_exit(5000), 0) << term->screen();
    // The example's LOGFILE, beside its control file, has the session.
    EXPECT_NE(slurp(door / "zandrel.log").find("exit"), std::string::npos)
        << slurp(door / "zandrel.log");
}

INSTANTIATE_TEST_SUITE_P(Bbses, Example, ::testing::ValuesIn(EXAMPLE_CASES), [](const auto& p) {
    std::string name = p.param.dir;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
});

// Every row of the README's table has its example, run above, and every
// example its row.
TEST(Examples, OneForEachRowOfTheReadmesBbsTable) {
    std::vector<std::string> rows = readme_bbs_rows();
    ASSERT_GE(rows.size(), 9u);
    for (const std::string& row : rows) {
        int found = 0;
        for (const ExampleCase& c : EXAMPLE_CASES)
            found += row.find(c.row) != std::string::npos;
        EXPECT_EQ(found, 1) << "examples for the README's row " << row;
    }
    std::set<std::string> dirs;
    for (const auto& e : fs::directory_iterator(ZANDREL_SOURCE_DIR "/examples"))
        dirs.insert(e.path().filename().string());
    std::set<std::string> tested;
    for (const ExampleCase& c : EXAMPLE_CASES) {
        tested.insert(c.dir);
        EXPECT_TRUE(fs::exists(fs::path(ZANDREL_SOURCE_DIR "/examples") / c.dir / "ZANDREL.CTL"))
            << c.dir;
        struct stat st {};
        EXPECT_TRUE(stat((fs::path(ZANDREL_SOURCE_DIR "/examples") / c.dir / c.wrapper).c_str(),
                         &st) == 0 &&
                    (st.st_mode & S_IXUSR))
            << c.dir << "/" << c.wrapper << " is not an executable wrapper";
    }
    EXPECT_EQ(dirs, tested);
}
