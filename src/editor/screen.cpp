// The editor's screen: a three-row header over a 19-row window that moves a
// page at a time and rewrites only the rows whose text changed; the cursor
// commands, the key table and the Escape menu.
#include <algorithm>
#include <cstring>

#include "editor/editor.h"

const char* const EDIT_STATUS_TEXT = "Press ESC for Help...                   ";
const char* const EDIT_STATUS_AFTER_HELP =
    "Press ESC for Help..                                                           ";
const char* const EDIT_MENU_PROMPT = "(Q)uit, (S)ave, (C)ontinue, (H)elp:";
const char* const EDIT_HELP_LINE_1 =
    "CTRL-C Screen UP   \xB3 CTRL-S Char LEFT  \xB3 CTRL-E Line UP   "
    "\xB3 CTRL-Y Delete Line ";
const char* const EDIT_HELP_LINE_2 =
    "CTRL-R Screen DOWN \xB3 CTRL-D Char RIGHT \xB3 CTRL-X Line DOWN "
    "\xB3 CTRL-V INS/ON-OFF  ";
const char* const EDIT_INSERT_INDICATOR = "  Insert Mode    ";
const char* const EDIT_OVERTYPE_INDICATOR = "  Overtype Mode  ";

namespace {

constexpr int HEADER_ROWS = 3;
constexpr std::size_t MESSAGE_MAX = 59; // columns 1-59; the mode indicator is at 61
constexpr int SCREEN_COLS = 80;
const std::string RULE(79, '\xCD');

void op(EditOpKind kind, uint8_t x = 0, uint8_t y = 0) {
    editor.output.push_back(EditOp{kind, x, y, {}});
}

// The screen row of a line; the window is rows 4-22.
int row_of(int line) {
    return line - editor.buffer.top_line + HEADER_ROWS + 1;
}

void put_raw(std::string_view text) {
    editor.output.push_back(EditOp{EDIT_PUT, 0, 0, std::string(text)});
}

void mode_indicator() {
    edit_locate(61, 2);
    put_raw(editor.insert_mode ? EDIT_INSERT_INDICATOR : EDIT_OVERTYPE_INDICATOR);
}

} // namespace

std::string edit_display(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        uint8_t b = static_cast<uint8_t>(c);
        // A control byte of the file never reaches a terminal raw.
        if (b == '\t')
            c = ' ';
        else if (b < 32 || b == 127)
            c = '.';
    }
    return out;
}

void edit_put(std::string_view text) {
    if (!text.empty()) put_raw(edit_display(text));
}

void edit_locate(int x, int y) {
    op(EDIT_LOCATE, static_cast<uint8_t>(std::clamp(x, 1, 255)),
       static_cast<uint8_t>(std::clamp(y, 1, 255)));
}

void edit_set_fg(uint8_t colour) {
    op(EDIT_FG, colour);
}

void edit_clear_eol() {
    op(EDIT_CLEAR_EOL);
}

void edit_update_shadow() {
    int r = editor.buffer.cur_line - editor.buffer.top_line;
    if (r >= 0 && r < EDIT_WINDOW_ROWS) editor.shadow.rows[r] = edit_cur();
}

void edit_place_cursor() {
    int len = static_cast<int>(edit_len());
    if (editor.buffer.cur_col > len + 1) editor.buffer.cur_col = static_cast<int16_t>(len + 1);
    if (editor.buffer.cur_col < 1) editor.buffer.cur_col = 1;
    edit_find_last_line();
    // Column 81 follows an 80-character line; both screens show it at 80.
    edit_locate(std::min<int>(editor.buffer.cur_col, SCREEN_COLS), row_of(editor.buffer.cur_line));
}

void edit_redraw() {
    if (editor.buffer.cur_line >= EDIT_MAX_LINES) editor.buffer.cur_line = EDIT_MAX_LINES;
    for (int r = 0; r < EDIT_WINDOW_ROWS; ++r) {
        int line = editor.buffer.top_line + r;
        EditLine& shadow = editor.shadow.rows[r];
        if (line > EDIT_MAX_LINES) {
            edit_locate(1, r + HEADER_ROWS + 1);
            put_raw("--");
            edit_line_set(shadow, "--");
            edit_clear_eol();
            continue;
        }
        if (line < 1) continue;
        const EditLine& text = editor.buffer.lines[line];
        if (text == shadow) continue;
        edit_locate(1, r + HEADER_ROWS + 1);
        edit_set_fg(15);
        edit_put(text.view());
        if (shadow.len > text.len) edit_clear_eol();
        shadow = text;
    }
    edit_place_cursor();
}

