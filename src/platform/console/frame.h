// The key wait's one deadline, which the console's two parts share: the
// keyboard's undecided ESC and the terminal's held-back frame.
#pragma once

#include <cstdint>

// When the frame held back by a key wait is due (monotonic ms; 0: none).
uint64_t con_frame_due_ms();
// Hands the wait the earlier of the two deadlines; called when either changes.
void con_note_deadline();
