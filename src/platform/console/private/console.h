// What the console shows the rest of the platform and the tests beyond what
// the door uses (platform/console.h): the screen's cells as they are, the
// opening and closing of the sysop's terminal, the key decoder's inputs and
// the speaker's procedures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

// ---------------------------------------------------------------------------
// console/screen.cpp

struct ConCell {
    uint8_t ch;
    uint8_t attr;
};

void con_reset(); // 25 rows, blank, full window, attribute 7, cursor 1,1 shown
uint8_t con_attr();
void con_set_attr(uint8_t attr);
bool con_cursor_shown();
ConCell con_cell(int x, int y);  // absolute screen position
std::string con_row_text(int y); // the 80 characters of an absolute row
// How many BEL characters were written to the screen since start; the
// terminal rings them at its next flush (tests read the count).
unsigned con_bell_count();

// ---------------------------------------------------------------------------
// console/terminal.cpp

// Opens the sysop's terminal: "tty" (the controlling terminal), "none", or a
// terminal device path. Without a usable terminal the console is headless:
// the screen is kept but not shown and no key arrives. With refuse_own, a
// terminal that is the door's own standard input, output or error, or its
// controlling terminal, is not used (and nothing is written to it).
void con_open_terminal(const std::string& where, bool refuse_own = false);
// Opens it again as it was last opened, after the sysop's shell had it.
void con_reopen_terminal();
// A terminal handed over open (a watcher's, node/server.cpp) becomes the
// console in place of what it had (headless, or the LOCALCONSOLE device),
// which con_end_handover opens again; a second one handed over replaces the
// first. The descriptor stays its giver's to close. shell runs the drop to
// a shell on it; detach is called for the byte that ends a watch, read
// with the sysop's keys (con_key_detach_set). False, and nothing written to
// it, for a descriptor that con_handover_refusal refuses.
using ConShellRunner = bool (*)();
struct ConHandover {
    ConShellRunner shell = nullptr;
    void (*detach)() = nullptr;
};
bool con_open_handed_terminal(int fd, const ConHandover& handover);
void con_end_handover();
// Why fd may not be handed over: no terminal, or the door's own (its
// standard input, output or error, or its controlling terminal). Empty when
// it may.
std::string con_handover_refusal(int fd);
// The drop to a shell of the handed-over terminal the console has open;
// nullptr for every other console.
ConShellRunner con_handed_shell();
// The device the console opened ("/dev/tty" or the path named); empty when
// headless.
const std::string& con_terminal_path();
// Why the terminal named at the last opening was not taken ("/dev/tty9
// cannot be opened: Permission denied"); empty when it was, or when none
// was named ("none", or "tty" refused under a BBS).
const std::string& con_terminal_refusal();
// Restores the terminal as it was found; nothing when none is open. The
// last exit hook (start.cpp), so what the others show still reaches it.
void con_close_terminal();
// Flushes when the last flush is older than a frame; called on busy paths.
// Every flush that draws sends the caller's pending output first.
void con_flush_lazy();
// Restores the terminal from a crash signal (the crash hook); async-signal-safe.
void con_emergency_restore();

// ---------------------------------------------------------------------------
// console/keyboard.cpp

// File descriptor to poll for keyboard input, or -1 when headless.
int con_key_fd();
// Feeds raw terminal bytes to the key decoder (the terminal reader and the
// tests use it); a lone trailing ESC waits for con_key_timeout().
void con_feed_input(std::string_view bytes);
// Ends a pending ESC as a lone Escape key.
void con_key_timeout();
// While set, the byte that ends a watch (Ctrl-]) among the terminal's
// bytes calls detach and is no key, nor is anything after it; nullptr
// clears it.
void con_key_detach_set(void (*detach)());
void con_keys_reset();
// Milliseconds until an undecided ESC counts as the Escape key; -1: none.
int con_key_wait_hint_ms();

// ---------------------------------------------------------------------------
// console/speaker.cpp
//
// Tests swap the procedures for recording ones and put the real ones back
// with speaker_ops_reset().

struct SpeakerOps {
    void (*tone)(unsigned hz); // starts a tone; 18 Hz or less changes nothing, as on the PC
    void (*off)();
    void (*delay_ms)(unsigned ms);
};
extern SpeakerOps speaker_ops;
void speaker_ops_reset();
// Silences a tone left sounding: an exit hook (start.cpp installs it).
void speaker_at_exit();
