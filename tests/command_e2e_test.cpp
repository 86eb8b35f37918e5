// Commands through the interpreter on the real program in the demo
// directory: drive and directory changes, the sysop's approved commands with
// their captured and paged output, and lines that try to do more.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "harness/capture_area.h"
#include "harness/door_fixture.h"

namespace fs = std::filesystem;

class CommandRun : public DoorRun {
  protected:
    void SetUp() override {
        DoorRun::SetUp();
        fs::copy(ZANDREL_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
        local_logon = false; // the demo logs the sysop on
    }
    void prompt(const std::string& p) { ASSERT_TRUE(term->wait_for(p)) << term->screen(); }
    static std::string trimmed(std::string r) {
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
    // Types a line and waits until it has been dealt with: below the row of
    // its echo stands a fresh prompt.
    void run(const std::string& line) {
        std::string echo = "(ZD) C:\\>" + line.substr(0, line.find('\t'));
        type(line);
        for (int i = 0; i < 100; ++i) {
            int echo_row = 0;
            for (int y = 1; y <= 25; ++y)
                if (trimmed(term->row(y)) == echo) echo_row = y;
            for (int y = echo_row + 1; echo_row && y <= 25; ++y)
                if (trimmed(term->row(y)) == "(ZD) C:\\>") return;
            term->pump(50);
        }
        FAIL() << term->screen();
    }
    int count(const std::string& needle) {
        const std::string& hay = term->raw();
        int n = 0;
        for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
            ++n;
        return n;
    }
};

TEST_F(CommandRun, CdAndDriveChangesShowInThePrompt) {
    start_at_prompt();
    type("cd docs");
    prompt("(ZD) C:\\DOCS\\>");
    type("CD ..");
    prompt("(ZD) C:\\>");
    type("cd docs");
    prompt("(ZD) C:\\DOCS\\>");
    type("d:");
    prompt("(ZD) D:\\>");
    type("c:");
    prompt("(ZD) C:\\DOCS\\>"); // drive C kept its directory
    type("CD nowhere");         // the interpreter's message is the sysop's alone
    ASSERT_TRUE(term->wait_for("Invalid directory")) << term->screen();
    prompt("(ZD) C:\\DOCS\\>");
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(CommandRun, ApprovedMemIsCapturedPagedAndLeavesNoFile) {
    start_at_prompt();
    type("mem");
    ASSERT_TRUE(term->wait_for("bytes total conventional memory")) << term->screen();
    prompt("(ZD) C:\\>");
    EXPECT_EQ(count("WORKING..."), 1);
    EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(CommandRun, ApprovedTypePagesSixtyLinesWithTwoPrompts) {
    start_at_prompt();
    type("TyPe docs\\long.txt");
    // Lines 1-23, the prompt; 24-46, the prompt; then the rest and no third.
    for (const char* last : {"Line 23 of", "Line 46 of"}) {
        ASSERT_TRUE(term->wait_for(last)) << term->screen();
        ASSERT_TRUE(term->wait_for("Continue,Stop,Non-stop ? ")) << term->screen();
        term->send("\r");
    }
    ASSERT_TRUE(term->wait_for("Line 60 of a sixty-line document.")) << term->screen();
    prompt("(ZD) C:\\>");
    EXPECT_FALSE(term->contains("Continue,Stop,Non-stop ? ")) << term->screen();
    EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(CommandRun, LinesThatTryToDoMoreRunNothing) {
    write_file("a.txt", "plain text\r\n");
    {
        std::ofstream ctl(dir / "ZANDREL.CTL", std::ios::app);
        ctl << "; only-the-sysop-reads-this\r\n";
    }
    start_at_prompt();
    for (const char* line :
         {"type a.txt >b.txt", "type a.txt | more", "type a.txt <a.txt", "type a.txt\t"})
        run(line);
    EXPECT_EQ(count("WORKING..."), 0);
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_FALSE(fs::exists(dir / "more"));

    // Confined to the drive's root and blind to the control file.
    type("type ..\\..\\..\\etc\\passwd");
    ASSERT_TRUE(term->wait_for("Path not found")) << term->screen();
    prompt("(ZD) C:\\>");
    type("type zandrel.ctl");
    ASSERT_TRUE(term->wait_for("File not found")) << term->screen();
    prompt("(ZD) C:\\>");
    EXPECT_EQ(count("WORKING..."), 2);
    EXPECT_EQ(term->raw().find("root:"), std::string::npos);
    EXPECT_EQ(term->raw().find("only-the-sysop-reads-this"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(CommandRun, EndingTheDoorDuringACommandEndsTheChildAndRemovesTheCapture) {
    {
        std::ofstream ctl(dir / "ZANDREL.CTL", std::ios::app);
        ctl << "COMMAND SLEEP Waits a while\r\n";
    }
    start_at_prompt();
    type("sleep 31.25");
    ASSERT_TRUE(term->wait_for("WORKING...")) << term->screen();
    const pid_t door = term->pid();
    for (int i = 0; i < 100 && !door_capture_exists(door); ++i)
        term->pump(20);
    ASSERT_TRUE(door_capture_exists(door));
    kill(door, SIGTERM);
    EXPECT_EQ(term->wait_exit(2000), 128 + SIGTERM);
    EXPECT_TRUE(door_capture_dirs(door).empty());
    EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
    EXPECT_EQ(WEXITSTATUS(system("pgrep -f 'slee[p] 31.25' >/dev/null")), 1)
        << "the child still runs";
}
