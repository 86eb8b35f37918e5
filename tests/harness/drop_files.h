// Drop files as BBSes write them, for the readers' tests and the
// program's: the line files of a remote caller, Walter Bishop, and the
// binary PCBOARD.SYS records.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Lines = std::vector<std::string>;

inline std::string crlf(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\r\n";
    return s;
}

// Line ends as Linux BBSes write them.
inline std::string lf(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// The lines with some of them replaced: line number from 1, new text.
inline Lines patched(Lines lines, const std::vector<std::pair<int, std::string>>& changes) {
    for (const auto& [n, text] : changes)
        lines.at(static_cast<std::size_t>(n - 1)) = text;
    return lines;
}

// Microsoft Binary Format single precision, as BASIC and PCBoard store it.
inline std::string mbf(double v) {
    if (v == 0) return std::string(4, '\0');
    int e;
    double m = std::frexp(std::fabs(v), &e); // v = m * 2^e, 0.5 <= m < 1
    auto fraction = static_cast<uint32_t>(std::lround((2 * m - 1) * 8388608.0));
    std::string b(4, '\0');
    b[0] = static_cast<char>(fraction & 0xFF);
    b[1] = static_cast<char>((fraction >> 8) & 0xFF);
    b[2] = static_cast<char>(((fraction >> 16) & 0x7F) | (v < 0 ? 0x80 : 0));
    b[3] = static_cast<char>(e + 128);
    return b;
}

inline std::string int16le(int v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// A PCBOARD.SYS record of 128 bytes: blanks, with the given fields laid in.
inline std::string pcb_record(const std::vector<std::pair<std::size_t, std::string>>& fields) {
    std::string r(128, ' ');
    for (const auto& [offset, bytes] : fields)
        r.replace(offset, bytes.size(), bytes);
    return r;
}

// PCBoard 12: "2400" speed text, name, graphics, and the three times.
inline std::string pcb12(const std::string& speed, const std::string& name, char graphics, double a,
                         double c, double b) {
    std::string n = name;
    n.resize(25, ' ');
    return pcb_record({{0, "-1 0 0 0"},
                       {10, speed},
                       {14, n},
                       {39, "SECRET      "},
                       {57, std::string(1, graphics)},
                       {72, mbf(a)},
                       {76, mbf(c)},
                       {80, mbf(b)},
                       {84, "10:00"}});
}

// PCBoard 14 as it writes a remote caller on COM1 at 19200.
inline std::string pcb14(const std::vector<std::pair<std::size_t, std::string>>& changes = {}) {
    std::vector<std::pair<std::size_t, std::string>> fields = {
        {0, "-1 0 0 0"},
        {8, " "},
        {9, "-1"},
        {11, "Y"},
        {12, "A"},
        {13, "19200"},
        {18, "38400"},
        {23, int16le(1234)},
        {25, "WALTER         "},
        {40, "SECRET      "},
        {52, int16le(600)},
        {54, int16le(15)},
        {56, "10:00"},
        {61, int16le(60)},
        {63, int16le(1024)},
        {65, std::string(1, '\0')},
        {84, "WALTER BISHOP            "},
        {109, int16le(45)},
        {111, "\x01"},
        {112, "23:00"},
        {125, "1"},
    };
    fields.insert(fields.end(), changes.begin(), changes.end());
    return pcb_record(fields);
}

// Drop files as the BBSes write them: a remote caller, Walter Bishop, on
// COM1 at 19200 with colour, level 100 and 45 minutes left.
inline const Lines DORINFO = {
    "THE CASTLE BBS", "RUPERT", "GILES", "COM1", "19200 BAUD,N,8,1", " 0", "Walter", "Bishop",
    "Boston, MA",     " 1",     " 100",  " 45",
};
inline const Lines CHAIN = {
    "1",
    "Walter Bishop",
    "Walter Bishop",
    "",
    "52",
    "M",
    "  1000.00",
    "01/15/94",
    "80",
    "25",
    "100",
    "0",
    "0",
    "1",
    "1",
    "  2712.50",
    "C:\\WWIV\\GFILES\\",
    "C:\\WWIV\\DATA\\",
    "19940115.LOG",
    "19200",
    "1",
    "The Castle BBS",
    "Rupert Giles",
    "36000",
    "300",
    "32767",
    "0",
    "0",
    "0",
    "8N1",
    "19200",
};
inline const Lines INFO = {
    "Walter Bishop", "19200", "1", "100", "FALSE", "01-15-94", "45", "TRUE", "Boston, MA",
};
inline const Lines CALLINFO = {
    "Walter Bishop",
    "3",
    "Boston, MA",
    "100",
    "45",
    "COLOR",
    "SECRET",
    "1234",
    "15",
    "10:00",
    "10:00",
    "60",
    "1024",
    "0",
    "0",
    "0",
    "0",
    "617-555-1234",
    "01/15/94",
    "NOVICE",
    "ALL",
    "01/15/94",
    "25",
    "N",
    "1",
    "0",
    "8",
    "REMOTE",
    "COM1",
    "01/15/42",
    "19200",
    "ARQ/V42BIS",
    "01/15/94 10:00",
};
inline const Lines DOOR_SYS = {
    "COM1:",
    "19200",
    "8",
    "1",
    "19200",
    "Y",
    "Y",
    "Y",
    "Y",
    "Walter Bishop",
    "Boston, MA",
    "617 555-1234",
    "617 555-4321",
    "SECRET",
    "100",
    "27",
    "01/15/94",
    "2700",
    "45",
    "GR",
    "25",
    "N",
    "1,2,3,4,5",
    "1",
    "12/31/99",
    "1234",
    "Z",
    "0",
    "0",
    "0",
    "9999",
    "01/15/94",
    "C:\\BBS\\DOORS",
    "C:\\BBS\\WORK",
    "Rupert Giles",
    "Walter",
    "00:05",
    "Y",
    "Y",
    "Y",
    "14",
    "0",
    "01/15/94",
    "10:00",
    "10:45",
    "32768",
    "0",
    "0",
    "0",
    "Boston",
    "0",
    "0",
};
inline const Lines SFDOORS = {
    "1234",  "Walter Bishop", "SECRET", "Walter", "19200", "1",     "45",
    "36000", "C:\\SF\\",      "TRUE",   "100",    "3",     "27",    "60",
    "0",     "FALSE",         "FALSE",  "FALSE",  "1",     "19200",
};
// DOOR32.SYS as a telnet BBS writes it: the caller's socket is descriptor 7.
inline const Lines DOOR32 = {
    "2", "7", "115200", "The Castle BBS", "17", "Walter Bishop", "walterb", "100", "45", "1", "3",
};
inline const Lines JUMPER = {
    "Nightfall", "Rupert Giles", "1",   "1234", "Walter", "Bishop", "Boston, MA", "45",       "1",
    "19200",     "8N1",          "100", "25",   "80",     "TRUE",   "TRUE",       "01/15/94",
};
