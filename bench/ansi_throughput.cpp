// Throughput of the local ANSI interpreter beside libvterm on the same
// bytes, measured in one run and written in pieces of at most 255 bytes as
// the console hands them over. Three inputs of 20 MB each: real BBS art
// (the .ANS files of bench/art, each up to its end-of-file mark, one after
// another as a board shows them, over and over), on which the two models
// differ in places; BBS-like output (menus, coloured text, boxes, cursor
// moves, clears; no music), likewise (the interpreter's colour and tab
// rules are not a VT's); and plain text with line ends, on which they
// agree: before timing, both are checked to reach the same screen on it,
// so that ratio compares the same work.
// Usage: bench_ansi_throughput [MB of each input]
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ansi/ansi.h"
#include "platform/console/private/console.h"
#include "platform/platform.h"
#include "rows.h"

namespace {

std::size_t TOTAL_BYTES = 20u << 20;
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

// The art set: every .ANS file under the directory, in name order, each up
// to its end-of-file mark (what follows is its SAUCE record, which no board
// sends), its lone LFs sent as CR LF as the board that ships these files
// sends them; the set over and over to the size of the other inputs.
std::string art_output(int* files) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ZANDREL_ART_DIR, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && ext == ".ans") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    *files = static_cast<int>(paths.size());
    std::string set;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string art((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        art.resize(std::min(art.size(), art.find('\x1a')));
        for (std::size_t i = 0; i < art.size(); ++i)
            if (art[i] == '\n' && (i == 0 || art[i - 1] != '\r')) art.insert(i++, 1, '\r');
        set += "\x1b[0m\x1b[2J\x1b[H" + art;
    }
    if (set.empty()) return set;
    std::string out;
    out.reserve(TOTAL_BYTES + set.size());
    while (out.size() < TOTAL_BYTES)
        out += set;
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

int main(int argc, char** argv) {
    if (argc > 1 && std::atoi(argv[1]) > 0)
        TOTAL_BYTES = static_cast<std::size_t>(std::atoi(argv[1])) << 20;
    Rows rows("ansi");
    int art_files = 0;
    const std::string bbs = bbs_output(), plain = plain_text(), art = art_output(&art_files);
    const double mb = static_cast<double>(bbs.size()) / (1u << 20);
    if (art.empty()) {
        std::printf("no .ANS files in %s\n", ZANDREL_ART_DIR);
        return BENCH_FAILED;
    }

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
        return BENCH_FAILED;
    }
    std::printf("plain text: both reach the same screen and cursor\n");
    Figures p = time_both(plain, vt);
    vterm_free(vt);

    Figures b, a;
    for (auto [input, figures] : {std::pair{&bbs, &b}, std::pair{&art, &a}}) {
        con_reset();
        ansi_reset();
        vt = fresh_vterm();
        *figures = time_both(*input, vt);
        vterm_free(vt);
    }

    auto row = [&](const std::string& what, const Figures& f, double goal) {
        rows.add({what, fmt("%.1f MB/s", mb / f.ours), fmt("libvterm %.1f MB/s", mb / f.theirs),
                  fmt(">= %.0fx (%.2fx)", goal, f.theirs / f.ours), f.theirs / f.ours >= goal});
    };
    row(fmt("ANSI interpreter, real BBS art (%d .ANS files)", art_files), a, 10);
    row("  the BBS mix (models differ in places)", b, 2);
    row("  plain text (the same screen)", p, 2);
    std::printf("input: %.0f MB each, in pieces of %zu bytes; best of three, taking turns\n", mb,
                PIECE);
    return rows.finish();
}
