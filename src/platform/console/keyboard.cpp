// The local keyboard: bytes from the sysop's terminal decoded into PC keys.
// Extended keys come as 0 and the PC scan code, as the BIOS gives them.
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/console/private/console.h"
#include "platform/console/private/cp437.h"
#include "platform/console/private/frame.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

// How long an ESC may wait for the rest of its sequence before it counts as
// the Escape key on its own.
constexpr uint64_t ESC_WAIT_MS = 25;
// A terminal sequence longer than this is garbage and is dropped.
constexpr std::size_t SEQ_MAX = 32;
// How stale the keyboard's view of the terminal may be while the door is
// busy without waiting (a long file shown): the same millisecond the
// caller's line is looked at by.
constexpr uint64_t LOOK_EVERY_MS = 1;
// How many looks go by between readings of the clock while the door is busy
// and no wait has told of the terminal (reading it costs more than a look).
constexpr unsigned CLOCK_EVERY_CALLS = 16;

struct KeyboardState {
    std::deque<uint8_t> keys; // decoded key bytes, extended keys as 0, scan
    std::string pending;      // the undecided start of a sequence
    uint64_t pending_since = 0;
    uint64_t looked_ms = 0;     // when the terminal was last read, or a wait found it quiet
    unsigned calls = 0;         // looks since the clock was last read
    bool look_due = true;       // the door has waited since the terminal was last read
    unsigned long read = 0;     // key bytes handed out
    void (*detach)() = nullptr; // a watcher's terminal: its Ctrl-] ends the watch
};

KeyboardState kbd;

