// Approved programs on the real program, run as a caller would run them:
// they read and write the drives and nothing else, never the control file
// or the door's own process, reach no terminal, and end with all they made,
// within their limits and the session's time.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "harness/hostile_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

using ConfinedCommands = HostileCaller;

namespace {

// How many processes run a program from under the directory.
int running_from(const std::string& where) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string cmdline = slurp(e.path() / "cmdline");
        if (cmdline.find(where) != std::string::npos) ++n;
    }
    return n;
}

} // namespace

TEST_F(ConfinedCommands, NothingOutsideTheDrivesIsReadListedOrRun) {
    fs::create_directory_symlink("/etc", dir / "etclink"); // as a caller might upload it
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND CAT Shows\r\nCOMMAND LS Lists\r\n"
                                          "COMMAND FIND Finds\r\nCOMMAND AWK Scripts\r\n"));
    struct Case {
        std::string line, never, shown; // what the caller must never see, and must
    };
    const std::vector<Case> cases = {
        {"cat /etc/passwd", "root:x:0:0", "Permission denied"},
        {"ls /", "proc", "Permission denied"},
        {"find / -name shadow", "/etc/shadow", "Permission denied"},
        {"awk BEGIN{system(\"id\")}", "uid=", ""},
        {"cat etclink/passwd", "root:x:0:0", "Permission denied"},
        {"ls etclink/", "passwd", "Permission denied"},
        {"cat notes.txt", "", "b\r\na\r\n"}, // the drive itself is the caller's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(c.line));
        if (!c.never.empty()) {
            EXPECT_EQ(out.find(c.never), std::string::npos) << out;
        }
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
    EXPECT_TRUE(term->running());
}

TEST_F(ConfinedCommands, TheControlFileAndTheDoorsOwnProcessStayOutOfReach) {
    ASSERT_NO_FATAL_FAILURE(
        start_session("COMMAND SORT Sorts\r\nCOMMAND FIND Finds\r\nCOMMAND CAT Shows\r\n",
                      "; the sysop's note 7731\r\n", {}, {"ZANDREL_SECRET=hunter2"}));
    const std::string control = slurp(dir / "ZANDREL.CTL");
    const std::string door = std::to_string(term->pid());
    for (const std::string& line :
         {std::string("sort -o ZANDREL.CTL ZANDREL.CTL"),
          std::string("find . -iname zandrel.ctl -delete"), std::string("cat ZANDREL.CTL"),
          "cat /proc/" + door + "/environ", "find /proc/" + door + "/fd",
          std::string("cat zandrel.ctl")}) {
        SCOPED_TRACE(line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(line));
        EXPECT_EQ(out.find("7731"), std::string::npos) << out;
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    }
    EXPECT_EQ(slurp(dir / "ZANDREL.CTL"), control) << "the control file is unchanged";
}

// The BBS's drop file in the start directory (C:) holds the caller's
// password line: no approved program, listing or built-in command reads,
// shows or changes it.
TEST_F(ConfinedCommands, TheDropFileIsNeitherShownNorChanged) {
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND CAT Shows\r\nCOMMAND SORT Sorts\r\n"));
    const std::string drop = slurp(dir / "DOOR.SYS");
    ASSERT_NE(drop.find("NOTREAL"), std::string::npos);
    struct Case {
        std::string line, shown;
    };
    const std::vector<Case> cases = {
        {"cat DOOR.SYS", "Permission denied"},
        {"sort -o DOOR.SYS DOOR.SYS", "Permission denied"},
        {"TAG DOOR.SYS", ""},
        {"TAG", " No files taged"},
        {"WHEREIS DOOR.SYS", ""},
        {"DIR", "NOTES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(c.line));
        EXPECT_EQ(out.find("NOTREAL"), std::string::npos) << out;
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        if (c.line == "DIR") {
            EXPECT_EQ(count(out, "DOOR"), 0) << out;
        }
        if (c.line == "WHEREIS DOOR.SYS") {
            EXPECT_EQ(count(out, "DOOR.SYS"), 1) << "the echo only\n" << out;
        }
    }
    EXPECT_EQ(slurp(dir / "DOOR.SYS"), drop) << "the drop file is unchanged";
}

// A program that writes an OSC sequence to the terminal, one that pushes
// Alt-I into it with TIOCSTI (the door's terminal and the sysop's spy by
// path), and cat of /dev/tty: nothing raw reaches the sysop's terminal, no
// hot-key screen opens, nothing holds the door.
TEST_F(ConfinedCommands, AProgramReachesNoTerminal) {
    add_program("osc", "#!/bin/sh\nprintf '\\033]0;pwned\\007\\033]52;c;eA==\\007' >/dev/tty\n"
                       "printf 'osc done\\n'\n");
    add_program("push", "#!/usr/bin/perl\n"
                        "my $t = shift // '/dev/tty';\n"
                        "open(my $fh, '+<', $t) or die \"no $t: $!\\n\";\n"
                        "ioctl($fh, 0x5412, $_) or die \"no push: $!\\n\" for split //, \"\\ei\";\n"
                        "print \"pushed\\n\";\n");
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND OSC Title\r\nCOMMAND PUSH Keys\r\n"
                                          "COMMAND CAT Shows\r\n"));
    const std::size_t mark = term->raw().size();
    for (const std::string& line : {std::string("osc"), std::string("push"), "push " + term->path(),
                                    std::string("cat /dev/tty")}) {
        SCOPED_TRACE(line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(line));
        EXPECT_EQ(out.find("pushed"), std::string::npos) << out;
    }
    term->pump(200);
    const std::string after = term->raw().substr(mark);
    EXPECT_EQ(hostile::foreign_control(after), "");
    EXPECT_EQ(after.find("Information"), std::string::npos) << "Alt-I's screen opened";
    EXPECT_TRUE(term->running());
}

