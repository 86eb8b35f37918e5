// ANSI music: the tune strings that BBS screens carry after ESC [ M, played
// on the PC speaker while the local screen waits.
#include <algorithm>
#include <climits>
#include <cmath>

#include "ansi/ansi.h"
#include "platform/platform.h"

MusicState music_state;

const uint16_t ansi_frequency[85] = {
    0,                                                                      //
    65,   69,   73,   78,   82,   87,   92,   98,   104,  110,  116,  123,  // octave 0
    131,  139,  147,  156,  165,  175,  185,  196,  208,  220,  233,  247,  // octave 1
    262,  278,  294,  312,  330,  350,  370,  392,  416,  440,  466,  494,  // octave 2
    524,  556,  588,  624,  660,  700,  740,  784,  832,  880,  932,  988,  // octave 3
    1048, 1112, 1176, 1248, 1320, 1400, 1480, 1568, 1664, 1760, 1864, 1976, // octave 4
    2096, 2224, 2352, 2496, 2640, 2800, 2960, 3136, 3328, 3520, 3728, 3952, // octave 5
    4192, 4448, 4704, 4992, 5280, 5600, 5920, 6272, 6656, 7040, 7456, 7904, // octave 6
};

void ansi_music_reset() {
    music_state = MusicState{};
}

namespace {

// Semitones of the note letters A to G above C.
constexpr int semitone[7] = {9, 11, 0, 2, 4, 5, 7};

struct Tone {
    bool sounds; // false for a rest or a pause: only the silence is waited
    unsigned hz;
    unsigned sound_ms, silent_ms;
};

// Times are whole milliseconds, cut toward zero. The small allowance keeps
// a time that is whole in decimal (60000 / 7 * 7) from being cut one short by
// binary rounding; the ceiling keeps a tune of absurd dots from overflowing.
unsigned whole_ms(double ms) {
    ms += 1e-7;
    if (!(ms > 0)) return 0;
    if (ms >= static_cast<double>(UINT_MAX)) return UINT_MAX;
    return static_cast<unsigned>(ms);
}

unsigned entry_hz(int entry) {
    return entry >= 0 && entry <= 84 ? ansi_frequency[entry] : 0;
}

// The longest note of a sane tune: a dotted whole note at the slowest
// tempo the tune language gives (T32: 1875 ms a beat, four beats, half as
// long again). A tune may ask for weeks; no sound or pause of it holds the
// node longer than this.
constexpr unsigned NOTE_MAX_MS = 60000 / 32 * 4 * 3 / 2;

// A whole tune holds the door no longer than this: 56 whole notes at T32
// would keep the node deaf for seven minutes.
constexpr unsigned TUNE_MAX_MS = 30000;

// One tune's playing: what is left of its time, and whether it is over
// (its time used up, or a key came).
struct Player {
    AnsiKeyWait key_wait = nullptr;
    unsigned left_ms = TUNE_MAX_MS;
    bool over = false;

    void wait(unsigned ms) {
        ms = std::min({ms, NOTE_MAX_MS, left_ms});
        if (ms == 0) return;
        left_ms -= ms;
        if (key_wait) {
            over = key_wait(static_cast<int>(ms));
        } else {
            speaker_delay_ms(ms);
        }
        if (left_ms == 0) over = true;
    }
    void play(const Tone& t) {
        if (over) return;
        if (t.sounds) {
            speaker_tone(t.hz);
            wait(t.sound_ms);
            speaker_off();
        }
        if (!over) wait(t.silent_ms);
    }
};

// Reads a tune string. The string is looked at through at(), which gives a
// blank past its end, so looking one byte ahead never runs off it.
struct TuneReader {
    std::string_view text;
    std::size_t place = 0;

