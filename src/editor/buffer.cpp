// The editor's buffer: 400 lines, the cursor and window positions, the
// line-level operations the commands build on, and the bytes a save writes.
#include <algorithm>
#include <cstring>

#include "editor/editor.h"

// Laid out by the compiler, not by code run at start: most of it is zeros
// that no page of a node holds until an ED session writes there. Clang 14
// cannot build libstdc++'s std::string at compile time, so its builds (the
// fuzzers') write it at start.
#if defined(__clang__)
EditorState editor;
#else
constinit EditorState editor;
#endif

void edit_line_set(EditLine& line, std::string_view text) {
    std::size_t n = std::min(text.size(), EDIT_LINE_WIDTH);
    std::memmove(line.text, text.data(), n);
    line.len = static_cast<uint8_t>(n);
}

void edit_reset() {
    editor.buffer = EditBuffer{};
}

void edit_reset_all() {
    editor = EditorState{};
}

EditLine& edit_cur() {
    return editor.buffer.lines[std::clamp<int>(editor.buffer.cur_line, 1, EDIT_MAX_LINES)];
}

std::size_t edit_len() {
    return edit_cur().len;
}

void edit_insert_line(std::string_view text) {
    // The last line has nowhere to go: the edit is refused, nothing is lost.
    if (editor.buffer.cur_line < 1 || editor.buffer.cur_line > EDIT_MAX_LINES ||
        editor.buffer.lines[EDIT_MAX_LINES].len != 0 || text.size() > EDIT_MAX_LENGTH) {
        editor.buffer.refused = true;
        return;
    }
    for (int i = EDIT_MAX_LINES; i > editor.buffer.cur_line; --i)
        editor.buffer.lines[i] = editor.buffer.lines[i - 1];
    edit_line_set(editor.buffer.lines[editor.buffer.cur_line], text);
}

void edit_delete_line() {
    if (editor.buffer.cur_line < 1 || editor.buffer.cur_line > EDIT_MAX_LINES) return;
    for (int i = editor.buffer.cur_line; i < EDIT_MAX_LINES; ++i)
        editor.buffer.lines[i] = editor.buffer.lines[i + 1];
    editor.buffer.lines[EDIT_MAX_LINES].len = 0;
}

void edit_strip_line() {
    EditLine& l = edit_cur();
    while (l.len > 0 && l.text[l.len - 1] == ' ')
        --l.len;
}

void edit_find_last_line() {
    int i = EDIT_MAX_LINES;
    while (i > 1 && editor.buffer.lines[i].len == 0)
        --i;
    editor.buffer.last_line = static_cast<uint16_t>(i);
}

std::string edit_file_bytes() {
    edit_find_last_line();
    const char* end = editor.buffer.lf_only ? "\n" : "\r\n";
    std::string out;
    for (int i = 1; i <= editor.buffer.last_line; ++i) {
        out += editor.buffer.lines[i].view();
        // A file whose last line had no line end keeps it so.
        if (i < editor.buffer.last_line || editor.buffer.final_line_end ||
            editor.buffer.lines[i].len == 0)
            out += end;
    }
    out += editor.buffer.tail;
    return out;
}
