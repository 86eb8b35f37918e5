// What the sysop's shell (shell_handoff.cpp) shares with the start of a
// caller's program (child.cpp).
#pragma once

// Every signal back to its default and none blocked: ignored signals and the
// mask survive execve, and no program should start with the door's SIGPIPE
// ignored. Async-signal-safe, for the new process between fork and execve.
void child_reset_signals();
