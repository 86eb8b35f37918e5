// The door core: console I/O to both sides, the sysop's hot keys, start-up
// and the exit hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// console.cpp

// A UTF-8 character of the caller's that has not come whole yet: its bits
// so far, how many bytes are still to come, and the range the next one must
// lie in (Unicode's table of well-formed sequences).
struct Utf8Reading {
    uint32_t code = 0;
    uint8_t left = 0;
    uint8_t low = 0x80, high = 0xBF;
};

struct ConsoleState {
    uint16_t line_count = 1;
    bool more_enabled = true;
    bool local_ansi = false;
    uint8_t pending_key = 0;
    std::string stacked_input;
    bool stacking_enabled = true;
    bool key_from_remote = false;
    uint8_t default_fg = 7;
    uint8_t default_bg = 0;
    uint8_t screen_rows = 25;
    uint8_t local_fg = 7;
    uint8_t local_bg = 0;
    bool line_ended_by_cr = false; // the last input line ended with CR: an LF next is its pair
    // When the key wait next updates the status line (monotonic ms; 0: at
    // its next pass): about once a second across the waits, not at every key.
    uint64_t status_due_ms = 0;
    // The caller's terminal takes UTF-8 (CALLERTERM UTF8, or AUTO found it
    // so): output is translated on its way to him, and his keys on their
    // way in.
    bool caller_utf8 = false;
    Utf8Reading caller_utf8_in;
    // Bytes the caller sent before the key wait looked (while the door asked
    // his terminal what it is), read before the port's.
    std::string caller_read_ahead;
};

extern ConsoleState console;
void console_reset();

// PC colour to ANSI colour parameter; 100 or more means bold and the value
// less 100.
extern const uint8_t FG_ANSI[16];
extern const uint8_t BG_ANSI[8];

void door_put(std::string_view text);
// The first characters of a text on both sides, as many as the caller's line
// takes without a wait (all of them in local mode); answers how many.
std::size_t door_put_some(std::string_view text);
// door_put_some's part on the caller's line (display.cpp): the first
// characters translated as door_send_remote translates them, as many as the
// line takes without a wait; answers how many characters went.
std::size_t door_send_remote_some(std::string_view text);
void door_put_line(std::string_view text);
void door_send_remote(std::string_view text);
void door_clear_screen();
void door_locate(uint8_t x, uint8_t y);
void door_set_fg(uint8_t colour);
void door_set_bg(uint8_t colour);
void door_local_fg(uint8_t colour);
void door_local_bg(uint8_t colour);
void door_more_prompt();
uint8_t door_wait_key();
// The session watch of the key wait and of a running program: with the
// status line on, it is redrawn, and once the caller's time is up the
// session ends on both sides (exit code 0).
void door_watch_session();
// The same for the door's other waits (a delay, a transmit waiting for
// room), which also end the session on carrier loss as the key wait does.
void door_watch_wait();
// An empty line and the carrier-loss message on the local screen only.
void door_show_carrier_lost();
uint8_t door_get_key();
bool door_key_waiting();
// Reads an edited line, or takes the next stacked command. With a mask
// character the keys are echoed as that character on both sides and the
// line is never split into stacked commands (a password).
std::string door_input_line(char mask = 0);

// ---------------------------------------------------------------------------
// callerterm.cpp: the caller's terminal, a BBS terminal or a UTF-8 one

// What a UTF-8 terminal is sent for the door's code page 437 text: each
// byte 80h-FFh as the UTF-8 form of its glyph, the form feed (the screen
// clear) as ESC [2J ESC [H; every other byte as it is, so controls and
// escape sequences pass. Appends to out and returns true; false, with out
// untouched, when the text needs no change.
bool door_utf8_from_cp437(std::string_view cp437, std::string& out);
// The caller's next byte read on from r: the key in code page 437 once a
// character is whole, 0 while it is not. A character that has no printable
// form there (or only a picture of a control, which is a control on the
// wire), and a broken sequence, give ".". unread: the byte broke off a
// sequence and is to be read again.
uint8_t door_key_from_utf8(Utf8Reading& r, uint8_t byte, bool& unread);
enum TerminalGuess : uint8_t { TERMINAL_UNKNOWN, TERMINAL_BBS, TERMINAL_UTF8 };
// What a telnet terminal type (RFC 1091) says of the terminal.
TerminalGuess door_terminal_by_name(std::string_view telnet_type);
// True when the caller's telnet has named his terminal, and it is one that
// starts its ZMODEM receiver by itself when a download begins.
bool door_caller_starts_downloads();
// Sets the caller's terminal for the session from CALLERTERM, deciding AUTO
// on the line, and logs what AUTO chose. After the port is open.
void door_choose_caller_term();

