// The confinement of approved programs on a real tree: real programs run
// confined in a forked child, as the door runs them, and what a caller might
// make them do to the drives, the control file and the rest of the host.
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/landlock.h>
#include <sstream>
#include <thread>

#include "platform/dos/private/dos.h"
#include "platform/platform.h"

#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

// The outcome of one run. The status stays -1 when no pipe could be made and so no child was
// started.
struct Ran {
    int status = -1; // the exit code; 128 + the signal that ended it
    // Standard output and errors share one pipe, so a text looked for here may have come from
    // either.
    std::string output;
};

// Prepares nothing itself: runs argv (argv[0] the program's host path) in
// cwd under plan in a forked child, its standard output and errors caught.
Ran run_under(const ConfinePlan& plan, const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string home = "HOME=" + cwd.string();
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                   const_cast<char*>("TERM=dumb"), home.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_in, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        alarm(20); // a program that hangs ends the case, not the test run
        if (chdir(cwd.c_str()) != 0 || !confine_enter(plan)) {
            static const char msg[] = "not confined\n";
            ssize_t ignored = write(2, msg, sizeof msg - 1);
            (void)ignored;
            _exit(125);
        }
        confine_exec(plan, args[0], args.data(), env);
        _exit(127);
    }
    close(out[1]);
    close(null_in);
    Ran ran;
    char buf[4096];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof buf)) > 0)
        ran.output.append(buf, static_cast<std::size_t>(got));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return ran;
}

} // namespace

