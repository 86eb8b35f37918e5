// The local console as the door sees it: the virtual PC text screen, the
// sysop's terminal that mirrors it, the local keyboard and the PC speaker.
// What only the platform's own files and the tests use is in
// platform/console/private/console.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// console/screen.cpp: the virtual PC text screen
//
// 80 columns by 25 rows (50 in the tall mode), one code page 437 byte and one
// attribute byte per cell. Attribute: foreground in bits 0-3, background in
// bits 4-6, blink in bit 7. Coordinates are 1-based; the cursor and con_goto
// are relative to the current window, as on the PC console.

constexpr int CON_COLS = 80;
constexpr int CON_MAX_ROWS = 50; // the 8x8 font's 50-line mode
constexpr std::size_t CON_SAVE_BYTES = 4000; // 25 rows x 80 cells x 2 bytes

void con_set_rows(int rows); // 25 or 50; clears the screen and makes it the window
int con_rows();
void con_window(int left, int top, int right, int bottom); // absolute; bad values ignored
int con_window_top();
int con_window_bottom();
void con_clear_window();     // in the current attribute, cursor to the window's top left
void con_clear_eol();        // from the cursor to the window's right edge
void con_goto(int x, int y); // window-relative; a place outside the window is ignored
int con_where_x();           // window-relative column
int con_where_y();           // window-relative row
// Writes bytes as the PC console does: CR, LF, BS and BEL act, every other
// byte is a glyph that takes a cell; wraps at the window's right edge and
// scrolls the window at its bottom.
void con_write(std::string_view text);
void con_put_char(uint8_t c);
// Writes n bytes that are none of CR, LF, BS and BEL as con_write would:
// for the ANSI interpreter's short runs of art, without looking for them.
void con_write_glyphs(const char* p, std::size_t n);
// How many bytes from p on come before the first one that stops marks;
// only bytes below 20h may be marked, so text is passed over eight bytes at
// a time (the writers of the screen find their runs of plain text with it).
std::size_t con_run_length(const char* p, std::size_t n, const bool (&stops)[256]);
void con_write_line(std::string_view text); // text, then CR LF
// Turbo-style colour setting: 0-15 sets the foreground and clears blink;
// 16 or more sets the low 4 bits and blink. The background keeps its value.
void con_set_fg(int colour);
void con_set_bg(int colour); // low 3 bits
void con_show_cursor(bool shown);
// The first 25 rows, character and attribute pairs, row by row.
void con_save_cells(uint8_t out[CON_SAVE_BYTES]);
void con_restore_cells(const uint8_t in[CON_SAVE_BYTES]);

// ---------------------------------------------------------------------------
// console/cp437.cpp: code page 437 and Unicode, both ways: the sysop's
// mirror shows each byte by its glyph, and a caller's UTF-8 terminal is sent
// the same glyphs

// The glyph each byte shows on the PC screen (0 shows as a blank).
extern const uint16_t cp437_glyph[256];
// The byte whose glyph is the code point, or -1.
int cp437_from_unicode(uint32_t cp);
// Appends the UTF-8 form of a code point to buf; returns the bytes written.
int utf8_encode(uint32_t cp, char* buf);

// ---------------------------------------------------------------------------
// console/terminal.cpp: the sysop's terminal, which mirrors the virtual screen and
// supplies the local keyboard

bool con_headless();
// True when fd is the door's own terminal: its standard input, output or
// error, or its controlling terminal (a descriptor fstat cannot look at
// counts as one). Under a BBS those are the caller's, so LOCALCONSOLE may
// not name it.
bool con_is_own_terminal(int fd);
// Draws what changed on the virtual screen since the last flush, and rings
// the bells written to it since then, in one write. An open terminal does it
// before every wait, except that a wait for keys within a frame (30 ms) of
// the last drawing, with no key of the sysop's read since, holds it back
// until the frame is due and ends by then.
void con_flush();

// ---------------------------------------------------------------------------
// console/keyboard.cpp: the local keyboard as PC keys
//
// Keys come as on the PC: ASCII and control codes as themselves; extended
// keys as 0 followed by the scan code.

bool con_key_pressed(); // a key byte is waiting; never blocks
uint8_t con_read_key(); // blocks until a key byte is there
// Reads a line with echo and Backspace editing, ended by Enter; at most max
// characters are kept. Without a terminal it ends with the keys already
// there (none: an empty line), as nobody can type.
std::string con_read_line(std::size_t max = 255);

// ---------------------------------------------------------------------------
// console/speaker.cpp: the PC speaker
//
// Tones go to the Linux PC-speaker input device (EV_SND / SND_TONE) or, on a
// virtual console, through KIOCSOUND; where neither is there the speaker is
// silent, but every wait still takes its time.

void speaker_tone(unsigned hz); // starts a tone; 18 Hz or less changes nothing, as on the PC
void speaker_off();
void speaker_delay_ms(unsigned ms);
