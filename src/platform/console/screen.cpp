// The virtual PC text screen: cells, window, cursor and attribute, with the
// control characters acting as the PC console's do.
#include <cstring>

#include "platform/console/private/console.h"
#include "platform/text_screen.h"
#include "platform/platform.h"

ScreenState screen;

namespace {

void fill(int y, int left, int right, uint8_t attr) {
    std::size_t n = static_cast<std::size_t>(right - left + 1);
    std::memset(screen.chars_of(y) + left - 1, ' ', n);
    std::memset(screen.attrs_of(y) + left - 1, attr, n);
    screen.mark(y, left, right);
}

void blank_rows(int top, int bottom, int left, int right, uint8_t attr) {
    for (int y = top; y <= bottom; ++y)
        fill(y, left, right, attr);
}

// The bytes that act instead of taking a cell.
struct ControlBytes {
    bool acts[256] = {};
};
constexpr ControlBytes make_control_bytes() {
    ControlBytes t;
    t.acts[13] = t.acts[10] = t.acts[8] = t.acts[7] = true; // CR, LF, BS, BEL
    return t;
}
constexpr ControlBytes control_bytes = make_control_bytes();

} // namespace

void con_reset() {
    unsigned bells = screen.bells;
    screen = ScreenState{};
    screen.bells = bells;
    blank_rows(1, CON_MAX_ROWS, 1, CON_COLS, 0x07);
}

void con_set_rows(int rows) {
    screen.rows = rows == 50 ? 50 : 25;
    screen.win_left = 1;
    screen.win_top = 1;
    screen.win_right = CON_COLS;
    screen.win_bottom = screen.rows;
    blank_rows(1, CON_MAX_ROWS, 1, CON_COLS, 0x07);
    screen.cur_x = screen.cur_y = 1;
}

int con_rows() {
    return screen.rows;
}

void con_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > CON_COLS || bottom > screen.rows || left > right ||
        top > bottom)
        return;
    screen.win_left = left;
    screen.win_top = top;
    screen.win_right = right;
    screen.win_bottom = bottom;
    screen.cur_x = left;
    screen.cur_y = top;
}

int con_window_top() {
    return screen.win_top;
}
int con_window_bottom() {
    return screen.win_bottom;
}

namespace {

// A full-width window whose rows are stored, in some order, in the stored
// rows of the same numbers (as scrolling within it leaves them) is blanked
// in one fill of each plane, its rows stored in order again.
bool blank_stored_rows(int top, int bottom, uint8_t attr) {
    if (screen.win_left != 1 || screen.win_right != CON_COLS) return false;
    for (int y = top; y <= bottom; ++y)
        if (screen.row_at[y - 1] < top - 1 || screen.row_at[y - 1] > bottom - 1) return false;
    for (int y = top; y <= bottom; ++y) {
        screen.row_at[y - 1] = static_cast<uint8_t>(y - 1);
        screen.mark(y, 1, CON_COLS);
    }
    std::size_t n = static_cast<std::size_t>(bottom - top + 1) * CON_COLS;
    std::memset(screen.chars[top - 1], ' ', n);
    std::memset(screen.attrs[top - 1], attr, n);
    return true;
}

} // namespace

void con_clear_window() {
    if (!blank_stored_rows(screen.win_top, screen.win_bottom, screen.attr))
        blank_rows(screen.win_top, screen.win_bottom, screen.win_left, screen.win_right,
                   screen.attr);
    screen.cur_x = screen.win_left;
    screen.cur_y = screen.win_top;
}

void con_clear_eol() {
    if (screen.cur_x <= screen.win_right)
        fill(screen.cur_y, screen.cur_x, screen.win_right, screen.attr);
}

void con_goto(int x, int y) {
    int ax = screen.win_left + x - 1, ay = screen.win_top + y - 1;
    if (x < 1 || y < 1 || ax > screen.win_right || ay > screen.win_bottom) return;
    screen.cur_x = ax;
    screen.cur_y = ay;
}

int con_where_x() {
    return screen.cur_x - screen.win_left + 1;
}
int con_where_y() {
    return screen.cur_y - screen.win_top + 1;
}

