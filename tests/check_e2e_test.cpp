// zandrel --check on the real program, run as a BBS would start the door
// (/P<dir> /N<node>) in a node's start directory that holds one mistake a
// sysop makes: the mistake is named on a line of its own, `error` with its
// fix (or `warning` where the door still runs as set up), the exit status
// says the worst, and the check leaves nothing behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "harness/door_fixture.h"
#include "harness/exec.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

// What the node's directory has beside a good control file and DOOR.SYS,
// or in their place.
enum class Setup {
    none,
    port_in_use,     // {port}: a port something listens on already
    unreadable_drop, // DOOR.SYS that the door's user (nobody, under root) cannot read
    own_terminal,    // {tty}: the terminal the door runs on, its standard input
    linked_drop,     // DOOR.SYS with a second name
    linked_control,  // ZANDREL.CTL with a second name
    executable_in_drive,
};

struct CheckCase {
    const char* label;
    std::string control; // ZANDREL.CTL; empty: none
    bool door_sys;       // node3/DOOR.SYS as a DOOR.SYS BBS writes it
    std::vector<std::pair<std::string, std::string>> files;
    Setup setup;
    int status;                    // the exit status: 0 all ok, 1 warnings, 2 errors
    const char* level;             // the finding's word
    std::vector<std::string> says; // each on that one line: the cause and the fix
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.label;
}

const std::string GOOD = "BBSTYPE DOORSYS\r\nDRIVE C files\r\n";

