// What the DOS machine's files show the platform's start and the tests
// beyond platform.h: the exit hooks of what a caller's command may leave
// live, and the transfers' reset.
#pragma once

// ---------------------------------------------------------------------------
// The exit hooks, installed at start (start.cpp) and run before the door's
// own at every end; each does nothing when its part has nothing live.

// view.cpp: the capture file and its directory are removed.
void dos_capture_at_exit();
// safe_save.cpp: the temporary file of a save under way is removed.
void dos_save_at_exit();
// child.cpp: the running program and whatever it started are ended.
void child_at_exit();
// transfer.cpp: the line lent to sz or rz is taken back once the program
// has ended, and the staging directory of a receive is removed.
void dos_transfer_at_exit();

// ---------------------------------------------------------------------------
// transfer.cpp

// As at program start, after doing what the exit hook does.
void dos_transfer_reset();