    char at(std::size_t i) const { return i < text.size() ? text[i] : ' '; }
    char peek() const { return at(place); }
    char take() { return at(place++); }
    bool done() const { return place >= text.size(); }
    // A run of digits, kept in 16 bits as the tune's numbers always were;
    // no digits read as 0.
    uint16_t number() {
        uint16_t n = 0;
        while (peek() >= '0' && peek() <= '9')
            n = static_cast<uint16_t>(n * 10 + (take() - '0'));
        return n;
    }
};

double default_total_ms() {
    const MusicState& m = music_state;
    return m.default_length / 0.25 * m.beat;
}

Tone default_length_tone(unsigned hz) {
    const MusicState& m = music_state;
    double total = default_total_ms();
    return {true, hz, whole_ms(total * m.articulation), whole_ms(total * (1 - m.articulation))};
}

Tone note(TuneReader& r, char letter) {
    const MusicState& m = music_state;
    int entry = 12 * m.octave + semitone[letter - 'A'];
    double total = default_total_ms();
    double sound = total * m.articulation, silent = total * (1 - m.articulation);
    if (r.peek() == '#' || r.peek() == '+') {
        r.take();
        ++entry;
    } else if (r.peek() == '-') {
        r.take();
        --entry; // below C of octave 0 there is no tone
    }
    if (r.peek() >= '0' && r.peek() <= '9') {
        uint16_t n = r.number();
        if (n > 0) {
            sound = m.articulation * m.beat * 4 / n;
            silent = (1 - m.articulation) * 4 / n * m.beat;
        }
    }
    double factor = 1;
    while (r.peek() == '.') {
        r.take();
        factor *= 1.5;
    }
    // The dots lengthen the sound time already cut to whole milliseconds;
    // the silence stays as it was.
    unsigned sound_ms = whole_ms(whole_ms(sound) * factor);
    return {true, entry_hz(entry), sound_ms, whole_ms(silent)};
}

} // namespace

void ansi_play(std::string_view text, AnsiKeyWait key_wait) {
    MusicState& m = music_state;
    TuneReader r{text};
    Player player;
    player.key_wait = key_wait;
    Tone last{};
    bool played = false; // N above 84 repeats the last tone, if there is one
    auto play_tone = [&](const Tone& t) {
        last = t;
        played = true;
        player.play(t);
    };
    while (!r.done()) {
        char c = r.take();
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        switch (c) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F':
        case 'G': play_tone(note(r, c)); break;
        case 'O': {
            char d = r.take();
            m.octave = static_cast<int16_t>(d >= '0' && d <= '6' ? d - '0' : 4);
            break;
        }
        case '<':
            if (m.octave > 0) --m.octave;
            break;
        case '>':
            if (m.octave < 6) ++m.octave;
            break;
        case 'N': {
            uint16_t n = r.number();
            if (n == 0)
                play_tone({false, 0, 0, whole_ms(default_total_ms() * m.articulation)});
            else if (n <= 84)
                play_tone(default_length_tone(ansi_frequency[n]));
            else if (played)
                play_tone(last);
            break;
        }
        case 'L': {
            uint16_t n = r.number();
            if (n > 0) m.default_length = 1.0 / n;
            break;
        }
        case 'T': {
            uint16_t n = r.number();
            if (n > 0) m.beat = 60000.0 / n; // 60 / n seconds
            break;
        }
        case 'P': {
            uint16_t n = r.number();
            if (n < 1) n = 1;
            if (n > 64) n = 64;
            play_tone({false, 0, 0, whole_ms(4.0 / n * m.beat)});
            break;
        }
        case 'M': {
            // Compared as written: "mn" is no articulation. F and B, the
            // foreground and background play modes, change nothing: the
            // screen always waits for the tune.
            char d = r.take();
            if (d == 'N')
                m.articulation = 7.0 / 8;
            else if (d == 'L')
                m.articulation = 1;
            else if (d == 'S')
                m.articulation = 3.0 / 4;
            break;
        }
        default: break; // blanks, separators and stray digits
        }
    }
    speaker_off();
}
