// The exit-hook chain: the platform's hooks, installed once at start, run in
// one order around the door's at every end, whatever a session used first;
// a program and a capture left live are gone before the door's own hooks
// run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/platform_reset.h"

namespace fs = std::filesystem;

namespace {

class ExitChain : public ::testing::Test {
  protected:
    fs::path dir, old_cwd = fs::current_path();
    std::string old_tmpdir;
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-exit-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir / "c");
        fs::create_directories(dir / "tmp");
        if (const char* t = getenv("TMPDIR")) old_tmpdir = t;
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        fs::current_path(dir / "c");
        platform_reset_for_tests();
        dos_start_here();
    }
    void TearDown() override {
        platform_reset_for_tests();
        if (old_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void say(const char* what) {
    std::fputs(what, stderr);
}

// As the door starts; then a caller's command with its output captured:
// the door installs a hook once the capture has begun, and the time limit
// ends the door while the program runs. The hook tells what it finds.
void end_while_a_command_runs(const fs::path& area) {
    static fs::path tmp;
    tmp = area;
    exit_setup_signals();
    platform_install_exit_hooks();
    dos_capture_begin("OUT.TXT");
    int fd = -1;
    if (dos_create_fresh("OUT.TXT", fd) != DOS_OK) _exit(10);
    ::close(fd);
    exit_install([] {
        bool capture_left = !fs::is_empty(tmp);
        pid_t pid = 0;
        std::ifstream("pid") >> pid;
        bool program_left = pid > 0 && kill(pid, 0) == 0;
        std::fprintf(stderr, "[capture %s, program %s]", capture_left ? "left" : "gone",
                     program_left ? "left" : "gone");
    });
    child_set_tick([] {
        pid_t pid = 0;
        if (std::ifstream("pid") >> pid) exit_program(5);
    });
    ChildProgram program;
    program.program = "/bin/sh";
    program.argv = {"sh", "-c", "echo $$ >pid; exec sleep 300"};
    program.confined = false; // a confined sh could not start sleep
    child_run(program);
    _exit(11); // the tick ends the door first
}

} // namespace

// However the hooks were installed, they run as the chain's three parts:
// the platform's first ones in the order installed, the door's
// last-installed first, the platform's last ones in the order installed;
// each once, and one installed twice in its part runs once.
TEST_F(ExitChain, HooksRunInTheirPartsWhateverTheOrderTheyCameIn) {
    EXPECT_EXIT(
        {
            exit_install([] { say("door1 "); });
            exit_install_last([] { say("last1 "); });
            exit_install_first([] { say("first1 "); });
            exit_install([] { say("door2 "); });
            exit_install_last([] { say("last2 "); });
            static ExitHook first2 = [] { say("first2 "); };
            exit_install_first(first2);
            exit_install_first(first2);
            exit_program(4);
        },
        ::testing::ExitedWithCode(4), "^first1 first2 door2 door1 last1 last2 $");
}

// The platform's hooks are installed once at start, in the order they run:
// the capture, a save's temporary file, the program, the transfer, the
// speaker, then the door's, then the sysop's terminal last. A second start
// installs nothing more.
TEST_F(ExitChain, ThePlatformsHooksRunInTheDocumentedOrder) {
    static ExitHook door_hook = [] {};
    platform_install_exit_hooks();
    exit_install(door_hook);
    platform_install_exit_hooks();
    const std::vector<ExitHook> order = {
        dos_capture_at_exit, dos_save_at_exit, child_at_exit,      dos_transfer_at_exit,
        speaker_at_exit,     door_hook,        con_close_terminal,
    };
    EXPECT_EQ(exit_hooks_in_order(), order);
}

// An end while a caller's command runs (the time limit during its program):
// the door's hooks, though installed after the capture began and before the
// program started, find both gone, and nothing is left behind.
TEST_F(ExitChain, TheDoorsHooksFindTheProgramAndTheCaptureGone) {
    static fs::path area;
    area = dir / "tmp";
    EXPECT_EXIT(end_while_a_command_runs(area), ::testing::ExitedWithCode(5),
                "^\\[capture gone, program gone\\]$");
    EXPECT_TRUE(fs::is_empty(area));
    pid_t pid = 0;
    ASSERT_TRUE(std::ifstream(dir / "c" / "pid") >> pid);
    EXPECT_NE(kill(pid, 0), 0) << "the program outlived the door";
}
