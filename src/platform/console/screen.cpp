// The virtual PC text screen: cells, window, cursor and attribute, with the
// control characters acting as the PC console's do.
#include <cstring>

#include "platform/platform.h"
#include "platform/console/screen_state.h"

ScreenState screen;

static void blank_rows(int top, int bottom, int left, int right, uint8_t attr) {
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            screen.row(y)[x - 1] = ConCell{' ', attr};
}

void con_reset() {
    unsigned bells = screen.bells;
    screen = ScreenState{};
    screen.bells = bells;
    blank_rows(1, CON_MAX_ROWS, 1, CON_COLS, 0x07);
    ++screen.generation;
}

void con_set_rows(int rows) {
    screen.rows = rows == 50 ? 50 : 25;
    screen.win_left = 1;
    screen.win_top = 1;
    screen.win_right = CON_COLS;
    screen.win_bottom = screen.rows;
    blank_rows(1, CON_MAX_ROWS, 1, CON_COLS, 0x07);
    screen.cur_x = screen.cur_y = 1;
    ++screen.generation;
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
    ++screen.generation;
}

int con_window_top() {
    return screen.win_top;
}
int con_window_bottom() {
    return screen.win_bottom;
}

void con_clear_window() {
    blank_rows(screen.win_top, screen.win_bottom, screen.win_left, screen.win_right, screen.attr);
    screen.cur_x = screen.win_left;
    screen.cur_y = screen.win_top;
    ++screen.generation;
}

void con_clear_eol() {
    for (int x = screen.cur_x; x <= screen.win_right; ++x)
        screen.row(screen.cur_y)[x - 1] = ConCell{' ', screen.attr};
    ++screen.generation;
}

void con_goto(int x, int y) {
    int ax = screen.win_left + x - 1, ay = screen.win_top + y - 1;
    if (x < 1 || y < 1 || ax > screen.win_right || ay > screen.win_bottom) return;
    screen.cur_x = ax;
    screen.cur_y = ay;
    ++screen.generation;
}

int con_where_x() {
    return screen.cur_x - screen.win_left + 1;
}
int con_where_y() {
    return screen.cur_y - screen.win_top + 1;
}

static void scroll_window_up() {
    int width = screen.win_right - screen.win_left + 1;
    if (width == CON_COLS) {
        // Full-width rows: the top row's storage becomes the new bottom row.
        uint8_t top = screen.row_at[screen.win_top - 1];
        std::memmove(&screen.row_at[screen.win_top - 1], &screen.row_at[screen.win_top],
                     static_cast<std::size_t>(screen.win_bottom - screen.win_top));
        screen.row_at[screen.win_bottom - 1] = top;
    } else {
        for (int y = screen.win_top; y < screen.win_bottom; ++y)
            std::memmove(&screen.row(y)[screen.win_left - 1],
                         &screen.row(y + 1)[screen.win_left - 1], sizeof(ConCell) * width);
    }
    blank_rows(screen.win_bottom, screen.win_bottom, screen.win_left, screen.win_right,
               screen.attr);
}

static void line_feed() {
    if (screen.cur_y < screen.win_bottom)
        ++screen.cur_y;
    else
        scroll_window_up();
}

static void put_char(uint8_t c) {
    switch (c) {
    case '\r': screen.cur_x = screen.win_left; return;
    case '\n': line_feed(); return;
    case '\b':
        if (screen.cur_x > screen.win_left) --screen.cur_x;
        return;
    case 7: ++screen.bells; return; // the terminal rings it at its flush
    default: break;
    }
    screen.row(screen.cur_y)[screen.cur_x - 1] = ConCell{c, screen.attr};
    if (screen.cur_x < screen.win_right) {
        ++screen.cur_x;
    } else {
        screen.cur_x = screen.win_left;
        line_feed();
    }
}

void con_put_char(uint8_t c) {
    put_char(c);
    ++screen.generation;
}

void con_write(std::string_view text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    while (p < end) {
        // Plain characters up to the window's edge go straight into the row.
        ConCell* row = screen.row(screen.cur_y);
        int x = screen.cur_x;
        while (p < end && x < screen.win_right && *p != '\r' && *p != '\n' && *p != '\b' && *p != 7)
            row[x++ - 1] = ConCell{*p++, screen.attr};
        screen.cur_x = x;
        if (p < end) put_char(*p++);
    }
    ++screen.generation;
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
    ++screen.generation;
}

bool con_cursor_shown() {
    return screen.cursor_shown;
}

ConCell con_cell(int x, int y) {
    if (x < 1 || y < 1 || x > CON_COLS || y > CON_MAX_ROWS) return ConCell{' ', 0x07};
    return screen.row(y)[x - 1];
}

std::string con_row_text(int y) {
    std::string row;
    for (int x = 1; x <= CON_COLS; ++x)
        row += static_cast<char>(con_cell(x, y).ch);
    return row;
}

void con_save_cells(uint8_t out[CON_SAVE_BYTES]) {
    std::size_t i = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < CON_COLS; ++x) {
            out[i++] = screen.row(y + 1)[x].ch;
            out[i++] = screen.row(y + 1)[x].attr;
        }
}

void con_restore_cells(const uint8_t in[CON_SAVE_BYTES]) {
    std::size_t i = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < CON_COLS; ++x) {
            screen.row(y + 1)[x].ch = in[i++];
            screen.row(y + 1)[x].attr = in[i++];
        }
    ++screen.generation;
}

unsigned con_bell_count() {
    return screen.bells;
}
