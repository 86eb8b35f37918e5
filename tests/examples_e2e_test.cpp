// The sample set-ups of examples/, one for each row of the README's BBS
// table, each run as its BBS runs it: the example's control file and wrapper
// copied into a door directory as a sysop copies them, the program on PATH
// as installed, the drop file written where and as that BBS writes it, the
// wrapper started with that BBS's arguments as that BBS starts a door, and
// the caller on the line the BBS gives him: he gets the prompt, and EXIT
// returns to the BBS. Each wrapper is the one the README's recipe shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "harness/drop_files.h"
#include "harness/loopback.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// How the caller reaches the door.
enum class Line {
    pty,     // the pty the wrapper runs on is the caller's (stdio)
    socket,  // an inherited socket that DOOR32.SYS names
    connect, // the door connects to the port the BBS listens on
    // An inherited socket whose number the command line passes; the BBS
    // runs the command line with /bin/bash -c on its own standard input and
    // output, without a terminal (a WWIV 5 chain in exec mode none).
    handle,
};

struct ExampleCase {
    const char* dir;     // examples/<dir>
    const char* row;     // a text only that row's first cell in the README's table holds
    const char* wrapper; // the example's wrapper, the command the BBS runs
    // The README's wrapper it is, by the name in that wrapper's first
    // comment ("# run-socket: ..."); empty: the row gives its lines itself.
    const char* recipe;
    // "{drop}": the drop directory; "{port}": the BBS's port; "{fd}": the
    // caller's socket
    std::vector<std::string> args;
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

// chain.txt as WWIV 5 writes it for a telnet caller on node 3: LF line ends
// but the CR LF after the caller's speed (line 20), the caller remote (line
// 15) on port 1 (line 21), 3600 seconds left.
// clang-format off
const std::string WWIV_CHAIN_TXT = lf({
    "1", "WALTER BISHOP", "Walter Bishop", "", "52", "M", "      0.00", "05/08/26", "80", "25",
    "100", "0", "0", "1", "1", "    3600.00", "/home/wwiv/gfiles/", "/home/wwiv/data/",
    "inst-003.log", "38400\r", "1", "The Castle BBS", "Rupert Giles", "36000", "120", "0", "0",
    "0", "0", "8N1", "38400", "1", "N", "N", "N", "0", "0"});
// clang-format on

const ExampleCase EXAMPLE_CASES[] = {
    {"enigma-stdio",
     "`io: stdio`",
     "run",
     "run",
     {"{drop}", "3"},
     "enigma/drop/node3/",
     "DOOR.SYS",
     crlf(ENIGMA_DOOR_SYS),
     Line::pty},
    {"enigma-socket",
     "`io: socket`",
     "run-socket",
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
     "",
     {"3"},
     "envy/temp/3/",
     "door.sys",
     lf(patched(DOOR_SYS, {{4, "3"}})),
     Line::pty,
     {"temp=", "{dir}/envy/temp"}},
    {"synchronet-socket",
     "`I/O Method: Socket`",
     "run",
     "run",
     {"{drop}", "3"},
     "sbbs/node3/",
     "DOOR32.SYS",
     door32("Synchronet"),
     Line::socket},
    {"synchronet-standard",
     "`I/O Method: Standard`",
     "run",
     "run",
     {"{drop}", "3"},
     "sbbs/node3/",
     "DOOR.SYS",
     lf(patched(DOOR_SYS, {{4, "3"}})),
     Line::pty},
    {"mystic",
     "Mystic (menu command",
     "run",
     "run",
     {"{drop}", "3"},
     "mystic/temp3/",
     "DOOR32.SYS",
     door32("Mystic BBS"),
     Line::socket},
    // %I %N %H: the node's temp directory (absolute, ending in a slash), the
    // node, the caller's socket.
    {"wwiv-socket",
     "exec mode `none`",
     "run-wwiv",
     "run-wwiv",
     {"{drop}", "3", "{fd}"},
     "wwiv/e/3/temp/",
     "chain.txt",
     WWIV_CHAIN_TXT,
     Line::handle},
    // %I %N, the wrapper on the pty WWIV relays to the caller.
    {"wwiv-stdio",
     "exec mode `STDIO`",
     "run",
     "run",
     {"{drop}", "3"},
     "wwiv/e/3/temp/",
     "chain.txt",
     WWIV_CHAIN_TXT,
     Line::pty},
    {"maximus-door32",
     "`xtern_door32`",
     "run",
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
     "run",
     {"{drop}", "3"},
     "maximus/node03/",
     "door.sys",
     lf(patched(DOOR_SYS, {{1, "COM12:"}, {4, "3"}})),
     Line::pty},
};

// The rows of the README's table of BBSes, whole.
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
            rows.push_back(line);
        }
    }
    return rows;
}