// ---------------------------------------------------------------------------
// status.cpp

struct DoorStatus {
    std::string door_name = "Your Door Name"; // on the status line
    bool drawn = false;                       // the status line's names and node have been drawn
};
extern DoorStatus door_status;
void door_status_reset();
struct DoorElapsed {
    int32_t hours, minutes, seconds;
};
// The time from a start reading to a current one; crosses midnight once.
DoorElapsed door_elapsed(int now_hour, int now_minute, int now_second, int start_hour,
                         int start_minute, int start_second);
// The caller's minutes left, the sysop's adjustment counted, seconds not.
int16_t door_minutes_left();
// Less than a minute is left: the session is over.
bool door_time_up();
// Redraws the status line on the local screen's bottom row; the cursor,
// window and colours are given back.
void door_status_update();

// ---------------------------------------------------------------------------
// display.cpp

// Shows a text file to both sides with the Continue/Stop/Non-stop prompt; a
// name without "." is looked up in the variant the caller's graphics suit.
void door_display_file(std::string_view name);

// ---------------------------------------------------------------------------
// hotkey.cpp: the sysop's Alt+letter keys

using HotKeyAction = void (*)();
struct HotKey {
    HotKeyAction action = nullptr;
    std::string description;
};
extern HotKey hot_keys[26];
void door_hot_keys_reset();
void door_hot_key_set(char letter, HotKeyAction action, std::string_view description);
// The letter of an Alt+letter scan code, or 0.
char door_hot_key_letter(uint8_t scan);
bool door_hot_key(uint8_t scan);

// ---------------------------------------------------------------------------
// sysop.cpp: the built-in hot keys and the screen save area

void door_save_screen(); // the first 25 rows and the cursor
void door_restore_screen();
void door_sysop_help();  // Alt-H, and the "?" start
void door_chat();        // Alt-C
void door_drop_to_dos(); // Alt-D
void door_system_info(); // Alt-I

// ---------------------------------------------------------------------------
// start.cpp

void door_set_command_line(int argc, char** argv);
void door_start(std::string_view control_file_name);
void door_finish();
// The caller's line as the logs name it: "COM1 stdio", "COM2 telnet:fd:5",
// "local".
std::string door_line_text();

// ---------------------------------------------------------------------------
// key_wait.cpp

// Waits until a key is waiting on either side, at most timeout_ms (-1: no
// limit), watching the session as door_wait_key does; consumes nothing.
bool door_key_wait(int timeout_ms);
// The watch due at the next wait, as at program start.
void door_key_wait_reset();

// ---------------------------------------------------------------------------
// watch.cpp: what the node's socket tells of the session (zandrel --nodes)

struct DoorActivity {
    std::string doing = "starting"; // what runs now: "prompt", "ED NOTES.TXT", ...
    uint64_t last_key_ms = 0;       // when a key was last typed into the session
    bool paging = false;            // the caller paged with nobody watching, until his next command
};
extern DoorActivity door_activity;
void door_activity_reset();
// The end of door start-up: the door listens as its node (a node it cannot
// listen as is said on the sysop's screen and in the log), and tells a
// watcher how the session ended.
void door_watch_start();
void door_watch_doing(std::string_view what);
// The shell has a line to run: what runs now, and the end of a page.
void door_watch_command(std::string_view upper_word, std::string_view argument);
// A key was typed into the session.
void door_watch_key();
// After PAGE's bells and its line in the logs: with nobody watching,
// --nodes shows the node as paging.
void door_page_sysop();
