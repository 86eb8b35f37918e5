// ANSI music on a recording speaker: each case is a tune, then the tones
// and waits it must ask for. "988Hz" starts a tone, "437ms" is a wait,
// "off" stops the tone. Every tune ends with the speaker turned off, which
// the runner checks and leaves out of the expected line.
#include <gtest/gtest.h>

#include <string>

#include "ansi/ansi.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

std::string speaker_record;

void add(const std::string& event) {
    if (!speaker_record.empty()) speaker_record += ' ';
    speaker_record += event;
}
void record_tone(unsigned hz) {
    add(std::to_string(hz) + "Hz");
}
void record_off() {
    add("off");
}
void record_delay(unsigned ms) {
    add(std::to_string(ms) + "ms");
}

class MusicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_reset_for_tests();
        ansi_reset();
        speaker_record.clear();
        speaker_ops = SpeakerOps{record_tone, record_off, record_delay};
    }
    void TearDown() override { platform_reset_for_tests(); }

    // The record less the closing "off", which must be there.
    static std::string played() {
        std::string r = speaker_record;
        const std::string last = "off";
        EXPECT_GE(r.size(), last.size());
        if (r.size() < last.size() || r.compare(r.size() - last.size(), last.size(), last) != 0) {
            ADD_FAILURE() << "the speaker was left on: " << r;
            return r;
        }
        r.erase(r.size() - last.size());
        if (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }
};

struct TuneCase {
    const char* tune;
    const char* record;
};

// With the start settings: beat 500 ms, length 1/4, articulation 7/8.
const TuneCase tune_cases[] = {
    {"C", "988Hz 437ms off 62ms"},
    {"C8", "988Hz 218ms off 31ms"},
    {"C.", "988Hz 655ms off 62ms"},
    {"C..", "988Hz 983ms off 62ms"},
    {"N0", "437ms"},
    {"P4", "500ms"},
    {"c", "988Hz 437ms off 62ms"},
    {"A", "1664Hz 437ms off 62ms"},
    {"C#", "1048Hz 437ms off 62ms"},
    {"C+", "1048Hz 437ms off 62ms"},
    {"D-", "1048Hz 437ms off 62ms"},
    {"C#8.", "1048Hz 327ms off 31ms"},
    {"C0", "988Hz 437ms off 62ms"},
    {"C 4 ,", "988Hz 437ms off 62ms"},
    {"O0C", "0Hz 437ms off 62ms"},
    {"O0C-", "0Hz 437ms off 62ms"},
    {"O6B#", "7904Hz 437ms off 62ms"},
    {"O9C", "988Hz 437ms off 62ms"},
    {"O2OAC", "988Hz 437ms off 62ms"},
    {"O3", ""},
    {"<C", "494Hz 437ms off 62ms"},
    {">C", "1976Hz 437ms off 62ms"},
    {"O0<C", "0Hz 437ms off 62ms"},
    {"O6>C", "3952Hz 437ms off 62ms"},
    {"N1", "65Hz 437ms off 62ms"},
    {"N84", "7904Hz 437ms off 62ms"},
    {"N65537", "65Hz 437ms off 62ms"}, // numbers are kept in 16 bits
    {"N85", ""},
    {"CN99", "988Hz 437ms off 62ms 988Hz 437ms off 62ms"},
    {"C8N85", "988Hz 218ms off 31ms 988Hz 218ms off 31ms"},
    {"P4N99", "500ms 500ms"},
    {"L8CC", "988Hz 218ms off 31ms 988Hz 218ms off 31ms"},
    {"L8C4", "988Hz 437ms off 62ms"},
    {"L0C", "988Hz 437ms off 62ms"},
    {"LC", "988Hz 437ms off 62ms"},
    {"L3C", "988Hz 583ms off 83ms"},
    {"L3N0", "583ms"},
    {"T150C", "988Hz 350ms off 50ms"},
    {"T7P4", "8571ms"},
    {"T0C", "988Hz 437ms off 62ms"},
    {"TC", "988Hz 437ms off 62ms"},
    {"P0", "2000ms"},
    {"P", "2000ms"},
    {"P64", "31ms"},
    {"P99", "31ms"},
    {"MLC", "988Hz 500ms off"},
    {"MSC", "988Hz 375ms off 125ms"},
    {"MLMNC", "988Hz 437ms off 62ms"},
    {"MLmnC", "988Hz 500ms off"}, // the n is taken, not played as N0
    {"MFC", "988Hz 437ms off 62ms"},
    {"MBC", "988Hz 437ms off 62ms"},
    {"FEG", "1320Hz 437ms off 62ms 1248Hz 437ms off 62ms 1480Hz 437ms off 62ms"},
    {"", ""},
    // No sound or pause lasts longer than the longest sane note, a dotted
    // whole note at T32, which itself is played whole.
    {"T32MLC1.", "988Hz 11250ms off"},
    {"T1C", "988Hz 11250ms off 7500ms"},
    {"T1P1", "11250ms"},
    {"C........................................", "988Hz 11250ms off 62ms"},
};