// PC scan codes of Alt+letter, indexed by letter.
constexpr uint8_t ALT_SCAN[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

enum : uint8_t {
    SC_F1 = 59,
    SC_HOME = 71,
    SC_UP = 72,
    SC_PGUP = 73,
    SC_LEFT = 75,
    SC_RIGHT = 77,
    SC_END = 79,
    SC_DOWN = 80,
    SC_PGDN = 81,
    SC_INS = 82,
    SC_DEL = 83,
    SC_CTRL_LEFT = 115,
    SC_CTRL_RIGHT = 116,
};

void push_ext(uint8_t scan) {
    kbd.keys.push_back(0);
    kbd.keys.push_back(scan);
}

bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void push_alt(int letter) {
    push_ext(ALT_SCAN[(letter | 0x20) - 'a']);
}

void push_plain(uint8_t c) {
    if (c == 0) {
        // Ctrl-@ reads on the PC as the extended key 3, never as a bare 0.
        push_ext(3);
        return;
    }
    if (c == 0x7F) c = 8; // terminals send DEL for the Backspace key
    kbd.keys.push_back(c);
}

// Letter finals of CSI and SS3 sequences.
bool letter_key(char final, int mod, uint8_t& scan) {
    switch (final) {
    case 'A': scan = SC_UP; return true;
    case 'B': scan = SC_DOWN; return true;
    case 'C': scan = mod == 5 ? SC_CTRL_RIGHT : SC_RIGHT; return true;
    case 'D': scan = mod == 5 ? SC_CTRL_LEFT : SC_LEFT; return true;
    case 'H': scan = SC_HOME; return true;
    case 'F': scan = SC_END; return true;
    case 'P': scan = SC_F1; return true;
    case 'Q': scan = SC_F1 + 1; return true;
    case 'R': scan = SC_F1 + 2; return true;
    case 'S': scan = SC_F1 + 3; return true;
    default: return false;
    }
}

// ESC [ n ~ keys of the VT220 and xterm.
bool tilde_key(int n, uint8_t& scan) {
    switch (n) {
    case 1:
    case 7: scan = SC_HOME; return true;
    case 2: scan = SC_INS; return true;
    case 3: scan = SC_DEL; return true;
    case 4:
    case 8: scan = SC_END; return true;
    case 5: scan = SC_PGUP; return true;
    case 6: scan = SC_PGDN; return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: scan = static_cast<uint8_t>(SC_F1 + n - 11); return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: scan = static_cast<uint8_t>(SC_F1 + 5 + n - 17); return true;
    default: return false;
    }
}

// Acts on a complete CSI sequence (ESC [ params final); unknown ones vanish.
void csi_done(const std::string& seq) {
    char final = seq.back();
    std::string params = seq.substr(2, seq.size() - 3);
    int first = 0, mod = 0;
    std::size_t semi = params.find(';');
    for (std::size_t i = 0; i < params.size() && i < semi; ++i)
        if (params[i] >= '0' && params[i] <= '9' && first < 1000)
            first = first * 10 + (params[i] - '0');
    if (semi != std::string::npos)
        for (std::size_t i = semi + 1; i < params.size(); ++i)
            if (params[i] >= '0' && params[i] <= '9' && mod < 1000)
                mod = mod * 10 + (params[i] - '0');
    uint8_t scan;
    if (final == '~') {
        if (tilde_key(first, scan)) push_ext(scan);
    } else if (seq.size() == 4 && seq[2] == '[' && final >= 'A' && final <= 'E') {
        push_ext(static_cast<uint8_t>(SC_F1 + final - 'A')); // Linux console F1-F5
    } else if (letter_key(final, mod, scan)) {
        push_ext(scan);
    }
}

// Decodes what it can of kbd.pending; leaves an undecided start there.
void decode() {
    std::string& p = kbd.pending;
    std::size_t i = 0;
    while (i < p.size()) {
        uint8_t c = static_cast<uint8_t>(p[i]);
        std::size_t left = p.size() - i;
        if (c == 0x1B) {
            if (left == 1) break; // wait for more, or the time-out
            uint8_t n = static_cast<uint8_t>(p[i + 1]);
            if (n == '[' || n == 'O') {
                // CSI: parameters 30h-3Fh, intermediates 20h-2Fh, final 40h-7Eh.
                // SS3: one final byte. The Linux console's ESC [ [ A-E too.
                std::size_t j = i + 2;
                bool linux_fn = n == '[' && j < p.size() && p[j] == '[';
                if (linux_fn) ++j;
                if (n == '[' && !linux_fn)
                    while (j < p.size() && static_cast<uint8_t>(p[j]) >= 0x20 &&
                           static_cast<uint8_t>(p[j]) <= 0x3F && j - i < SEQ_MAX)
                        ++j;
                if (j >= p.size()) break; // incomplete
                uint8_t f = static_cast<uint8_t>(p[j]);
                if (f < 0x40 || f > 0x7E || j - i >= SEQ_MAX) {
                    // Not a sequence after all: drop what was collected and
                    // let the offending byte be read as itself.
                    i = j;
                    continue;
                }
                std::string seq = p.substr(i, j - i + 1);
                if (n == 'O') {
                    uint8_t scan;
                    if (letter_key(static_cast<char>(f), 0, scan)) push_ext(scan);
                } else {
                    csi_done(seq);
                }
                i = j + 1;
                continue;
            }
            if (is_letter(n)) {
                push_alt(n);
                i += 2;
                continue;
            }
            kbd.keys.push_back(27); // ESC followed by something else
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // UTF-8 from the terminal becomes the code page 437 byte; a byte
            // that starts no UTF-8 character is a meta key (Alt) when its low
            // seven bits are a letter, else the byte itself.
            std::size_t need = c >= 0xF0 && c <= 0xF4  ? 4
                               : c >= 0xE0             ? 3
                               : c >= 0xC2 && c < 0xE0 ? 2
                                                       : 0;
            bool valid = need > 0;
            std::size_t k = 1;
            for (; valid && k < need && k < left; ++k)
                if ((static_cast<uint8_t>(p[i + k]) & 0xC0) != 0x80) valid = false;
            if (valid && k < need) break; // incomplete character
            if (valid) {
                uint32_t cp = need == 2 ? c & 0x1F : need == 3 ? c & 0x0F : c & 0x07;
                for (std::size_t m = 1; m < need; ++m)
                    cp = (cp << 6) | (static_cast<uint8_t>(p[i + m]) & 0x3F);
                int b = cp437_from_unicode(cp);
                if (b > 0) kbd.keys.push_back(static_cast<uint8_t>(b));
                i += need;
                continue;
            }
            if (is_letter(c & 0x7F))
                push_alt(c & 0x7F);
            else
                kbd.keys.push_back(c);
            ++i;
            continue;
        }
        push_plain(c);
        ++i;
    }
    p.erase(0, i);
    if (p.size() > SEQ_MAX) p.clear();
}

// Reads what the terminal has, without blocking, when something can have
// come: the last wait found it readable, or it has not been looked at for a
// millisecond. A wait that found it quiet counts as a look. Headless, with
// no ESC undecided, there is nothing to do at all.
void read_terminal() {
    int fd = con_key_fd();
    if (fd < 0 && kbd.pending.empty()) return;
    WaitKeysSeen seen = fd >= 0 ? wait_keys_seen() : WAIT_KEYS_UNSEEN;
    if (seen == WAIT_KEYS_UNSEEN && !kbd.look_due && kbd.pending.empty() &&
        ++kbd.calls < CLOCK_EVERY_CALLS)
        return;
    kbd.calls = 0;
    // Busy output (a long file shown) looks here between its runs, so the
    // sysop's screen keeps up with it a frame at a time.
    con_flush_lazy();
    uint64_t now = clock_ms();
    if (fd >= 0) {
        bool look =
            seen == WAIT_KEYS_READY ||
            (seen == WAIT_KEYS_UNSEEN && (kbd.look_due || now - kbd.looked_ms >= LOOK_EVERY_MS));
        if (seen != WAIT_KEYS_UNSEEN || look) {
            kbd.looked_ms = now;
            kbd.look_due = false;
        }
        char buf[256];
        while (look) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            con_feed_input(std::string_view(buf, static_cast<std::size_t>(n)));
            // A short read took all there was; a full one may have left more.
            look = static_cast<std::size_t>(n) == sizeof buf;
        }
    }
    if (!kbd.pending.empty() && now - kbd.pending_since >= ESC_WAIT_MS) con_key_timeout();
}

