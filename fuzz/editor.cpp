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
                  edit.cur_line, edit.cur_col, edit.top_line),                                     \
     __builtin_trap())

void check() {
    if (edit.cur_line < 1 || edit.cur_line > EDIT_MAX_LINES) BROKEN();
    int len = edit.lines[edit.cur_line].len;
    if (edit.cur_col < 1 || edit.cur_col > len + 1) BROKEN();
    if (edit.top_line < 1 || edit.top_line > EDIT_MAX_LINES) BROKEN();
    if (edit.cur_line < edit.top_line || edit.cur_line >= edit.top_line + EDIT_WINDOW_ROWS)
        BROKEN();
    for (int i = 1; i <= EDIT_MAX_LINES; ++i)
        if (edit.lines[i].len > EDIT_MAX_LENGTH) BROKEN();
    for (const EditOp& op : edit_output)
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
        edit_line_set(edit.lines[i], line);
    }
    if (data[0] == 255) edit_line_set(edit.lines[EDIT_MAX_LINES], "last");
    insert_mode = (data[1] & 2) == 0;
    edit_keys_reset(edit_keys);
    edit_output.clear();
    window_shadow = WindowShadow{};
    edit_open();
    check();
    for (size_t i = 2; i < size; ++i) {
        uint8_t b = data[i];
        if (b == 0xFF)
            edit_keys_timeout(edit_keys);
        else if (b == 0xFE && i + 1 < size)
            edit_keys_feed_scan(edit_keys, data[++i]);
        else
            edit_keys_feed(edit_keys, b);
        EditKey key;
        while (edit_keys_next(edit_keys, key)) {
            EditAction a = edit_key(key);
            if (a == EDIT_SAVE) edit_saved(b & 1 ? 0 : 29);
            if (a == EDIT_LEAVE) edit_open();
            check();
            edit_output.clear();
        }
    }
    return 0;
}
