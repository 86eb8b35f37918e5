// The caller's terminal. A BBS terminal (SyncTERM, NetRunner, mTelnet) takes
// the door's code page 437 bytes as glyphs and its form feed as a clear. A
// UTF-8 terminal (xterm, tmux, the terminals of Linux and Mac users) shows
// neither: it is sent each glyph in UTF-8 and a clear as an ANSI sequence,
// and what it types is taken back to the code page. CALLERTERM AUTO asks
// the terminal which it is at the start of the session.
#include <algorithm>
#include <string>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

constexpr char FF = 12;
// ED 2 clears the screen; ANSI.SYS and BBS terminals home the cursor with
// it, xterm does not, hence the H.
constexpr std::string_view UTF8_CLEAR = "\x1b[2J\x1b[H";

// The UTF-8 form of each byte 80h-FFh, made once from the code page's glyphs.
struct Utf8Glyphs {
    char bytes[128][3];
    uint8_t len[128];
    Utf8Glyphs() {
        for (int b = 0; b < 128; ++b)
            len[b] = static_cast<uint8_t>(utf8_encode(cp437_glyph[b + 128], bytes[b]));
    }
};

bool changes_for_utf8(char c) {
    return c == FF || static_cast<unsigned char>(c) >= 0x80;
}

} // namespace

bool door_utf8_from_cp437(std::string_view text, std::string& out) {
    auto first = std::find_if(text.begin(), text.end(), changes_for_utf8);
    if (first == text.end()) return false;
    static const Utf8Glyphs glyphs;
    out.reserve(out.size() + text.size() * 3);
    out.append(text.begin(), first);
    for (auto it = first; it != text.end(); ++it) {
        unsigned char c = static_cast<unsigned char>(*it);
        if (c >= 0x80)
            out.append(glyphs.bytes[c - 128], glyphs.len[c - 128]);
        else if (c == FF)
            out += UTF8_CLEAR;
        else
            out += static_cast<char>(c);
    }
    return true;
}

namespace {

// A character whole: its byte of the code page. Only 80h-FFh are taken: the
// pictures of 01h-1Fh and 7Fh are controls on the wire, and ASCII comes as
// single bytes.
uint8_t cp437_key(uint32_t code) {
    int b = cp437_from_unicode(code);
    return b >= 0x80 ? static_cast<uint8_t>(b) : '.';
}

// Starts a character at a lead byte: the bytes to follow and the range of
// the first of them (Unicode 15, table 3-7: no overlong form, no surrogate,
// nothing past U+10FFFF). False when the byte starts none.
bool start_character(Utf8Reading& r, uint8_t b) {
    r.low = 0x80;
    r.high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        r.left = 1;
        r.code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        r.left = 2;
        r.code = b & 0x0F;
        if (b == 0xE0) r.low = 0xA0;
        if (b == 0xED) r.high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        r.left = 3;
        r.code = b & 0x07;
        if (b == 0xF0) r.low = 0x90;
        if (b == 0xF4) r.high = 0x8F;
    } else {
        return false;
    }
    return true;
}

} // namespace

uint8_t door_key_from_utf8(Utf8Reading& r, uint8_t b, bool& unread) {
    unread = false;
    if (r.left == 0) {
        if (b < 0x80) return b;
        return start_character(r, b) ? 0 : '.';
    }
    if (b < r.low || b > r.high) {
        // The character broke off: it counts as one ".", and the byte
        // begins whatever comes next.
        r = Utf8Reading{};
        unread = true;
        return '.';
    }
    r.code = (r.code << 6) | (b & 0x3F);
    r.low = 0x80;
    r.high = 0xBF;
    if (--r.left > 0) return 0;
    uint32_t code = r.code;
    r = Utf8Reading{};
    return cp437_key(code);
}

