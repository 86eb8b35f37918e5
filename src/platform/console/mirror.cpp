// The mirror's frame, built with no I/O: what the sysop's terminal must be
// sent to show the virtual screen at its top left. Only the spans the screen
// marked as written are looked at, and within them only the cells that
// differ from what the terminal shows are drawn.
#include <algorithm>
#include <string>

#include "platform/console/private/cp437.h"
#include "platform/console/private/mirror.h"

namespace {

// PC colour order to ANSI colour order.
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The UTF-8 form of each code page 437 byte's glyph, made once.
struct GlyphBytes {
    char bytes[256][4];
    uint8_t len[256];
};

const GlyphBytes& glyph_bytes() {
    static const GlyphBytes table = [] {
        GlyphBytes t{};
        for (int c = 0; c < 256; ++c)
            t.len[c] = static_cast<uint8_t>(utf8_encode(cp437_glyph[c], t.bytes[c]));
        return t;
    }();
    return table;
}

// One frame as it is built.
struct Frame {
    const ScreenState& screen;
    ConShown& shown;
    std::string& out;
    bool full;                  // every cell is drawn: what the terminal shows is unknown
    int rows, cols;             // what the screen and the terminal have in common
    bool cursor_hidden = false; // hidden for the drawing, so it does not flicker about
};

void emit_goto(Frame& f, int x, int y) {
    f.out += "\x1b[";
    f.out += std::to_string(y);
    f.out += ';';
    f.out += std::to_string(x);
    f.out += 'H';
    f.shown.at_x = x;
    f.shown.at_y = y;
}

void emit_sgr(Frame& f, uint8_t attr) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    f.out += "\x1b[0;";
    f.out += std::to_string(fg < 8 ? 30 + PC_TO_ANSI[fg] : 90 + PC_TO_ANSI[fg - 8]);
    f.out += ';';
    f.out += std::to_string(40 + PC_TO_ANSI[bg]);
    if (attr & 0x80) f.out += ";5";
    f.out += 'm';
    f.shown.sgr_attr = attr;
}

// The terminal is cleared and nothing about it is assumed.
void begin_full(Frame& f) {
    f.out += "\x1b[0m\x1b[2J";
    f.shown.sgr_attr = -1;
    f.shown.at_x = f.shown.at_y = -1;
}

void draw_cell(Frame& f, int x, int y, uint8_t ch, uint8_t attr, const GlyphBytes& glyphs) {
    if (!f.cursor_hidden) {
        f.out += "\x1b[?25l";
        f.shown.cursor_shown = 0;
        f.cursor_hidden = true;
    }
    if (f.shown.at_x != x || f.shown.at_y != y) emit_goto(f, x, y);
    if (f.shown.sgr_attr != attr) emit_sgr(f, attr);
    f.out.append(glyphs.bytes[ch], glyphs.len[ch]);
    // After the last column the terminal's cursor is in doubt.
    if (x == f.shown.cols)
        f.shown.at_x = -1;
    else
        ++f.shown.at_x;
}

void draw_row(Frame& f, int y, int left, int right, const GlyphBytes& glyphs) {
    const uint8_t* chars = f.screen.chars_of(y);
    const uint8_t* attrs = f.screen.attrs_of(y);
    ConCell* shown = f.shown.cells[y - 1];
    for (int x = left; x <= right; ++x) {
        uint8_t ch = chars[x - 1], attr = attrs[x - 1];
        ConCell& s = shown[x - 1];
        if (!f.full && ch == s.ch && attr == s.attr) continue;
        draw_cell(f, x, y, ch, attr, glyphs);
        s = ConCell{ch, attr};
    }
}

void draw_cells(Frame& f) {
    const GlyphBytes& glyphs = glyph_bytes();
    for (int y = 1; y <= f.rows; ++y) {
        int left = 1, right = f.cols;
        if (!f.full) {
            if (!f.screen.marked(y, left, right)) continue;
            right = std::min(right, f.cols);
        }
        draw_row(f, y, left, right, glyphs);
    }
}

// The rows below the screen were cleared with the terminal.
void end_full(Frame& f) {
    for (int y = f.rows + 1; y <= CON_MAX_ROWS; ++y)
        for (int x = 1; x <= CON_COLS; ++x)
            f.shown.cells[y - 1][x - 1] = ConCell{' ', 0x07};
    f.shown.valid = true;
}

void place_cursor(Frame& f) {
    const ScreenState& s = f.screen;
    if (s.cur_x <= f.cols && s.cur_y <= f.rows &&
        (f.shown.at_x != s.cur_x || f.shown.at_y != s.cur_y))
        emit_goto(f, s.cur_x, s.cur_y);
    int want = s.cursor_shown ? 1 : 0;
    if (f.shown.cursor_shown != want) {
        f.out += want ? "\x1b[?25h" : "\x1b[?25l";
        f.shown.cursor_shown = want;
    }
}

// The bells written to the screen since the last frame sound after it, in
// the same write, so the sysop hears them with what the screen showed
// before them.
void ring_bells(Frame& f) {
    if (f.shown.bells_rung == f.screen.bells) return;
    f.out.append(f.screen.bells - f.shown.bells_rung, '\a');
    f.shown.bells_rung = f.screen.bells;
}

} // namespace

bool con_frame_pending(const ScreenState& state, const ConShown& shown) {
    if (!shown.valid || state.dirty || shown.bells_rung != state.bells) return true;
    if (shown.cursor_shown != (state.cursor_shown ? 1 : 0)) return true;
    if (state.cur_x > shown.cols || state.cur_y > shown.rows) return false;
    return shown.at_x != state.cur_x || shown.at_y != state.cur_y;
}

void con_frame(const ScreenState& state, ConShown& shown, std::string& out) {
    Frame f{state,
            shown,
            out,
            !shown.valid,
            std::min(state.rows, shown.rows),
            std::min(CON_COLS, shown.cols)};
    if (f.full) begin_full(f);
    draw_cells(f);
    if (f.full) end_full(f);
    place_cursor(f);
    ring_bells(f);
}
