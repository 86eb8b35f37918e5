// The editor's text operations: typing with word wrap at the margin,
// paragraph reflow, the tab, the deletions, joining and splitting lines.
// Each updates the rows it writes itself and leaves wider changes to the
// window's redraw. None makes a line longer than 80 characters or needs a
// line after 400: such an edit is marked refused and undone by the key step.
#include <algorithm>
#include <string>

#include "editor/editor.h"

namespace {

std::string cur_text() {
    return std::string(edit_cur().view());
}

void set_cur(std::string_view text) {
    if (text.size() > EDIT_MAX_LENGTH) {
        editor.buffer.refused = true;
        return;
    }
    edit_line_set(edit_cur(), text);
}

// The row of the current line, written from the cursor to its end.
void put_rest(std::size_t from) {
    std::string_view v = edit_cur().view();
    if (from < v.size()) edit_put(v.substr(from));
}

// The current line keeps only keep, its row cleared from the cursor on,
// and split_text goes to a new line below, which becomes the current one.
// False when that needs a line after 400.
bool move_rest_down(std::string_view keep) {
    set_cur(keep);
    edit_strip_line();
    edit_place_cursor();
    edit_clear_eol();
    edit_update_shadow();
    if (editor.buffer.cur_line >= EDIT_MAX_LINES) {
        editor.buffer.refused = true;
        return false;
    }
    ++editor.buffer.cur_line;
    edit_insert_line(editor.buffer.split_text);
    return !editor.buffer.refused;
}

bool sentence_end(char c) {
    return c == '.' || c == '?' || c == '!';
}

} // namespace

bool edit_word_char(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

uint8_t edit_char_under() {
    if (editor.buffer.cur_col < 1 || editor.buffer.cur_col > static_cast<int>(edit_len()))
        return ' ';
    return static_cast<uint8_t>(edit_cur().text[editor.buffer.cur_col - 1]);
}

void edit_type_char(uint8_t c) {
    if (static_cast<int>(edit_len()) > editor.buffer.cur_col) edit_strip_line();
    std::size_t len = edit_len();
    // A line loaded with 80 characters wraps in insert mode as one of 72
    // does, so no insertion grows it past 80.
    if ((editor.insert_mode && (len == EDIT_WRAP_COLUMN || len >= EDIT_MAX_LENGTH)) ||
        editor.buffer.cur_col > EDIT_WRAP_COLUMN) {
        if (editor.buffer.cur_col > EDIT_WRAP_COLUMN && c == ' ') {
            edit_new_line();
            return;
        }
        edit_wrap();
        if (editor.buffer.refused) return;
    }
    edit_find_last_line();
    std::string line = cur_text();
    std::size_t col = static_cast<std::size_t>(editor.buffer.cur_col);
    if (editor.insert_mode && line.size() >= col) {
        line.insert(col - 1, 1, static_cast<char>(c));
        set_cur(line);
        if (editor.buffer.refused) return;
        put_rest(col - 1);
        ++editor.buffer.cur_col;
        edit_place_cursor();
    } else {
        if (col > EDIT_MAX_LENGTH) {
            editor.buffer.refused = true;
            return;
        }
        if (line.size() < col) line.resize(col, ' ');
        line[col - 1] = static_cast<char>(c);
        set_cur(line);
        edit_char_right();
    }
    edit_update_shadow();
}

void edit_wrap() {
    int remembered_col = editor.buffer.cur_col;
    int remembered_line = editor.buffer.cur_line;
    std::string line = cur_text();
    editor.buffer.cur_col = static_cast<int16_t>(line.size());
    if (line.empty() || line.back() == ' ') {
        edit_new_line();
        return;
    }
    std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos) {
        // A word longer than the margin stays whole; typing goes on at the
        // start of the next line.
        editor.buffer.cur_col = 1;
        edit_line_down();
        return;
    }
    int cut_col = static_cast<int>(blank) + 1; // the column of that blank
    editor.buffer.cur_col = static_cast<int16_t>(cut_col);
    editor.buffer.split_text = line.substr(blank + 1);
    if (!move_rest_down(std::string_view(line).substr(0, blank + 1))) return;
    edit_reflow();
    editor.buffer.cur_line = static_cast<int16_t>(remembered_line);
    // The cursor follows the moved word when it was in it: measured from the
    // blank the line was cut after, however many blanks preceded the word.
    if (remembered_col > cut_col) {
        editor.buffer.cur_col = static_cast<int16_t>(remembered_col - cut_col);
        edit_line_down();
    } else {
        editor.buffer.cur_col =
            static_cast<int16_t>(std::min<int>(remembered_col, static_cast<int>(edit_len()) + 1));
    }
    if (editor.buffer.cur_line - editor.buffer.top_line < EDIT_WINDOW_ROWS)
        edit_redraw();
    else
        edit_scroll(EDIT_PAGE_STEP);
}

void edit_reflow() {
    edit_strip_line();
    editor.buffer.cur_col = static_cast<int16_t>(edit_len());
    for (;;) {
        // Fill the current line from the next one while a word fits.
        while (editor.buffer.cur_line < EDIT_MAX_LINES) {
            EditLine& next_line = editor.buffer.lines[editor.buffer.cur_line + 1];
            while (next_line.len > 0 && next_line.text[next_line.len - 1] == ' ')
                --next_line.len;
            std::string next(next_line.view());
            std::size_t blank = next.find(' ');
            std::size_t w = blank == std::string::npos ? next.size() + 1 : blank + 1;
            std::string c = cur_text();
            if (!(w > 1 && c.size() + w < static_cast<std::size_t>(EDIT_WRAP_COLUMN))) break;
            if (!c.empty()) {
                bool end = sentence_end(c.back());
                c += ' ';
                if (end) c += ' ';
            }
            c += next.substr(0, w - 1);
            set_cur(c);
            std::size_t keep = w - 1;
            while (keep < next.size() && next[keep] == ' ')
                ++keep;
            edit_line_set(next_line, std::string_view(next).substr(keep));
            if (next_line.len == 0) {
                ++editor.buffer.cur_line;
                edit_delete_line();
                --editor.buffer.cur_line;
            }
        }
        if (editor.buffer.cur_line >= EDIT_MAX_LINES) return; // no line after 400
        ++editor.buffer.cur_line;
        editor.buffer.cur_col = 1;
        edit_strip_line();
        const EditLine& l = edit_cur();
        if (l.len == 0 || l.text[0] == ' ') return; // the paragraph's end
    }
}

