// Throughput of the local ANSI interpreter beside libvterm on the same
// bytes, measured in one run and written in pieces of at most 255 bytes as
// the console hands them over. Two inputs: 20 MB of BBS-like output (menus,
// coloured text, boxes, cursor moves, clears; no music), on which the two
// models differ in places (the interpreter's colour and tab rules are not
// a VT's), and 20 MB of plain text with line ends, on which they agree:
// before timing, both are checked to reach the same screen on it, so that
// ratio compares the same work.
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ansi/ansi.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t TOTAL_BYTES = 20u << 20;
constexpr std::size_t PIECE = 255;

struct Lcg {
    uint32_t s = 12345;
    uint32_t next(uint32_t n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    }
};

const char* const words[] = {"Welcome",  "to",     "the",    "board",    "files",
                             "messages", "door",   "sysop",  "online",   "new",
                             "upload",   "ZMODEM", "caller", "node",     "today",
                             "menu",     "select", "option", "bulletin", "chat"};
const char* const colours[] = {"\x1b[0;36m", "\x1b[1;33m", "\x1b[0;1;37m",  "\x1b[1;32m",
                               "\x1b[0;35m", "\x1b[31m",   "\x1b[1;34;40m", "\x1b[0;30;47m"};

void add_box(std::string& out, Lcg& r) {
    int width = 20 + static_cast<int>(r.next(50));
    int row = 2 + static_cast<int>(r.next(10));
    out += "\x1b[0;34m";
    out += "\x1b[" + std::to_string(row) + ";5H\xDA" + std::string(width, '\xC4') + "\xBF";
    for (int i = 1; i <= 4; ++i) {
        out += "\x1b[" + std::to_string(row + i) + ";5H\xB3";
        out += colours[r.next(8)];
        out += "\x1b[" + std::to_string(width) + "C";
        out += "\x1b[0;34m\xB3";
    }
    out += "\x1b[" + std::to_string(row + 5) + ";5H\xC0" + std::string(width, '\xC4') + "\xD9";
}

void add_menu(std::string& out, Lcg& r) {
    for (int i = 0; i < 8; ++i) {
        out += "\x1b[" + std::to_string(8 + i) + ";10H";
        out += "\x1b[1;37m[\x1b[1;33m";
        out += static_cast<char>('A' + i);
        out += "\x1b[1;37m] \x1b[0;36m";
        out += words[r.next(20)];
        out += ' ';
        out += words[r.next(20)];
        out += "\x1b[K";
    }
    out += "\x1b[s\x1b[23;1H\x1b[0;1;5;31mSelect:\x1b[0m \x1b[u";
}

void add_text(std::string& out, Lcg& r) {
    int lines = 5 + static_cast<int>(r.next(20));
    for (int l = 0; l < lines; ++l) {
        int col = 0;
        while (col < 70) {
            if (r.next(4) == 0) out += colours[r.next(8)];
            const char* w = words[r.next(20)];
            out += w;
            out += r.next(12) == 0 ? '\t' : ' ';
            col += static_cast<int>(std::char_traits<char>::length(w)) + 1;
        }
        out += "\r\n";
    }
}

std::string bbs_output() {
    std::string out;
    out.reserve(TOTAL_BYTES + 8192);
    Lcg r;
    while (out.size() < TOTAL_BYTES) {
        out += "\x1b[2J\x1b[H";
        add_text(out, r);
        add_box(out, r);
        add_menu(out, r);
        if (r.next(3) == 0) out += "\f";
        add_text(out, r);
        out += "\x1b[5A\x1b[3B\x1b[10D";
    }
    out.resize(TOTAL_BYTES);
    return out;
}

std::string plain_text() {
    std::string out;
    out.reserve(TOTAL_BYTES + 128);
    Lcg r;
    while (out.size() < TOTAL_BYTES) {
        int col = 0, width = 20 + static_cast<int>(r.next(55));
        while (col < width) {
            const char* w = words[r.next(20)];
            out += w;
            out += ' ';
            col += static_cast<int>(std::char_traits<char>::length(w)) + 1;
        }
        out += "\r\n";
    }
    out.resize(TOTAL_BYTES);
    return out;
}

template <typename Feed> double seconds_for(const std::string& data, Feed feed) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += PIECE) {
        std::size_t n = data.size() - at < PIECE ? data.size() - at : PIECE;
        feed(data.data() + at, n);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double ours, theirs; // seconds, the best of three taken in turns
};

Figures time_both(const std::string& data, VTerm* vt) {
    Figures f{1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
        double t = seconds_for(
            data, [](const char* p, std::size_t n) { ansi_write(std::string_view(p, n)); });
        if (t < f.ours) f.ours = t;
        t = seconds_for(data, [vt](const char* p, std::size_t n) { vterm_input_write(vt, p, n); });
        if (t < f.theirs) f.theirs = t;
    }
    return f;
}

VTerm* fresh_vterm() {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0); // BBS output is code page 437 bytes, not UTF-8
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
    return vt;
}

// The first row where the two screens differ (1-based), 0 when none does;
// the cursors must be in the same place too (row 26 stands for them).
int first_difference(VTerm* vt) {
    VTermScreen* vs = vterm_obtain_screen(vt);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) {
            VTermScreenCell cell;
            vterm_screen_get_cell(vs, VTermPos{y, x}, &cell);
            uint32_t theirs = cell.chars[0] ? cell.chars[0] : ' ';
            if (theirs != con_cell(x + 1, y + 1).ch) return y + 1;
        }
    VTermPos at;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &at);
    if (at.row + 1 != con_where_y() || at.col + 1 != con_where_x()) return 26;
    return 0;
}

} // namespace

int main() {
    const std::string bbs = bbs_output(), plain = plain_text();
    const double mb = static_cast<double>(bbs.size()) / (1u << 20);

    // Plain text first, from a blank screen on both: the same screen, or the
    // ratio below would compare different work.
    con_reset();
    ansi_reset();
    VTerm* vt = fresh_vterm();
    seconds_for(plain, [](const char* p, std::size_t n) { ansi_write(std::string_view(p, n)); });
    seconds_for(plain, [vt](const char* p, std::size_t n) { vterm_input_write(vt, p, n); });
    if (int row = first_difference(vt)) {
        std::printf("plain text: the screens differ at %s %d; no figure is taken\n",
                    row == 26 ? "the cursor, past row" : "row", row == 26 ? 25 : row);
        vterm_free(vt);
        return 1;
    }
    std::printf("plain text: both reach the same screen and cursor\n");
    Figures p = time_both(plain, vt);
    vterm_free(vt);

    con_reset();
    ansi_reset();
    vt = fresh_vterm();
    Figures b = time_both(bbs, vt);
    vterm_free(vt);

    std::printf("input: %.0f MB each, in pieces of %zu bytes\n", mb, PIECE);
    std::printf("%-32s %12s %12s %8s\n", "", "ansi_write", "libvterm", "ratio");
    std::printf("%-32s %7.1f MB/s %7.1f MB/s %7.2fx\n", "plain text (same screen)", mb / p.ours,
                mb / p.theirs, p.theirs / p.ours);
    std::printf("%-32s %7.1f MB/s %7.1f MB/s %7.2fx\n", "BBS mix (models differ in places)",
                mb / b.ours, mb / b.theirs, b.theirs / b.ours);
    std::printf("goal: at least 2x libvterm\n");
    return 0;
}
