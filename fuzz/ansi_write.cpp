// Arbitrary bytes into the ANSI interpreter. Beside not crashing: the cursor
// stays inside the window, the window stays as it was set, and no cell
// outside the window changes. Any byte is a valid cell character or
// attribute, so those are the cells' only invariant. And the same bytes
// written one per call, where no sequence is ever whole in one write, leave
// the same screen and state as written in pieces.
//
// Input: byte 0 picks the window, byte 1 the size of the pieces the rest is
// written in (a sequence may be split anywhere; 255: the whole text in one
// piece, as a display hands over screens of it), the rest is the text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

unsigned bells_before = 0;

void start(const Window& w, const uint8_t (&cells)[CON_SAVE_BYTES]) {
    speaker_ops = SpeakerOps{no_tone, no_off, no_delay};
    con_reset();
    ansi_reset();
    con_restore_cells(cells);
    con_window(w.left, w.top, w.right, w.bottom);
    bells_before = con_bell_count();
}

struct Outcome {
    uint8_t cells[CON_SAVE_BYTES];
    int x, y, attr;
    unsigned bells;
    std::string state;
};

Outcome outcome() {
    Outcome o;
    con_save_cells(o.cells);
    o.x = con_where_x();
    o.y = con_where_y();
    o.attr = con_attr();
    o.bells = con_bell_count() - bells_before;
    const AnsiState& a = ansi_state;
    o.state = std::string(a.collected());
    for (int v : {int(a.in_escape), int(a.after_esc), int(a.bold), int(a.blink), a.foreground_index,
                  int(a.saved_column), int(a.saved_row)})
        o.state += "," + std::to_string(v);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Window& w = windows[data[0] % window_count];
    const std::size_t piece = data[1] == 255 ? size : 1 + data[1] % 300;
    data += 2;
    size -= 2;

    // A pattern that blank or written cells would not reproduce.
    static uint8_t before[CON_SAVE_BYTES];
    for (std::size_t i = 0; i < CON_SAVE_BYTES; ++i)
        before[i] = static_cast<uint8_t>(i * 7 + 1);
    start(w, before);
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

    const Outcome pieces = outcome();
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= CON_COLS; ++x) {
            if (!outside(w, x, y)) continue;
            std::size_t i = (static_cast<std::size_t>(y - 1) * CON_COLS + (x - 1)) * 2;
            require(pieces.cells[i] == before[i] && pieces.cells[i + 1] == before[i + 1],
                    "no cell outside the window changed");
        }

    start(w, before);
    for (std::size_t at = 0; at < size; ++at)
        ansi_write(std::string_view(reinterpret_cast<const char*>(data + at), 1));
    const Outcome bytes = outcome();
    require(std::memcmp(pieces.cells, bytes.cells, CON_SAVE_BYTES) == 0,
            "the same cells written byte by byte");
    require(pieces.x == bytes.x && pieces.y == bytes.y && pieces.attr == bytes.attr &&
                pieces.bells == bytes.bells,
            "the same cursor, attribute and bells written byte by byte");
    require(pieces.state == bytes.state, "the same interpreter state written byte by byte");
    return 0;
}
