// The caller's time on the real program, its clock sped up by libfaketime:
// the warnings at 5, 2 and 1 minutes left, in the shell and on the
// editor's message row, the idle limit (IDLE) with its minute of grace,
// and a node nobody watches sleeping until its next deadline while a
// watcher who comes still finds its status line as it stands.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const TIME_UP = "(*** Time limit exceeded ***)";
const char* const IDLE_WARNING = "Idle for 1 minute: press a key within 1 minute to stay.";
const char* const IDLE_END = "(*** Idle time limit exceeded ***)";

// Where each text first comes in what the caller received; npos when never.
std::size_t at(const std::string& raw, const std::string& text) {
    return raw.find(text);
}

// How often the door's main thread was put on a CPU so far (schedstat).
long runs_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    long on_cpu = 0, waited = 0, runs = -1;
    f >> on_cpu >> waited >> runs;
    return runs;
}

} // namespace

class TimeLeft : public RemoteDoor {
  protected:
    // A session on a socket at the prompt; the door's clock sped up as env
    // says, LOGFILE sessions.log.
    void to_prompt(int minutes, const std::string& extra, const std::vector<std::string>& env) {
        DoorSysFile f;
        f.minutes_left = minutes;
        ASSERT_NO_FATAL_FAILURE(
            start_remote(Caller::Kind::socket, "LOGFILE sessions.log\r\n" + extra, f, env));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt(PROMPT));
    }
    std::vector<std::string> fast(const std::string& rate) {
        std::vector<std::string> env = faketime_env("+0 x" + rate);
        EXPECT_FALSE(env.empty()) << "libfaketime is needed";
        return env;
    }
    std::string log() { return slurp(dir / "sessions.log"); }
};

// Watched by a sysop screen or by nobody (the key wait then sleeps until
// each warning), a six-minute session is warned at 5, 2 and 1 minutes left,
// each once, with the prompt and what the caller typed shown again below
// each warning, and then ends on the time limit.
TEST_F(TimeLeft, ASixMinuteSessionIsWarnedThreeTimesThenEnds) {
    for (const char* console : {"", "LOCALCONSOLE none\r\n"}) {
        SCOPED_TRACE(*console ? "headless" : "with a sysop screen");
        std::vector<std::string> env = fast("60");
        ASSERT_NO_FATAL_FAILURE(to_prompt(6, console, env));
        caller->send("di");
        ASSERT_TRUE(caller->wait_for("You have 2 minutes left.", 10000)) << caller->screen();
        ASSERT_TRUE(caller->wait_for(std::string(PROMPT) + "di")) << caller->screen();
        ASSERT_TRUE(caller->wait_for(TIME_UP, 10000)) << caller->screen();
        EXPECT_EQ(term->wait_exit(5000), 0);
        const std::string& raw = caller->raw();
        const char* const warnings[] = {"You have 5 minutes left.", "You have 2 minutes left.",
                                        "You have 1 minute left.", TIME_UP};
        for (std::size_t i = 0; i < std::size(warnings); ++i) {
            EXPECT_EQ(count(raw, warnings[i]), 1) << warnings[i];
            if (i > 0) {
                EXPECT_LT(at(raw, warnings[i - 1]), at(raw, warnings[i])) << warnings[i];
            }
        }
        // The warning took the prompt's line, which came back below it.
        int y = 1;
        while (y < 25 && caller->term().row(y).find("You have 1 minute left.") != 0)
            ++y;
        EXPECT_EQ(caller->term().row(y + 1).substr(0, 11), std::string(PROMPT) + "di")
            << caller->screen();
        EXPECT_NE(log().find(": time limit\n"), std::string::npos) << log();
        term.reset();
        caller.reset();
    }
}

// In ED the warning is on the message row, the text stays as typed, and
// the caller saves it before the end.
TEST_F(TimeLeft, InTheEditorTheWarningIsOnTheMessageRowAndTheTextIsSaved) {
    std::vector<std::string> env = fast("30");
    ASSERT_NO_FATAL_FAILURE(to_prompt(7, "", env));
    caller->send("ED notes.txt\r");
    ASSERT_TRUE(caller->wait_for("Press ESC for Help...")) << caller->screen();
    caller->send("first line\rsecond");
    ASSERT_TRUE(caller->wait_for("second")) << caller->screen();
    ASSERT_TRUE(caller->wait_for("You have 5 minutes left.", 10000)) << caller->screen();
    ASSERT_TRUE(term->wait_for("You have 5 minutes left.")) << term->screen();
    for (const std::string& row : {caller->term().row(2), term->row(2)})
        EXPECT_EQ(row.substr(0, 40), "You have 5 minutes left.                ")
            << caller->screen() << "\n---\n"
            << term->screen();
    EXPECT_EQ(caller->term().row(4).substr(0, 11), "first line ");
    EXPECT_EQ(caller->term().row(5).substr(0, 7), "second ");
    int x = 0, y = 0;
    caller->term().cursor(x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 5);
    // Typing goes on where it was; the menu covers the message whole.
    caller->send(" words\x1b");
    ASSERT_TRUE(caller->wait_for("(Q)uit, (S)ave, (C)ontinue, (H)elp:")) << caller->screen();
    EXPECT_EQ(caller->term().row(2).substr(0, 41), "(Q)uit, (S)ave, (C)ontinue, (H)elp:      ");
    caller->send("S");
    ASSERT_TRUE(caller->wait_for("Press ESC for Help...")) << caller->screen();
    std::string saved;
    for (int i = 0; i < 100 && !(read_file("NOTES.TXT", saved) || read_file("notes.txt", saved));
         ++i)
        caller->pump(20);
    EXPECT_EQ(saved, "first line\r\nsecond words\r\n");
    ASSERT_TRUE(caller->wait_for(TIME_UP, 20000)) << caller->screen();
    EXPECT_EQ(term->wait_exit(5000), 0);
}