TEST_F(MusicTest, TuneCases) {
    for (const TuneCase& c : tune_cases) {
        SetUp();
        ansi_play(c.tune);
        EXPECT_EQ(played(), c.record) << "tune \"" << c.tune << "\"";
    }
}

TEST_F(MusicTest, SettingsCarryOverToTheNextTune) {
    ansi_play("T150O5L8MS");
    speaker_record.clear();
    ansi_play("C");
    // 1/8 at 400 ms a beat, three quarters sounding.
    EXPECT_EQ(played(), "1976Hz 150ms off 50ms");
    EXPECT_EQ(music_state.octave, 5);
    ansi_music_reset();
    speaker_record.clear();
    ansi_play("C");
    EXPECT_EQ(played(), "988Hz 437ms off 62ms");
}

// A note's own length and the dots do not change the default length.
TEST_F(MusicTest, NoteLengthIsTheNotesOwn) {
    ansi_play("C8.");
    EXPECT_EQ(music_state.default_length, 0.25);
}

// "N" above 84 repeats only within its own tune.
TEST_F(MusicTest, RepeatDoesNotReachIntoTheLastTune) {
    ansi_play("C");
    speaker_record.clear();
    ansi_play("N99");
    EXPECT_EQ(played(), "");
}

struct SequenceCase {
    const char* name;
    std::string input;
    const char* record;
};

const SequenceCase sequence_cases[] = {
    {"music sequence plays", "\x1b[MFEG\x0e",
     "1320Hz 437ms off 62ms 1248Hz 437ms off 62ms "
     "1480Hz 437ms off 62ms"},
    {"MF starts the tune with a note F", "\x1b[MFT150\x0e", "1320Hz 437ms off 62ms"},
    {"empty tune", "\x1b[M\x0e", ""},
    {"no M", "\x1b[\x0e", ""},
};

TEST_F(MusicTest, ThroughTheInterpreter) {
    for (const SequenceCase& c : sequence_cases) {
        SetUp();
        ansi_write(c.input);
        EXPECT_EQ(played(), c.record) << c.name;
        EXPECT_EQ(con_where_x(), 1) << c.name;
    }
}

// A tune sent in pieces plays once its 0Eh has come, and the screen waits.
TEST_F(MusicTest, SequenceSplitOverCalls) {
    ansi_write("x\x1b[M");
    ansi_write("G");
    EXPECT_EQ(speaker_record, "");
    ansi_write("\x0ey");
    EXPECT_EQ(speaker_record, "1480Hz 437ms off 62ms off");
    EXPECT_EQ(con_row_text(1).substr(0, 2), "xy");
}

// An upper-case A to D is a cursor command's final byte: the sequence ends
// there and the rest of the tune is text.
TEST_F(MusicTest, UpperCaseCursorLetterEndsTheTune) {
    ansi_write("\x1b[MEA\x0e");
    EXPECT_EQ(speaker_record, "");
    EXPECT_EQ(con_row_text(1).substr(0, 1), "\x0e");
}

// A key wait that records each wait as the speaker's delays do, and tells
// of a key at its keys_at-th call (0: never).
int key_wait_calls = 0, key_wait_keys_at = 0;
bool record_key_wait(int ms) {
    record_delay(static_cast<unsigned>(ms));
    return ++key_wait_calls == key_wait_keys_at;
}

// A tune holds the door 30 seconds at most in all, and a key ends it at
// once, the tone stopped; the rest of the tune still sets what it sets.
TEST_F(MusicTest, ATuneEndsAfterThirtySecondsOrAtAKey) {
    std::string long_tune = "T32L1";
    for (int i = 0; i < 56; ++i)
        long_tune += "c"; // upper-case A to D would end the sequence
    const std::string whole_note = "988Hz 6562ms off 937ms ";
    struct Case {
        const char* name;
        std::string tune;
        int keys_at;
        std::string record;
        int octave_after;
    } cases[] = {
        {"56 whole notes at T32", long_tune + "O2", 0,
         whole_note + whole_note + whole_note + whole_note + "988Hz 4ms off", 2},
        {"a key in a sound", "cde", 3, "988Hz 437ms off 62ms 1112Hz 437ms off", 4},
        {"a key in a silence", "cdeO5", 2, "988Hz 437ms off 62ms", 5},
        {"no key", "cd", 0, "988Hz 437ms off 62ms 1112Hz 437ms off 62ms", 4},
    };
    for (const Case& c : cases) {
        SetUp();
        key_wait_calls = 0;
        key_wait_keys_at = c.keys_at;
        ansi_write("\x1b[M" + c.tune + "\x0e", record_key_wait);
        EXPECT_EQ(played(), c.record) << c.name;
        EXPECT_EQ(music_state.octave, c.octave_after) << c.name;
    }
}

// With the real speaker, whether a device is there or not, a pause takes
// its time.
TEST_F(MusicTest, RealSpeakerKeepsTheTime) {
    speaker_ops_reset();
    uint64_t start = clock_ms();
    ansi_play("P32"); // 62 ms, no tone
    EXPECT_GE(clock_ms() - start, 62u);
}

} // namespace
