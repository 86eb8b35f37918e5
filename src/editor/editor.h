// The editor behind ED: a 400-line buffer edited full screen over the
// caller's terminal. Its operations are a core with no I/O: they change the
// buffer and the window and append screen operations for both sides to
// editor.output, which the edge (edit.cpp) plays through the door console.
// The editor's state is one record, editor (buffer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// buffer.cpp: the buffer, its lines and the file's form

constexpr int EDIT_MAX_LINES = 400;
constexpr std::size_t EDIT_LOAD_WIDTH = 80;
constexpr std::size_t EDIT_LINE_WIDTH = 81;
// No edit makes a line longer than a file may hold when it is loaded again.
constexpr std::size_t EDIT_MAX_LENGTH = EDIT_LOAD_WIDTH;
constexpr int EDIT_WINDOW_ROWS = 19;
constexpr int EDIT_PAGE_STEP = 19;
constexpr int EDIT_WRAP_COLUMN = 72;
// What may follow the Ctrl-Z that ends the text (a SAUCE record with its
// comments is far less).
constexpr std::size_t EDIT_TAIL_MAX = 65536;

struct EditLine {
    uint8_t len = 0;
    char text[EDIT_LINE_WIDTH] = {};
    std::string_view view() const { return {text, len}; }
    bool operator==(const EditLine& o) const { return view() == o.view(); }
};
void edit_line_set(EditLine& line, std::string_view text); // cut to 81

struct EditBuffer {
    EditLine lines[EDIT_MAX_LINES + 1]; // 1-400; 0 is not used
    uint16_t last_line = 1;
    int16_t cur_line = 1;
    int16_t cur_col = 1;
    int16_t top_line = 1;
    std::string file_name;
    std::string split_text;
    // How the file was written, so a save writes it back the same way.
    bool lf_only = false;       // its lines end in LF alone
    bool final_line_end = true; // its last line had a line end
    std::string tail;           // the Ctrl-Z that ended its text and what followed
    // An edit that would need a 401st line or a line over 80 characters:
    // the key's changes are undone and a bell sounds.
    bool refused = false;
};

EditLine& edit_cur();
std::size_t edit_len(); // of the current line
void edit_insert_line(std::string_view text);
void edit_delete_line();
void edit_strip_line();
void edit_find_last_line();

// The bytes a save writes: the lines with the file's own line ends, then
// whatever followed its Ctrl-Z.
std::string edit_file_bytes();

// ---------------------------------------------------------------------------
// screen.cpp: the window, the cursor commands and the menu

enum EditOpKind : uint8_t {
    EDIT_PUT,          // text to both sides
    EDIT_LOCATE,       // cursor to x, y on both sides
    EDIT_CLEAR_EOL,    // clear to the end of the row on both sides
    EDIT_LEFT,         // one column left on both sides
    EDIT_FG,           // foreground colour x on both sides
    EDIT_CLEAR_SCREEN, // clear both screens
};
struct EditOp {
    EditOpKind kind;
    uint8_t x = 0, y = 0;
    std::string text;
};

struct WindowShadow {
    EditLine rows[EDIT_WINDOW_ROWS];
};

extern const char* const EDIT_STATUS_TEXT;
extern const char* const EDIT_STATUS_AFTER_HELP;
extern const char* const EDIT_MENU_PROMPT;
extern const char* const EDIT_HELP_LINE_1;
extern const char* const EDIT_HELP_LINE_2;
extern const char* const EDIT_INSERT_INDICATOR;
extern const char* const EDIT_OVERTYPE_INDICATOR;

// What a line shows: control bytes as ".", a TAB as one blank.
std::string edit_display(std::string_view text);
void edit_put(std::string_view text); // shown as edit_display gives it
void edit_locate(int x, int y);
void edit_set_fg(uint8_t colour);
void edit_update_shadow(); // the current row's shadow := the current line

void edit_draw_screen();
void edit_redraw();
void edit_scroll(int delta);
void edit_place_cursor();
void edit_clear_eol();
void edit_line_up();
void edit_line_down();
void edit_char_left();
void edit_char_right();
void edit_line_start();
void edit_line_end();
void edit_word_left();
void edit_word_right();
void edit_page_up();
void edit_page_down();
void edit_centre();
void edit_toggle_mode();
// The first draw on entry: the window placed so the cursor's line shows.
void edit_open();

