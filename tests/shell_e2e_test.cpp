// The shell on the real program, with the sysop's terminal on a pty: what
// each test proves is in its name.
#include <signal.h>

#include <algorithm>

#include "harness/door_fixture.h"
#include "harness/text_files.h"

using ShellRun = DoorRun;

namespace {
// The terminal acts on this sequence and does not display it, so it is looked for in the raw
// output and not on the screen.
constexpr const char* LEAVE_ALT_SCREEN = "\x1b[?1049l";

} // namespace

TEST_F(ShellRun, StartsWithHelpAndPromptThenExitRestoresTheTerminal) {
    write_file("ZANDREL.CTL", "COMMAND MEM Shows memory\r\n");
    start_at_prompt();
    EXPECT_TRUE(term->contains("INTERNAL COMMANDS"));
    // The command list comes from the control file, whose values are shown in upper case.
    EXPECT_TRUE(term->contains(" MEM SHOWS MEMORY"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    EXPECT_NE(term->raw().rfind(LEAVE_ALT_SCREEN), std::string::npos);
}

TEST_F(ShellRun, DemoDirectoryShowsTheRootPrompt) {
    local_logon = false; // the demo logs the sysop on
    // The shell runs on a copy, so nothing it writes reaches the source tree.
    std::filesystem::copy(ZANDREL_SOURCE_DIR "/demo", dir,
                          std::filesystem::copy_options::recursive);
    start_at_prompt("(ZD) C:\\>");
    type("EXIT");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(ShellRun, WrongPasswordEndsWithCodeOneAndNeverShowsTheKeys) {
    // The word typed below is the one on the second PASSWORD line, and it is refused all the same.
    write_file("ZANDREL.CTL", "PASSWORD Open Sesame\r\nPASSWORD other\r\n");
    start();
    ASSERT_TRUE(term->wait_for(" Enter Password: ")) << term->screen();
    EXPECT_TRUE(term->contains("ZANDREL V1"));
    // Sent without Enter, so the five asterisks for the five letters can be seen before the
    // password is judged.
    term->send("other");
    ASSERT_TRUE(term->wait_for("*****"));
    // Looked at only after the asterisks have arrived; sooner, the word could be missing simply
    // because nothing was drawn yet.
    EXPECT_FALSE(term->contains("other"));
    term->send("\r");
    ASSERT_TRUE(term->wait_for("  INVALID PASSWORD")) << term->screen();
    EXPECT_EQ(term->wait_exit(), 1);
}

TEST_F(ShellRun, PasswordMatchesInAnyCase) {
    write_file("ZANDREL.CTL", "PASSWORD Open Sesame\r\n");
    start();
    ASSERT_TRUE(term->wait_for(" Enter Password: "));
    // The capitals are swapped against the control file, and the blank inside the password counts
    // as part of it.
    type("oPEN sESAME");
    ASSERT_TRUE(term->wait_for("INTERNAL COMMANDS")) << term->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(ShellRun, MissingControlFileIsReportedAndEndsWithCodeZero) {
    start({}, "", false);
    ASSERT_TRUE(term->wait_for("ERROR: Configuration file, ZANDREL.CTL, is missing!"))
        << term->screen();
    EXPECT_EQ(term->wait_exit(10000), 0);
    EXPECT_GE(count(term->raw(), "\a"), 4) << "two bells before and two after";
}

TEST_F(ShellRun, UnknownWordsAreNamedApprovedAndBuiltInWordsAreNot) {
    write_file("ZANDREL.CTL", "COMMAND MEM Shows memory\r\n");
    start_at_prompt();
    type("format c:");
    ASSERT_TRUE(term->wait_for("   UNKNOWN COMMAND")) << term->screen();
    // The old message has to leave the screen here, or the check at the end for no such message
    // would fail on this one.
    type("cls now");
    ASSERT_TRUE(term->wait_gone("UNKNOWN COMMAND")) << "CLS with an argument clears";
    // Four commands on one line: a configured one, a built-in one, a drive change and a word with
    // blanks before it. The echo of the last shows that the shell got past the others.
    type("mem;dir;d:;   Cd");
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>   Cd"));
    // Marks where the output stands, so bells rung before PAGE are not counted.
    std::size_t before = term->raw().size();
    type("page");
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>page"));
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>", 5000));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
    EXPECT_FALSE(term->contains("UNKNOWN COMMAND")) << term->screen();
    EXPECT_EQ(count(term->raw().substr(before), "\a"), 3) << "PAGE rings three bells";
}

TEST_F(ShellRun, StackedCommandsRunOneAfterAnother) {
    write_file("ZANDREL.CTL", "");
    start_at_prompt();
    // The help is already on the screen from the start. It has to go first, or finding it later
    // would not prove that the stacked "help" ran.
    type("cls");
    ASSERT_TRUE(term->wait_gone("INTERNAL COMMANDS"));
    type("help;bogus");
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>bogus")) << "the stacked command is echoed";
    ASSERT_TRUE(term->wait_for("   UNKNOWN COMMAND")) << term->screen();
    EXPECT_TRUE(term->contains("INTERNAL COMMANDS"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}

TEST_F(ShellRun, LongLinesAndStrayTerminalSequencesDoNotUpsetTheShell) {
    write_file("ZANDREL.CTL", "");
    start_at_prompt();
    // Far longer than a screen row, yet Enter still ends it as one unknown command.
    term->send(std::string(300, 'w') + "\r");
    ASSERT_TRUE(term->wait_for("   UNKNOWN COMMAND")) << term->screen();
    // Paste and mode switches, a title, a cursor report, a modified function key and two bytes
    // that are never valid UTF-8. The CR ends whatever the shell kept of them; if anything were
    // left in the line, the "cls" that follows would not be recognised and the old message would
    // stay.
    term->send("\x1b[200~\x1b[?2004h\x1b]0;x\x07\x1b[99;99R\x1b[15;2~\xff\xfe\r");
    type("cls");
    ASSERT_TRUE(term->wait_gone("UNKNOWN COMMAND"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}

TEST_F(ShellRun, SigtermEndsThroughTheExitHooks) {
    write_file("ZANDREL.CTL", "");
    start_at_prompt();
    kill(term->pid(), SIGTERM);
    // SIGTERM is 15, so the code is 143. The program exits by itself with that code after catching
    // the signal, which gives it the chance to restore the terminal.
    EXPECT_EQ(term->wait_exit(), 128 + SIGTERM);
    EXPECT_NE(term->raw().rfind(LEAVE_ALT_SCREEN), std::string::npos);
}

TEST_F(ShellRun, SysopHotKeysShowHelpAndDropToAShellAndComeBack) {
    write_file("ZANDREL.CTL", "BBSTYPE SYSOP\r\n");
    local_logon = false;
    term = std::make_unique<PtyTerm>(25, 80);
    // Started by hand because the shell needs its own environment: COMSPEC names the program Alt-D
    // runs, and PS1 gives it a prompt the test can wait for.
    ASSERT_TRUE(term->start({ZANDREL_BINARY}, dir.string(), {"COMSPEC=/bin/sh", "PS1=sysop$ "}));
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();
    // A terminal sends Alt with a letter as ESC followed by that letter.
    term->send("\x1bh"); // Alt-H
    ASSERT_TRUE(term->wait_for("- Any key to continue -")) << term->screen();
    // rfind with position 0 looks at the start of the row only, so this means "begins with".
    EXPECT_EQ(term->row(1).rfind("┌──", 0), 0u) << term->screen();
    EXPECT_EQ(term->row(2).rfind("│ Brambleway Hot-Key Help Info │   ", 0), 0u) << term->screen();
    EXPECT_TRUE(term->contains("ALT-D:  Drop To Dos"));
    term->send("x");
    ASSERT_TRUE(term->wait_gone("- Any key to continue -")) << term->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();

    // The literal is split because d is a hex digit: written together, the compiler would read
    // \x1bd as a single number. The h of Alt-H needs no such split.
    term->send("\x1b"
               "d"); // Alt-D
    ASSERT_TRUE(term->wait_for("sysop$ ")) << term->screen();
    term->send("echo from-the-shell\r");
    ASSERT_TRUE(term->wait_for("from-the-shell")) << term->screen();
    term->send("exit\r");
    ASSERT_TRUE(term->wait_for("Sysop dropping to Dos, please stand-by....")) << term->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();
    // The screen from before the drop is put back, so the output of the outer shell has to be
    // gone.
    EXPECT_FALSE(term->contains("from-the-shell"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}