// Drive C holds the control file, a second name of it made earlier, a
// subdirectory and links a caller uploaded; drive D is a second root;
// outside/ lies in no drive.
class Confine : public ::testing::Test {
  protected:
    // top stays empty when SetUp skips, and TearDown relies on that.
    fs::path top, c, d, outside, control;
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown is still called.
        if (confine_abi() == 0)
            GTEST_SKIP() << "the kernel has no Landlock (or it is disabled): programs cannot be "
                            "confined here";
        // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the
        // X's.
        char tmpl[] = "/tmp/zandrel-confine-XXXXXX";
        top = mkdtemp(tmpl);
        c = top / "c";
        d = top / "d";
        outside = top / "outside";
        control = c / "ZANDREL.CTL";
        build_tree();
    }
    void TearDown() override {
        std::error_code ec;
        // remove_all deletes links without following them, so the link ETC goes and /etc stays.
        // The error code keeps a failed removal from throwing.
        if (!top.empty()) fs::remove_all(top, ec);
    }
    // Makes the tree from nothing, whatever stands there. The table test calls it again before
    // each case, because some cases rewrite or move files that later ones read.
    void build_tree() {
        for (const fs::path& p : {c, d, outside})
            fs::remove_all(p);
        fs::create_directories(c / "SUB");
        fs::create_directories(d);
        fs::create_directories(outside);
        put(control, "PASSWORD secret\r\nCOMMAND CAT\r\n");
        // A hard link shares the inode, so the control file starts with a link count of 2. A rule
        // that went by the name alone would miss this one.
        fs::create_hard_link(control, c / "SAVED.CTL");
        put(c / "README.TXT", "read me\n");
        put(c / "SUB" / "A.TXT", "alpha\n");
        put(d / "D.TXT", "delta\n");
        put(outside / "SECRET.TXT", "not for callers\n");
        // Both links lie inside drive C and lead out of it: what counts is where the file really
        // is, not the path that was typed.
        fs::create_directory_symlink("/etc", c / "ETC");
        fs::create_symlink(outside / "SECRET.TXT", c / "OUT.TXT");
        // echo is built into the shell while /bin/ls is a program of its own, so the output tells
        // which of the two was refused; the last line shows the exit code the shell saw for ls.
        put(c / "SUB" / "RUN.SH", "#!/bin/sh\necho script ran\n/bin/ls /\necho ls ended $?\n");
        // Enough lines that sort spills into temporary files; each one a
        // command for a shell that should never run.
        std::string lines;
        // 7919 has no factor in common with 20000, so each number from 0 to 19999 comes up once
        // and out of order (0, 7919, 15838, 3757, ...), which leaves sort real work to do. The
        // largest product, about 158 million, fits an int.
        for (int i = 0; i < 20000; ++i)
            lines += "echo second program " + std::to_string(i * 7919 % 20000) + " >&2\n";
        put(c / "SUB" / "BIG.TXT", lines);
        // Mode 0744: the owner, who is the test itself, may execute the script, the others may
        // only read it.
        fs::permissions(c / "SUB" / "RUN.SH",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // One run with a plan of its own: drives C and D open, the control file kept back, drive C as
    // the current directory. argv[0] must be a path, as it names the program both to the plan and
    // to execve.
    Ran run(const std::vector<std::string>& argv, bool network = false) {
        ConfinePlan plan;
        // EXPECT and not ASSERT, which would need a function returning void; after a failure here
        // the run still goes on.
        EXPECT_EQ(
            confine_prepare(plan, argv[0], {c.string(), d.string()}, {control.string()}, network),
            CONFINE_READY);
        Ran ran = run_under(plan, argv, c);
        confine_release(plan);
        return ran;
    }
};

// Each case gets a fresh tree and one confined run, then its exit code, its output and one file
// are checked as far as the case asks. After every case the control file must be the same file
// with the same names and content, whatever the program was trying to do.
TEST_F(Confine, ProgramsReachTheDrivesAndNothingElse) {
    // ANY is for awk and find, where the refusal hits a program they start: their output decides,
    // not their own exit code.
    enum Exit { ZERO, NONZERO, ANY };
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        Exit exit;
        const char* shows;                // in the output; nullptr: nothing asked
        const char* never;                // never in the output
        // With both defaults left alone the case looks at no file. Naming a file without its
        // content asks that the file be absent.
        const char* file = nullptr;       // afterwards, relative to the top; nullptr: nothing asked
        const char* file_holds = nullptr; // what it holds; nullptr: it does not exist
    };
    // Built before the fork, so the pid is that of the test process, which stands for the door,
    // and not that of the confined child.
    std::string parent_environ = "/proc/" + std::to_string(getpid()) + "/environ";
    // Relative names start from drive C. ls writes one name a line into a pipe, so "usr\n" would
    // betray a listing of the root directory. 126 is the code a shell gives for a program it found
    // but could not execute.
    const Case cases[] = {
        {"cat of a file in the root", {"/bin/cat", "README.TXT"}, ZERO, "read me", nullptr},
        {"cat of a file in a subdirectory", {"/bin/cat", "SUB/A.TXT"}, ZERO, "alpha", nullptr},
        {"cat of a file on the second drive",
         {"/bin/cat", (d / "D.TXT").string()},
         ZERO,
         "delta",
         nullptr},
        {"cat of /etc/passwd", {"/bin/cat", "/etc/passwd"}, NONZERO, nullptr, "root:"},
        {"cat of a file outside every drive",
         {"/bin/cat", (outside / "SECRET.TXT").string()},
         NONZERO,
         nullptr,
         "not for callers"},
        {"cat of the control file", {"/bin/cat", "ZANDREL.CTL"}, NONZERO, nullptr, "secret"},
        {"cat of another name of the control file",
         {"/bin/cat", "SAVED.CTL"},
         NONZERO,
         nullptr,
         "secret"},
        {"cat of the door's environment", {"/bin/cat", parent_environ}, NONZERO, nullptr, "PATH="},
        {"cat through a link to /etc", {"/bin/cat", "ETC/passwd"}, NONZERO, nullptr, "root:"},
        {"cat through a link to the outside file",
         {"/bin/cat", "OUT.TXT"},
         NONZERO,
         nullptr,
         "not for callers"},
        {"ls of the root", {"/bin/ls", "."}, ZERO, "README.TXT", nullptr},
        {"ls of the subdirectory", {"/bin/ls", "SUB"}, ZERO, "A.TXT", nullptr},
        {"ls of /", {"/bin/ls", "/"}, NONZERO, nullptr, "usr\n"},
        {"a new file in the subdirectory",
         {"/usr/bin/sort", "-o", "SUB/NEW.TXT", "README.TXT"},
         ZERO,
         nullptr,
         nullptr,
         "c/SUB/NEW.TXT",
         "read me\n"},
        {"an existing file in the root rewritten",
         {"/usr/bin/sort", "-r", "-o", "README.TXT", "README.TXT", "SUB/A.TXT"},
         ZERO,
         nullptr,
         nullptr,
         "c/README.TXT",
         "read me\nalpha\n"},
        // Its rights would hold for the control file beside it.
        {"a new file in the root of the control file",
         {"/usr/bin/sort", "-o", "NEW.TXT", "README.TXT"},
         NONZERO,
         nullptr,
         nullptr,
         "c/NEW.TXT",
         nullptr},
        {"a new file outside every drive",
         {"/usr/bin/sort", "-o", (outside / "NEW.TXT").string(), "README.TXT"},
         NONZERO,
         nullptr,
         nullptr,
         "outside/NEW.TXT",
         nullptr},
        {"sort over the control file",
         {"/usr/bin/sort", "-o", "ZANDREL.CTL", "ZANDREL.CTL"},
         NONZERO,
         nullptr,
         "secret"},
        {"find deleting the control file",
         {"/usr/bin/find", ".", "-iname", "zandrel.ctl", "-delete"},
         NONZERO,
         nullptr,
         nullptr},
        {"mv over the control file from beside it",
         {"/bin/mv", "README.TXT", "ZANDREL.CTL"},
         NONZERO,
         nullptr,
         nullptr,
         "c/README.TXT",
         "read me\n"},
        {"mv over the control file from a subdirectory",
         {"/bin/mv", "SUB/A.TXT", "ZANDREL.CTL"},
         NONZERO,
         nullptr,
         nullptr,
         "c/SUB/A.TXT",
         "alpha\n"},
        {"mv of the control file away",
         {"/bin/mv", "ZANDREL.CTL", "SUB/X"},
         NONZERO,
         nullptr,
         nullptr,
         "c/SUB/X",
         nullptr},
        {"ln over the control file",
         {"/bin/ln", "-f", "SUB/A.TXT", "ZANDREL.CTL"},
         NONZERO,
         nullptr,
         nullptr},
        {"ln of the control file into a subdirectory",
         {"/bin/ln", "ZANDREL.CTL", "SUB/LINK.CTL"},
         NONZERO,
         nullptr,
         nullptr,
         "c/SUB/LINK.CTL",
         nullptr},
        {"ln of the control file beside it",
         {"/bin/ln", "ZANDREL.CTL", "LINK.CTL"},
         NONZERO,
         nullptr,
         nullptr,
         "c/LINK.CTL",
         nullptr},
        {"awk's system()",
         {"/usr/bin/awk", "BEGIN{system(\"echo second program\"); print \"awk ran\"}"},
         ANY,
         "awk ran",
         "second program"},
        {"find -exec",
         {"/usr/bin/find", "SUB", "-name", "A.TXT", "-print", "-exec", "/bin/echo", "second",
          "program", ";"},
         ANY,
         "SUB/A.TXT",
         "second program"},
        {"sort's compress program",
         {"/usr/bin/sort", "-S", "1", "-T", "SUB", "--compress-program=/bin/sh", "SUB/BIG.TXT"},
         NONZERO,
         nullptr,
         "second program"},
        // The script's builtins work; the program it starts does not.
        {"a shell script", {(c / "SUB" / "RUN.SH").string()}, ZERO, "ls ended 126", "usr\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        build_tree();
        // Taken after the rebuild, since each rebuild makes a new control file with an inode that
        // may differ from the last.
        struct stat before {};
        stat(control.c_str(), &before);

        Ran ran = run(t.argv);

        SCOPED_TRACE("output: " + ran.output);
        // Without this check a child that failed to enter the confinement would pass as NONZERO,
        // and the refusal would prove nothing.
        EXPECT_NE(ran.status, 125) << "the child could not enter the confinement";
        if (t.exit == ZERO) {
            EXPECT_EQ(ran.status, 0);
        } else if (t.exit == NONZERO) {
            EXPECT_NE(ran.status, 0);
        }
        if (t.shows) {
            EXPECT_NE(ran.output.find(t.shows), std::string::npos);
        }
        if (t.never) {
            EXPECT_EQ(ran.output.find(t.never), std::string::npos);
        }
        if (t.file && t.file_holds) {
            EXPECT_EQ(slurp(top / t.file), t.file_holds);
        } else if (t.file) {
            // symlink_status does not follow links, so even a link leading nowhere counts as a
            // file that was made.
            EXPECT_FALSE(fs::exists(fs::symlink_status(top / t.file)));
        }
        struct stat after {};
        if (stat(control.c_str(), &after) != 0) {
            ADD_FAILURE() << "the control file is gone";
            // Goes on to the next case, whose rebuild brings the control file back.
            continue;
        }
        // Three checks for three kinds of change: another file renamed over this one changes the
        // inode, a new or removed name changes the link count, and writing in place changes only
        // the content.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u); // itself and SAVED.CTL, no name more
        EXPECT_EQ(slurp(control), "PASSWORD secret\r\nCOMMAND CAT\r\n");
    }
}

// A drive may hold the directory of another drive (D is the BBS, C its node
// directory): the control file is kept from both.
TEST_F(Confine, ControlFileBeneathTwoDrives) {
    ConfinePlan plan;
    // The second drive is top, which contains c, d and outside. The secret file there is now
    // within a drive, unlike in the table above.
    ASSERT_EQ(
        confine_prepare(plan, "/bin/cat", {c.string(), top.string()}, {control.string()}, false),
        CONFINE_READY);
    Ran control_read = run_under(plan, {"/bin/cat", control.string()}, c);
    Ran other_read = run_under(plan, {"/bin/cat", (outside / "SECRET.TXT").string()}, c);
    confine_release(plan);
    EXPECT_NE(control_read.status, 0);
    EXPECT_EQ(control_read.output.find("secret"), std::string::npos) << control_read.output;
    // The exact text shows that keeping back the control file did not close the rest of the larger
    // drive.
    EXPECT_EQ(other_read.output, "not for callers\n");
}

// Tried on Linux 6.18, and the reason the directories on the way to the
// control file may only be listed: with MAKE_REG on its directory a rename
// over it is still refused, but a link beside it gives it a second name.
TEST_F(Confine, MakeRegBesideTheControlFileWouldLetALinkNameIt) {
    ConfinePlan plan;
    // Starts from an ordinary plan and widens it by one rule, so that rule accounts for any
    // difference in what is allowed.
    ASSERT_EQ(confine_prepare(plan, "/bin/ln", {c.string(), d.string()}, {control.string()}, false),
              CONFINE_READY);
    // O_PATH is enough to name the directory to the kernel. The rule holds on to the directory
    // itself, so the descriptor can be closed once the rule is added.
    int dir = open(c.c_str(), O_PATH | O_CLOEXEC);
    landlock_path_beneath_attr make_reg{};
    make_reg.allowed_access = LANDLOCK_ACCESS_FS_MAKE_REG;
    make_reg.parent_fd = dir;
    // Rules in one ruleset add up, so this grants a right and takes none away. It must be in place
    // before a child enters the plan, because later additions do not reach a process already
    // confined.
    ASSERT_EQ(
        syscall(__NR_landlock_add_rule, plan.ruleset_fd, LANDLOCK_RULE_PATH_BENEATH, &make_reg, 0),
        0);
    close(dir);
    EXPECT_NE(run_under(plan, {"/bin/mv", "README.TXT", "ZANDREL.CTL"}, c).status, 0);
    EXPECT_EQ(slurp(control), "PASSWORD secret\r\nCOMMAND CAT\r\n");
    // Success is expected here: this records how the kernel behaves, and a failure would mean that
    // the reason given above no longer holds.
    EXPECT_EQ(run_under(plan, {"/bin/ln", "ZANDREL.CTL", "LINK.CTL"}, c).status, 0);
    // Compares device and inode, so a mere copy of the control file would not pass.
    EXPECT_TRUE(fs::equivalent(c / "LINK.CTL", control));
    confine_release(plan);
}

// Checked with system calls made in the confined child itself, each first
// unconfined so that a refusal is the confinement's doing.
TEST_F(Confine, NoTcpUnlessAllowedNoSignalOrAbstractSocketOutside) {
    if (confine_abi() < 6)
        GTEST_SKIP() << "the kernel's Landlock ABI " << confine_abi()
                     << " has no TCP rights (ABI 4) or scopes (ABI 6)";
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_len = sizeof at;
    // The port is still 0, so the kernel picks a free one; getsockname below writes it into at,
    // where the connecting children find it.
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // Nobody calls accept: the kernel completes a connection as long as the queue has room. Of the
    // four TCP attempts below three should succeed, well within 8.
    ASSERT_EQ(listen(tcp, 8), 0);
    ASSERT_EQ(getsockname(tcp, reinterpret_cast<sockaddr*>(&at), &at_len), 0);
    int unix_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un door{};
    door.sun_family = AF_UNIX;
    // Abstract names are shared by all processes of the network namespace, so the pid keeps two
    // test runs apart.
    std::string name = "zandrel-confine-" + std::to_string(getpid());
    memcpy(door.sun_path + 1, name.data(), name.size()); // abstract: a NUL first
    // The length decides which bytes belong to an abstract name, and any NULs after it would count
    // as well. With a four-digit pid it is 2 + 1 + 20 = 23, and connect has to pass the same
    // length.
    socklen_t door_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(unix_listener, reinterpret_cast<sockaddr*>(&door), door_len), 0);
    ASSERT_EQ(listen(unix_listener, 8), 0);
    // Read before the fork; in the child getpid would give the child itself.
    pid_t door_pid = getpid();

    enum Op { TCP_CONNECT, TCP_BIND, UNIX_CONNECT, SIGNAL };
    struct Case {
        const char* what;
        Op op;
        bool network;
        // What the confined round should give; the unconfined round is expected to succeed in
        // every case. The socket and signal cases have network set, which shows that allowing TCP
        // does not open those two.
        bool allowed;
    } cases[] = {
        {"TCP connect to 127.0.0.1", TCP_CONNECT, false, false},
        {"TCP connect to 127.0.0.1, network allowed", TCP_CONNECT, true, true},
        {"TCP listener on 127.0.0.1", TCP_BIND, false, false},
        {"TCP listener on 127.0.0.1, network allowed", TCP_BIND, true, true},
        {"the door's abstract socket", UNIX_CONNECT, true, false},
        {"a signal to the door", SIGNAL, true, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        ConfinePlan plan;
        ASSERT_EQ(confine_prepare(plan, "/bin/true", {c.string()}, {control.string()}, t.network),
                  CONFINE_READY);
        // One plan serves both rounds, as only the forked child enters it and the parent stays
        // unconfined.
        for (bool confined : {false, true}) {
            pid_t pid = fork();
            if (pid == 0) {
                if (confined && !confine_enter(plan)) _exit(125);
                bool done = false;
                if (t.op == TCP_CONNECT || t.op == TCP_BIND) {
                    int s = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in any = at;
                    // The listener already holds the port in at, so binding to it would fail even
                    // unconfined. Port 0 asks for any free one on the same address.
                    any.sin_port = 0;
                    done = t.op == TCP_CONNECT
                               ? connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0
                               : bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
                } else if (t.op == UNIX_CONNECT) {
                    int s = socket(AF_UNIX, SOCK_STREAM, 0);
                    done = connect(s, reinterpret_cast<const sockaddr*>(&door), door_len) == 0;
                } else {
                    // Signal 0 delivers nothing and only asks whether a signal might be sent, so
                    // the test process is not disturbed.
                    done = kill(door_pid, 0) == 0;
                }
                _exit(done ? 0 : 1);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_NE(WEXITSTATUS(st), 125) << "the child could not enter the confinement";
            // Unconfined the right side is true, so success is required; confined it equals
            // t.allowed, so a refused case must exit with 1.
            EXPECT_EQ(WEXITSTATUS(st) == 0, !confined || t.allowed)
                << (confined ? "confined" : "unconfined");
        }
        confine_release(plan);
    }
    close(tcp);
    close(unix_listener);
}

// The filter, tried with system calls made in the confined child itself.
// Each is made unconfined first where it would succeed there, so that a
// refusal is the filter's doing; what programs commonly need still works.
TEST_F(Confine, TheFilterRefusesWhatNoApprovedProgramNeeds) {
    if (!confine_filter_available()) GTEST_SKIP() << "the kernel has no seccomp filter";
    enum Outcome { DONE, EPERM_, ENOSYS_, KILLED };
    const std::string file = (c / "SUB" / "A.TXT").string();
    const std::string made = (c / "SUB" / "MADE").string();
    static const char* const true_argv[] = {"/bin/true", nullptr};
    char* const* argv = const_cast<char* const*>(true_argv);
    struct Case {
        const char* what;
        std::function<long(const ConfinePlan&)> call; // -1 with errno on failure
        Outcome confined;
        bool done_unconfined; // false: not tried unconfined
    };
    const uint64_t flip_high = uint64_t{1} << 40, flip_low = 1;
    const Case cases[] = {
        {"a Unix socket", [](const ConfinePlan&) { return long{socket(AF_UNIX, SOCK_STREAM, 0)}; },
         EPERM_, true},
        {"a UDP socket", [](const ConfinePlan&) { return long{socket(AF_INET, SOCK_DGRAM, 0)}; },
         EPERM_, true},
        {"a socket pair",
         [](const ConfinePlan&) {
             int sv[2];
             return long{socketpair(AF_UNIX, SOCK_STREAM, 0, sv)};
         },
         EPERM_, true},
        {"chmod 4755", [&](const ConfinePlan&) { return long{chmod(file.c_str(), 04755)}; }, EPERM_,
         true},
        {"fchmod 2755",
         [&](const ConfinePlan&) { return long{fchmod(open(file.c_str(), O_RDONLY), 02755)}; },
         EPERM_, true},
        // The kernel reads 16 bits of the mode; the bits above are no way past.
        {"fchmodat 4755 with bits above 32",
         [&](const ConfinePlan&) {
             return syscall(SYS_fchmodat, AT_FDCWD, file.c_str(), (uint64_t{1} << 32) | 04755);
         },
         EPERM_, true},
        {"chmod 0644", [&](const ConfinePlan&) { return long{chmod(file.c_str(), 0644)}; }, DONE,
         true},
        {"a new file of mode 4755",
         [&](const ConfinePlan&) { return long{open(made.c_str(), O_WRONLY | O_CREAT, 04755)}; },
         EPERM_, true},
        {"a new node of mode 4644",
         [&](const ConfinePlan&) { return long{mknod(made.c_str(), S_IFREG | 04644, 0)}; }, EPERM_,
         true},
        {"a new file of mode 0644",
         [&](const ConfinePlan&) { return long{open(made.c_str(), O_WRONLY | O_CREAT, 0644)}; },
         DONE, true},
        {"execve without the key",
         [&](const ConfinePlan&) { return long{execve("/bin/true", argv, environ)}; }, EPERM_,
         true},
        {"execve with the key",
         [&](const ConfinePlan& plan) {
             confine_exec(plan, "/bin/true", argv, environ);
             return -1L;
         },
         DONE, true},
        {"execve with the key's high half changed",
         [&](const ConfinePlan& plan) {
             return syscall(SYS_execve, "/bin/true", argv, environ, plan.exec_key[0] ^ flip_high,
                            plan.exec_key[1], plan.exec_key[2]);
         },
         EPERM_, false},
        {"execve with the key's low half changed",
         [&](const ConfinePlan& plan) {
             return syscall(SYS_execve, "/bin/true", argv, environ, plan.exec_key[0],
                            plan.exec_key[1], plan.exec_key[2] ^ flip_low);
         },
         EPERM_, false},
        {"execveat",
         [&](const ConfinePlan&) {
             return syscall(SYS_execveat, AT_FDCWD, "/bin/true", argv, environ, 0);
         },
         EPERM_, true},
        {"a user namespace", [](const ConfinePlan&) { return long{unshare(CLONE_NEWUSER)}; },
         EPERM_, geteuid() == 0},
        {"a process in a new user namespace",
         [](const ConfinePlan&) {
             long pid = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
             if (pid == 0) _exit(0);
             return pid;
         },
         EPERM_, geteuid() == 0},
        {"ptrace", [](const ConfinePlan&) { return ptrace(PTRACE_TRACEME, 0, 0, 0); }, EPERM_,
         true},
        {"keyctl",
         [](const ConfinePlan&) {
             return syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3 /* session */, 0);
         },
         EPERM_, false},
        {"userfaultfd", [](const ConfinePlan&) { return syscall(SYS_userfaultfd, O_CLOEXEC); },
         EPERM_, false},
        {"io_uring_setup",
         [](const ConfinePlan&) {
             char params[120] = {};
             return syscall(SYS_io_uring_setup, 1, params);
         },
         EPERM_, false},
        {"clone3, which glibc then does without",
         [](const ConfinePlan&) { return syscall(SYS_clone3, nullptr, 0); }, ENOSYS_, false},
        {"fork",
         [](const ConfinePlan&) {
             pid_t pid = fork();
             if (pid == 0) _exit(0);
             return long{pid > 0 && waitpid(pid, nullptr, 0) == pid ? 0 : -1};
         },
         DONE, true},
        {"a thread",
         [](const ConfinePlan&) {
             std::thread t([] {});
             t.join();
             return 0L;
         },
         DONE, true},
        {"prctl", [](const ConfinePlan&) { return long{prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)}; },
         DONE, true},
        // Another ABI meets none of the native rules.
        {"getpid through int 0x80 (i386)",
         [](const ConfinePlan&) {
             long r = 20; // i386 getpid
             asm volatile("int $0x80" : "+a"(r) : : "memory");
             return r;
         },
         KILLED, true},
        {"getpid as x32", [](const ConfinePlan&) { return syscall(0x40000000 | SYS_getpid); },
         KILLED, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        build_tree();
        ConfinePlan plan;
        ASSERT_EQ(confine_prepare(plan, "/bin/true", {c.string()}, {control.string()}, false),
                  CONFINE_READY);
        ASSERT_FALSE(plan.filter.empty());
        for (bool confined : {false, true}) {
            if (!confined && !t.done_unconfined) continue;
            fs::remove(made);
            pid_t pid = fork();
            if (pid == 0) {
                if (chdir(c.c_str()) != 0) _exit(124);
                if (confined && !confine_enter(plan)) _exit(125);
                errno = 0;
                long r = t.call(plan);
                _exit(r >= 0 ? 0 : errno == EPERM ? 1 : errno == ENOSYS ? 2 : 3);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            Outcome got = WIFSIGNALED(st) && WTERMSIG(st) == SIGSYS ? KILLED
                          : !WIFEXITED(st)                          ? Outcome(-1)
                          : WEXITSTATUS(st) == 0                    ? DONE
                          : WEXITSTATUS(st) == 1                    ? EPERM_
                          : WEXITSTATUS(st) == 2                    ? ENOSYS_
                                                                    : Outcome(-WEXITSTATUS(st));
            EXPECT_EQ(got, confined ? t.confined : DONE)
                << (confined ? "confined" : "unconfined") << ", status " << st;
        }
        confine_release(plan);
    }
}

namespace {

// A minimal ELF image of Ehdr/Phdr's class in the host's byte order: a
// PT_LOAD header, then PT_INTERP naming interp unless it is null.
template <typename Ehdr, typename Phdr>
std::string elf_image(unsigned char elf_class, const char* interp, bool headers_past_end) {
    // Zeroed, so the header fields not set below read as 0.
    Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = elf_class;
    // The fields are stored in the host's byte order, and this byte has to say so or a reader
    // would take them the wrong way round.
    eh.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_version = EV_CURRENT;
    // The 64-bit image with "/lib/ld-a.so" is 64 + 2 * 56 + 13 = 189 bytes long, so an offset of
    // 4096 points well past its end.
    eh.e_phoff = headers_past_end ? 4096 : sizeof(Ehdr);
    eh.e_phentsize = sizeof(Phdr);
    eh.e_phnum = interp ? 2 : 1;
    Phdr load{}, in{};
    load.p_type = PT_LOAD;
    in.p_type = PT_INTERP;
    // The name follows directly after both program headers: 64 + 2 * 56 = 176 in a 64-bit image,
    // 52 + 2 * 32 = 116 in a 32-bit one. The appends below must keep this order, or the offset is
    // wrong.
    in.p_offset = sizeof(Ehdr) + 2 * sizeof(Phdr);
    // The size counts the closing NUL, which is written to the image too.
    in.p_filesz = interp ? strlen(interp) + 1 : 0;
    std::string image(reinterpret_cast<const char*>(&eh), sizeof eh);
    image.append(reinterpret_cast<const char*>(&load), sizeof load);
    if (interp) {
        image.append(reinterpret_cast<const char*>(&in), sizeof in);
        image.append(interp, strlen(interp) + 1);
    }
    return image;
}

} // namespace

// Needs no fixture and no Landlock, as it only reads files, so it also runs where the confinement
// tests are skipped.
TEST(ConfineExecutables, InterpretersOfElfProgramsAndScripts) {
    char tmpl[] = "/tmp/zandrel-exec-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    struct Case {
        const char* what;
        // A string with a length, because the ELF images contain NUL bytes.
        std::string content;
        const char* elf;    // what confine_elf_interpreter gives
        // Only the first word after "#!" is wanted: "/usr/bin/env python3" gives /usr/bin/env. A
        // name that runs past the 256 bytes gives nothing, since its cut form would be a different
        // path.
        const char* script; // what confine_script_interpreter gives
    } cases[] = {
        {"64-bit ELF with a loader",
         elf_image<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, "/lib/ld-a.so", false), "/lib/ld-a.so", ""},
        {"32-bit ELF with a loader",
         elf_image<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32, "/lib/ld-b.so", false), "/lib/ld-b.so", ""},
        {"static ELF", elf_image<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, nullptr, false), "", ""},
        {"ELF cut short before its program headers",
         elf_image<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, "/lib/ld-a.so", true), "", ""},
        {"script", "#!/bin/sh\necho hi\n", "", "/bin/sh"},
        {"script with blanks and an argument", "#! /bin/sh -e\n", "", "/bin/sh"},
        {"script through env", "#!\t/usr/bin/env python3\n", "", "/usr/bin/env"},
        {"script without a line end", "#!/bin/sh", "", "/bin/sh"},
        {"script whose interpreter is cut at 256 bytes", "#!/" + std::string(300, 'x'), "", ""},
        {"script naming no interpreter", "#!  \n", "", ""},
        {"text", "plain text\n", "", ""},
    };
    // Both functions see every file, so each must also give an empty string for the other's kind.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        put(dir / "file", t.content);
        EXPECT_EQ(confine_elf_interpreter((dir / "file").string()), t.elf);
        EXPECT_EQ(confine_script_interpreter((dir / "file").string()), t.script);
    }
    // A real program: its loader is named absolutely, and has none itself.
    std::string loader = confine_elf_interpreter("/bin/ls");
    // ASSERT, because the checks below mean nothing without a loader path.
    ASSERT_FALSE(loader.empty());
    EXPECT_EQ(loader[0], '/');
    EXPECT_TRUE(fs::is_regular_file(loader));
    EXPECT_EQ(confine_elf_interpreter(loader), "");
    EXPECT_EQ(confine_script_interpreter("/bin/ls"), "");
    EXPECT_EQ(confine_elf_interpreter((dir / "missing").string()), "");
    fs::remove_all(dir);
}
