// The text screen's memory as the console keeps it, for a writer that sets
// cells itself as a DOS program writes the PC's text screen memory: the
// rows of characters and attributes, the window, the cursor and the marks
// the sysop's mirror draws from. A writer that changes cells marks them
// (mark), and one that moves the cursor or the attribute leaves them here;
// everything else goes through the calls of platform/console.h.
#pragma once

#include <cstdint>

#include "platform/console.h"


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
    // The rows a scroll moved, as one rectangle (scrolled_bottom 0: none), so
    // a scroll marks four numbers rather than every row of the window.
    int scrolled_top = 0, scrolled_bottom = 0, scrolled_left = 0, scrolled_right = 0;
    bool dirty = false;                                                   // something is marked
    int win_left = 1, win_top = 1, win_right = CON_COLS, win_bottom = 25; // absolute
    int cur_x = 1, cur_y = 1;                                             // absolute
    uint8_t attr = 0x07;
    bool cursor_shown = true;
    unsigned bells = 0;

    uint8_t* chars_of(int y) { return chars[row_at[y - 1]]; } // 1-based screen row
    uint8_t* attrs_of(int y) { return attrs[row_at[y - 1]]; }
    const uint8_t* chars_of(int y) const { return chars[row_at[y - 1]]; }
    const uint8_t* attrs_of(int y) const { return attrs[row_at[y - 1]]; }
    // Marks columns left to right of screen row y as written.
    void mark(int y, int left, int right) {
        uint8_t& l = dirty_left[y - 1];
        uint8_t& r = dirty_right[y - 1];
        if (r == 0 || left < l) l = static_cast<uint8_t>(left);
        if (right > r) r = static_cast<uint8_t>(right);
        dirty = true;
    }
    void mark_scrolled(int top, int bottom, int left, int right) {
        if (scrolled_bottom == 0) {
            scrolled_top = top, scrolled_bottom = bottom;
            scrolled_left = left, scrolled_right = right;
        } else {
            scrolled_top = top < scrolled_top ? top : scrolled_top;
            scrolled_bottom = bottom > scrolled_bottom ? bottom : scrolled_bottom;
            scrolled_left = left < scrolled_left ? left : scrolled_left;
            scrolled_right = right > scrolled_right ? right : scrolled_right;
        }
        dirty = true;
    }
    // The columns of screen row y written since the last clean; false when
    // none was.
    bool marked(int y, int& left, int& right) const {
        int l = dirty_left[y - 1], r = dirty_right[y - 1];
        if (y >= scrolled_top && y <= scrolled_bottom) {
            l = r == 0 || scrolled_left < l ? scrolled_left : l;
            r = scrolled_right > r ? scrolled_right : r;
        }
        if (r == 0) return false;
        left = l, right = r;
        return true;
    }
    void clean() {
        for (uint8_t& r : dirty_right)
            r = 0;
        scrolled_bottom = 0;
        dirty = false;
    }
};
extern ScreenState screen;