// IDLE 1: a minute without a key brings one warning line, another minute
// the end with its own words and the log's reason; a key in the minute of
// grace starts the count again.
TEST_F(TimeLeft, AnIdleCallerIsWarnedThenLetGoUnlessHeTypesInTheGrace) {
    std::vector<std::string> env = fast("60");
    ASSERT_NO_FATAL_FAILURE(to_prompt(60, "IDLE 1\r\n", env));
    ASSERT_TRUE(caller->wait_for(IDLE_WARNING, 10000)) << caller->screen();
    caller->send("x");
    ASSERT_TRUE(caller->wait_for(std::string(PROMPT) + "x")) << caller->screen();
    // The key gave him a whole minute again: a second warning, then the end.
    ASSERT_TRUE(caller->wait_for(IDLE_END, 10000)) << caller->screen();
    EXPECT_EQ(term->wait_exit(5000), 0);
    const std::string& raw = caller->raw();
    EXPECT_EQ(count(raw, IDLE_WARNING), 2) << raw;
    EXPECT_LT(raw.rfind(IDLE_WARNING), at(raw, IDLE_END));
    // The ending takes a line of its own, not the end of his typing.
    EXPECT_NE(at(raw, std::string(PROMPT) + "x\r\n" + IDLE_END), std::string::npos) << raw;
    EXPECT_LT(at(raw, std::string(PROMPT) + "x"), raw.rfind(IDLE_WARNING));
    EXPECT_NE(log().find(": idle\n"), std::string::npos) << log();
    EXPECT_TRUE(term->ever_showed(IDLE_END)) << term->screen();
}

// A program that runs longer than IDLE and its grace together is no idle
// time: the caller is at his prompt after it, and the count starts there.
TEST_F(TimeLeft, ARunningProgramIsNotIdleTime) {
    std::vector<std::string> env = fast("60");
    // Three real seconds are three minutes of the door's clock.
    ASSERT_NO_FATAL_FAILURE(to_prompt(60, "IDLE 1\r\nCOMMAND SLEEP Waits\r\n", env));
    int prompts = count(caller->raw(), PROMPT);
    caller->type("sleep 3");
    for (int i = 0; i < 400 && count(caller->raw(), PROMPT) <= prompts; ++i)
        caller->pump(20);
    ASSERT_GT(count(caller->raw(), PROMPT), prompts) << caller->screen();
    EXPECT_EQ(caller->raw().find("Idle for"), std::string::npos) << caller->screen();
    EXPECT_TRUE(term->running());
    ASSERT_TRUE(caller->wait_for(IDLE_WARNING, 10000)) << caller->screen();
}

// A node nobody watches sleeps at its prompt (about once a minute at most,
// not once a second); a watcher who comes is shown its status line as it
// stands at once, and from then on each second.
TEST_F(TimeLeft, ANodeNobodyWatchesSleepsAndAWatcherFindsItsStatusLine) {
    ASSERT_NO_FATAL_FAILURE(to_prompt(60, "LOCALCONSOLE none\r\nNODEDIR run\r\n", {}));
    pid_t door = term->pid();
    caller->pump(200);
    long before = runs_of(door);
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    long after = runs_of(door);
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 1) << "the key wait woke in four seconds";

    PtyTerm watcher(25, 80);
    ASSERT_TRUE(watcher.start({program, "--watch", "1"}, dir.string()));
    ASSERT_TRUE(watcher.wait_for("Node 1")) << watcher.screen();
    // Four seconds on, the first key wait's "59:60" (or a second or two
    // later) would be a status line left as it was, in the first frame
    // drawn, whatever the next one mends.
    for (const char* stale : {"59:60", "59:59", "59:58"})
        EXPECT_EQ(watcher.raw().find(stale), std::string::npos) << stale << "\n"
                                                                << watcher.screen();
    std::string field = watcher.row(25).substr(69, 5);
    EXPECT_EQ(field.substr(0, 3), "59:") << watcher.row(25);
    ASSERT_TRUE(watcher.wait_gone(field, 3000)) << watcher.row(25);
    watcher.send("\x1d"); // Ctrl-]: the watch ends, the node goes on
    EXPECT_EQ(watcher.wait_exit(5000), 0);
    caller->type("cd zz");
    EXPECT_TRUE(caller->wait_for(std::string(PROMPT) + "cd zz")) << caller->screen();
}
