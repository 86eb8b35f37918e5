// A caller who reads slowly or not at all, on the real program: the session
// is watched and ends on time whatever output is queued for him, and what he
// stops stops within a line.
#include <chrono>

#include "harness/remote_fixture.h"

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const CARRIER_LOST = "Carrier Dropped, returning to BBS.";
const char* const STAND_BY = "Sysop using system, please stand-by....";

long ms_since(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

// Lines of a file to show: numbered, long enough that a few fill a socket.
std::string numbered_lines(int count, std::size_t width) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        std::string line = "Line " + std::to_string(i) + " ";
        line.resize(width, 'x');
        text += line + "\r\n";
    }
    return text;
}

} // namespace

class SlowCaller : public RemoteDoor {
  protected:
    // A session on a socket with the smallest buffers, taken to the prompt;
    // env as from faketime_env().
    void to_prompt(const DoorSysFile& f = {}, const std::vector<std::string>& env = {}) {
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        caller->shrink_buffers();
        write_control("COMMAND TYPE Shows a text file\r\n");
        write_door_sys(f);
        ASSERT_NO_FATAL_FAILURE(start({}, env));
        for (int i = 0; i < 200 && !caller->contains(PROMPT); ++i) {
            if (caller->contains("<More>")) {
                caller->send(" ");
                ASSERT_TRUE(caller->wait_gone("<More>")) << caller->screen();
            }
            caller->pump(50);
        }
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    }
    // The caller asks for a long display and stops reading: the door is left
    // with more output than the line takes.
    void stall() {
        write_file("LONG.TXT", numbered_lines(2000, 78));
        caller->type("type long.txt");
        // Non-stop at the first page prompt; from then on nothing is read.
        ASSERT_TRUE(term->wait_for("Continue,Stop,Non-stop ? ")) << term->screen();
        caller->send("n");
    }
};

TEST_F(SlowCaller, TheTimeLimitEndsAStalledSessionOnTime) {
    DoorSysFile f;
    f.minutes_left = 1;
    // Twenty times as fast: the minute takes three seconds.
    std::vector<std::string> env = faketime_env("+0 x20");
    ASSERT_FALSE(env.empty()) << "libfaketime is needed";
    ASSERT_NO_FATAL_FAILURE(to_prompt(f, env));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(stall());
    ASSERT_TRUE(term->wait_for("Your Door Name - Node 1")) << term->screen();
    EXPECT_EQ(term->wait_exit(8000), 0) << term->screen();
    EXPECT_LT(ms_since(t0), 8000);
    EXPECT_TRUE(term->ever_showed("(*** Time limit exceeded ***)")) << term->screen();
}

TEST_F(SlowCaller, AHangUpDuringTheStallEndsTheDoorWithinASecond) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(stall());
    auto t0 = std::chrono::steady_clock::now();
    caller->hang_up();
    EXPECT_EQ(term->wait_exit(3000), 0) << term->screen();
    EXPECT_LT(ms_since(t0), 1000);
    EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
}

// Output queued for a caller who reads nothing does not keep the key wait
// from the sysop's keys.
TEST_F(SlowCaller, AltHAnswersWithinASecondWhileTheCallerReadsNothing) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    // A page that fills the line but not the door's queue, then a page
    // prompt: a key wait with output queued.
    write_file("PAGE.TXT", numbered_lines(60, 200));
    caller->type("type page.txt");
    ASSERT_TRUE(term->wait_for("Continue,Stop,Non-stop ? ")) << term->screen();
    auto t0 = std::chrono::steady_clock::now();
    term->send("\x1bh"); // Alt-H
    ASSERT_TRUE(term->wait_for("- Any key to continue -", 1000)) << term->screen();
    EXPECT_LT(ms_since(t0), 1000);
    // Still unread, the caller then gets all of it, the stand-by line last.
    ASSERT_TRUE(caller->wait_for(STAND_BY)) << caller->screen();
    term->send(" ");
    ASSERT_TRUE(term->wait_gone("- Any key to continue -")) << term->screen();
}