const CheckCase CHECK_CASES[] = {
    {"Clean",
     GOOD + "LOGFILE zandrel.log\r\nCOMMAND MEM Memory\r\n",
     true,
     {},
     Setup::none,
     0,
     "ok",
     {"DOOR.SYS", "node3", "JOE CALLER", "60 minutes left", "COM1"}},
    {"MissingControlFile",
     "",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL not found", "examples"}},
    {"MissingDropFile",
     GOOD,
     false,
     {},
     Setup::none,
     2,
     "error",
     {"DOOR.SYS not found in", "node3", "/P"}},
    {"WrongDropFileType",
     GOOD,
     false,
     {{"node3/DOOR32.SYS", "2\r\n5\r\n"}},
     Setup::none,
     2,
     "error",
     {"DOOR.SYS not found in", "(a DOOR32.SYS lies there)", "set BBSTYPE DOOR32"}},
    {"UnreadableDropFile",
     GOOD,
     true,
     {},
     Setup::unreadable_drop,
     2,
     "error",
     {"DOOR.SYS", "cannot be read", "Permission denied", "read it"}},
    {"InvalidStatus",
     GOOD + "STATUS YES\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL line 3", "STATUS YES", "ON or OFF"}},
    {"InvalidCallerTerm",
     GOOD + "CALLERTERM XTERM\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL line 3", "CALLERTERM XTERM", "BBS, UTF8 or AUTO"}},
    {"IdleNotANumber",
     GOOD + "IDLE ten\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL line 3", "IDLE ten is not a number", "0: no limit"}},
    {"UnknownKey",
     GOOD + "STAUTS ON\r\n",
     true,
     {},
     Setup::none,
     1,
     "warning",
     {"ZANDREL.CTL line 3", "unknown key STAUTS", "ignored"}},
    {"LowerCaseShellKey",
     GOOD + "password secret\r\n",
     true,
     {},
     Setup::none,
     1,
     "warning",
     {"ZANDREL.CTL line 3", "unknown key password", "upper case"}},
    {"MissingDriveDirectory",
     "BBSTYPE DOORSYS\r\nDRIVE C nosuch\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL line 2", "DRIVE C", "nosuch", "no such directory", "start directory"}},
    {"LimitPastThirtyTwoBits",
     GOOD + "CHILDCPU 4294967296\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"ZANDREL.CTL line 3", "CHILDCPU 4294967296", "is not a number", "keeps its default"}},
    {"TcpPortInUse",
     GOOD + "COM1 tcp:127.0.0.1:{port}\r\n",
     true,
     {},
     Setup::port_in_use,
     2,
     "error",
     {"COM1 tcp:127.0.0.1:", "Address already in use", "free port"}},
    {"MissingSerialDevice",
     GOOD + "COM1 /dev/ttyZANDRELNONE 115200\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"COM1 /dev/ttyZANDRELNONE", "no such device", "serial device"}},
    {"SpeedNoSerialLineTakes",
     GOOD + "COM1 /dev/null 14400\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"COM1 /dev/null", "no such speed 14400", "2400, 4800, 9600", "leave the speed out"}},
    {"LogInMissingDirectory",
     GOOD + "LOGFILE nodir/zandrel.log\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"LOGFILE", "nodir/zandrel.log", "No such file or directory", "make the directory"}},
    {"CommandNotInstalled",
     GOOD + "COMMAND NOSUCHPROGRAM Does it\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"COMMAND NOSUCHPROGRAM", "not found on PATH", "Bad command or file name", "install it"}},
    {"LocalConsoleIsTheDoorsOwnTerminal",
     GOOD + "LOCALCONSOLE {tty}\r\n",
     true,
     {},
     Setup::own_terminal,
     2,
     "error",
     {"LOCALCONSOLE", "the door's own terminal", "caller's", "a terminal of its own"}},
    {"NoBbsTypeUnderP",
     "DRIVE C files\r\n",
     true,
     {},
     Setup::none,
     2,
     "error",
     {"No BBSTYPE in ZANDREL.CTL", "/P or /N", "BBSTYPE"}},
    {"HardLinkedDropFile",
     GOOD,
     true,
     {},
     Setup::linked_drop,
     2,
     "error",
     {"DOOR.SYS", "2 names (hard links)", "remove the other name"}},
    {"HardLinkedControlFile",
     GOOD,
     true,
     {},
     Setup::linked_control,
     2,
     "error",
     {"ZANDREL.CTL", "2 names (hard links)", "remove the other name"}},
    {"ExecutableInDrive",
     GOOD,
     true,
     {{"files/run.sh", "#!/bin/sh\n"}},
     Setup::executable_in_drive,
     1,
     "warning",
     {"drive C", "files/run.sh", "executable", "outside every drive"}},
};

// Every path below dir, with its kind: what a check must leave as it was.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    return out;
}

// A listener on 127.0.0.1; its port in port.
int listening_socket(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

struct CheckRun {
    int status = -1;
    std::string out;
};

// Runs argv in dir, its standard input from /dev/null or, with tty, the
// terminal at that path as its controlling terminal; its standard output
// and errors read whole. The status, or -1 when it did not end in 10 s.
CheckRun run(const std::vector<std::string>& argv, const fs::path& dir,
             const std::string& tty = "") {
    CheckRun r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int in = open(tty.empty() ? "/dev/null" : tty.c_str(), O_RDWR);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        exec_argv(argv);
    }
    close(out[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // Its output ended as it closed its descriptors: it has ended, or soon will.
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return r;
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

} // namespace

class Check : public DoorRun, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, NamesTheMistakeOnALineOfItsOwnWithItsFixAndEndsWithItsStatus) {
    const CheckCase& c = GetParam();
    std::string control = c.control;
    int listener = -1, port = 0, master = -1;
    std::string tty;
    if (c.setup == Setup::port_in_use) {
        listener = listening_socket(port);
        ASSERT_GE(listener, 0);
        control = replaced(control, "{port}", std::to_string(port));
    }
    if (c.setup == Setup::own_terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        tty = ptsname(master);
        control = replaced(control, "{tty}", tty);
    }
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "node3");
    if (!control.empty()) write_file("ZANDREL.CTL", control);
    if (c.door_sys) write_file("node3/DOOR.SYS", door_sys_text());
    for (const auto& [name, content] : c.files)
        write_file(name, content);

    std::vector<std::string> argv{ZANDREL_BINARY};
    switch (c.setup) {
    case Setup::unreadable_drop:
        fs::permissions(dir / "node3/DOOR.SYS", fs::perms::owner_read | fs::perms::owner_write);
        if (geteuid() == 0) {
            // Root reads every file: the door runs as the user it would run
            // as, from a copy that user may run (outside every drive).
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
            fs::copy_file(ZANDREL_BINARY, dir / "node3/.door");
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    (dir / "node3/.door").string()};
        } else {
            fs::permissions(dir / "node3/DOOR.SYS", fs::perms::none);
        }
        break;
    case Setup::linked_drop:
        fs::create_hard_link(dir / "node3/DOOR.SYS", dir / "files/D.SYS");
        break;
    case Setup::linked_control:
        fs::create_hard_link(dir / "ZANDREL.CTL", dir / "files/Z.CTL");
        break;
    case Setup::executable_in_drive:
        fs::permissions(dir / "files/run.sh",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        break;
    default: break;
    }
    argv.insert(argv.end(), {"--check", "/P" + (dir / "node3").string(), "/N3"});

    const std::set<std::string> before = listing(dir);
    CheckRun r = run(argv, dir, tty);
    if (listener >= 0) close(listener);
    if (master >= 0) close(master);

    EXPECT_EQ(r.status, c.status) << r.out;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // Every line is one finding: its word, padded to one column, and text.
    for (const std::string& l : lines) {
        bool worded = l.rfind("ok      ", 0) == 0 || l.rfind("warning ", 0) == 0 ||
                      l.rfind("error   ", 0) == 0;
        EXPECT_TRUE(worded && l.size() > 8 && l[8] != ' ') << "not a finding: " << l;
    }
    const std::string word = std::string(c.level) + std::string(8 - strlen(c.level), ' ');
    bool found = false;
    for (const std::string& l : lines) {
        if (l.rfind(word, 0) != 0) continue;
        bool all = true;
        for (const std::string& s : c.says)
            all = all && l.find(s) != std::string::npos;
        found = found || all;
    }
    EXPECT_TRUE(found) << "no " << c.level << " line with " << ::testing::PrintToString(c.says)
                       << ":\n"
                       << r.out;
    // No worse finding than the status says, and none at all for a clean node.
    for (const std::string& l : lines) {
        if (c.status < 2) {
            EXPECT_NE(l.rfind("error", 0), 0u) << l;
        }
        if (c.status < 1) {
            EXPECT_NE(l.rfind("warning", 0), 0u) << l;
        }
    }
    EXPECT_EQ(listing(dir), before) << "the check made or removed a file";
}

INSTANTIATE_TEST_SUITE_P(Mistakes, Check, ::testing::ValuesIn(CHECK_CASES),
                         [](const auto& p) { return std::string(p.param.label); });