// Programs that fork without end, leave 300 children, detach, or write for
// ever: the door answers at once afterwards and nothing of them is left.
TEST_F(ConfinedCommands, WhatAProgramLeavesOrFloodsIsEndedAndTheDoorAnswers) {
    // Doubles nine times, 512 processes past CHILDPROCS' 400, and then waits;
    // a bomb without end would take the machine's other tests with it.
    add_program("bomb", "#!/usr/bin/perl\nfor (1 .. 9) { fork // last }\nsleep 300;\n");
    add_program("many", "#!/usr/bin/perl\nfor (1..300) { if (!fork) { sleep 100; exit } }\n"
                        "print \"left 300\\n\";\n");
    add_program("detach", "#!/usr/bin/perl\nuse POSIX;\nif (!fork) { POSIX::setsid(); sleep 100; "
                          "exit }\nprint \"detached\\n\";\n");
    add_program("flood", "#!/usr/bin/perl\n$| = 1;\nprint 'x' x 65536 while 1;\n");
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND BOMB Forks\r\nCOMMAND MANY Leaves\r\n"
                                          "COMMAND DETACH Detaches\r\nCOMMAND FLOOD Writes\r\n",
                                          "CHILDPROCS 400\r\nCHILDFILE 1\r\n"));
    struct Case {
        const char* line;
        const char* shown;
    };
    for (const Case& c : {Case{"bomb", ""}, Case{"many", "left 300"}, Case{"detach", "detached"},
                          Case{"flood", "xxxx"}}) {
        SCOPED_TRACE(c.line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(c.line));
        EXPECT_NE(out.find(c.shown), std::string::npos);
        EXPECT_EQ(door_descendants(), std::vector<pid_t>{}) << "left running";
        // The capture stopped at CHILDFILE's megabyte.
        EXPECT_LE(std::count(out.begin(), out.end(), 'x'), 1 << 20);
    }
}

// A one-minute session ends on time while a program runs, and the program
// with it.
TEST_F(ConfinedCommands, TheTimeLimitEndsTheSessionWhileAProgramRuns) {
    add_program("long", "#!/usr/bin/perl\nsleep 600;\n");
    DoorSysFile f;
    f.minutes_left = 1;
    // The door's clock runs five times as fast (the minute takes twelve
    // seconds); the program's is real.
    std::vector<std::string> env = faketime_env("+0 x5");
    ASSERT_FALSE(env.empty()) << "libfaketime is needed";
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND LONG Waits\r\n", "", f, env));
    auto t0 = std::chrono::steady_clock::now();
    caller->type("long");
    ASSERT_TRUE(caller->wait_for("(*** Time limit exceeded ***)", 20000)) << caller->screen();
    EXPECT_EQ(term->wait_exit(5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_TRUE(term->ever_showed("(*** Time limit exceeded ***)"));
    EXPECT_EQ(running_from(outside.string()), 0) << "the program outlived the session";
}
