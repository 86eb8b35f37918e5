// con_write_glyphs against con_write on the same glyphs: the same cells,
// cursor and marks for the mirror, wherever the run starts and however
// far it wraps and scrolls, in windows of every kind.
#include <gtest/gtest.h>

#include <string>

#include "harness/platform_reset.h"
#include "platform/text_screen.h"

namespace {

struct GlyphCase {
    const char* name;
    int left, top, right, bottom; // the window
    int x, y;                     // the cursor, window-relative
    std::size_t length;           // of the run
};

const GlyphCase glyph_cases[] = {
    {"one glyph", 1, 1, 80, 25, 1, 1, 1},
    {"short of the edge", 1, 1, 80, 25, 70, 3, 10},
    {"up to the edge wraps", 1, 1, 80, 25, 71, 3, 10},
    {"past the edge", 1, 1, 80, 25, 75, 3, 10},
    {"at the bottom right scrolls", 1, 1, 80, 25, 80, 25, 1},
    {"rows long, scrolling", 1, 1, 80, 24, 40, 23, 300},
    {"a narrow window", 11, 3, 30, 10, 15, 8, 77},
    {"a window one column wide", 79, 1, 79, 4, 1, 2, 9},
    {"nothing", 1, 1, 80, 25, 5, 5, 0},
};

struct Result {
    std::string cells;
    int x, y;
    std::string marks;
};

Result write_with(const GlyphCase& c, bool glyphs) {
    platform_reset_for_tests();
    // Something to scroll and overwrite, and nothing marked yet.
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= CON_COLS; ++x)
            screen.chars_of(y)[x - 1] = static_cast<uint8_t>('A' + (x + y) % 26);
    con_window(c.left, c.top, c.right, c.bottom);
    con_goto(c.x, c.y);
    con_set_fg(14);
    con_set_bg(1);
    screen.clean();
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i)
        text += static_cast<char>(i % 3 == 0 ? 0x80 + i % 128 : 'a' + i % 26);
    if (glyphs)
        con_write_glyphs(text.data(), text.size());
    else
        con_write(text);
    Result r{std::string(), con_where_x(), con_where_y(), std::string()};
    uint8_t cells[CON_SAVE_BYTES];
    con_save_cells(cells);
    r.cells.assign(reinterpret_cast<const char*>(cells), sizeof cells);
    for (int y = 1; y <= 25; ++y) {
        int left = 0, right = 0;
        if (screen.marked(y, left, right))
            r.marks +=
                std::to_string(y) + ":" + std::to_string(left) + "-" + std::to_string(right) + " ";
    }
    return r;
}

TEST(ScreenGlyphs, WritesWhatConWriteWrites) {
    for (const GlyphCase& c : glyph_cases) {
        SCOPED_TRACE(c.name);
        Result plain = write_with(c, false), glyphs = write_with(c, true);
        EXPECT_EQ(glyphs.cells, plain.cells);
        EXPECT_EQ(glyphs.x, plain.x);
        EXPECT_EQ(glyphs.y, plain.y);
        EXPECT_EQ(glyphs.marks, plain.marks);
    }
    platform_reset_for_tests();
}

} // namespace