void edit_reformat() {
    edit_reflow();
    // The reflow may have pulled the text's last lines up, and it places no
    // cursor: last_line is counted again here, so the cursor stops on the
    // line just after the text rather than walking over the lines the
    // reflow emptied.
    edit_find_last_line();
    while (edit_len() == 0 && editor.buffer.cur_line <= editor.buffer.last_line &&
           editor.buffer.cur_line < EDIT_MAX_LINES)
        ++editor.buffer.cur_line;
    while (editor.buffer.cur_line - editor.buffer.top_line > 17)
        editor.buffer.top_line = static_cast<int16_t>(editor.buffer.top_line + EDIT_PAGE_STEP);
    // A cursor on the window's last row would be stepped past: it goes to
    // the middle row instead, as a scroll puts it.
    if (editor.buffer.cur_line < editor.buffer.top_line)
        editor.buffer.top_line =
            static_cast<int16_t>(std::max(editor.buffer.cur_line - EDIT_WINDOW_ROWS / 2, 1));
    edit_redraw();
}

namespace {

// Splits the line at the cursor, which returns to the cut. On the window's
// last two rows the window turns a page as a scroll does, which follows the
// new line; Enter goes on to that line. When the cursor stays at the cut
// (^N) and the cut line was on the last row, that page would leave it above
// the window: it goes to the middle row instead.
void split_line(bool cursor_stays) {
    int remembered_col = editor.buffer.cur_col;
    edit_strip_line();
    std::string line = cur_text();
    std::size_t cut =
        std::min(static_cast<std::size_t>(std::max(editor.buffer.cur_col - 1, 0)), line.size());
    // The whole rest moves, however long.
    editor.buffer.split_text = line.substr(cut);
    if (!move_rest_down(std::string_view(line).substr(0, cut))) return;
    editor.buffer.cur_col = 1;
    int cut_line = editor.buffer.cur_line - 1;
    if (editor.buffer.cur_line - editor.buffer.top_line <= 17) {
        edit_redraw();
    } else if (cursor_stays && cut_line - editor.buffer.top_line >= EDIT_WINDOW_ROWS - 1) {
        editor.buffer.top_line = static_cast<int16_t>(std::max(cut_line - EDIT_WINDOW_ROWS / 2, 1));
        edit_redraw();
    } else {
        edit_scroll(EDIT_PAGE_STEP);
    }
    editor.buffer.cur_line = static_cast<int16_t>(cut_line);
    editor.buffer.cur_col = static_cast<int16_t>(remembered_col);
}

} // namespace

void edit_new_line() {
    if (editor.insert_mode) {
        split_line(false);
        if (editor.buffer.refused) return;
    }
    editor.buffer.cur_col = 1;
    edit_line_down();
}

void edit_split_line() {
    split_line(true);
}

void edit_join_line() {
    if (editor.buffer.cur_line >= EDIT_MAX_LINES) return;
    const EditLine& next = editor.buffer.lines[editor.buffer.cur_line + 1];
    if (edit_len() + next.len > 78) return;
    std::string line = cur_text();
    if (!line.empty() && line.back() != ' ') line += ' '; // an empty line adds none
    line += next.view();
    set_cur(line);
    ++editor.buffer.cur_line;
    edit_delete_line();
    --editor.buffer.cur_line;
    edit_redraw();
}

void edit_delete_char() {
    if (editor.buffer.cur_col > static_cast<int>(edit_len())) {
        edit_join_line();
        return;
    }
    std::string line = cur_text();
    line.erase(static_cast<std::size_t>(editor.buffer.cur_col - 1), 1);
    set_cur(line);
    edit_set_fg(15);
    put_rest(static_cast<std::size_t>(editor.buffer.cur_col - 1));
    editor.output.push_back(EditOp{EDIT_PUT, 0, 0, " "}); // over the row's former last character
    edit_place_cursor();
    edit_update_shadow();
}

void edit_delete_word() {
    if (edit_char_under() == ' ') {
        do
            edit_delete_char();
        while (edit_char_under() == ' ' && editor.buffer.cur_col <= static_cast<int>(edit_len()));
        return;
    }
    do
        edit_delete_char();
    while (edit_word_char(edit_char_under()));
}

void edit_kill_line() {
    edit_delete_line();
    edit_redraw();
}

void edit_tab() {
    // Blanks until the cursor is on a column of 8, however many that takes:
    // near the margin one blank starts a new line and seven more follow
    // there. A refused blank ends the tab where it stands, and so does a
    // second new line: before a word too long for the line, the blanks push
    // the word down a line at a time and the cursor follows it to column 2,
    // so the tab would never reach its column and would push the word on
    // down to line 400.
    const int start_line = editor.buffer.cur_line;
    do {
        if (!edit_run_checked([] { edit_type_char(' '); })) return;
    } while (editor.buffer.cur_col % 8 != 0 && editor.buffer.cur_line - start_line < 2);
}