namespace {

void scroll_window_up() {
    int left = screen.win_left, right = screen.win_right;
    std::size_t width = static_cast<std::size_t>(right - left + 1);
    if (width == CON_COLS) {
        // Full-width rows: the top row's storage becomes the new bottom row.
        uint8_t top = screen.row_at[screen.win_top - 1];
        std::memmove(&screen.row_at[screen.win_top - 1], &screen.row_at[screen.win_top],
                     static_cast<std::size_t>(screen.win_bottom - screen.win_top));
        screen.row_at[screen.win_bottom - 1] = top;
    } else {
        for (int y = screen.win_top; y < screen.win_bottom; ++y) {
            std::memmove(screen.chars_of(y) + left - 1, screen.chars_of(y + 1) + left - 1, width);
            std::memmove(screen.attrs_of(y) + left - 1, screen.attrs_of(y + 1) + left - 1, width);
        }
    }
    // Every row of the window shows another row's cells now.
    screen.mark_scrolled(screen.win_top, screen.win_bottom - 1, left, right);
    fill(screen.win_bottom, left, right, screen.attr);
}

void line_feed() {
    if (screen.cur_y < screen.win_bottom)
        ++screen.cur_y;
    else
        scroll_window_up();
}

void put_char(uint8_t c) {
    switch (c) {
    case '\r': screen.cur_x = screen.win_left; return;
    case '\n': line_feed(); return;
    case '\b':
        if (screen.cur_x > screen.win_left) --screen.cur_x;
        return;
    case 7: ++screen.bells; return; // the terminal rings it at its flush
    default: break;
    }
    screen.chars_of(screen.cur_y)[screen.cur_x - 1] = c;
    screen.attrs_of(screen.cur_y)[screen.cur_x - 1] = screen.attr;
    screen.mark(screen.cur_y, screen.cur_x, screen.cur_x);
    if (screen.cur_x < screen.win_right) {
        ++screen.cur_x;
    } else {
        screen.cur_x = screen.win_left;
        line_feed();
    }
}

} // namespace

void con_put_char(uint8_t c) {
    put_char(c);
}

std::size_t con_run_length(const char* p, std::size_t n, const bool (&stops)[256]) {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        // Some byte of the word is below 20h (the classic "has less" test).
        if ((word - ONES * 0x20) & ~word & HIGHS) break;
    }
    while (i < n && !stops[static_cast<uint8_t>(p[i])])
        ++i;
    return i;
}

namespace {

// Where writing a text may begin and still leave the same screen: just past
// a CR LF, the cursor then in the window's left column on its bottom row,
// with a line feed still to come for every row of the window. On the bottom
// row every line feed scrolls, and that many scroll away every cell written
// before them; of the part passed by only the cursor and the bells it rang
// remain (console text moves the cursor up nowhere and keeps its colour).
// 0: the text is written whole, as one shorter than the window's cells
// always is, so that the look costs nothing beside what it saves.
std::size_t lines_scrolled_away(const uint8_t* p, std::size_t n) {
    const int rows = screen.win_bottom - screen.win_top + 1;
    const int columns = screen.win_right - screen.win_left + 1;
    if (n < static_cast<std::size_t>(rows * columns)) return 0;
    auto lf_before = [p](const uint8_t* q) {
        return static_cast<const uint8_t*>(memrchr(p, '\n', static_cast<std::size_t>(q - p)));
    };
    const uint8_t* q = p + n;
    for (int k = 0; k < rows && q; ++k)
        q = lf_before(q);
    if (!q) return 0;
    const uint8_t* at = q;
    do
        at = lf_before(at);
    while (at && (at == p || at[-1] != '\r'));
    if (!at) return 0;
    // Off the bottom row, the part passed by must bring the cursor there
    // from wherever it is: a line feed for every row but one.
    if (screen.cur_y != screen.win_bottom) {
        const uint8_t* down = at;
        for (int k = 1; k < rows - 1 && down; ++k)
            down = lf_before(down);
        if (!down) return 0;
    }
    return static_cast<std::size_t>(at + 1 - p);
}

unsigned bells_in(const uint8_t* p, std::size_t n) {
    unsigned bells = 0;
    for (const uint8_t* end = p + n;
         (p = static_cast<const uint8_t*>(std::memchr(p, 7, static_cast<std::size_t>(end - p))));
         ++p)
        ++bells;
    return bells;
}

} // namespace