void edit_scroll(int delta) {
    editor.buffer.top_line = static_cast<int16_t>(editor.buffer.top_line + delta);
    if (editor.buffer.cur_line < editor.buffer.top_line ||
        editor.buffer.cur_line >= editor.buffer.top_line + EDIT_WINDOW_ROWS)
        editor.buffer.top_line =
            static_cast<int16_t>(editor.buffer.cur_line - EDIT_WINDOW_ROWS / 2);
    if (editor.buffer.top_line < 1)
        editor.buffer.top_line = 1;
    else if (editor.buffer.top_line >= EDIT_MAX_LINES)
        editor.buffer.top_line =
            static_cast<int16_t>(editor.buffer.top_line - EDIT_WINDOW_ROWS / 2);
    edit_redraw();
}

void edit_draw_screen() {
    op(EDIT_CLEAR_SCREEN);
    mode_indicator();
    edit_locate(1, 3);
    put_raw(RULE);
    editor.shadow = WindowShadow{};
    edit_scroll(0);
    edit_locate(1, 2);
    put_raw(EDIT_STATUS_TEXT);
    edit_place_cursor();
}

void edit_open() {
    edit_find_last_line();
    editor.buffer.cur_line = static_cast<int16_t>(editor.buffer.last_line);
    editor.buffer.cur_col =
        static_cast<int16_t>(editor.buffer.lines[editor.buffer.last_line].len + 1);
    editor.buffer.top_line = 1;
    while (editor.buffer.cur_line - editor.buffer.top_line > EDIT_PAGE_STEP + 3)
        editor.buffer.top_line = static_cast<int16_t>(editor.buffer.top_line + EDIT_PAGE_STEP);
    editor.menu_state = 0;
    edit_draw_screen();
}

void edit_line_up() {
    if (editor.buffer.cur_line > 1) --editor.buffer.cur_line;
    if (editor.buffer.cur_line < editor.buffer.top_line)
        edit_scroll(-EDIT_PAGE_STEP);
    else
        edit_place_cursor();
}

void edit_line_down() {
    editor.buffer.cur_line =
        static_cast<int16_t>(std::min(editor.buffer.cur_line + 1, EDIT_MAX_LINES));
    if (editor.buffer.cur_line - editor.buffer.top_line >= EDIT_WINDOW_ROWS)
        edit_scroll(EDIT_PAGE_STEP);
    else
        edit_place_cursor();
}

void edit_char_left() {
    if (editor.buffer.cur_col <= 1) {
        if (editor.buffer.cur_line <= 1) return;
        edit_line_up();
        edit_line_end();
        return;
    }
    bool shown_at_edge = editor.buffer.cur_col > SCREEN_COLS;
    --editor.buffer.cur_col;
    if (shown_at_edge)
        edit_place_cursor(); // column 81 was shown at 80 already
    else
        op(EDIT_LEFT);
}

void edit_char_right() {
    if (editor.buffer.cur_col > static_cast<int>(edit_len())) {
        editor.buffer.cur_col = 1;
        edit_line_down();
        return;
    }
    edit_set_fg(15);
    edit_put(std::string_view(&edit_cur().text[editor.buffer.cur_col - 1], 1));
    ++editor.buffer.cur_col;
    // Past the last column the local console wraps and the caller's
    // terminal waits at its edge: put both cursors at column 80.
    if (editor.buffer.cur_col > SCREEN_COLS) edit_place_cursor();
}

void edit_line_start() {
    editor.buffer.cur_col = 1;
    edit_place_cursor();
}

void edit_line_end() {
    editor.buffer.cur_col = EDIT_WRAP_COLUMN + 1;
    edit_place_cursor();
}