// A reader of 4 KB a second presses Ctrl-S in a display without page
// prompts: what still comes is what was on the way, a few KB, not the
// door's whole buffer.
TEST_F(SlowCaller, CtrlSStopsASlowReadersDisplayWithinAFewKilobytes) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    write_file("LONG.TXT", numbered_lines(2000, 78));
    caller->type("type long.txt");
    ASSERT_TRUE(caller->wait_for("Continue,Stop,Non-stop ? ")) << caller->screen();
    caller->send("n");
    caller->read_slowly(1500, 4000);
    ASSERT_TRUE(caller->contains("Line ")) << caller->screen();
    caller->send("\x13"); // Ctrl-S
    std::size_t after = caller->read_slowly(3000, 4000);
    EXPECT_LT(after, 12000u);
    EXPECT_GT(after, 0u);
    caller->send("\x0b"); // Ctrl-K ends the display
    ASSERT_TRUE(caller->wait_for(PROMPT, 20000)) << caller->screen();
}

// A tune of seven minutes (56 whole notes at T32) ends at a key from the
// caller or the sysop; with no key it holds the session 30 seconds, which
// the door's clock runs through ten times as fast here.
TEST_F(SlowCaller, ATuneEndsAtAKeyFromEitherSideOrAfterThirtySeconds) {
    std::string notes = "T32";
    for (int i = 0; i < 56; ++i)
        notes += "E1";
    enum Who { CALLER, SYSOP, NOBODY };
    struct Case {
        const char* name;
        Who who;
        long at_least_ms, at_most_ms;
    } cases[] = {
        {"a key from the caller", CALLER, 0, 5000},
        {"a key from the sysop", SYSOP, 0, 5000},
        // 30 s on the door's clock; the whole tune would take 42 s here.
        {"no key", NOBODY, 2000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        term.reset();
        caller.reset();
        write_file("TUNE.TXT", "A tune follows.\r\n\x1b[M" + notes + "\x0e\r\nAfter the tune.\r\n");
        std::vector<std::string> env;
        if (c.who == NOBODY) {
            env = faketime_env("+0 x10");
            ASSERT_FALSE(env.empty()) << "libfaketime is needed";
        }
        ASSERT_NO_FATAL_FAILURE(to_prompt({}, env));
        caller->type("type tune.txt");
        ASSERT_TRUE(term->wait_for("A tune follows.")) << term->screen();
        auto t0 = std::chrono::steady_clock::now();
        if (c.who == CALLER) caller->send(" ");
        if (c.who == SYSOP) term->send(" ");
        EXPECT_TRUE(term->wait_for("After the tune.", 60000)) << term->screen();
        EXPECT_GE(ms_since(t0), c.at_least_ms);
        EXPECT_LE(ms_since(t0), c.at_most_ms);
        EXPECT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    }
}

// A tune that would play for minutes ends with the caller who hangs up.
TEST_F(SlowCaller, HangingUpDuringATuneEndsTheDoorWithinASecond) {
    struct Tune {
        const char* name;
        std::string notes;
    };
    std::string dotted;
    for (int i = 0; i < 40; ++i)
        dotted += "E1."; // A to D would end the sequence as cursor moves
    const Tune tunes[] = {{"forty dotted whole notes", "T32" + dotted}, {"tempo 1", "T1EFGEFG"}};
    for (const Tune& t : tunes) {
        SCOPED_TRACE(t.name);
        term.reset();
        caller.reset();
        write_file("TUNE.TXT",
                   "A tune follows.\r\n\x1b[M" + t.notes + "\x0e\r\nAfter the tune.\r\n");
        ASSERT_NO_FATAL_FAILURE(to_prompt());
        caller->type("type tune.txt");
        ASSERT_TRUE(caller->wait_for("A tune follows.")) << caller->screen();
        auto t0 = std::chrono::steady_clock::now();
        caller->hang_up();
        EXPECT_EQ(term->wait_exit(3000), 0) << term->screen();
        EXPECT_LT(ms_since(t0), 1000);
        EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
        EXPECT_FALSE(term->ever_showed("After the tune."));
    }
}
