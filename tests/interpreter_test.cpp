// The command interpreter on a real temporary tree: its own commands, the
// redirection into a fresh file, and host programs run without a shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "shell/shell.h"

#include "harness/text_files.h"

namespace fs = std::filesystem;

class Interpreter : public ::testing::Test {
  protected:
    fs::path top, c, d, outside;
    fs::path old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-cmd-XXXXXX";
        top = mkdtemp(tmpl);
        c = top / "c";
        d = top / "d";
        outside = top / "outside";
        fs::create_directories(c / "Sub" / "Deep");
        fs::create_directories(d / "Stuff");
        fs::create_directories(outside);
        put(c / "ZANDREL.CTL", "PASSWORD secret\r\n");
        put(c / "Notes.txt", "one\r\ntwo\r\n\x1a"
                             "after the end\r\n");
        put(outside / "victim.txt", "untouched");
        fs::current_path(c);
        platform_reset_for_tests();
        dos_map_drive('D', d.string());
        dos_start_here();
        dos_hide_file((c / "ZANDREL.CTL").string());
        con_window(1, 1, CON_COLS, 24);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    // The local screen's rows as text, blanks at the ends of rows dropped.
    std::string screen() {
        std::string s;
        for (int y = 1; y <= 24; ++y) {
            std::string r = con_row_text(y);
            r.erase(r.find_last_not_of(' ') + 1);
            if (!r.empty()) s += r + "\n";
        }
        return s;
    }
    std::string where() {
        return std::string(1, dos_current_drive()) + ":\\" + dos_current_dir(dos_current_drive());
    }
};

TEST_F(Interpreter, DriveAndDirectoryChangesMoveTheDoorAndItsChildren) {
    struct Step {
        const char* command;
        const char* where; // afterwards
        const char* shown; // on the local screen, "" for nothing
    } steps[] = {
        {"CD sub", "C:\\SUB", ""},
        {"cd Deep", "C:\\SUB\\DEEP", ""},
        {"CD ..", "C:\\SUB", ""},
        {"CD..", "C:\\", ""},
        {"CD ..\\..\\..", "C:\\", ""}, // never above the root
        {"CD nowhere", "C:\\", "Invalid directory"},
        {"CD \\sub\\deep", "C:\\SUB\\DEEP", ""},
        {"D:", "D:\\", ""},
        {"cd stuff", "D:\\STUFF", ""},
        {"C:", "C:\\SUB\\DEEP", ""}, // each drive keeps its directory
        {"q:", "C:\\SUB\\DEEP", "Invalid drive"},
        {"CD", "C:\\SUB\\DEEP", "C:\\SUB\\DEEP"},
        {"CD D:", "C:\\SUB\\DEEP", "D:\\STUFF"},
    };
    for (const Step& s : steps) {
        con_clear_window();
        EXPECT_TRUE(dos_run_command(s.command));
        EXPECT_EQ(where(), s.where) << s.command;
        std::string shown = screen();
        EXPECT_EQ(shown, *s.shown ? std::string(s.shown) + "\n" : "") << s.command;
    }
    // A child starts in the door's current directory.
    ASSERT_EQ(dos_run_command("pwd >\\where.txt"), true);
    EXPECT_EQ(slurp(c / "where.txt"), (c / "Sub" / "Deep").string() + "\n");
}

TEST_F(Interpreter, EveryOwnWordInAnyCaseReachesItsCommandAndNearMissesAreProgramNames) {
    struct Case {
        const char* command;
        const char* where; // afterwards
        const char* shown; // on the local screen, rows joined by "\n"
    } cases[] = {
        {"C:", "C:\\", ""},
        {"Q:", "C:\\", "Invalid drive"},
        {"CD", "C:\\", "C:\\"},
        {"CHDIR", "C:\\", "C:\\"},
        {"CD\\SUB", "C:\\SUB", ""},
        {"CD..", "C:\\", ""},
        {"DEL NOTHING.TXT", "C:\\", "File not found"},
        {"ERASE NOTHING.TXT", "C:\\", "File not found"},
        {"TYPE NOTES.TXT", "C:\\", "one\ntwo"},
        // Only CD runs into its argument; a longer or shorter word is a program's.
        {"CHDIR..", "C:\\", "Bad command or file name"},
        {"CDX", "C:\\", "Bad command or file name"},
        {"C:X", "C:\\", "Bad command or file name"},
        {"TYP NOTES.TXT", "C:\\", "Bad command or file name"},
        {"MEMO", "C:\\", "Bad command or file name"},
    };
    // The word as written, in lower case, and in mixed case.
    auto spelled = [](std::string command, int how) {
        for (std::size_t i = 0; i < command.size() && command[i] != ' '; ++i)
            if (how == 1 || (how == 2 && i % 2 == 1))
                command[i] =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(command[i])));
        return command;
    };
    for (int how = 0; how < 3; ++how) {
        for (const Case& k : cases) {
            std::string command = spelled(k.command, how);
            con_clear_window();
            EXPECT_TRUE(dos_run_command(command));
            EXPECT_EQ(where(), k.where) << command;
            EXPECT_EQ(screen(), *k.shown ? std::string(k.shown) + "\n" : "") << command;
        }
        std::string mem = spelled("MEM", how);
        con_clear_window();
        EXPECT_TRUE(dos_run_command(mem));
        EXPECT_NE(screen().find("bytes total conventional memory"), std::string::npos) << mem;
    }
}