// Tells the wait when an undecided ESC becomes the Escape key, so a wait
// for a key ends in time to decide it.
void note_pending() {
    con_note_deadline();
}

} // namespace

unsigned long con_keys_read() {
    return kbd.read;
}

void con_keys_wait_coming() {
    kbd.look_due = true;
}

void con_note_deadline() {
    uint64_t esc = kbd.pending.empty() ? 0 : kbd.pending_since + ESC_WAIT_MS;
    uint64_t frame = con_frame_due_ms();
    wait_keys_deadline(esc == 0 || (frame != 0 && frame < esc) ? frame : esc);
}

void con_key_detach_set(void (*detach)()) {
    kbd.detach = detach;
}

void con_feed_input(std::string_view bytes) {
    // Ctrl-] from a watcher's terminal ends the watch; what he typed after
    // it was not meant for the session.
    if (std::size_t at = bytes.find('\x1d'); kbd.detach && at != std::string_view::npos) {
        bytes = bytes.substr(0, at);
        kbd.detach();
    }
    if (bytes.empty()) return;
    if (kbd.pending.empty()) kbd.pending_since = clock_ms();
    kbd.pending.append(bytes);
    decode();
    note_pending();
}

void con_key_timeout() {
    // What is left undecided is read as plain keys: ESC as the Escape key;
    // an unfinished sequence or character is dropped.
    if (kbd.pending.empty()) return;
    const std::string& p = kbd.pending;
    if (p.size() == 1 && p[0] == 0x1B) {
        kbd.keys.push_back(27);
    } else if (p.size() == 2 && p[0] == 0x1B && is_letter(p[1])) {
        push_alt(p[1]); // Alt+O and Alt+[ look like the start of a sequence
    } else if (p.size() == 2 && p[0] == 0x1B && p[1] == '[') {
        kbd.keys.push_back(27);
        kbd.keys.push_back('[');
    } else if (kbd.pending[0] != 0x1B) {
        uint8_t c = static_cast<uint8_t>(kbd.pending[0]);
        if (is_letter(c & 0x7F)) push_alt(c & 0x7F);
    }
    kbd.pending.clear();
    note_pending();
}

void con_keys_reset() {
    kbd = KeyboardState{};
    note_pending();
}

int con_key_wait_hint_ms() {
    if (kbd.pending.empty()) return -1;
    uint64_t waited = clock_ms() - kbd.pending_since;
    return waited >= ESC_WAIT_MS ? 0 : static_cast<int>(ESC_WAIT_MS - waited);
}

bool con_key_pressed() {
    exit_check_signals();
    read_terminal();
    return !kbd.keys.empty();
}

uint8_t con_read_key() {
    while (!con_key_pressed())
        wait_input(-1);
    uint8_t k = kbd.keys.front();
    kbd.keys.pop_front();
    ++kbd.read;
    return k;
}

std::string con_read_line(std::size_t max) {
    std::string line;
    for (;;) {
        // Without a keyboard nobody can type: the line ends with what is there.
        if (con_headless() && !con_key_pressed()) break;
        uint8_t k = con_read_key();
        if (k == 0) {
            con_read_key(); // an extended key has no place in a line
            continue;
        }
        if (k == 13) break;
        if (k == 8) {
            if (!line.empty()) {
                line.pop_back();
                con_write("\b \b");
            }
            continue;
        }
        if (k < 32 || line.size() >= max) continue;
        line += static_cast<char>(k);
        con_put_char(k);
    }
    con_write("\r\n");
    return line;
}