// One decoded key.
enum EditKeyKind : uint8_t {
    EDIT_KEY_PLAIN,     // a byte as typed
    EDIT_KEY_SEQUENCE,  // a terminal sequence or a local extended key, mapped (0: none)
    EDIT_KEY_AFTER_ESC, // a plain byte that came at once behind an ESC
};
struct EditKey {
    uint8_t code = 0;
    EditKeyKind kind = EDIT_KEY_PLAIN;
};
enum EditAction {
    EDIT_GO_ON,
    EDIT_SAVE, // the menu chose Save: save, then edit_saved
    EDIT_LEAVE,
};
// Carries out one key: a command of the key table, or a step of the menu.
EditAction edit_key(const EditKey& key);
// After a save: a failure is said on the status row; the cursor goes back.
void edit_saved(int dos_error);
// Runs a command that changes the text as one step: refused, it is undone
// whole and a bell sounds. False when it was refused.
bool edit_run_checked(void (*command)());

// ---------------------------------------------------------------------------
// text.cpp: the operations that change the text

void edit_type_char(uint8_t c);
void edit_wrap();
void edit_reflow();
void edit_reformat();
void edit_new_line();
void edit_split_line();
void edit_join_line();
void edit_delete_char();
void edit_delete_word();
void edit_kill_line();
void edit_tab();
bool edit_word_char(uint8_t c);
uint8_t edit_char_under(); // a blank beyond the end

// ---------------------------------------------------------------------------
// keys.cpp: the key decoder over the bytes both sides send
//
// Whole CSI sequences (ESC "[", parameter bytes 30h-3Fh, intermediate bytes
// 20h-2Fh, a final byte 40h-7Eh) and SS3 (ESC "O" and one byte) become the
// editor's control keys where it knows them and are dropped whole where it
// does not; ESC followed by a plain key is ESC, then that key; an LF right
// after a CR is the CR's pair (telnet clients send CR LF for Enter).

// How long the rest of a sequence may take once its start has arrived; a
// little longer than the door's own 20 ms.
constexpr int EDIT_SEQUENCE_WAIT_MS = 30;

struct EditKeyDecoder {
    uint8_t state = 0;     // 0 none, 1 after ESC, 2 in CSI, 3 after ESC O
    bool swallow = false;  // the sequence is dropped whatever it is
    bool after_cr = false; // the last byte was a CR
    std::string params;    // of the CSI being read (at most 16 kept)
    std::vector<EditKey> out;
    std::size_t taken = 0;
};
void edit_keys_reset(EditKeyDecoder& d);
void edit_keys_feed(EditKeyDecoder& d, uint8_t byte);
// A local extended key (its scan code), mapped as the PC keys are.
void edit_keys_feed_scan(EditKeyDecoder& d, uint8_t scan);
// Nothing more came within EDIT_SEQUENCE_WAIT_MS.
void edit_keys_timeout(EditKeyDecoder& d);
// A byte is awaited within the short wait (a sequence begun, or a CR's LF).
bool edit_keys_waiting_rest(const EditKeyDecoder& d);
bool edit_keys_next(EditKeyDecoder& d, EditKey& key);
// The menu read "[" or "O": the rest of that sequence is dropped.
void edit_keys_swallow_rest(EditKeyDecoder& d, uint8_t start);
// The key after the one just taken, when it is the rest of an ESC burst,
// is dropped.
void edit_keys_drop_after_esc(EditKeyDecoder& d);

// ---------------------------------------------------------------------------
// buffer.cpp: the editor's state, one record

struct EditorState {
    EditBuffer buffer;
    bool insert_mode = true;    // kept from one ED to the next
    WindowShadow shadow;        // what the window's rows show
    std::vector<EditOp> output; // the screen operations not yet played
    int menu_state = 0;         // 0 none, 1 the menu prompt, 2 the help
    EditKeyDecoder keys;
    uint8_t typed = 0; // the character a key typed, for the command that types it
};
extern EditorState editor;
void edit_reset();     // the buffer cleared; the rest kept
void edit_reset_all(); // as at program start

// ---------------------------------------------------------------------------
// edit.cpp: the editor's edge (the file, the keys, both screens)

// ED: edits file_name (the command line's argument, as typed).
void shell_edit(std::string_view file_name);
// Loads file_name into the buffer; false when the editor may not open (its
// message has been written).
bool edit_load();
// Writes the buffer to file_name; a DOS error code.
int edit_save();
// Plays editor.output through the door console and empties it.
void edit_flush();
