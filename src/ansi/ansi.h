// The local ANSI interpreter: renders the ANSI text that the caller is sent
// on the local text screen, so the sysop sees what the caller sees, and plays
// ANSI music on the PC speaker. It only changes the screen through the con_*
// calls and sounds the speaker; it never sends anything to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// ---------------------------------------------------------------------------
// ansi.cpp: the interpreter

constexpr std::size_t ANSI_SEQUENCE_MAX = 255;

// Kept between calls, so a sequence may arrive split over several writes.
struct AnsiState {
    bool in_escape = false;
    bool after_esc = false; // the last byte was ESC; the next must be "["
    // The bytes since the ESC, from the "[" to the final byte; the ESC itself
    // is not stored. Bytes past the 255th are dropped.
    char sequence[ANSI_SEQUENCE_MAX] = {};
    std::size_t sequence_len = 0;
    bool bold = false;        // kept across sequences until a 0 parameter
    bool blink = false;       // likewise
    int foreground_index = 0; // ANSI colour 0-7 last chosen with 30-37
    uint8_t saved_column = 0, saved_row = 0;
    // Bookkeeping for the colour sequence being carried out.
    bool reset_given = false, attribute_given = false;
    bool foreground_given = false, background_given = false;

    std::string_view collected() const { return {sequence, sequence_len}; }
};
extern AnsiState ansi_state;

// ANSI colour 0-7 (black, red, green, yellow, blue, magenta, cyan, white)
// to PC colour.
extern const uint8_t ansi_normal_colour[8];
extern const uint8_t ansi_bright_colour[8];

// Program start: writes the banner line on the local screen, sets the music
// defaults and clears the sequence, bold and blink.
void ansi_init();
// Puts the interpreter and the music back as at program start, without the
// banner.
void ansi_reset();
// How long a tune's sounds and silences last, as the local screen's writer
// gives it: a wait of at most timeout_ms that is true when a key came, from
// either side, which ends the tune. None: the speaker's delays, which no key
// ends.
using AnsiKeyWait = bool (*)(int timeout_ms);
// Renders text at the cursor of the local window, carrying out the ANSI
// sequences in it; a tune in it waits with key_wait.
void ansi_write(std::string_view text, AnsiKeyWait key_wait = nullptr);
// Carries out one collected sequence, "[" through its final byte.
void ansi_execute(std::string_view sequence);
// Applies one parameter of a colour sequence.
void ansi_select(int number);

// ---------------------------------------------------------------------------
// music.cpp: ANSI music

// Kept from tune to tune; only O, <, >, L, T and M change it.
struct MusicState {
    int16_t octave = 4;           // 0-6
    double articulation = 0.875;  // part of a note's time that sounds
    double default_length = 0.25; // fraction of a whole note
    double beat = 500;            // milliseconds of a quarter note
};
extern MusicState music_state;

// Hertz of entries 0-84: entry 0 is no tone, then seven octaves from C.
extern const uint16_t ansi_frequency[85];

void ansi_music_reset();
// Plays a music string on the speaker and returns when its last tone and
// pause are over, with the speaker off. A tune holds the door 30 seconds at
// most in all, and ends at once when key_wait tells of a key; the rest of it
// is then still read for its settings, but nothing of it sounds or waits.
void ansi_play(std::string_view text, AnsiKeyWait key_wait = nullptr);
