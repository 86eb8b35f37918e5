// The mirror's frame: the bytes that bring the sysop's terminal from what it
// shows to what the virtual screen holds. A core with no I/O; the terminal
// (console/terminal.cpp) writes what it builds.
#pragma once

#include <string>

#include "platform/console/private/console.h"
#include "platform/text_screen.h"

// What the sysop's terminal shows, as the frames sent to it left it.
struct ConShown {
    ConCell cells[CON_MAX_ROWS][CON_COLS];
    bool valid = false;       // the cells are known; else the next frame draws every one
    int rows = 25, cols = 80; // the terminal's size
    int at_x = -1, at_y = -1; // its cursor, -1 when unknown
    int sgr_attr = -1;        // the attribute it draws in, -1 when unknown
    int cursor_shown = -1;    // -1 when unknown
    unsigned bells_rung = 0;  // the screen's bell count at the last frame

    // A frame did not reach the terminal: nothing it shows is known.
    void forget() {
        valid = false;
        at_x = at_y = -1;
        sgr_attr = -1;
        cursor_shown = -1;
    }
};

// Whether a frame now would draw or ring anything.
bool con_frame_pending(const ScreenState& state, const ConShown& shown);
// Appends the frame to out and makes shown what the terminal shows once it
// has it: the cells that differ within the spans the screen marked as
// written (every cell when shown is not valid), the cursor's place and
// whether it shows, then the bells written since the last frame. The
// screen's marks stay for the caller to clean.
void con_frame(const ScreenState& state, ConShown& shown, std::string& out);
