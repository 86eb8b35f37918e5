// The sysop's logs in-process: the printable form of a line, and the three
// places a line goes, each in its own form.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "harness/door_state.h"
#include "harness/test_syslog.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

// Checks how a log line is made printable, then sends four lines through the door's log and
// compares what arrives in the log file, on a test syslog socket and on standard error. The
// fixture points ZANDREL_SYSLOG_SOCKET at its own socket and resets the log around each test, so
// no line strays into another test's log.
TEST(DoorLogPrintable, ControlBytesAreWrittenAsHex) {
    struct Case {
        // Strings with a length, since one input holds a NUL: its 14 counts every byte, the NUL
        // and the final TAB included. Bytes 80h to 9Fh are escaped even where code page 437 has
        // letters; from A0h up they pass unchanged.
        std::string in, out;
    } cases[] = {
        {"plain text, C:\\FILES\\A.ZIP", "plain text, C:\\FILES\\A.ZIP"},
        {"JOE \x1b[2JCALLER", "JOE \\x1B[2JCALLER"},
        {std::string("nul\0cr\rlf\ntab\t", 14), "nul\\x00cr\\x0Dlf\\x0Atab\\x09"},
        {"del\x7f", "del\\x7F"},
        {"c1 \x80 \x9b \x9f", "c1 \\x80 \\x9B \\x9F"}, // 9Bh is CSI to an 8-bit terminal
        {"cp437 \x8e? no: \xa0\xe1\xff", "cp437 \\x8E? no: \xa0\xe1\xff"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(door_log_printable(c.in), c.out) << c.in;
}

class DoorLog : public DoorState {
  protected:
    fs::path dir;
    std::unique_ptr<TestSyslog> syslog;
    std::string saved_env;
    void SetUp() override {
        DoorState::SetUp();
        char tmpl[] = "/tmp/zandrel-log-XXXXXX";
        dir = mkdtemp(tmpl);
        // The socket is bound before the variable names it, and the log is reset only after that.
        syslog = std::make_unique<TestSyslog>((dir / "syslog.sock").string());
        ASSERT_TRUE(syslog->ok());
        saved_env = getenv("ZANDREL_SYSLOG_SOCKET") ? getenv("ZANDREL_SYSLOG_SOCKET") : "";
        setenv("ZANDREL_SYSLOG_SOCKET", (dir / "syslog.sock").c_str(), 1);
        door_log_reset();
    }
    void TearDown() override {
        door_log_reset();
        setenv("ZANDREL_SYSLOG_SOCKET", saved_env.c_str(), 1);
        // Closes and unlinks the socket while its directory still exists.
        syslog.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        session_reset();
        DoorState::TearDown();
    }
};

// An event goes to LOGFILE and the system log; a warning to standard error
// too (here a file: nobody's line); the end names the caller.
TEST_F(DoorLog, EachLineInEachPlaceInItsForm) {
    session.log_file = (dir / "door.log").string();
    session.node_number = 3;
    session.user_first_name = "JOE";
    session.user_last_name = "CALLER";
    int err = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    int saved = dup(2);
    // Standard error is captured in the file only while the lines are logged, and put back before
    // the checks.
    dup2(err, 2);
    close(err);
    door_log("an event");
    door_log_warning("a warning\x1b");
    door_log("an error", DOOR_LOG_ERROR);
    door_log_end("exit", false);
    dup2(saved, 2);
    close(saved);

    const std::string id = "[" + std::to_string(getpid()) + "]";
    const std::string file = slurp(dir / "door.log");
    for (const std::string& line :
         {" node 3 " + id + ": an event\n", " node 3 " + id + ": a warning\\x1B\n",
          " node 3 " + id + ": an error\n", " node 3 " + id + " JOE CALLER: exit\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << "\nin:\n" << file;
    // Exactly four line ends: no line was doubled or broken in two.
    EXPECT_EQ(count(file, "\n"), 4) << file;

    const std::vector<std::string>& system_log = syslog->lines();
    ASSERT_EQ(system_log.size(), 4u) << syslog->text();
    const std::string tag = " zandrel" + id + ": ";
    // The number is facility * 8 + severity. With the user facility, 1, that gives 8 + 6 = 14 for
    // information, 8 + 4 = 12 for a warning and 8 + 3 = 11 for an error.
    const std::pair<const char*, std::string> expected[] = {
        {"<14>", tag + "node 3: an event"},
        {"<12>", tag + "node 3: a warning\\x1B"},
        {"<11>", tag + "node 3: an error"},
        {"<14>", tag + "node 3 JOE CALLER: exit"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(system_log[i].substr(0, 4), expected[i].first) << system_log[i];
        // Searched for, not compared whole, because a time stands between the priority and the
        // tag.
        EXPECT_NE(system_log[i].find(expected[i].second), std::string::npos) << system_log[i];
    }
    // An exact match, so the event and the end line must not appear here.
    EXPECT_EQ(slurp(dir / "stderr.txt"),
              "zandrel" + id + ": node 3: a warning\\x1B\nzandrel" + id + ": node 3: an error\n");
}