namespace {

// Terminal types by their first word: the whole type, or what comes before
// a "-" or "." ("xterm" names "xterm-256color" and "xterm-kitty" too). BBS
// terminals report "ANSI" or their own name; UTF-8 terminals report their
// emulation, which for nearly all of today's is xterm's. VT100 and VT220 are
// said by both kinds (and by real DEC terminals), so they decide nothing.
struct TerminalName {
    const char* name;
    TerminalGuess guess;
};
constexpr TerminalName TERMINAL_NAMES[] = {
    {"xterm", TERMINAL_UTF8},    {"screen", TERMINAL_UTF8},  {"tmux", TERMINAL_UTF8},
    {"rxvt", TERMINAL_UTF8},     {"linux", TERMINAL_UTF8},   {"putty", TERMINAL_UTF8},
    {"konsole", TERMINAL_UTF8},  {"gnome", TERMINAL_UTF8},   {"alacritty", TERMINAL_UTF8},
    {"foot", TERMINAL_UTF8},     {"wezterm", TERMINAL_UTF8}, {"vte", TERMINAL_UTF8},
    {"st", TERMINAL_UTF8},       {"iterm", TERMINAL_UTF8},   {"ansi", TERMINAL_BBS},
    {"pcansi", TERMINAL_BBS},    {"syncterm", TERMINAL_BBS}, {"cterm", TERMINAL_BBS},
    {"netrunner", TERMINAL_BBS}, {"mtelnet", TERMINAL_BBS},  {"qodem", TERMINAL_BBS},
    {"avatar", TERMINAL_BBS},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when the lower-cased type is the name or begins with it and a "-"
// or ".".
bool type_names(const std::string& type, std::string_view name) {
    if (type.compare(0, name.size(), name) != 0) return false;
    return type.size() == name.size() || type[name.size()] == '-' || type[name.size()] == '.';
}

// BBS terminals that start their ZMODEM receiver by themselves when a
// download begins, unless their user turned that off. A caller on any other
// is asked to start his, which does no harm to one that starts by itself:
// the list holds only programs that name themselves.
constexpr const char* DOWNLOAD_STARTERS[] = {"syncterm", "netrunner", "mtelnet"};

} // namespace

TerminalGuess door_terminal_by_name(std::string_view telnet_type) {
    std::string type = lower(telnet_type);
    for (const TerminalName& t : TERMINAL_NAMES)
        if (type_names(type, t.name)) return t.guess;
    return TERMINAL_UNKNOWN;
}

bool door_caller_starts_downloads() {
    std::string type;
    if (session.local_mode || line_terminal_type(session.com_port, type) != LINE_TTYPE_KNOWN)
        return false;
    type = lower(type);
    return std::any_of(std::begin(DOWNLOAD_STARTERS), std::end(DOWNLOAD_STARTERS),
                       [&](const char* name) { return type_names(type, name); });
}

namespace {

// How long the caller's telnet and his terminal are given to answer. Both
// answer at once (a round trip); only a terminal that never answers costs
// the wait.
constexpr unsigned TTYPE_WAIT_MS = 1000;
constexpr unsigned PROBE_WAIT_MS = 1000;
// "é" in UTF-8 between a CR and a cursor-position question: a UTF-8
// terminal shows one character (the cursor at column 2), a code page 437
// one shows two, "├⌐" (column 3). Then the line is blanked again.
constexpr std::string_view PROBE = "\r\xC3\xA9\x1b[6n";
constexpr std::string_view PROBE_ERASE = "\r  \r";

void send_raw(std::string_view bytes) {
    port_send_block(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Takes what the caller has sent into the read-ahead, so the wait below
// sleeps while he types; the key wait reads it first later.
void read_ahead() {
    while (port_char_ready())
        console.caller_read_ahead += static_cast<char>(port_receive());
}

// Waits up to ms, in the kernel, until done() is true; false on a timeout or
// a hang-up (which the key wait then finds).
template <typename Done> bool wait_until(unsigned ms, Done done) {
    uint64_t end = clock_ms() + ms;
    for (;;) {
        read_ahead();
        con_key_pressed(); // the sysop's keys stay his, and wake no wait here
        if (done()) return true;
        uint64_t now = clock_ms();
        if (now >= end || !port_carrier()) return false;
        int fd = port_wait_fd();
        wait_input(static_cast<int>(end - now), &fd, 1);
    }
}

// Finds the answer ESC [ row ; column R in the read-ahead and takes it out;
// the caller's keys around it stay. The column, or 0 when it is not there.
int take_cursor_report() {
    std::string& got = console.caller_read_ahead;
    for (std::size_t at = got.find("\x1b["); at != std::string::npos;
         at = got.find("\x1b[", at + 1)) {
        std::size_t semi = got.find_first_not_of("0123456789", at + 2);
        if (semi == std::string::npos || got[semi] != ';' || semi == at + 2) continue;
        std::size_t end = got.find_first_not_of("0123456789", semi + 1);
        if (end == std::string::npos || got[end] != 'R' || end == semi + 1 || end - semi > 4)
            continue;
        int column = std::stoi(got.substr(semi + 1, end - semi - 1));
        got.erase(at, end - at + 1);
        return column;
    }
    return 0;
}

struct Choice {
    bool utf8 = false;
    std::string why;
};

// The cursor-position probe.
Choice probe_terminal() {
    send_raw(PROBE);
    int column = 0;
    bool answered = wait_until(PROBE_WAIT_MS, [&] { return (column = take_cursor_report()) > 0; });
    send_raw(PROBE_ERASE);
    if (!answered) return {false, "no answer to the cursor-position question"};
    if (column == 2) return {true, "the cursor moved one column for a two-byte UTF-8 character"};
    if (column == 3) return {false, "the cursor moved two columns for a two-byte UTF-8 character"};
    return {false, "the cursor went to column " + std::to_string(column) +
                       " for a two-byte UTF-8 character"};
}

Choice choose_on_line() {
    const int com = session.com_port;
    if (!line_direct(com)) return {false, "the line is stdio, relayed by the BBS"};
    std::string type;
    if (line_ask_terminal_type(com)) {
        wait_until(TTYPE_WAIT_MS,
                   [&] { return line_terminal_type(com, type) != LINE_TTYPE_WAITING; });
        TerminalGuess guess = door_terminal_by_name(type);
        if (guess != TERMINAL_UNKNOWN)
            return {guess == TERMINAL_UTF8, "the caller's telnet names his terminal " + type};
    }
    Choice c = probe_terminal();
    if (!type.empty()) c.why += " (his telnet names it " + type + ")";
    return c;
}

} // namespace

void door_choose_caller_term() {
    console.caller_utf8_in = Utf8Reading{};
    console.caller_utf8 = !session.local_mode && session.caller_term == CALLERTERM_UTF8;
    if (session.local_mode || session.caller_term != CALLERTERM_AUTO) return;
    Choice c = choose_on_line();
    console.caller_utf8 = c.utf8;
    door_log(std::string("CALLERTERM AUTO: ") + (c.utf8 ? "UTF8" : "BBS") + ", " + c.why);
}