namespace {

bool under_is_word() {
    return edit_word_char(edit_char_under());
}

// A word move's loops stop once a move lands on column 1 (the next line) or
// beyond the line's last character, and such a stop ends the whole command,
// not only the loop it came in: ^F at the end of a line's last word stays
// after it rather than going on to the next line, ^A from a line's second
// word stops on the first word's start rather than one column past it, and
// ^A at column 1 goes to the end of the line above rather than straight
// back.
bool stopped() {
    return editor.buffer.cur_col == 1 || editor.buffer.cur_col > static_cast<int>(edit_len());
}

} // namespace

namespace {

// Repeats a move while the character under the cursor is (or is not) a word
// character; false once a move stopped the command.
bool move_while(void (*move)(), bool word) {
    while (under_is_word() == word) {
        move();
        if (stopped()) return false;
    }
    return true;
}

} // namespace

void edit_word_right() {
    if (move_while(edit_char_right, true)) move_while(edit_char_right, false);
}

void edit_word_left() {
    if (move_while(edit_char_left, true) && move_while(edit_char_left, false) &&
        move_while(edit_char_left, true))
        edit_char_right();
}

void edit_page_down() {
    if (editor.buffer.top_line + EDIT_PAGE_STEP >= EDIT_MAX_LINES) return;
    editor.buffer.cur_line = static_cast<int16_t>(editor.buffer.cur_line + EDIT_PAGE_STEP);
    edit_scroll(EDIT_PAGE_STEP);
}

void edit_page_up() {
    if (editor.buffer.top_line <= 1) return;
    editor.buffer.cur_line =
        static_cast<int16_t>(std::max(editor.buffer.cur_line - EDIT_PAGE_STEP, 1));
    edit_scroll(-EDIT_PAGE_STEP);
}

void edit_centre() {
    editor.buffer.top_line = static_cast<int16_t>(editor.buffer.cur_line - EDIT_WINDOW_ROWS / 2);
    edit_draw_screen();
}

void edit_toggle_mode() {
    editor.insert_mode = !editor.insert_mode;
    mode_indicator();
    edit_place_cursor();
}

namespace {

void backspace() {
    if (editor.buffer.cur_line == 1 && editor.buffer.cur_col == 1) return;
    edit_char_left();
    if (editor.insert_mode) edit_delete_char();
}

void split_key() {
    edit_split_line();
    edit_place_cursor();
}

struct KeyCommand {
    uint8_t code;
    void (*run)();
    bool changes_text; // may be refused: runs as one step that is undone whole
};

// The key table: WordStar control keys.
const KeyCommand KEY_TABLE[] = {
    {1, edit_word_left, false},    {2, edit_reformat, true},     {3, edit_page_down, false},
    {4, edit_char_right, false},   {5, edit_line_up, false},     {6, edit_word_right, false},
    {7, edit_delete_char, true},   {8, backspace, true},         {9, edit_tab, false},
    {10, edit_join_line, true},    {12, edit_line_start, false}, {13, edit_new_line, true},
    {14, split_key, true},         {15, edit_centre, false},     {16, edit_line_end, false},
    {18, edit_page_up, false},     {19, edit_char_left, false},  {20, edit_delete_word, true},
    {22, edit_toggle_mode, false}, {24, edit_line_down, false},  {25, edit_kill_line, true},
    {127, backspace, true},
};

void status_row(std::string_view text) {
    edit_locate(1, 2);
    // A message longer than the text goes whole.
    put_raw(text);
    if (text.size() < editor.message_width) {
        put_raw(std::string(editor.message_width - text.size(), ' '));
        edit_locate(static_cast<int>(text.size()) + 1, 2); // where the text alone leaves it
    }
    editor.message_width = 0;
}

uint8_t upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// The menu's key in upper case; 0 for a key that is part of a terminal
// sequence (its ESC, "[" or "O", the rest of one, or a local extended key),
// which is no choice: it is swallowed with the rest of its sequence.
uint8_t menu_choice(const EditKey& key) {
    if (key.kind != EDIT_KEY_PLAIN) return 0;
    if (key.code == 27) {
        edit_keys_drop_after_esc(editor.keys);
        return 0;
    }
    if (key.code == '[' || key.code == 'O') {
        edit_keys_swallow_rest(editor.keys, key.code);
        return 0;
    }
    return upper(key.code);
}

// The Save and Continue choices, at the menu or as the key that ends the
// help; false for any other key.
bool save_or_continue(uint8_t c, EditAction& action) {
    if (c != 'S' && c != 'C') return false;
    status_row(EDIT_STATUS_TEXT);
    action = c == 'S' ? EDIT_SAVE : EDIT_GO_ON;
    if (c == 'C') edit_place_cursor();
    return true;
}

EditAction menu_key(const EditKey& key) {
    uint8_t c = menu_choice(key);
    if (c == 0) c = 'C'; // editing goes on
    editor.menu_state = 0;
    EditAction action;
    if (save_or_continue(c, action)) return action;
    if (c != 'H') return EDIT_LEAVE; // Q, and any other key: no question asked
    edit_locate(1, 1);
    put_raw(EDIT_HELP_LINE_1);
    edit_locate(1, 2);
    put_raw(EDIT_HELP_LINE_2);
    editor.menu_state = 2;
    return EDIT_GO_ON;
}

EditAction help_key(const EditKey& key) {
    editor.menu_state = 0;
    edit_locate(1, 1);
    put_raw(std::string(79, ' '));
    status_row(EDIT_STATUS_AFTER_HELP);
    mode_indicator();
    edit_place_cursor();
    EditAction action = EDIT_GO_ON;
    save_or_continue(menu_choice(key), action);
    return action;
}

} // namespace