TEST_F(Interpreter, TypeDelAndRedirectionStayInsideTheViewAndSkipTheControlFile) {
    EXPECT_TRUE(dos_run_command("TYPE notes.txt >copy.txt"));
    EXPECT_EQ(slurp(c / "copy.txt"), "one\r\ntwo\r\n"); // up to the Ctrl-Z
    struct Case {
        const char* command;
        const char* shown;
    } cases[] = {
        {"type zandrel.ctl", "File not found"},
        {"TYPE ..\\..\\outside\\victim.txt", "Path not found"}, // .. stops at the root
        {"type sub", "Access denied"},
        {"type", "Required parameter missing"},
        {"del zandrel.ctl", "File not found"},
        {"del sub", "Access denied"},
        {"del nothing.txt", "File not found"},
        {"type notes.txt >zandrel.ctl", "File creation error"},
        {"type notes.txt >nodir\\x.txt", "File creation error"},
    };
    for (const Case& k : cases) {
        con_clear_window();
        EXPECT_TRUE(dos_run_command(k.command));
        EXPECT_EQ(screen(), std::string(k.shown) + "\n") << k.command;
    }
    EXPECT_EQ(slurp(c / "ZANDREL.CTL"), "PASSWORD secret\r\n");
    EXPECT_TRUE(fs::is_directory(c / "Sub"));
    EXPECT_TRUE(dos_run_command("del COPY.TXT"));
    EXPECT_FALSE(fs::exists(c / "copy.txt"));
}

TEST_F(Interpreter, RedirectionNeverWritesThroughAPlantedLink) {
    fs::create_symlink(outside / "victim.txt", c / "zandrel.tmp");
    EXPECT_TRUE(dos_run_command("type notes.txt >zandrel.tmp"));
    EXPECT_FALSE(fs::is_symlink(c / "zandrel.tmp"));
    EXPECT_EQ(slurp(c / "zandrel.tmp"), "one\r\ntwo\r\n");
    EXPECT_EQ(slurp(outside / "victim.txt"), "untouched");

    fs::remove(c / "zandrel.tmp");
    fs::create_hard_link(outside / "victim.txt", c / "ZANDREL.TMP");
    EXPECT_TRUE(dos_run_command("type notes.txt >zandrel.tmp"));
    EXPECT_EQ(slurp(outside / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(c / "ZANDREL.TMP") &&
                 fs::equivalent(c / "ZANDREL.TMP", outside / "victim.txt"));
    EXPECT_EQ(slurp(c / "zandrel.tmp"), "one\r\ntwo\r\n");

    // A second name of the control file is removed, the control file kept.
    fs::remove(c / "zandrel.tmp");
    fs::create_hard_link(c / "ZANDREL.CTL", c / "zandrel.tmp");
    EXPECT_TRUE(dos_run_command("type notes.txt >zandrel.tmp"));
    EXPECT_EQ(slurp(c / "ZANDREL.CTL"), "PASSWORD secret\r\n");
    EXPECT_EQ(slurp(c / "zandrel.tmp"), "one\r\ntwo\r\n");
}

TEST_F(Interpreter, HostProgramsRunWithoutAShellWithACleanEnvironmentAndNoInput) {
    setenv("ZANDREL_SECRET", "bbs-only", 1);
    // Arguments are split at blanks and reach the program untouched.
    EXPECT_TRUE(dos_run_command("echo $HOME;id `id` && ls * >out.txt"));
    EXPECT_EQ(slurp(c / "out.txt"), "$HOME;id `id` && ls *\n");
    // Found by the word in lower case; the environment holds only these.
    EXPECT_TRUE(dos_run_command("ENV >env.txt"));
    std::string env = slurp(c / "env.txt");
    EXPECT_EQ(env.find("ZANDREL_SECRET"), std::string::npos);
    std::istringstream lines(env);
    for (std::string l; std::getline(lines, l);) {
        std::string name = l.substr(0, l.find('='));
        EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "TERM" || name == "LANG") << l;
    }
    unsetenv("ZANDREL_SECRET");
    // Standard input is empty: cat ends at once instead of waiting.
    EXPECT_TRUE(dos_run_command("cat >cat.txt"));
    EXPECT_EQ(slurp(c / "cat.txt"), "");
    // A program that is not there, or a path instead of a name.
    for (const char* bad : {"no-such-program-here", "/bin/echo hi", "..\\bin\\echo"}) {
        con_clear_window();
        EXPECT_TRUE(dos_run_command(std::string(bad) + " >bad.txt"));
        EXPECT_EQ(slurp(c / "bad.txt"), "Bad command or file name\r\n") << bad;
    }
    // Output that is not redirected shows on the local screen, line by line.
    con_clear_window();
    EXPECT_TRUE(dos_run_command("printf a\\nb\\n"));
    EXPECT_EQ(screen(), "a\nb\n");
}

TEST_F(Interpreter, MemoryReportLooksAsDosWrites) {
    EXPECT_TRUE(dos_run_command("MEM >mem.txt"));
    std::string mem = slurp(c / "mem.txt");
    EXPECT_EQ(mem.rfind("\r\n    655360 bytes total conventional memory\r\n", 0), 0u) << mem;
    EXPECT_NE(mem.find("bytes total contiguous extended memory\r\n"), std::string::npos);
}

TEST(ShellPlainText, RefusesRedirectionPipesAndControlCharacters) {
    struct Case {
        const char* text;
        bool plain;
    } cases[] = {
        {"type a.txt", true},
        {"TYPE ..\\x y;z&w$(v)`u`", true},
        {"type a.txt >b.txt", false},
        {"type a.txt | more", false},
        {"type <a.txt", false},
        {"type a.txt\t", false},
        {"type\x1b[2J", false},
        {"a\x7f", false},
        {"", true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(shell_plain_text(k.text), k.plain) << k.text;
}
