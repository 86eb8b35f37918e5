// Small helpers the tests share: a file's bytes, a file written whole, how
// often a text occurs in another, a text with a part replaced, the names in a
// directory, bytes in hex, a long file for displays and a digest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void put(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// s with every from replaced by to.
inline std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// The names of what a directory holds.
inline std::set<std::string> names_in(const std::filesystem::path& d) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d))
        names.insert(e.path().filename().string());
    return names;
}

// Bytes as hex pairs, each followed by a blank, for a failure's message.
inline std::string hex(std::string_view s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// A long file of everything a display meets: CR LF lines, lone LFs and CRs,
// CR CR LF, lines longer than a run and of exactly a run, TAB, BS, BEL, FF,
// other control glyphs, ANSI colours, cursor moves, erases and a lone ESC,
// and text after a Ctrl-Z. The same on every machine: mt19937 is the
// standard's own.
inline std::string long_display_text() {
    static const char* const extras[] = {
        "\t",       "\a",         "\b",     "\r",      "\x1b[1;33m", "\x1b[0m", "\x1b[2J",
        "\x0c",     "\x1b[5;10H", "\x1b[K", "\x1b[2A", "\x1b[s",     "\x1b[u",  "\x1bq",
        "\x1b[44m", "\x01",       "\x0e",   "\x18",    "\x1f",       "\x1b[3C", "\x1b[J",
    };
    static const char* const endings[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n", ""};
    std::mt19937 random(2029);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::string text;
    while (text.size() < (3u << 19)) {
        // Mostly short lines; some longer than a run, some of a run exactly.
        std::size_t kind = pick(100);
        std::size_t width = kind < 4 ? 200 + pick(700) : kind < 7 ? 255 : pick(90);
        for (std::size_t i = 0; i < width; ++i)
            text += pick(60) == 0 ? extras[pick(std::size(extras))]
                                  : std::string(1, static_cast<char>(0x20 + pick(0xE0)));
        text += endings[pick(std::size(endings))];
        if (pick(200) == 0) text += std::string(pick(40), '\n');
    }
    return text + "\x1a" + "after the end\r\n";
}

inline uint64_t fnv1a(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (char c : s)
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}
