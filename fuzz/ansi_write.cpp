// Arbitrary bytes into the ANSI interpreter. Beside not crashing: the cursor
// stays inside the window, the window stays as it was set, and no cell
// outside the window changes. Any byte is a valid cell character or
// attribute, so those are the cells' only invariant.
//
// Input: byte 0 picks the window, byte 1 the size of the pieces the rest is
// written in (a sequence may be split anywhere), the rest is the text.
#include <cstdio>
#include <cstdlib>

#include "ansi/ansi.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

void no_tone(unsigned) {}
void no_off() {}
void no_delay(unsigned) {}

struct Window {
    int left, top, right, bottom;
};

// The whole screen, the door's window above the status line, and smaller
// ones, one of them narrower than a tab stop.
constexpr Window windows[] = {
    {1, 1, 80, 25}, {1, 1, 80, 24}, {11, 3, 30, 10}, {1, 1, 5, 3}, {40, 20, 80, 25}, {79, 1, 80, 1},
};
constexpr std::size_t window_count = sizeof windows / sizeof windows[0];

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool outside(const Window& w, int x, int y) {
    return x < w.left || x > w.right || y < w.top || y > w.bottom;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Window& w = windows[data[0] % window_count];
    const std::size_t piece = 1 + data[1] % 300;
    data += 2;
    size -= 2;

    speaker_ops = SpeakerOps{no_tone, no_off, no_delay};
    con_reset();
    ansi_reset();
    // A pattern that blank or written cells would not reproduce.
    static uint8_t before[CON_SAVE_BYTES];
    for (std::size_t i = 0; i < CON_SAVE_BYTES; ++i)
        before[i] = static_cast<uint8_t>(i * 7 + 1);
    con_restore_cells(before);
    con_window(w.left, w.top, w.right, w.bottom);
    const int width = w.right - w.left + 1, height = w.bottom - w.top + 1;

    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t n = size - at < piece ? size - at : piece;
        ansi_write(std::string_view(reinterpret_cast<const char*>(data + at), n));
        require(con_where_x() >= 1 && con_where_x() <= width, "cursor column inside the window");
        require(con_where_y() >= 1 && con_where_y() <= height, "cursor row inside the window");
        require(con_window_top() == w.top && con_window_bottom() == w.bottom, "window unchanged");
        require(con_rows() == 25, "screen rows unchanged");
        require(ansi_state.sequence_len <= ANSI_SEQUENCE_MAX, "sequence within 255 bytes");
    }

    uint8_t after[CON_SAVE_BYTES];
    con_save_cells(after);
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= CON_COLS; ++x) {
            if (!outside(w, x, y)) continue;
            std::size_t i = (static_cast<std::size_t>(y - 1) * CON_COLS + (x - 1)) * 2;
            require(after[i] == before[i] && after[i + 1] == before[i + 1],
                    "no cell outside the window changed");
        }
    return 0;
}
