// The local ANSI interpreter: bytes in, screen cells out. It knows the
// cursor, erase and colour sequences that BBS screens use and hands music
// sequences to the player; everything else lands on the window as text.
#include "ansi/ansi.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/text_screen.h"
#include "platform/platform.h"

AnsiState ansi_state;

const uint8_t ansi_normal_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
const uint8_t ansi_bright_colour[8] = {8, 12, 10, 14, 9, 13, 11, 15};

namespace {

constexpr uint8_t BEL = 7;
constexpr uint8_t BS = 8;
constexpr uint8_t TAB = 9;
constexpr uint8_t LF = 10;
constexpr uint8_t FORM_FEED = 12;
constexpr uint8_t CR = 13;
constexpr uint8_t MUSIC_END = 14; // 0Eh closes an ESC [ M music sequence
constexpr uint8_t ESC = 27;

// "Set foreground" takes 16 and above as the colour's low bits with blink.
constexpr int WITH_BLINK = 128;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char byte_at(std::string_view s, std::size_t i) {
    return i < s.size() ? s[i] : '\0';
}

// Numbers in a sequence are one or two digits; a third digit starts the next
// place. A missing number counts as 1.
struct Number {
    int value;
    bool given;
    std::size_t last; // the place of its last digit
};

Number read_number(std::string_view s, std::size_t place) {
    char first = byte_at(s, place);
    if (!is_digit(first)) return {1, false, place};
    char second = byte_at(s, place + 1);
    if (!is_digit(second)) return {first - '0', true, place};
    return {(first - '0') * 10 + (second - '0'), true, place + 1};
}

int first_number(std::string_view s) {
    return read_number(s, 1).value;
}

void clear_to_eol(std::string_view) {
    con_clear_eol();
}

void save_cursor(std::string_view) {
    ansi_state.saved_column = static_cast<uint8_t>(con_where_x());
    ansi_state.saved_row = static_cast<uint8_t>(con_where_y());
}

// Before any save this is column 0, row 0, which the console ignores.
void restore_cursor(std::string_view) {
    con_goto(ansi_state.saved_column, ansi_state.saved_row);
}

// The relative moves are not clamped: one that would pass the 80 by 25
// screen's edge is not made at all.
void cursor_up(std::string_view s) {
    int n = first_number(s), row = con_where_y();
    if (row - n >= 1) con_goto(con_where_x(), row - n);
}

void cursor_down(std::string_view s) {
    int n = first_number(s), row = con_where_y();
    if (row + n <= 25) con_goto(con_where_x(), row + n);
}

void cursor_right(std::string_view s) {
    int n = first_number(s), column = con_where_x();
    if (column + n <= 80) con_goto(column + n, con_where_y());
}

void cursor_left(std::string_view s) {
    int n = first_number(s), column = con_where_x();
    if (column - n >= 1) con_goto(column - n, con_where_y());
}

// The column is looked for one place past the row's digits (past the ";"),
// or at the third byte when the row has none; so ESC[123;4H reads row 12 and
// finds the "3" where the column would start, which gives column 1.
void cursor_position(std::string_view s) {
    Number row = read_number(s, 1);
    std::size_t place = row.given ? row.last + 2 : 2;
    int column = 1;
    if (place < s.size() - 1) column = read_number(s, place).value;
    con_goto(column, row.value);
}

void set_foreground_index(bool bright, bool blink) {
    int i = ansi_state.foreground_index;
    int colour = bright ? ansi_bright_colour[i] : ansi_normal_colour[i];
    con_set_fg(blink ? colour + WITH_BLINK : colour);
}

void select_parameter(int number);

// "m", and "J" as well: ESC[2J clears by its 2 like ESC[2m does, and ESC[J
// is a colour sequence with no parameters. Neither final byte is a digit,
// so a number's second digit is looked for no further than the final.
// Inline where whole sequences are carried out: a call for each of art's
// colour changes cost some 3% of its instructions.
[[gnu::always_inline]] inline void colour_sequence(std::string_view s) {
    AnsiState& a = ansi_state;
    const char* place = s.data() + 1;
    const char* const final_place = s.data() + s.size() - 1;
    while (place < final_place) {
        char first = *place++;
        if (!is_digit(first)) continue;
        int number = first - '0';
        if (is_digit(*place)) number = number * 10 + (*place++ - '0');
        select_parameter(number);
    }
    if (a.reset_given) {
        if (!a.foreground_given && !a.background_given) {
            con_set_fg(7);
            con_set_bg(0);
            a.foreground_index = 7;
        }
        if (a.background_given && !a.foreground_given) {
            con_set_fg(7);
            a.foreground_index = 7;
        }
        if (a.bold && !a.foreground_given) set_foreground_index(true, false);
        if (a.blink && !a.foreground_given) set_foreground_index(false, true);
        if (a.blink && a.bold && !a.foreground_given) set_foreground_index(true, true);
        if (a.foreground_given && !a.background_given) con_set_bg(0);
    }
    // A sequence with nothing the interpreter knows brightens the colour:
    // that is how ESC[1m alone gives high intensity.
    if (!a.attribute_given) set_foreground_index(true, false);
    // Bold brightens a colour it did not choose. It keeps blink when blink is
    // on: without that a background change under bold would stop the text
    // blinking, and ESC[0;1;5m would lose the blink it has just set.
    if (a.bold && !a.foreground_given) set_foreground_index(true, a.blink);
    a.reset_given = a.attribute_given = false;
    a.foreground_given = a.background_given = false;
}

// The key wait of the ansi_write under way, for the tunes it carries.
AnsiKeyWait writer_key_wait = nullptr;

// ESC [ M <tune> 0Eh: the "[", the byte after it and the 0Eh are not tune.
void music_sequence(std::string_view s) {
    if (s.size() < 3)
        ansi_play({}, writer_key_wait);
    else
        ansi_play(s.substr(2, s.size() - 3), writer_key_wait);
}

using Command = void (*)(std::string_view sequence);

struct CommandEntry {
    uint8_t final_byte;
    Command run;
};

// The final bytes the interpreter ends a sequence on, and what each does.
// Any other byte, "h" and "l" included, is collected as a parameter.
constexpr CommandEntry command_table[] = {
    {'K', clear_to_eol},         {'k', clear_to_eol},    {'s', save_cursor},
    {'u', restore_cursor},       {'A', cursor_up},       {'B', cursor_down},
    {'C', cursor_right},         {'D', cursor_left},     {'H', cursor_position},
    {'f', cursor_position},      {'m', colour_sequence}, {'J', colour_sequence},
    {MUSIC_END, music_sequence},
};

struct ByteTables {
    Command command[256] = {};
    bool special[256] = {}; // the bytes that stop a run of plain text
};

constexpr ByteTables make_byte_tables() {
    ByteTables t;
    for (const CommandEntry& e : command_table)
        t.command[e.final_byte] = e.run;
    t.special[TAB] = t.special[FORM_FEED] = t.special[ESC] = true;
    return t;
}

constexpr ByteTables byte_tables = make_byte_tables();

// What each byte is to a sequence carried out straight from the text: a
// parameter, the final byte of a command, or a byte that only the collecting
// path handles (CR, tab, form feed and ESC act or stop collecting; 0Eh ends
// a tune, which may write from within its wait and so needs its bytes kept).
enum SequenceByte : uint8_t { PARAMETER, FINAL, COLLECTED };

struct SequenceBytes {
    SequenceByte kind[256] = {};
};

constexpr SequenceBytes make_sequence_bytes() {
    SequenceBytes t;
    for (const CommandEntry& e : command_table)
        t.kind[e.final_byte] = FINAL;
    t.kind[CR] = t.kind[TAB] = t.kind[FORM_FEED] = t.kind[ESC] = t.kind[MUSIC_END] = COLLECTED;
    return t;
}

constexpr SequenceBytes sequence_bytes = make_sequence_bytes();

// Eight bytes at a time, as the machine holds them: byte i of the text is
// bits 8i to 8i+7 of the word on a little-endian machine, where the lowest
// marked byte of a word is the first in the text. Elsewhere the words are
// not used.
constexpr bool WORDS = std::endian::native == std::endian::little;
constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;

uint64_t word_at(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The place in the word of its first marked byte (a high bit of marks).
std::size_t first_marked(uint64_t marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// How many bytes from p on are 30h-3Fh (the digits, ";" and the like that
// nearly every sequence's parameters are), counted a word at a time: up to
// the first other byte, or to the last whole word before end, so that with
// fewer than eight bytes left it is 0 and the caller looks byte by byte.
std::size_t digits_and_separators(const char* p, const char* end) {
    if constexpr (!WORDS) return 0;
    std::size_t n = 0;
    while (end - (p + n) >= 8) {
        // Zero in the bytes 30h-3Fh; the high bit of each other byte marked.
        uint64_t x = (word_at(p + n) & (ONES * 0xF0)) ^ (ONES * 0x30);
        uint64_t others = (((x & ~HIGHS) + ~HIGHS) | x) & HIGHS;
        if (others != 0) return n + first_marked(others);
        n += 8;
    }
    return n;
}

// A sequence that lies whole in the text after its ESC, from the "[" to a
// final byte within the 255 that would be collected, is carried out where
// it lies, as collecting it would have: returns the place past its final
// byte, or nullptr when it is to be collected (nothing is done then).
const char* whole_sequence(const char* p, const char* end) {
    if (p == end || *p != '[') return nullptr;
    const char* limit =
        end - p > static_cast<std::ptrdiff_t>(ANSI_SEQUENCE_MAX) ? p + ANSI_SEQUENCE_MAX : end;
    for (const char* q = p + 1; q < limit; ++q) {
        q += digits_and_separators(q, end);
        if (q >= limit) return nullptr;
        uint8_t c = static_cast<uint8_t>(*q);
        SequenceByte kind = sequence_bytes.kind[c];
        if (kind == PARAMETER) continue;
        if (kind == COLLECTED) return nullptr;
        ansi_state.in_escape = ansi_state.after_esc = false;
        std::string_view sequence(p, static_cast<std::size_t>(q - p + 1));
        if (c == 'm')
            colour_sequence(sequence); // most of what art sends
        else
            byte_tables.command[c](sequence);
        return q + 1;
    }
    return nullptr;
}

// How far ahead the next stop of a run of plain text is looked for byte by
// byte, as art has one every few bytes; past that, each of the three is
// looked for once through the rest of the text and again only once passed,
// so a long plain text costs three quick scans, not a look at every byte.
constexpr std::size_t NEAR = 64;

struct Specials {
    static constexpr char BYTES[3] = {TAB, FORM_FEED, ESC};
    const char* end;
    const char* next[3] = {nullptr, nullptr, nullptr}; // none looked for yet
    // Up to here the next of them is less than a screen's cells away.
    const char* near_until = nullptr;
    // The first of them at or after p, or end.
    const char* first_from(const char* p) {
        std::size_t near = con_run_length(p, std::min(NEAR, static_cast<std::size_t>(end - p)),
                                          byte_tables.special);
        if (near < NEAR) return p + near;
        const char* first = end;
        for (int i = 0; i < 3; ++i) {
            if (!next[i] || next[i] < p) {
                const void* at = std::memchr(p, BYTES[i], static_cast<std::size_t>(end - p));
                next[i] = at ? static_cast<const char*>(at) : end;
            }
            first = std::min(first, next[i]);
        }
        return first;
    }
};

// The bytes that end a run of glyphs: the interpreter's tab, form feed and
// ESC, and the console's CR, LF, BS and BEL.
struct GlyphStops {
    bool stop[256] = {};
};

constexpr GlyphStops make_glyph_stops() {
    GlyphStops t;
    t.stop[TAB] = t.stop[FORM_FEED] = t.stop[ESC] = true;
    t.stop[CR] = t.stop[LF] = t.stop[BS] = t.stop[BEL] = true;
    return t;
}

constexpr GlyphStops glyph_stops = make_glyph_stops();

// How many bytes of the limit from p on are glyphs: only bytes below 20h
// can stop, so the words with none are passed whole. Below 20h the test
// marks the first such byte truly; it may mark later ones falsely, which
// are never looked at.
std::size_t glyph_run(const char* p, std::size_t limit) {
    std::size_t n = 0;
    if constexpr (WORDS) {
        while (n + 8 <= limit) {
            uint64_t w = word_at(p + n);
            uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
            if (below_space == 0) {
                n += 8;
                continue;
            }
            n += first_marked(below_space);
            if (glyph_stops.stop[static_cast<uint8_t>(p[n])]) return n;
            ++n;
        }
    }
    while (n < limit && !glyph_stops.stop[static_cast<uint8_t>(p[n])])
        ++n;
    return n;
}

// A text longer than the screen's cells goes to the console whole, which
// draws only what of it stays in view.
constexpr std::size_t SCREEN = CON_COLS * 25;

// The text from p to the next tab, form feed or ESC, or to its end, to the
// console in one write; returns that place.
const char* write_whole(const char* p, Specials& specials) {
    const char* stop = specials.first_from(p);
    con_write({p, static_cast<std::size_t>(stop - p)});
    return stop;
}

// Writes the text from p to its next tab, form feed or ESC, or to its end,
// and returns that place. Art changes colour every few bytes, so the short
// runs between go to the screen as glyphs, with CR, LF, BS and BEL as
// characters between them; a long line, or plain lines longer than the
// screen, go to the console whole, as far as the next of the three.
const char* write_text(const char* p, const char* end, Specials& specials) {
    for (;;) {
        const std::size_t n = glyph_run(p, std::min(NEAR, static_cast<std::size_t>(end - p)));
        if (n == NEAR) return write_whole(p, specials);
        const char* stop = p + n;
        if (stop == end) {
            if (n != 0) con_write_glyphs(p, n);
            return end;
        }
        uint8_t c = static_cast<uint8_t>(*stop);
        if (c == TAB || c == FORM_FEED || c == ESC) {
            if (n != 0) con_write_glyphs(p, n);
            return stop;
        }
        // A line end or another byte the console acts on: what follows may
        // be a screen of plain lines or more. Short of the next tab, form
        // feed or ESC, no place is further from it than this one.
        if (end - p >= static_cast<std::ptrdiff_t>(SCREEN) && p >= specials.near_until) {
            const char* next = specials.first_from(p);
            if (next - p >= static_cast<std::ptrdiff_t>(SCREEN)) return write_whole(p, specials);
            specials.near_until = next;
        }
        if (n != 0) con_write_glyphs(p, n);
        con_put_char(c);
        p = stop + 1;
    }
}

// The colour a colour sequence leaves, worked out on copies of the
// attribute and of the interpreter's colour state as colour_sequence
// works it out on the real ones, so that nothing changes until the
// sequence's final byte is known to be "m".
struct Colour {
    uint8_t attr;
    bool bold, blink;
    int index;
    bool reset = false, attribute = false, foreground = false, background = false;

    void set_foreground(bool bright, bool with_blink) {
        uint8_t colour = bright ? ansi_bright_colour[index] : ansi_normal_colour[index];
        attr = static_cast<uint8_t>((attr & 0x70) | colour | (with_blink ? 0x80 : 0));
    }
    void set_white() { attr = static_cast<uint8_t>((attr & 0x70) | 7); }
    void set_background(uint8_t colour) {
        attr = static_cast<uint8_t>((attr & 0x8F) | (colour << 4));
    }
    // select_parameter but for 2, which the caller leaves to it.
    void select(int number) {
        if (number >= 30 && number <= 37) {
            attribute = foreground = true;
            index = number - 30;
            set_foreground(bold, blink);
        } else if (number >= 40 && number <= 47) {
            attribute = background = true;
            set_background(ansi_normal_colour[number - 40]);
        } else if (number == 0) {
            bold = blink = false;
            reset = attribute = true;
        } else if (number == 1) {
            bold = true;
        } else if (number == 5) {
            blink = attribute = true;
        }
    }
    // The rules colour_sequence applies after the parameters.
    void finish() {
        if (reset) {
            if (!foreground && !background) {
                set_white();
                set_background(0);
                index = 7;
            }
            if (background && !foreground) {
                set_white();
                index = 7;
            }
            if (bold && !foreground) set_foreground(true, false);
            if (blink && !foreground) set_foreground(false, true);
            if (blink && bold && !foreground) set_foreground(true, true);
            if (foreground && !background) set_background(0);
        }
        if (!attribute) set_foreground(true, false);
        if (bold && !foreground) set_foreground(true, blink);
    }
};

// The colours art's few colour sequences left, by the sequence's bytes
// after its "[" (up to 8, its "m" among them, at the top of a word) and the colour
// state before it, which are all that decide it: a sequence seen before
// with the same colours is carried out with one look.
struct ColourMemo {
    uint64_t sequence = 0; // 0: nothing kept here
    uint16_t before = 0, after = 0;
};

ColourMemo colour_memo[256];

uint16_t colour_state(uint8_t attr, bool bold, bool blink, int index) {
    return static_cast<uint16_t>(attr | bold << 8 | blink << 9 | index << 10);
}

ColourMemo& colour_memo_for(uint64_t sequence, uint16_t before) {
    uint64_t h = (sequence ^ (uint64_t{before} << 48)) * 0x9E3779B97F4A7C15ull;
    return colour_memo[h >> 56];
}

// Writes k glyphs and their attribute into a row: a few copies of 8, 4, 2
// or 1 bytes, overlapping where k is not a multiple, instead of a loop of
// k steps, as art's runs are a few bytes each.
template <std::size_t N> void copy_piece(uint8_t* chars, uint8_t* attrs, const char* p,
                                         std::size_t at, uint8_t attr) {
    uint8_t fill[N];
    std::memset(fill, attr, N);
    std::memcpy(chars + at, p + at, N);
    std::memcpy(attrs + at, fill, N);
}

void copy_run(uint8_t* chars, uint8_t* attrs, const char* p, std::size_t k, uint8_t attr) {
    if (k >= 8) {
        for (std::size_t i = 0; i + 8 < k; i += 8)
            copy_piece<8>(chars, attrs, p, i, attr);
        copy_piece<8>(chars, attrs, p, k - 8, attr);
    } else if (k >= 4) {
        copy_piece<4>(chars, attrs, p, 0, attr);
        copy_piece<4>(chars, attrs, p, k - 4, attr);
    } else if (k >= 2) {
        copy_piece<2>(chars, attrs, p, 0, attr);
        copy_piece<2>(chars, attrs, p, k - 2, attr);
    } else if (k == 1) {
        chars[0] = static_cast<uint8_t>(p[0]);
        attrs[0] = attr;
    }
}

// How far past its "[" a sequence carried out on the rows may end; a longer
// one takes the general path.
constexpr std::ptrdiff_t ART_SEQUENCE_MAX = 48;

// Art's common shapes carried out straight on the screen's rows: runs of
// glyphs, CR, LF, and whole colour and cursor forward sequences of digits
// and ";" alone. The cursor, the attribute, the row written and the columns
// written on it stay in registers and go back to the screen before anything
// else is called. Returns where the first byte it leaves to the general
// path lies (end when none): a tab, form feed, BS, BEL, an ESC starting
// anything else, a sequence not whole in the text, or a line end followed
// by more than a screen of plain lines.
const char* write_art(const char* p, const char* const end, Specials& specials) {
    ScreenState& s = screen;
    AnsiState& a = ansi_state;
    const int left = s.win_left, right = s.win_right, bottom = s.win_bottom;
    int x = s.cur_x, y = s.cur_y;
    // The attribute and the interpreter's colour state, as colour_state packs them.
    uint16_t colours = colour_state(s.attr, a.bold, a.blink, a.foreground_index);
    uint8_t* chars = s.chars_of(y);
    uint8_t* attrs = s.attrs_of(y);
    int marked_left = CON_COLS + 1, marked_right = 0; // on row y; right 0: none
    auto put_back = [&] {
        if (marked_right != 0) s.mark(y, marked_left, marked_right);
        marked_left = CON_COLS + 1, marked_right = 0;
        s.cur_x = x;
        s.cur_y = y;
        s.attr = static_cast<uint8_t>(colours);
        a.bold = (colours >> 8) & 1;
        a.blink = (colours >> 9) & 1;
        a.foreground_index = colours >> 10;
    };
    auto line_feed = [&] {
        if (y < bottom) {
            if (marked_right != 0) s.mark(y, marked_left, marked_right);
            marked_left = CON_COLS + 1, marked_right = 0;
            ++y;
        } else {
            put_back();
            con_put_char(LF); // scrolls
            y = s.cur_y;
        }
        chars = s.chars_of(y);
        attrs = s.attrs_of(y);
    };
    while (p < end) {
        const uint8_t c = static_cast<uint8_t>(*p);
        if (!glyph_stops.stop[c]) {
            // A run of fewer than 8 glyphs with 8 columns and 8 bytes of
            // text ahead, art's usual one, is found in one word and blended
            // into the row's next 8 cells, the cells past it kept as they
            // were, without a branch on its length.
            if (WORDS && x + 7 <= right && x + 7 <= CON_COLS && end - p >= 8) {
                const uint64_t w = word_at(p);
                const uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
                if (below_space != 0) {
                    const std::size_t k = first_marked(below_space);
                    if (glyph_stops.stop[static_cast<uint8_t>(p[k])]) {
                        uint8_t* const cc = chars + x - 1;
                        uint8_t* const aa = attrs + x - 1;
                        const uint64_t keep = ~uint64_t{0} << (8 * k);
                        const uint64_t fill = ONES * static_cast<uint8_t>(colours);
                        uint64_t old_chars, old_attrs;
                        std::memcpy(&old_chars, cc, 8);
                        std::memcpy(&old_attrs, aa, 8);
                        old_chars = (old_chars & keep) | (w & ~keep);
                        old_attrs = (old_attrs & keep) | (fill & ~keep);
                        std::memcpy(cc, &old_chars, 8);
                        std::memcpy(aa, &old_attrs, 8);
                        marked_left = std::min(marked_left, x);
                        x += static_cast<int>(k);
                        marked_right = std::max(marked_right, x - 1);
                        p += k;
                        continue;
                    }
                }
            }
            const std::size_t room = static_cast<std::size_t>(right - x + 1);
            const std::size_t left_in_text = static_cast<std::size_t>(end - p);
            const std::size_t k = glyph_run(p, left_in_text < room ? left_in_text : room);
            uint8_t* const cc = chars + x - 1;
            uint8_t* const aa = attrs + x - 1;
            copy_run(cc, aa, p, k, static_cast<uint8_t>(colours));
            marked_left = std::min(marked_left, x);
            marked_right = std::max(marked_right, x + static_cast<int>(k) - 1);
            p += k;
            if (k < room) {
                x += static_cast<int>(k);
            } else {
                x = left;
                line_feed();
            }
            continue;
        }
        // Colour sequences come about every ten bytes of art, line ends
        // once a row: the sequence is asked after first.
        if (c != ESC) {
            if (c == CR) {
                x = left;
                ++p;
                continue;
            }
            if (c == LF) {
                // Plain lines running on for more than a screen go to the
                // console whole, as write_text sends them.
                if (end - p >= static_cast<std::ptrdiff_t>(SCREEN) && p >= specials.near_until) {
                    const char* next = specials.first_from(p);
                    if (next - p >= static_cast<std::ptrdiff_t>(SCREEN)) break;
                    specials.near_until = next;
                }
                line_feed();
                ++p;
                continue;
            }
            break;
        }
        if (end - p < 3 || p[1] != '[') break;
        // ESC [ digits and ";" then "m" or "C": the numbers are read as
        // colour_sequence and first_number read them.
        const char* q = p + 2;
        uint64_t memo_key = 0; // the sequence's word when it may be kept
        if (WORDS && end - q >= 8) {
            // The bytes up to the first that is not 30h-3Fh, and it.
            uint64_t w = word_at(q);
            uint64_t zeros = (w & (ONES * 0xF0)) ^ (ONES * 0x30);
            uint64_t others = (((zeros & ~HIGHS) + ~HIGHS) | zeros) & HIGHS;
            std::size_t n = others ? first_marked(others) + 1 : 0;
            if (n != 0 && q[n - 1] == 'm') {
                // Its bytes at the word's top, the rest shifted out.
                memo_key = w << (64 - 8 * n);
                const ColourMemo& m = colour_memo_for(memo_key, colours);
                if (m.sequence == memo_key && m.before == colours) {
                    colours = m.after;
                    p = q + n;
                    continue;
                }
            }
        }
        const char* const limit = end - q > ART_SEQUENCE_MAX ? q + ART_SEQUENCE_MAX : end;
        Colour colour{static_cast<uint8_t>(colours), ((colours >> 8) & 1) != 0,
                      ((colours >> 9) & 1) != 0, colours >> 10};
        int forward = 1;
        bool clears = false;
        while (q < limit) {
            unsigned digit = static_cast<unsigned>(static_cast<uint8_t>(*q)) - '0';
            if (digit <= 9) {
                int number = static_cast<int>(digit);
                const char* start = q++;
                if (q < limit && is_digit(*q)) number = number * 10 + (*q++ - '0');
                if (start == p + 2) forward = number;
                if (number == 2) clears = true;
                colour.select(number);
            } else if (*q == ';') {
                ++q;
            } else {
                break;
            }
        }
        if (q == limit) break;
        if (*q == 'm' && !clears) {
            colour.finish();
            const uint16_t after =
                colour_state(colour.attr, colour.bold, colour.blink, colour.index);
            if (memo_key != 0) colour_memo_for(memo_key, colours) = {memo_key, colours, after};
            colours = after;
        } else if (*q == 'C') {
            // As cursor_right: a move past column 80 or the window's edge
            // is not made.
            int column = x - left + 1;
            if (column + forward <= 80 && x + forward <= right) x += forward;
        } else {
            break;
        }
        p = q + 1;
    }
    put_back();
    return p;
}

// Tab stops are at columns 8, 16, ... 80, and a tab writes at least one
// blank. A window narrower than 8 columns has no stop; there the tab ends
// when it has wrapped a second time rather than writing forever.
void write_tab() {
    int wraps = 0;
    do {
        con_put_char(' ');
        if (con_where_x() == 1 && ++wraps == 2) return;
    } while (con_where_x() % 8 != 0);
}

// ESC followed by anything but "[" was no sequence: the ESC shows as its
// glyph, the byte after it is lost, and bold and blink end.
void lone_escape() {
    AnsiState& a = ansi_state;
    a.bold = a.blink = false;
    a.in_escape = a.after_esc = false;
    a.sequence_len = 0;
    con_put_char(ESC);
}

void collect(uint8_t c) {
    AnsiState& a = ansi_state;
    if (a.after_esc && c != '[') {
        lone_escape();
        return;
    }
    a.after_esc = false;
    if (a.sequence_len < ANSI_SEQUENCE_MAX) a.sequence[a.sequence_len++] = static_cast<char>(c);
    // CR stops collecting without carrying out; what was collected stays
    // and the next sequence's bytes go after it.
    if (c == CR) {
        a.in_escape = false;
        return;
    }
    if (byte_tables.command[c]) {
        a.in_escape = false;
        ansi_execute(a.collected());
        a.sequence_len = 0;
    }
}

} // namespace

void ansi_init() {
    con_write_line(" ANSI-BBS driver routines installed.");
    ansi_music_reset();
    ansi_state.in_escape = false;
    ansi_state.sequence_len = 0;
    ansi_state.bold = ansi_state.blink = false;
}

void ansi_reset() {
    ansi_state = AnsiState{};
    ansi_music_reset();
}

void ansi_write(std::string_view text, AnsiKeyWait key_wait) {
    // A write from within a tune's wait (the session's last words) has its
    // own, and the tune's is back after it.
    struct Writer {
        AnsiKeyWait outer = writer_key_wait;
        explicit Writer(AnsiKeyWait w) { writer_key_wait = w; }
        ~Writer() { writer_key_wait = outer; }
    } writer(key_wait);
    AnsiState& a = ansi_state;
    const char* p = text.data();
    const char* const end = p + text.size();
    Specials specials{end};
    while (p < end) {
        if (!a.in_escape && a.sequence_len == 0) {
            p = write_art(p, end, specials);
            if (p == end) return;
        }
        if (!a.in_escape) {
            p = write_text(p, end, specials);
            if (p == end) return;
        }
        uint8_t c = static_cast<uint8_t>(*p++);
        // Form feed and tab act at once, even in the middle of a sequence,
        // and are not collected.
        if (c == FORM_FEED)
            con_clear_window();
        else if (c == TAB)
            write_tab();
        else if (c != ESC)
            collect(c);
        else if (const char* after = a.sequence_len == 0 ? whole_sequence(p, end) : nullptr)
            p = after;
        else
            a.in_escape = a.after_esc = true; // what was collected stays
    }
}

void ansi_execute(std::string_view sequence) {
    if (sequence.empty()) return;
    Command run = byte_tables.command[static_cast<uint8_t>(sequence.back())];
    if (run) {
        run(sequence);
        return;
    }
    // Only a sequence cut at 255 bytes ends on a byte that is no command;
    // it is shown as it came.
    con_write_line(sequence);
}

void ansi_select(int number) {
    select_parameter(number);
}

namespace {

void select_parameter(int number) {
    AnsiState& a = ansi_state;
    if (number >= 30 && number <= 37) {
        a.attribute_given = a.foreground_given = true;
        a.foreground_index = number - 30;
        set_foreground_index(a.bold, a.blink);
        return;
    }
    if (number >= 40 && number <= 47) {
        // Backgrounds never take the bright table: the PC has 8 of them.
        a.attribute_given = a.background_given = true;
        con_set_bg(ansi_normal_colour[number - 40]);
        return;
    }
    switch (number) {
    case 0:
        a.bold = a.blink = false;
        a.reset_given = a.attribute_given = true;
        return;
    case 1: a.bold = true; return; // not an attribute by itself: see colour_sequence
    case 2:
        con_clear_window();
        a.attribute_given = true;
        return;
    case 5: a.blink = a.attribute_given = true; return;
    default: return;
    }
}

} // namespace
