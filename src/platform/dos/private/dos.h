// What the DOS machine shows the platform's start and the tests beyond
// platform.h: the exit hooks of what a caller's command may leave live, and
// the transfers' reset. Each hook is installed at start (start.cpp), runs
// before the door's own at every end, and does nothing when its part has
// nothing live.
#pragma once

// ---------------------------------------------------------------------------
// dos/view.cpp: the capture file

// The capture file and its directory are removed.
void dos_capture_at_exit();

// ---------------------------------------------------------------------------
// dos/safe_save.cpp

// The temporary file of a save under way is removed.
void dos_save_at_exit();

// ---------------------------------------------------------------------------
// dos/child.cpp

// The running program and whatever it started are ended.
void child_at_exit();

// ---------------------------------------------------------------------------
// dos/transfer.cpp

// The line lent to sz or rz is taken back once the program has ended, and
// the staging directory of a receive is removed.
void dos_transfer_at_exit();
// As at program start, after doing what the exit hook does.
void dos_transfer_reset();