// A row's first cell, the BBS and the way it runs the door.
std::string first_cell(const std::string& row) {
    return row.substr(2, row.find(" |", 2) - 2);
}

// The lines of a wrapper that run something: not its comments, not blank,
// and not the one that starts with setting (the line the sysop edits).
std::vector<std::string> command_lines(std::istream& in, const std::string& setting = "") {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        if (!setting.empty() && line.rfind(setting, 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

// The wrappers the README's section on BBSes shows, each an indented block
// whose first comment names it ("# run-wwiv: ..."): their command lines.
std::map<std::string, std::vector<std::string>> readme_wrappers() {
    std::ifstream readme(ZANDREL_SOURCE_DIR "/README.md");
    std::map<std::string, std::vector<std::string>> wrappers;
    std::string line, name, block;
    bool in_section = false;
    auto end_block = [&] {
        if (!name.empty()) {
            std::istringstream in(block);
            wrappers[name] = command_lines(in);
        }
        name.clear();
        block.clear();
    };
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) {
            end_block();
            in_section = line == "## Running it under a BBS";
        } else if (in_section && line.rfind("    ", 0) == 0) {
            if (name.empty() && line.rfind("    # ", 0) == 0)
                name = line.substr(6, line.find(':') - 6);
            block += line.substr(4) + "\n";
        } else if (!line.empty()) {
            end_block();
        }
    }
    end_block();
    return wrappers;
}

// The texts in backticks in a README line.
std::vector<std::string> code_spans(const std::string& text) {
    std::vector<std::string> spans;
    for (std::size_t open = text.find('`'); open != std::string::npos;) {
        std::size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.push_back(text.substr(open + 1, close - open - 1));
        open = text.find('`', close + 1);
    }
    return spans;
}

// A command run as WWIV 5 runs a chain in exec mode none: forked without a
// terminal of its own and run by /bin/bash -c, with WWIV's standard input
// and output (wwivd's, a daemon's: nothing in, its log out) and the caller's
// socket among the descriptors it inherits.
class Chain {
  public:
    Chain(const std::string& command, const fs::path& dir, const std::vector<std::string>& env,
          int socket_fd, const fs::path& log) {
        std::vector<std::string> envs = env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PATH=", 0) != 0) envs.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string shell = "/bin/bash", dash_c = "-c", cmd = command;
        char* argv[] = {shell.data(), dash_c.data(), cmd.data(), nullptr};
        pid_ = fork();
        if (pid_ != 0) return;
        // The child: no controlling terminal, as under a daemon.
        setsid();
        int in = open("/dev/null", O_RDONLY), out = open(log.c_str(), O_WRONLY | O_CREAT, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        if (socket_fd > 3) close_range(3, static_cast<unsigned>(socket_fd) - 1, 0);
        close_range(static_cast<unsigned>(std::max(socket_fd, 2)) + 1, ~0U, 0);
        fcntl(socket_fd, F_SETFD, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    ~Chain() {
        if (running()) {
            kill(-pid_, SIGTERM);
            if (wait_exit(5000) < 0) kill(-pid_, SIGKILL);
        }
        if (running()) waitpid(pid_, &status_, 0);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !exited_; }
    // Its exit code, 128 + the signal that ended it, or -1 on time-out.
    int wait_exit(int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!exited_) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

} // namespace

class Example : public RemoteDoor, public ::testing::WithParamInterface<ExampleCase> {
  protected:
    fs::path door;                // the door's start directory, where the sysop put the example
    std::unique_ptr<Chain> chain; // the wrapper, when WWIV runs it as a socket chain

    void TearDown() override {
        chain.reset();
        RemoteDoor::TearDown();
    }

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
    // The line as the example's BBS has it, then the example laid out with
    // it: the caller's socket by its descriptor fd (-1: none), or for a
    // connect-back door the listener on port that the door connects to.
    void lay_out_with_line(const ExampleCase& c, int& fd, int& port, int& listener) {
        if (c.line == Line::socket || c.line == Line::handle) {
            ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
            fd = std::stoi(caller->com_value().substr(3)); // "fd:N"
        }
        if (c.line == Line::connect) {
            listener = loopback_listener(port);
            ASSERT_GE(listener, 0);
        }
        ASSERT_NO_FATAL_FAILURE(lay_out(c, fd));
    }
    std::vector<std::string> bbs_args(const ExampleCase& c, int port, int socket_fd) const {
        std::vector<std::string> argv{(door / c.wrapper).string()};
        for (const std::string& a : c.args)
            argv.push_back(replaced(replaced(replaced(a, "{drop}", (dir / c.drop_dir).string()),
                                             "{port}", std::to_string(port)),
                                    "{fd}", std::to_string(socket_fd)));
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
    int fd = -1, port = 0, listener = -1;
    ASSERT_NO_FATAL_FAILURE(lay_out_with_line(c, fd, port, listener));
    term = std::make_unique<PtyTerm>(25, 80);
    std::vector<std::string> argv = bbs_args(c, port, fd);
    const fs::path bbs_log = dir / "wwivd.log";
    if (c.line == Line::handle) {
        std::string command;
        for (const std::string& a : argv)
            command += (command.empty() ? "" : " ") + a;
        chain = std::make_unique<Chain>(command, dir, bbs_env(), fd, bbs_log);
        ASSERT_TRUE(chain->started());
    } else {
        ASSERT_TRUE(term->start(argv, dir.string(), bbs_env(),
                                caller ? caller->door_fds() : std::vector<int>{}));
    }
    if (caller) caller->door_started();
    // How the door ended: the wrapper's exit code.
    auto door_exit = [&] { return chain ? chain->wait_exit(5000) : term->wait_exit(5000); };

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
    case Line::handle:
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        // The line is spoken to as telnet: the door offers to echo.
        EXPECT_NE(caller->raw().find("\xff\xfb\x01"), std::string::npos) << caller->screen();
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
        EXPECT_EQ(door_exit(), 0) << line.got;
        break;
    }
    }
    EXPECT_EQ(door_exit(), 0) << term->screen();
    // The example's LOGFILE, beside its control file, has the session.
    EXPECT_NE(slurp(door / "zandrel.log").find("exit"), std::string::npos)
        << slurp(door / "zandrel.log");
    // Nothing of the session went to the BBS's own output.
    if (c.line == Line::handle) {
        EXPECT_EQ(slurp(bbs_log), "");
    }
}

// zandrel --check where the BBS starts the door, with the switches it
// passes: the program on PATH is a stand-in that runs the check instead, so
// the wrapper runs as the BBS runs it (in a node directory of its own where
// its recipe makes one, with the line it writes) and the caller's socket,
// the BBS's port or its pty is there as for a session. Each example checks
// clean: only ok lines, status 0, and no log begun.
TEST_P(Example, ChecksCleanWhereItsBbsStartsTheDoor) {
    const ExampleCase& c = GetParam();
    int fd = -1, port = 0, listener = -1;
    ASSERT_NO_FATAL_FAILURE(lay_out_with_line(c, fd, port, listener));
    const fs::path out = dir / "check.out";
    fs::remove(dir / "bin/zandrel");
    write_file("bin/zandrel",
               "#!/bin/sh\nexec '" + program + "' --check \"$@\" >'" + out.string() + "' 2>&1\n");
    fs::permissions(dir / "bin/zandrel", fs::perms::owner_all);
    std::vector<std::string> argv = bbs_args(c, port, fd);
    int status = -1;
    if (c.line == Line::handle) {
        std::string command;
        for (const std::string& a : argv)
            command += (command.empty() ? "" : " ") + a;
        chain = std::make_unique<Chain>(command, dir, bbs_env(), fd, dir / "wwivd.log");
        ASSERT_TRUE(chain->started());
        status = chain->wait_exit(10000);
    } else {
        term = std::make_unique<PtyTerm>(25, 80);
        ASSERT_TRUE(term->start(argv, dir.string(), bbs_env(),
                                caller ? caller->door_fds() : std::vector<int>{}));
        if (caller) caller->door_started();
        status = term->wait_exit(10000);
    }
    if (listener >= 0) close(listener);
    const std::string found = slurp(out);
    EXPECT_EQ(status, 0) << found;
    std::istringstream lines(found);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count)
        EXPECT_EQ(l.rfind("ok      ", 0), 0u) << l << "\n" << found;
    EXPECT_GE(count, 10) << found;
    // It read the drop file the BBS wrote, for the caller it names.
    EXPECT_NE(found.find("WALTER BISHOP"), std::string::npos) << found;
    EXPECT_FALSE(fs::exists(door / "zandrel.log")) << "a check writes no log";
}

INSTANTIATE_TEST_SUITE_P(Bbses, Example, ::testing::ValuesIn(EXAMPLE_CASES), [](const auto& p) {
    std::string name = p.param.dir;
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
});

// Every row of the README's table has its own example, run above, and every
// example its own row.
TEST(Examples, OneForEachRowOfTheReadmesBbsTable) {
    std::vector<std::string> rows = readme_bbs_rows();
    ASSERT_GE(rows.size(), 10u);
    for (const std::string& row : rows) {
        std::vector<std::string> found;
        for (const ExampleCase& c : EXAMPLE_CASES)
            if (first_cell(row).find(c.row) != std::string::npos) found.push_back(c.dir);
        EXPECT_EQ(found.size(), 1u)
            << "the README's row " << first_cell(row) << " has " << found.size()
            << " examples: " << ::testing::PrintToString(found);
    }
    for (const ExampleCase& c : EXAMPLE_CASES) {
        int found = 0;
        for (const std::string& row : rows)
            found += first_cell(row).find(c.row) != std::string::npos;
        EXPECT_EQ(found, 1) << "rows of the README for the example " << c.dir;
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

// Each example's wrapper is the one the README's recipe for its row shows,
// line for line but for the comments and the line the sysop sets.
TEST(Examples, WrappersAreTheReadmesRecipes) {
    std::map<std::string, std::vector<std::string>> recipes = readme_wrappers();
    ASSERT_TRUE(recipes.count("run")) << "no wrapper run in the README";
    std::vector<std::string> rows = readme_bbs_rows();
    for (const ExampleCase& c : EXAMPLE_CASES) {
        std::ifstream in(fs::path(ZANDREL_SOURCE_DIR "/examples") / c.dir / c.wrapper);
        std::vector<std::string> lines = command_lines(in, c.setting.first);
        if (*c.recipe) {
            ASSERT_TRUE(recipes.count(c.recipe)) << "no wrapper " << c.recipe << " in the README";
            EXPECT_EQ(lines, recipes[c.recipe]) << c.dir << "/" << c.wrapper;
            continue;
        }
        // Its row gives its lines in backticks.
        std::vector<std::string> spans;
        for (const std::string& row : rows)
            if (first_cell(row).find(c.row) != std::string::npos) spans = code_spans(row);
        for (const std::string& l : lines)
            EXPECT_NE(std::find(spans.begin(), spans.end(), l), spans.end())
                << c.dir << "/" << c.wrapper << ": " << l << " is not in its README row";
    }
}
