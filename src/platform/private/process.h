// What the platform's lower floor shows the platform's other files and the
// tests beyond what the door uses (platform/process.h): the clock's seam,
// the wait's hooks and wake sources, and the exit-hook chain's own parts
// (the signal pipe, the platform's hooks around the door's, the crash hook).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

// ---------------------------------------------------------------------------
// clock.cpp
//
// Tests set their own time of day (or milliseconds) in clock_ops and put the
// host's back with clock_ops_reset(), so no test waits for the clock to turn.

struct ClockOps {
    ClockTime (*now)(); // the host's local time of day
    uint64_t (*ms)();   // monotonic milliseconds
};
extern ClockOps clock_ops;
void clock_ops_reset();

// ---------------------------------------------------------------------------
// wait.cpp
//
// The console's terminal registers its flush and the FOSSIL stand-in its
// pending output as before-wait hooks. The wait blocks in the kernel on the
// signal pipe and the wake sources the parts registered: the sysop's
// keyboard (its descriptor, and the moment an undecided ESC becomes the
// Escape key) and, for a child program's wait, the watch on the caller's
// line.

using WaitHook = void (*)();
// No hooks, no wake sources, no watch.
void wait_reset();
// Adds a hook (once; hooks run in the order added) or takes it away.
void wait_hook_add(WaitHook hook);
void wait_hook_remove(WaitHook hook);
// Runs the before-wait hooks: what a waiter calls before it blocks.
void wait_before();
// True while wait_input runs the hooks: a wait for keys, which the next key
// may end at once (the terminal may hold a frame back for it), rather than a
// delay or a program, before which everything is shown.
bool wait_hooks_for_keys();
// The keyboard's descriptor (-1: none), and when the console needs a wait
// for keys to end (monotonic ms; 0: never): an undecided ESC becomes the
// Escape key, or a frame the terminal held back comes due.
void wait_keys_set(int fd);
void wait_keys_deadline(uint64_t at_ms);
// What the waits' polls found of the keyboard since the last call: readable
// (READY), not readable when the wait ended (QUIET), or not polled (UNSEEN).
// The keyboard reads its terminal on READY, and when not polled only after
// another wait or once a millisecond, so a look costs no system call when
// no key can have come.
enum WaitKeysSeen { WAIT_KEYS_UNSEEN, WAIT_KEYS_QUIET, WAIT_KEYS_READY };
WaitKeysSeen wait_keys_seen();
// A watcher may guard the caller's line while a program runs (the FOSSIL
// watchdog): the child wait then also polls fd, and when line_alive()
// answers false the program is ended.
struct WaitWatch {
    int fd = -1;
    bool (*line_alive)() = nullptr;
};
void wait_watch_set(int fd, bool (*line_alive)());
void wait_watch_clear();
const WaitWatch& wait_watch();
// The caller's line as the waits see it (the FOSSIL stand-in registers it):
// queued output leaves whenever the line can take it, in the same poll as
// everything else a wait sleeps on, and a hang-up wakes a delay.
struct WaitLine {
    int (*output_fd)() = nullptr; // a line with output queued; -1: nothing queued
    void (*send)() = nullptr;     // writes what the lines take now; the next status looks afresh
    int (*hangup_fd)() = nullptr; // the caller's line, whose hang-up wakes a delay; -1: none
};
void wait_line_set(const WaitLine& line);
int wait_output_fd();
void wait_output_send();
// The node's socket (node/server.cpp): every wait, a child program's too,
// also polls fd and, when it is readable, runs serve, which answers who asks
// after the door and lets a watcher's terminal in or out. fd -1: none.
struct WaitNode {
    int fd = -1;
    void (*serve)() = nullptr;
};
void wait_node_set(const WaitNode& node);
const WaitNode& wait_node();
// How often the look at the session runs in a delay or a transmit's wait.
constexpr int WAIT_SESSION_EVERY_MS = 1000;
// A transmit's wait for room on fd: until it can take output, a signal, or
// the next look at the session, which runs here.
void wait_for_room(int fd);
// The same wait for other events on fd (POLLIN: the UART's next interrupt).
void wait_for_event(int fd, short events);
// True once when the last wait was a wait_input that polled fd as one of its
// extra descriptors and found nothing on it (no input, no hang-up): a look at
// that line right after it can learn nothing new.
bool wait_found_quiet(int fd);

// ---------------------------------------------------------------------------
// process.cpp
//
// At every end the chain runs, once, in this order:
//   1. the platform's first hooks (exit_install_first), in the order
//      installed: what the door's commands may leave live;
//   2. the door's hooks (exit_install), last-installed first;
//   3. the platform's last hooks (exit_install_last), in the order
//      installed: the devices the door's last words go through.
// platform_install_exit_hooks (start.cpp) installs the platform's, once, at
// start.

// Sets up the signal handling of a door: SIGTERM, SIGHUP and SIGINT end the
// program through the hook chain, SIGPIPE is ignored, crash signals run the
// crash hook.
void exit_setup_signals();
// Ends the program if a terminating signal has arrived; called at the
// places where the door waits.
void exit_check_signals();
// The read end of the pipe that a terminating signal writes to; every wait
// of the door polls it.
int exit_signal_fd();
// A platform hook that runs before the door's, and one that runs after
// them. A hook already installed in its place is not installed again.
void exit_install_first(ExitHook hook);
void exit_install_last(ExitHook hook);
// What a crash signal runs before the program dies of it, async-signal-safe:
// the sysop's terminal's modes and screen put back. One hook.
void exit_install_crash(ExitHook hook);
// Every hook installed, in the order the chain runs them.
std::vector<ExitHook> exit_hooks_in_order();
// The chain as at program start: no hook installed or run, no signal ending
// the program. The signal pipe and the handlers stay, as the process's own.
void exit_reset();