void con_write(std::string_view text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    // A long text is drawn from where its cells can still be seen.
    if (std::size_t skip = lines_scrolled_away(p, text.size())) {
        screen.bells += bells_in(p, skip);
        screen.cur_x = screen.win_left;
        screen.cur_y = screen.win_bottom;
        p += skip;
    }
    while (p < end) {
        // A run of plain characters short of the window's right edge goes
        // into the row in one copy; the character at the edge wraps.
        int x = screen.cur_x;
        std::size_t room =
            x < screen.win_right ? static_cast<std::size_t>(screen.win_right - x) : 0;
        std::size_t left = static_cast<std::size_t>(end - p);
        std::size_t n = con_run_length(reinterpret_cast<const char*>(p), left < room ? left : room,
                                       control_bytes.acts);
        if (n != 0) {
            const uint8_t* q = p + n;
            std::memcpy(screen.chars_of(screen.cur_y) + x - 1, p, n);
            std::memset(screen.attrs_of(screen.cur_y) + x - 1, screen.attr, n);
            screen.mark(screen.cur_y, x, x + static_cast<int>(n) - 1);
            screen.cur_x = x + static_cast<int>(n);
            p = q;
        }
        if (p < end) put_char(*p++);
    }
}

void con_write_line(std::string_view text) {
    con_write(text);
    con_write("\r\n");
}

uint8_t con_attr() {
    return screen.attr;
}
void con_set_attr(uint8_t attr) {
    screen.attr = attr;
}

void con_set_fg(int colour) {
    uint8_t bg = screen.attr & 0x70;
    if (colour >= 16)
        screen.attr = static_cast<uint8_t>(bg | (colour & 0x0F) | 0x80);
    else
        screen.attr = static_cast<uint8_t>(bg | (colour & 0x0F));
}

void con_set_bg(int colour) {
    screen.attr = static_cast<uint8_t>((screen.attr & 0x8F) | ((colour & 0x07) << 4));
}

void con_show_cursor(bool shown) {
    screen.cursor_shown = shown;
}

bool con_cursor_shown() {
    return screen.cursor_shown;
}

ConCell con_cell(int x, int y) {
    if (x < 1 || y < 1 || x > CON_COLS || y > CON_MAX_ROWS) return ConCell{' ', 0x07};
    return ConCell{screen.chars_of(y)[x - 1], screen.attrs_of(y)[x - 1]};
}

std::string con_row_text(int y) {
    if (y < 1 || y > CON_MAX_ROWS) return std::string(CON_COLS, ' ');
    return std::string(reinterpret_cast<const char*>(screen.chars_of(y)), CON_COLS);
}

void con_save_cells(uint8_t out[CON_SAVE_BYTES]) {
    std::size_t i = 0;
    for (int y = 1; y <= 25; ++y)
        for (int x = 0; x < CON_COLS; ++x) {
            out[i++] = screen.chars_of(y)[x];
            out[i++] = screen.attrs_of(y)[x];
        }
}

void con_restore_cells(const uint8_t in[CON_SAVE_BYTES]) {
    std::size_t i = 0;
    for (int y = 1; y <= 25; ++y) {
        for (int x = 0; x < CON_COLS; ++x) {
            screen.chars_of(y)[x] = in[i++];
            screen.attrs_of(y)[x] = in[i++];
        }
        screen.mark(y, 1, CON_COLS);
    }
}

unsigned con_bell_count() {
    return screen.bells;
}

void con_write_glyphs(const char* text, std::size_t n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (n != 0) {
        // As far as the window's right edge, where the cursor wraps.
        const int x = screen.cur_x;
        const std::size_t room = static_cast<std::size_t>(screen.win_right - x + 1);
        const std::size_t k = n < room ? n : room;
        uint8_t* chars = screen.chars_of(screen.cur_y) + x - 1;
        uint8_t* attrs = screen.attrs_of(screen.cur_y) + x - 1;
        const uint8_t attr = screen.attr;
        for (std::size_t i = 0; i < k; ++i) {
            chars[i] = p[i];
            attrs[i] = attr;
        }
        screen.mark(screen.cur_y, x, x + static_cast<int>(k) - 1);
        p += k;
        n -= k;
        if (k < room) {
            screen.cur_x = x + static_cast<int>(k);
        } else {
            screen.cur_x = screen.win_left;
            line_feed();
        }
    }
}
