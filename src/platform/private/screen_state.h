// The virtual screen's record, shared by the screen and the terminal mirror.
#pragma once

#include "platform/platform.h"

struct ScreenState {
    int rows = 25;
    ConCell cells[CON_MAX_ROWS][CON_COLS];
    int win_left = 1, win_top = 1, win_right = CON_COLS, win_bottom = 25; // absolute
    int cur_x = 1, cur_y = 1;                                             // absolute
    uint8_t attr = 0x07;
    bool cursor_shown = true;
    unsigned bells = 0;
    uint64_t generation = 0; // bumped on every change the mirror must draw
};
extern ScreenState screen;