// A command that would need a 401st line or a line over 80 characters is
// undone whole: the buffer, the window's shadow and the screen operations
// go back to what they were, and the caller hears a bell instead.
bool edit_run_checked(void (*command)()) {
    static EditBuffer saved_buffer;
    static WindowShadow saved_shadow;
    saved_buffer = editor.buffer;
    saved_shadow = editor.shadow;
    std::size_t saved_ops = editor.output.size();
    editor.buffer.refused = false;
    command();
    if (!editor.buffer.refused) return true;
    editor.buffer = saved_buffer;
    editor.buffer.refused = false;
    editor.shadow = saved_shadow;
    editor.output.resize(saved_ops);
    put_raw("\a");
    return false;
}

EditAction edit_key(const EditKey& key) {
    if (editor.menu_state == 1) return menu_key(key);
    if (editor.menu_state == 2) return help_key(key);
    uint8_t c = key.code;
    if (key.kind == EDIT_KEY_AFTER_ESC) return EDIT_GO_ON; // the rest of a dropped burst
    if (c == 27 && key.kind == EDIT_KEY_PLAIN) {
        status_row(EDIT_MENU_PROMPT);
        editor.menu_state = 1;
        return EDIT_GO_ON;
    }
    if ((c >= 32 && c <= 126) || c >= 128) {
        if (key.kind != EDIT_KEY_PLAIN) return EDIT_GO_ON;
        editor.typed = c;
        edit_run_checked([] { edit_type_char(editor.typed); });
        return EDIT_GO_ON;
    }
    for (const KeyCommand& k : KEY_TABLE) {
        if (k.code != c) continue;
        if (k.changes_text)
            edit_run_checked(k.run);
        else
            k.run();
        break;
    }
    return EDIT_GO_ON;
}

void edit_message(std::string_view text) {
    // As wide as the row's own text at least, and clear of the mode
    // indicator at column 61.
    std::string shown = edit_display(text.substr(0, MESSAGE_MAX));
    if (shown.size() < std::strlen(EDIT_STATUS_TEXT))
        shown.resize(std::strlen(EDIT_STATUS_TEXT), ' ');
    status_row(shown);
    editor.message_width = shown.size();
    edit_place_cursor();
}

void edit_saved(int dos_error) {
    if (dos_error != 0) {
        // A failed save must not pass for a good one: it is said on the
        // status row, with a bell, and editing goes on.
        const char* text = dos_error == 5 ? "Cannot save: access denied              "
                                          : "Cannot save: the file is left unchanged ";
        status_row(text);
        put_raw("\a");
    }
    edit_place_cursor();
}
