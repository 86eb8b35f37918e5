// A caller's keys into the editor: any bytes, through the editor's key
// decoder, into its commands, over a buffer the first bytes choose. After
// every key the cursor and the window stay in bounds, no line is longer
// than 80 characters and nothing needs a line after 400.
#include <cstdio>
#include <string>

#include "editor/editor.h"

namespace {

// Says which bound broke before the fuzzer stops.
#define BROKEN()                                                                                   \
    (std::fprintf(stderr, "editor bound broken at line %d: line %d col %d top %d\n", __LINE__,     \
                  editor.buffer.cur_line, editor.buffer.cur_col, editor.buffer.top_line),          \
     __builtin_trap())

void check() {
    if (editor.buffer.cur_line < 1 || editor.buffer.cur_line > EDIT_MAX_LINES) BROKEN();
    int len = editor.buffer.lines[editor.buffer.cur_line].len;
    if (editor.buffer.cur_col < 1 || editor.buffer.cur_col > len + 1) BROKEN();
    if (editor.buffer.top_line < 1 || editor.buffer.top_line > EDIT_MAX_LINES) BROKEN();
    if (editor.buffer.cur_line < editor.buffer.top_line ||
        editor.buffer.cur_line >= editor.buffer.top_line + EDIT_WINDOW_ROWS)
        BROKEN();
    for (int i = 1; i <= EDIT_MAX_LINES; ++i)
        if (editor.buffer.lines[i].len > EDIT_MAX_LENGTH) BROKEN();
    for (const EditOp& op : editor.output)
        if (op.kind == EDIT_LOCATE && (op.x < 1 || op.x > 80 || op.y < 1 || op.y > 22))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    edit_reset_all();
    // The buffer: up to 399 lines (a loadable file) of lengths from the
    // first byte's pattern, full to line 400 when it asks.
    int count = data[0] % 2 == 0 ? data[0] : 399;
    std::string word = "word ";
    for (int i = 1; i <= count && i < EDIT_MAX_LINES; ++i) {
        std::string line;
        std::size_t n = static_cast<std::size_t>((i * (data[1] + 7)) % 81);
        while (line.size() < n)
            line += word;
        line.resize(n);
        if (data[1] & 1) line.assign(n, 'x');
        edit_line_set(editor.buffer.lines[i], line);
    }
    if (data[0] == 255) edit_line_set(editor.buffer.lines[EDIT_MAX_LINES], "last");
    editor.insert_mode = (data[1] & 2) == 0;
    edit_keys_reset(editor.keys);
    editor.output.clear();
    editor.shadow = WindowShadow{};
    edit_open();
    check();
    for (size_t i = 2; i < size; ++i) {
        uint8_t b = data[i];
        if (b == 0xFF)
            edit_keys_timeout(editor.keys);
        else if (b == 0xFE && i + 1 < size)
            edit_keys_feed_scan(editor.keys, data[++i]);
        else
            edit_keys_feed(editor.keys, b);
        EditKey key;
        while (edit_keys_next(editor.keys, key)) {
            EditAction a = edit_key(key);
            if (a == EDIT_SAVE) edit_saved(b & 1 ? 0 : 29);
            if (a == EDIT_LEAVE) edit_open();
            check();
            editor.output.clear();
        }
    }
    return 0;
}
