// The virtual screen's record, shared by the screen and the terminal mirror.
#pragma once

#include "platform/platform.h"

struct ScreenState {
    int rows = 25;
    // Characters and attributes in planes of their own, so a run of text is
    // one copy and a blank row two fills; row_at tells which stored row each
    // screen row is, so scrolling a full-width window moves row numbers, not
    // cells.
    uint8_t chars[CON_MAX_ROWS][CON_COLS];
    uint8_t attrs[CON_MAX_ROWS][CON_COLS];
    uint8_t row_at[CON_MAX_ROWS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
    // What was written since the mirror last drew: on each screen row the
    // columns dirty_left to dirty_right (1-based; dirty_right 0: none), so a
    // flush looks at what changed and never compares the whole screen.
    uint8_t dirty_left[CON_MAX_ROWS] = {};
    uint8_t dirty_right[CON_MAX_ROWS] = {};
    bool dirty = false; // some row is marked
    int win_left = 1, win_top = 1, win_right = CON_COLS, win_bottom = 25; // absolute
    int cur_x = 1, cur_y = 1;                                             // absolute
    uint8_t attr = 0x07;
    bool cursor_shown = true;
    unsigned bells = 0;

    uint8_t* chars_of(int y) { return chars[row_at[y - 1]]; } // 1-based screen row
    uint8_t* attrs_of(int y) { return attrs[row_at[y - 1]]; }
    // Marks columns left to right of screen row y as written.
    void mark(int y, int left, int right) {
        uint8_t& l = dirty_left[y - 1];
        uint8_t& r = dirty_right[y - 1];
        if (r == 0 || left < l) l = static_cast<uint8_t>(left);
        if (right > r) r = static_cast<uint8_t>(right);
        dirty = true;
    }
    void clean() {
        for (uint8_t& r : dirty_right)
            r = 0;
        dirty = false;
    }
};
extern ScreenState screen;
