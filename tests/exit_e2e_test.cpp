// The real program's end after a session that used no transfer, no capture
// and no save: every hook of the chain runs, those with nothing to do do
// nothing, and the end is as it always was.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "harness/door_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

} // namespace

class PlainEnd : public DoorRun {
  protected:
    fs::path tmp;
    std::string old_tmpdir;
    void SetUp() override {
        DoorRun::SetUp();
        tmp = dir / "tmp";
        fs::create_directories(tmp);
        if (const char* t = getenv("TMPDIR")) old_tmpdir = t;
        setenv("TMPDIR", tmp.c_str(), 1); // the program's temporary area is the test's
    }
    void TearDown() override {
        if (old_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        DoorRun::TearDown();
    }
};

TEST_F(PlainEnd, ASessionThatUsedNoFeatureEndsAsItAlwaysDid) {
    struct Case {
        const char* name;
        int signal; // 0: the caller types EXIT
        int code;
        const char* logged; // how the log line ends
    } cases[] = {
        {"exit", 0, 0, ": exit\n"},
        {"sigterm", SIGTERM, 128 + SIGTERM, ": ended by signal 15\n"},
        {"sighup", SIGHUP, 0, ": carrier lost (hang-up)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(std::string(c.name) + "/ZANDREL.CTL", "LOGFILE sessions.log\r\n");
        start({}, c.name);
        ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();
        if (c.signal)
            kill(term->pid(), c.signal);
        else
            type("exit");
        EXPECT_EQ(term->wait_exit(), c.code) << term->screen();
        const std::string& out = term->raw();
        std::size_t leave = out.rfind("\x1b[?1049l");
        ASSERT_NE(leave, std::string::npos) << "the terminal is put back";
        // Last: nothing is drawn after it; the warnings held back for the
        // sysop's terminal (the door runs as root here) follow as plain lines.
        std::string after = out.substr(leave + 8);
        for (std::size_t at = 0; at < after.size();) {
            std::size_t end = after.find('\n', at);
            std::string line = after.substr(at, end == std::string::npos ? end : end - at);
            EXPECT_EQ(line.rfind("zandrel[", 0), 0u) << "drawn after the terminal is put back: "
                                                     << line;
            at = end == std::string::npos ? after.size() : end + 1;
        }
        std::string log = slurp(dir / c.name / "sessions.log");
        ASSERT_GE(log.size(), std::string(c.logged).size()) << log;
        EXPECT_EQ(log.substr(log.size() - std::string(c.logged).size()), c.logged) << log;
        EXPECT_EQ(names_in(dir / c.name), (std::set<std::string>{"ZANDREL.CTL", "sessions.log"}));
        EXPECT_TRUE(fs::is_empty(tmp)) << "nothing left in the temporary area";
    }
}
