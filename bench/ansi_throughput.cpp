// Throughput of the local ANSI interpreter against libvterm on the same
// bytes, measured in one run: 20 MB of BBS-like output (menus, coloured
// text, boxes, cursor moves, clears; no music), written in pieces of at most
// 255 bytes as the console hands them over. Goal: at least twice libvterm.
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ansi/ansi.h"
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

template <typename Feed> double seconds_for(const std::string& data, Feed feed) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < data.size(); at += PIECE) {
        std::size_t n = data.size() - at < PIECE ? data.size() - at : PIECE;
        feed(data.data() + at, n);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main() {
    const std::string data = bbs_output();
    const double mb = static_cast<double>(data.size()) / (1u << 20);

    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0); // BBS output is code page 437 bytes, not UTF-8
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);

    con_reset();
    ansi_reset();

    // Best of three, taken in turns so both see the same machine.
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        double t = seconds_for(
            data, [](const char* p, std::size_t n) { ansi_write(std::string_view(p, n)); });
        if (t < ours) ours = t;
        t = seconds_for(data, [vt](const char* p, std::size_t n) { vterm_input_write(vt, p, n); });
        if (t < theirs) theirs = t;
    }
    vterm_free(vt);

    std::printf("input: %.0f MB of BBS output in pieces of %zu bytes\n", mb, PIECE);
    std::printf("ansi_write:        %8.1f MB/s\n", mb / ours);
    std::printf("libvterm (80x25):  %8.1f MB/s\n", mb / theirs);
    std::printf("ratio:             %8.2fx (goal 2x)\n", theirs / ours);
    return 0;
}
