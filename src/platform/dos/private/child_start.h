// What the sysop's shell (shell_handoff.cpp) shares with the start of a
// caller's program (child.cpp) and with the shell on a watcher's terminal
// (node/shell.cpp).
#pragma once

#include <string>

// Every signal back to its default and none blocked: ignored signals and the
// mask survive execve, and no program should start with the door's SIGPIPE
// ignored. Async-signal-safe, for the new process between fork and execve.
void child_reset_signals();

// shell_handoff.cpp: the sysop's shell program, COMSPEC, else SHELL, else
// /bin/sh.
std::string child_shell_program();
// In the shell's new process, once tty is its controlling terminal: program
// run on tty as its standard input, output and error, with nothing else
// open and every signal at its default. Never returns (127 when program
// cannot run). Async-signal-safe.
[[noreturn]] void child_exec_shell(const char* program, int tty);
