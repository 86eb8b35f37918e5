// Whose terminal is the sysop's: a door a BBS starts on a pty (its standard
// input, output and controlling terminal all the caller's) never gives the
// caller the sysop's screen or keys; a spy terminal named in LOCALCONSOLE
// does get them.
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// DORINFO1.DEF as a Linux BBS writes it: the speed a bare number.
const char* const LINUX_DORINFO = "THE CASTLE BBS\r\nRUPERT\r\nGILES\r\nCOM1\r\n57600\r\n0\r\n"
                                  "Walter\r\nBishop\r\nBoston, MA\r\n1\r\n100\r\n45\r\n";

// Every key a sysop has: Alt-H, Alt-I, Alt-C, Alt-D, Up, Down, as a terminal
// sends them.
const char* const SYSOP_KEYS = "\x1bh\x1bi\x1b"
                               "c\x1b"
                               "d\x1b[A\x1b[B";

} // namespace

class SysopConsole : public RemoteDoor {
  protected:
    fs::path marker;

    void SetUp() override {
        RemoteDoor::SetUp();
        marker = dir / "shell-started";
        // A drop to a shell would run COMSPEC, which leaves a mark.
        write_file("mark.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        fs::permissions(dir / "mark.sh", fs::perms::owner_all);
        write_file("DORINFO1.DEF", LINUX_DORINFO);
    }
    std::vector<std::string> env() const { return {"COMSPEC=" + (dir / "mark.sh").string()}; }

    // Waits until the bytes the caller's pty received hold the text n times.
    template <class Raw> bool wait_raw(PtyTerm& t, Raw raw, const std::string& text, int n = 1) {
        for (int i = 0; i < 250; ++i) {
            if (count(raw(), text) >= n) return true;
            t.pump(20);
        }
        return false;
    }
};

// The door on the BBS's pty, with or without LOCALCONSOLE tty: the caller
// has the session and none of the sysop's keys.
TEST_F(SysopConsole, OnTheBbsPtyTheSysopKeysAreNobodysAndTheSessionIsTheCallers) {
    for (const char* setting : {"", "LOCALCONSOLE tty\r\n"}) {
        SCOPED_TRACE(*setting ? setting : "default settings");
        write_file("ZANDREL.CTL", std::string("BBSTYPE QUICK\r\n") + setting);
        term = std::make_unique<PtyTerm>(25, 80);
        ASSERT_TRUE(term->start({program}, dir.string(), env()));
        auto raw = [&] { return term->raw(); };
        ASSERT_TRUE(wait_raw(*term, raw, PROMPT)) << term->screen();
        // The caller's first bytes are the door's own, not a sysop's screen.
        EXPECT_EQ(raw().find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
        EXPECT_FALSE(term->ever_showed("Walter Bishop")) << "no information screen";

        term->send(SYSOP_KEYS);
        term->send("\r");
        term->send("cd zz\r");
        ASSERT_TRUE(wait_raw(*term, raw, "cd zz")) << term->screen();
        ASSERT_TRUE(wait_raw(*term, raw, PROMPT, 3)) << term->screen();
        EXPECT_FALSE(term->ever_showed("Hot-Key Help")) << term->screen();
        EXPECT_FALSE(term->ever_showed("stand-by")) << term->screen();
        EXPECT_FALSE(term->ever_showed("Chat mode")) << term->screen();
        EXPECT_FALSE(fs::exists(marker)) << "a shell was started";

        term->send("exit\r");
        EXPECT_EQ(term->wait_exit(), 0);
        EXPECT_EQ(raw().find("WALTER BISHOP"), std::string::npos)
            << "no status line for the caller";
    }
}

// With LOCALCONSOLE naming a second pty the sysop's keys act from it, and
// only from it.
TEST_F(SysopConsole, ASpyTerminalHasTheSysopKeysAndTheBbsPtyStillNone) {
    write_file("ZANDREL.CTL", "BBSTYPE QUICK\r\n");
    ASSERT_NO_FATAL_FAILURE(start({}, env()));
    ASSERT_FALSE(term->path().empty());
    auto own = [&] { return term->own_raw(); };
    ASSERT_TRUE(wait_raw(*term, own, PROMPT)) << term->own_raw();
    ASSERT_TRUE(term->wait_for("WALTER BISHOP")) << "the status line on the spy\n"
                                                 << term->screen();
    ASSERT_TRUE(term->wait_for("44:")) << term->screen();

    // From the caller's pty: nothing.
    term->own_send(SYSOP_KEYS);
    term->own_send("\r");
    term->own_send("cd zz\r");
    ASSERT_TRUE(wait_raw(*term, own, PROMPT, 3)) << term->own_raw();
    EXPECT_EQ(own().find("stand-by"), std::string::npos);
    EXPECT_FALSE(term->ever_showed("Hot-Key Help"));
    EXPECT_FALSE(term->contains("46:")) << "the time was not moved\n" << term->screen();

    // From the spy: the help screen, and Up gives two minutes.
    term->send("\x1bh");
    ASSERT_TRUE(term->wait_for("Hot-Key Help")) << term->screen();
    EXPECT_TRUE(wait_raw(*term, own, "stand-by")) << "the caller is told to wait";
    term->send(" ");
    ASSERT_TRUE(term->wait_gone("Hot-Key Help")) << term->screen();
    term->send("\x1b[A");
    EXPECT_TRUE(term->wait_for("46:")) << term->screen();
    EXPECT_FALSE(fs::exists(marker));

    term->own_send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0);
}

// A LOCALCONSOLE that names the BBS's own pty is refused like tty.
TEST_F(SysopConsole, ALocalConsoleNamingTheDoorsOwnPtyIsRefused) {
    write_file("ZANDREL.CTL", "BBSTYPE QUICK\r\nLOCALCONSOLE /dev/stdin\r\n");
    term = std::make_unique<PtyTerm>(25, 80);
    ASSERT_TRUE(term->start({program}, dir.string(), env()));
    auto raw = [&] { return term->raw(); };
    ASSERT_TRUE(wait_raw(*term, raw, PROMPT)) << term->screen();
    EXPECT_EQ(raw().find("\x1b[?1049h"), std::string::npos);
    term->send("\x1bh\r");
    term->send("cd zz\r");
    ASSERT_TRUE(wait_raw(*term, raw, PROMPT, 3)) << term->screen();
    EXPECT_FALSE(term->ever_showed("Hot-Key Help"));
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0);
}

// A door started by hand keeps its terminal as the sysop's, whatever the
// control file's BBS type.
TEST_F(SysopConsole, ByHandTheDoorsOwnTerminalIsTheSysops) {
    write_file("ZANDREL.CTL", "BBSTYPE QUICK\r\n");
    term = std::make_unique<PtyTerm>(25, 80);
    ASSERT_TRUE(term->start({program, "/L"}, dir.string(), env()));
    ASSERT_TRUE(term->wait_for("Please enter your name below")) << term->screen();
    term->send("\r");
    ASSERT_TRUE(term->wait_for(PROMPT)) << term->screen();
    term->send("\x1bh");
    EXPECT_TRUE(term->wait_for("Hot-Key Help")) << term->screen();
    term->send(" ");
    ASSERT_TRUE(term->wait_gone("Hot-Key Help")) << term->screen();
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0);
}
