// The door's own UART driver (INTERNAL) on the real program, where the
// FOSSIL tests do not reach: a caller who stops reading while the door has
// more for him than the line takes, a megabyte each way at once, and the
// stop keys of a display acting as soon as on the FOSSIL path.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "harness/remote_fixture.h"

namespace {

const char* const PROMPT = "(ZD) C:\\>";

long ms_since(std::chrono::steady_clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
}

} // namespace

class UartDoor : public RemoteDoor {
  protected:
    void to_prompt(bool small_buffers) {
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        if (small_buffers) caller->shrink_buffers();
        write_control("INTERNAL\r\nCOMMAND TYPE Shows a text file\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    }
    void type_ahead(std::size_t bytes, int deaf_ms);
};

namespace {

// What still reached a slow reader after his Ctrl-S, and after his Ctrl-K.
struct AfterStops {
    std::size_t ctrl_s = 0, ctrl_k = 0;
};

// The caller's reading speed: well below what the door sends.
constexpr std::size_t READS_PER_S = 8000;

class StopKeys : public RemoteDoor {
  protected:
    // A long display without page prompts, read slowly on a socket with the
    // smallest buffers: Ctrl-S, then everything that still comes until the
    // line is quiet; any key to go on, then Ctrl-K and everything up to the
    // prompt.
    void measure(bool internal, AfterStops& after) {
        term.reset();
        caller.reset();
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        caller->shrink_buffers();
        write_control(std::string("COMMAND TYPE Shows a text file\r\n") +
                      (internal ? "INTERNAL\r\n" : ""));
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        caller->type("type long.txt");
        ASSERT_TRUE(caller->wait_for("Continue,Stop,Non-stop ? ")) << caller->screen();
        caller->send("n");
        caller->read_slowly(1000, READS_PER_S);
        caller->send("\x13");
        for (std::size_t got = 1; got > 0;) {
            got = caller->read_slowly(500, READS_PER_S);
            after.ctrl_s += got;
        }
        caller->send(" ");
        caller->read_slowly(1000, READS_PER_S);
        const std::size_t mark = caller->raw().size();
        caller->send("\x0b");
        for (int i = 0; i < 600 && caller->raw().find(PROMPT, mark) == std::string::npos; ++i)
            caller->read_slowly(100, READS_PER_S);
        std::size_t prompt = caller->raw().find(PROMPT, mark);
        ASSERT_NE(prompt, std::string::npos) << caller->screen();
        after.ctrl_k = prompt - mark;
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(10000), 0) << term->screen();
    }
};

} // namespace

// With INTERNAL, what the caller stops stops about as soon as on the FOSSIL
// path: the UART's line side holds no more than the FOSSIL's queue, and a
// purge drops it. Both drivers in the same run.
TEST_F(StopKeys, ActAboutAsSoonAsOnTheFossilPath) {
    std::string text;
    for (int i = 1; i <= 4000; ++i) {
        std::string line = "Line " + std::to_string(i) + " ";
        line.resize(78, 'x');
        text += line + "\r\n";
    }
    write_file("LONG.TXT", text);
    AfterStops fossil, internal;
    ASSERT_NO_FATAL_FAILURE(measure(false, fossil));
    ASSERT_NO_FATAL_FAILURE(measure(true, internal));
    // The driver's 256-byte ring and a few lines of the display on top, and
    // what either path has in flight when the key lands, which varies by a
    // few kilobytes from run to run on a loaded machine (under the
    // sanitizers most). A line side that held 16 KiB beyond the chip gave
    // 19-33 KB against 5-7 KB.
    constexpr std::size_t SLACK = 6144;
    EXPECT_GT(internal.ctrl_s, 0u);
    EXPECT_LE(internal.ctrl_s, fossil.ctrl_s + SLACK)
        << "after Ctrl-S: INTERNAL " << internal.ctrl_s << " bytes, FOSSIL " << fossil.ctrl_s;
    EXPECT_LE(internal.ctrl_k, fossil.ctrl_k + SLACK)
        << "after Ctrl-K: INTERNAL " << internal.ctrl_k << " bytes, FOSSIL " << fossil.ctrl_k;
}

// The caller stops reading in a long display and asks for the end: the
// transmit waits give up after 30 s without progress, and so does the drain
// at the door's end, which does not wait another 30 s on a line already
// stalled that long. The door ends, with what it could not send lost.
TEST_F(UartDoor, TheDoorEndsWhenTheCallerStopsReading) {
    std::string text;
    for (int i = 1; i <= 3000; ++i) {
        std::string line = "Line " + std::to_string(i) + " ";
        line.resize(78, 'x');
        text += line + "\r\n";
    }
    write_file("LONG.TXT", text);
    ASSERT_NO_FATAL_FAILURE(to_prompt(true));
    caller->type("type long.txt");
    ASSERT_TRUE(term->wait_for("Continue,Stop,Non-stop ? ")) << term->screen();
    // Non-stop, then Ctrl-K to end the display and the command to end the
    // door; from here the caller reads nothing.
    caller->send("n");
    auto t0 = std::chrono::steady_clock::now();
    caller->send("\x0b");
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(50000), 0) << term->screen();
    long ms = ms_since(t0);
    EXPECT_GE(ms, 25000) << "the door gave up on the line too soon";
    EXPECT_LT(ms, 40000) << "the end's drain waited on a line that had stalled already";
}

// Command lines of `bytes` in all typed ahead while the door echoes each
// and answers it, the caller reading nothing for `deaf_ms` first: every
// line comes back whole and in order after its prompt.
void UartDoor::type_ahead(std::size_t bytes, int deaf_ms) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> lines;
    std::string typed;
    for (std::size_t i = 0; typed.size() < bytes; ++i) {
        std::string line = "cd " + std::to_string(i) + "-";
        while (line.size() < 70)
            line += alphabet[(i * 7 + line.size() * 13) % alphabet.size()];
        lines.push_back(line);
        typed += line + "\r";
    }
    std::thread typist([&] { caller->send(typed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(deaf_ms));
    std::size_t at = 0, matched = 0;
    const std::string prompt = PROMPT;
    auto t0 = std::chrono::steady_clock::now();
    while (matched < lines.size() && ms_since(t0) < 60000) {
        caller->pump(200);
        const std::string& raw = caller->raw();
        for (;;) {
            std::size_t found = raw.find(prompt + lines[matched], at);
            if (found == std::string::npos) break;
            at = found + prompt.size() + lines[matched].size();
            if (++matched == lines.size()) break;
        }
    }
    typist.join();
    EXPECT_EQ(matched, lines.size())
        << "line " << matched << " did not come back whole: " << caller->raw().substr(at, 200);
    EXPECT_GE(caller->raw().size(), bytes);
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(10000), 0);
}

// Both directions carry a megabyte at once.
TEST_F(UartDoor, AMegabyteEachWayAtOnceArrivesIntact) {
    ASSERT_NO_FATAL_FAILURE(to_prompt(false));
    type_ahead(1u << 20, 0);
}

// The door waits for room on the line with the caller's keys still coming:
// they wait in the line, none is lost in the driver's ring meanwhile.
TEST_F(UartDoor, KeysTypedAheadOfACallerWhoIsNotReadingAreKept) {
    ASSERT_NO_FATAL_FAILURE(to_prompt(true));
    type_ahead(200000, 1500);
}
