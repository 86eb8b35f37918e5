// The virtual screen's record, shared by the screen and the terminal mirror.
#pragma once

#include "platform/platform.h"

struct ScreenState {
    int rows = 25;
    // The rows' cells, and which stored row each screen row is: scrolling a
    // full-width window moves row numbers, not cells.
    ConCell store[CON_MAX_ROWS][CON_COLS];
    uint8_t row_at[CON_MAX_ROWS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                    39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
    ConCell* row(int y) { return store[row_at[y - 1]]; }                  // 1-based screen row
    int win_left = 1, win_top = 1, win_right = CON_COLS, win_bottom = 25; // absolute
    int cur_x = 1, cur_y = 1;                                             // absolute
    uint8_t attr = 0x07;
    bool cursor_shown = true;
    unsigned bells = 0;
    uint64_t generation = 0; // bumped on every change the mirror must draw
};
extern ScreenState screen;
