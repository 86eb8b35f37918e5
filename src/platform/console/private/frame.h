// What the console's two parts tell each other: the key wait's one
// deadline, which the keyboard's undecided ESC and the terminal's held-back
// frame share, and that the door is about to wait.
#pragma once

#include <cstdint>

// When the frame held back by a key wait is due (monotonic ms; 0: none).
uint64_t con_frame_due_ms();
// Hands the wait the earlier of the two deadlines; called when either changes.
void con_note_deadline();
// How many keys the keyboard has handed out: a frame held back would keep
// the sysop from seeing his own typing, so a key of his is drawn at once.
unsigned long con_keys_read();
// The door is about to wait (the terminal's before-wait hook tells it): keys
// may come meanwhile, so the keyboard's next look reads the terminal.
void con_keys_wait_coming();
