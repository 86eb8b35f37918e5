// What the exit-hook chain offers the platform's own files: the signal pipe
// that wakes the door's waits, and the two hooks by which the sysop's
// terminal puts itself back.
#pragma once

#include "platform/platform.h"

// The read end of the pipe that a terminating signal writes to; every wait
// of the door polls it.
int exit_signal_fd();

// The hook that runs after every exit hook, however late those were
// installed: the sysop's terminal, put back last, so that what the others
// show still reaches it. One hook; another replaces it.
void exit_install_last(ExitHook hook);
// What a crash signal runs before the program dies of it, async-signal-safe:
// the sysop's terminal's modes and screen put back. One hook.
void exit_install_crash(ExitHook hook);
