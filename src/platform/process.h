// The platform's lower floor as the door sees it, beside the clock
// (platform/clock.h): the door's waits and delays, and the end of the
// program (the exit-hook chain and the signal that ends it). The devices
// stand on this floor; it calls none of them. What only the platform's own
// files and the tests use is in platform/private/process.h.
#pragma once

// ---------------------------------------------------------------------------
// wait.cpp: the one wait of the door
//
// Before the door sleeps, delays or runs a child program, what the parts
// hold back is sent (the sysop's screen, the caller's pending output); the
// wait then blocks in the kernel, so a waiting door uses no CPU.

// The door's look at the session (carrier, status line, time limit) in every
// wait that is not its key wait: a delay and a transmit waiting for room run
// it about once a second, and at once when the line hangs up. It may end
// the door with exit_program. nullptr: none.
void wait_session_set(void (*session)());
// Sleeps ms after the hooks while queued output leaves; the look at the
// session may end the door meanwhile, and so does a terminating signal.
void wait_delay_ms(unsigned ms);
// Runs the hooks, then blocks until the keyboard or one of the extra
// descriptors is readable, or timeout_ms passes (-1: no limit; a pending ESC
// shortens it); queued output leaves meanwhile.
void wait_input(int timeout_ms, const int* fds = nullptr, int nfds = 0);

// ---------------------------------------------------------------------------
// process.cpp: the exit-hook chain and the signals that end the door
//
// Every end of the program (exit_program, a return from main, SIGTERM,
// SIGHUP, SIGINT) runs the chain once. The platform's own hooks are
// installed at start (platform_start) and run around the door's: first what
// the door's commands may leave live (a capture file, a save's temporary
// file, a running program, a transfer holding the line, a tone), so the
// door's hooks find the line back and nothing running; after them the
// machine and the sysop's terminal their last words go through, the
// terminal last.

using ExitHook = void (*)();
// Installs one of the door's hooks; they run last-installed first.
void exit_install(ExitHook hook);
// Ends the program with an exit code after running every hook once.
[[noreturn]] void exit_program(int code);
// The signal that is ending the program, 0 when none is.
int exit_signal_ending();
