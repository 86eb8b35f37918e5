// The door core: console I/O to both sides, the sysop's hot keys, start-up
// and the exit hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// console.cpp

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
};

extern ConsoleState console;
void console_reset();

// PC colour to ANSI colour parameter; 100 or more means bold and the value
// less 100.
extern const uint8_t FG_ANSI[16];
extern const uint8_t BG_ANSI[8];

void door_put(std::string_view text);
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

void door_save_screen();    // the first 25 rows and the cursor
void door_restore_screen();
void door_sysop_help();     // Alt-H, and the "?" start
void door_chat();           // Alt-C
void door_drop_to_dos();    // Alt-D
void door_system_info();    // Alt-I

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
