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

} // namespace

void door_put(std::string_view text) {
    if (!session.local_mode) send_remote(text);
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
}

void door_locate(uint8_t x, uint8_t y) {
    con_goto(x, y);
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
    if (v < 100)
        send_remote("\x1b[0;" + std::to_string(v) + "m");
    else
        send_remote("\x1b[1;" + std::to_string(v - 100) + "m");
}

void door_set_bg(uint8_t colour) {
    if (!session.ansi_enabled) return;
    if (colour >= 8) colour -= 8;
    colour &= 7;
    door_local_bg(colour);
    if (!session.local_mode) send_remote("\x1b[" + std::to_string(BG_ANSI[colour]) + "m");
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
    if (!door_time_up()) return;
    // The ending lines start the status row, in its colours, not the end of
    // its time field, so the sysop reads them whole; they never stop at a
    // More prompt.
    const int rows = console.screen_rows;
    con_window(1, 1, CON_COLS, rows);
    door_local_fg(session.status_fg);
    door_local_bg(session.status_bg);
    con_goto(1, rows);
    console.more_enabled = false;
    session.end_reason = "time limit";
    door_put_line("(*** Time limit exceeded ***)");
    door_put_line("");
    exit_program(0);
}

bool door_key_waiting() {
    return (!session.local_mode && caller_byte_ready()) || con_key_pressed();
}

uint8_t door_wait_key() {
    console.key_from_remote = false;
    uint8_t key = 0;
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
        }
        // A local key that arrives in the same pass as a remote one waits for
        // the next pass, so neither side loses a key.
        if (!remote && con_key_pressed()) {
            local = true;
            key = con_read_key();
            if (key == 0 && con_key_pressed()) {
                uint8_t scan = con_read_key();
                if (door_hot_key(scan)) {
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
        }
        // The status line (and with it the time limit) is looked at about
        // once a second, across the waits of a caller who types on, and the
        // wait sleeps in the kernel between passes.
        uint64_t now = clock_ms();
        if (session.status_line && now >= console.status_due_ms) {
            door_watch_session();
            now = clock_ms();
            console.status_due_ms = now + STATUS_EVERY_MS;
        }
        if (key != 0) {
            door_watch_key();
            return key;
        }
        if (local) continue; // a sysop key was used up; look again at once
        // Nothing there: sleep in the kernel until a key, the line or the
        // next status moment.
        int fd = session.local_mode ? -1 : port_wait_fd();
        uint64_t due = session.status_line ? console.status_due_ms : now + STATUS_EVERY_MS;
        wait_input(static_cast<int>(due > now ? due - now : 0), &fd, 1);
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
