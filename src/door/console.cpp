// Console I/O: every character the door shows goes to the caller first and
// then to the local screen, and every key is read from whichever side types
// first, while the key wait watches the session.
#include <string>

#include "ansi/ansi.h"
#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

ConsoleState console;

void console_reset() {
    console = ConsoleState{};
}

const uint8_t FG_ANSI[16] = {30,  34,  32,  36,  31,  35,  33,  37,
                             130, 134, 132, 136, 131, 135, 133, 137};
const uint8_t BG_ANSI[8] = {40, 44, 42, 46, 41, 45, 43, 47};

namespace {

constexpr uint8_t ESC = 27, CR = 13, LF = 10, BS = 8, BEL = 7;
// How long the rest of a caller's ANSI cursor sequence may take to arrive.
constexpr unsigned ESC_WINDOW_MS = 20;
// The status cadence of the key wait.
constexpr uint64_t STATUS_EVERY_MS = 1000;

// A UTF-8 terminal gets the text translated (callerterm.cpp); a BBS
// terminal gets it as it is.
void send_remote(std::string_view text) {
    static std::string utf8; // reused: the translation costs no allocation per text
    if (console.caller_utf8) {
        utf8.clear();
        if (door_utf8_from_cp437(text, utf8)) text = utf8;
    }
    port_send_block(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool caller_byte_ready() {
    return !console.caller_read_ahead.empty() || port_char_ready();
}

// The caller's next key from the line; 0 while a UTF-8 character has not
// come whole.
uint8_t caller_key() {
    uint8_t b;
    if (!console.caller_read_ahead.empty()) {
        b = static_cast<uint8_t>(console.caller_read_ahead.front());
        console.caller_read_ahead.erase(0, 1);
    } else {
        b = port_receive();
    }
    if (!console.caller_utf8) return b;
    bool unread = false;
    uint8_t key = door_key_from_utf8(console.caller_utf8_in, b, unread);
    if (unread) console.caller_read_ahead.insert(0, 1, static_cast<char>(b));
    return key;
}

void write_local(std::string_view text) {
    std::string kept;
    if (session.quiet && text.find(static_cast<char>(BEL)) != std::string_view::npos) {
        for (char c : text)
            if (c != BEL) kept += c;
        text = kept;
    }
    // A tune the text carries ends at a key from either side, which stays
    // for the door to read.
    if (console.local_ansi)
        ansi_write(text, door_key_wait);
    else
        con_write(text);
}

// Waits until a key is there on either side, at most ms milliseconds, in the
// kernel.
bool wait_key_within(unsigned ms) {
    uint64_t end = clock_ms() + ms;
    for (;;) {
        if (door_key_waiting()) return true;
        uint64_t now = clock_ms();
        if (now >= end) return false;
        int fd = session.local_mode ? -1 : port_wait_fd();
        wait_input(static_cast<int>(end - now), &fd, 1);
    }
}

// The longest line a notice shows again; a longer one is let go.
constexpr std::size_t LINE_TAIL_MAX = 255;
// A notice's colour: yellow.
constexpr uint8_t NOTICE_FG = 14;

// The caller's line begins anew, in the colours he has now.
void new_line() {
    console.line_tail.clear();
    console.line_known = true;
    console.line_fg = console.caller_fg;
    console.line_bg = console.caller_bg;
}

// What the caller's current line shows after text.
void note_line(std::string_view text) {
    std::size_t end = text.find_last_of("\r\n\f");
    if (end != std::string_view::npos) {
        new_line();
        text.remove_prefix(end + 1);
    }
    if (!console.line_known) return;
    if (console.line_tail.size() + text.size() > LINE_TAIL_MAX) {
        console.line_known = false;
        console.line_tail.clear();
        return;
    }
    console.line_tail.append(text);
}

} // namespace

void door_put(std::string_view text) {
    if (!session.local_mode) send_remote(text);
    note_line(text);
    write_local(text);
}

std::size_t door_put_some(std::string_view text) {
    std::size_t n = text.size();
    if (!session.local_mode) n = door_send_remote_some(text);
    if (n > 0) write_local(text.substr(0, n));
    return n;
}

void door_put_line(std::string_view text) {
    if (!session.local_mode) {
        send_remote(text);
        send_remote("\r\n");
    }
    new_line();
    std::string line(text);
    line += "\r\n";
    write_local(line);
    if (++console.line_count == 24) {
        console.line_count = 1;
        if (console.more_enabled) door_more_prompt();
    }
}

void door_send_remote(std::string_view text) {
    if (!session.local_mode) send_remote(text);
    note_line(text);
}

void door_more_prompt() {
    door_put("<More>");
    door_get_key();
    door_put("\b\b\b\b\b\b");
    con_write("      \b\b\b\b\b\b");
}

void door_clear_screen() {
    if (!session.local_mode) send_remote("\f");
    con_clear_window();
    console.line_count = 1;
    new_line();
}

void door_locate(uint8_t x, uint8_t y) {
    con_goto(x, y);
    console.line_known = false; // the line is no longer one that can be shown again
    if (!session.local_mode)
        send_remote("\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "f");
}

void door_local_fg(uint8_t colour) {
    if (session.use_color) con_set_fg(colour);
    console.local_fg = colour;
}

void door_local_bg(uint8_t colour) {
    if (session.use_color) con_set_bg(colour);
    console.local_bg = colour;
}

void door_set_fg(uint8_t colour) {
    if (!session.ansi_enabled) return;
    colour &= 15;
    door_local_fg(colour);
    if (session.local_mode) return;
    int v = FG_ANSI[colour];
    std::string seq =
        v < 100 ? "\x1b[0;" + std::to_string(v) + "m" : "\x1b[1;" + std::to_string(v - 100) + "m";
    send_remote(seq);
    note_line(seq);
    console.caller_fg = colour;
    if (v < 100) console.caller_bg = 0; // the reset took the background back too
}

void door_set_bg(uint8_t colour) {
    if (!session.ansi_enabled) return;
    if (colour >= 8) colour -= 8;
    colour &= 7;
    door_local_bg(colour);
    if (session.local_mode) return;
    std::string seq = "\x1b[" + std::to_string(BG_ANSI[colour]) + "m";
    send_remote(seq);
    note_line(seq);
    console.caller_bg = colour;
}

void door_show_carrier_lost() {
    con_write_line("");
    con_write_line("Carrier Dropped, returning to BBS.");
}

namespace {

[[noreturn]] void carrier_dropped() {
    door_show_carrier_lost();
    session.end_reason = "carrier lost";
    exit_program(0);
}

} // namespace

void door_watch_wait() {
    if (!session.local_mode && !port_carrier()) carrier_dropped();
    door_watch_session();
}

void door_watch_session() {
    if (!session.status_line) return;
    door_status_update();
    if (door_time_up()) door_end_session("(*** Time limit exceeded ***)", "time limit");
}

void door_end_session(std::string_view text, const char* reason) {
    // The ending lines start the status row, in its colours, not the end of
    // its time field, so the sysop reads them whole; they never stop at a
    // More prompt.
    const int rows = console.screen_rows;
    con_window(1, 1, CON_COLS, rows);
    door_local_fg(session.status_fg);
    door_local_bg(session.status_bg);
    con_goto(1, rows);
    console.more_enabled = false;
    session.end_reason = reason;
    door_put_line(text);
    door_put_line("");
    exit_program(0);
}

void door_notice(std::string_view text) {
    if (door_deadlines.notice) {
        door_deadlines.notice(text);
        return;
    }
    // The notice takes the line the caller is on, which is shown again
    // below it in its own colours, so he types on where he was. A line that
    // cannot be shown again (the cursor was moved) is left as it is.
    ConsoleState saved = console;
    std::string shown(text);
    if (saved.line_known) {
        door_send_remote(session.ansi_enabled ? "\r\x1b[K" : "\r");
        con_write("\r");
        con_clear_eol();
        // Without ANSI blanks cover the line's text.
        if (!session.ansi_enabled && shown.size() < saved.line_tail.size())
            shown.resize(saved.line_tail.size(), ' ');
    } else {
        door_put("\r\n");
    }
    door_set_fg(NOTICE_FG);
    door_put(shown);
    door_put("\r\n");
    door_set_fg(saved.line_fg);
    door_set_bg(saved.line_bg);
    if (saved.line_known) door_put(saved.line_tail);
    console.line_tail = saved.line_tail;
    console.line_known = saved.line_known;
    console.line_fg = saved.line_fg;
    console.line_bg = saved.line_bg;
    console.caller_fg = saved.caller_fg;
    console.caller_bg = saved.caller_bg;
}

bool door_key_waiting() {
    return (!session.local_mode && caller_byte_ready()) || con_key_pressed();
}

uint8_t door_wait_key() {
    console.key_from_remote = false;
    uint8_t key = 0;
    door_idle_begin();
    for (;;) {
        if (!session.local_mode && !port_carrier()) carrier_dropped();
        bool remote = false, local = false;
        if (!session.local_mode && caller_byte_ready()) {
            // The rest of a UTF-8 character that is there already is taken
            // in the same pass.
            do
                key = caller_key();
            while (key == 0 && caller_byte_ready());
            console.key_from_remote = true;
            remote = true;
            door_idle_caller_key();
        }
        // A local key that arrives in the same pass as a remote one waits for
        // the next pass, so neither side loses a key.
        if (!remote && con_key_pressed()) {
            local = true;
            key = con_read_key();
            if (key == 0 && con_key_pressed()) {
                uint8_t scan = con_read_key();
                // The sysop's own screens (chat, a shell) are no idle time
                // of the caller's.
                door_idle_end();
                bool hot = door_hot_key(scan);
                door_idle_begin();
                if (hot) {
                    key = 0;
                } else if (scan == 72) {
                    session.time_adjust = static_cast<int16_t>(session.time_adjust + 2);
                    key = 0;
                    console.status_due_ms = 0; // the sysop sees the new time at once
                } else if (scan == 80) {
                    session.time_adjust = static_cast<int16_t>(session.time_adjust - 2);
                    key = 0;
                    console.status_due_ms = 0;
                } else {
                    key = scan;
                }
            }
            // In a local session the keyboard is the caller's.
            if (session.local_mode && key != 0) door_idle_caller_key();
        }
        // The status line (and with it the time limit), the warnings and
        // the idle limit are looked at about once a second, across the
        // waits of a caller who types on, and the wait sleeps in the kernel
        // between passes.
        uint64_t now = clock_ms();
        if (now >= console.status_due_ms) {
            door_watch_session();
            door_session_notices();
            now = clock_ms();
            console.status_due_ms = now + STATUS_EVERY_MS;
        }
        if (key != 0) {
            door_watch_key();
            door_idle_end();
            return key;
        }
        if (local) continue; // a sysop key was used up; look again at once
        // Nothing there: sleep in the kernel until a key, the line, the next
        // status moment or, with nobody to see the status line, the next
        // deadline.
        int fd = session.local_mode ? -1 : port_wait_fd();
        wait_input(door_key_wait_sleep_ms(console.status_due_ms, now), &fd, 1);
    }
}

uint8_t door_get_key() {
    console.line_count = 1;
    for (;;) {
        uint8_t result;
        if (console.pending_key != 0) {
            result = console.pending_key;
            console.pending_key = 0;
            if (result == 14) result = 1;
        } else {
            uint8_t k = door_wait_key();
            if (k == 14) k = 1; // Ctrl-N is swallowed below
            // The window for an ANSI sequence opens only after an ESC, and
            // closes as soon as the next byte is there.
            if (k == ESC && wait_key_within(ESC_WINDOW_MS)) {
                uint8_t k2 = door_wait_key();
                if (k2 == '[') {
                    uint8_t k3 = door_wait_key();
                    if (k3 >= '1' && k3 <= '9' && wait_key_within(ESC_WINDOW_MS))
                        k3 = door_wait_key();
                    switch (k3) {
                    case 'A': result = 5; break;
                    case 'B': result = 24; break;
                    case 'C': result = 4; break;
                    case 'D': result = 19; break;
                    default: continue; // any other sequence is dropped
                    }
                } else {
                    result = ESC;
                    console.pending_key = k2;
                }
            } else {
                result = k;
            }
        }
        if (result != 0 && result != 1) return result;
    }
}

std::string door_input_line(char mask) {
    console.line_count = 1;
    std::string result;
    auto take_stacked = [&] {
        std::size_t semi = console.stacked_input.find(';');
        result = console.stacked_input.substr(0, semi);
        console.stacked_input =
            semi == std::string::npos ? std::string() : console.stacked_input.substr(semi + 1);
    };
    if (!mask && !console.stacked_input.empty()) {
        take_stacked();
        if (!result.empty()) {
            door_put(result);
            door_put_line("");
            return result;
        }
    }
    for (;;) {
        uint8_t k = door_get_key();
        // Telnet clients and terminals in CR LF mode send Enter as CR LF: the
        // LF belongs to the line just ended, not to this one.
        bool pair_of_cr = k == LF && console.line_ended_by_cr && result.empty();
        console.line_ended_by_cr = false;
        if (pair_of_cr) continue;
        if ((k >= 1 && k <= 7) || (k >= 10 && k <= 12) || (k >= 14 && k <= 31) || k >= 127) k = '.';
        if (k == CR) {
            console.line_ended_by_cr = true;
            break;
        }
        if (k == BS) {
            if (!result.empty()) {
                result.pop_back();
                door_put("\b \b");
            }
            continue;
        }
        if (result.size() < TEXT_MAX) result += static_cast<char>(k);
        char echo = mask ? mask : static_cast<char>(k);
        door_put(std::string_view(&echo, 1));
    }
    if (!mask && console.stacking_enabled && result.find(';') != std::string::npos) {
        console.stacked_input = result;
        take_stacked();
    }
    door_put_line("");
    return result;
}
