// Text file display: a file shown to both sides with its own page prompt and
// the caller's keys to pause, stop and abort.
//
// The keys are looked at before each run of the text: a line, or 256
// characters of a longer one. The text goes out in pieces of whole runs,
// each as much as the caller's line takes at once without a wait, with no
// look between the runs of a piece: such a look would find nothing the look
// after the piece does not (the line is looked at for keys on a clock, not
// at every call), and what a piece queued without a wait is what a Ctrl-K
// drops. Where the line stops taking, the run under way is finished,
// waiting, as it always was, and the keys are looked at after it.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

// The display file's variant by graphics level: music, ANSI, IBM characters,
// then the bare name. A level above 4 tries the music variant first.
const char* const VARIANT_EXT[5] = {"", "", ".ASC", ".ANS", ".MUS"};

constexpr uint8_t CTRL_C = 3, CTRL_K = 11, CTRL_S = 19;
constexpr std::size_t RUN_MAX = 256;
// The byte that ends a music sequence: a tune plays where it is drawn.
constexpr char MUSIC_END = 14;
// Text with lone LFs is sent from a copy with the CRs put in, made this much
// at a time.
constexpr std::size_t CONVERT_MAX = 8192;
constexpr std::size_t NONE = std::string_view::npos;

bool can_open(const std::string& name) {
    int err;
    int fd = dos_open_read(name, err);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// One display's progress.
struct Display {
    int line = 1; // 24 once the page's 23 lines are shown
    bool non_stop = false;
    bool stop = false;
    std::size_t run_pos = 0; // characters of the run under way already shown
    int last_shown = -1;
    uint8_t last_key = ' ';
    std::size_t plain = 0;    // leading characters of the text ahead known to hold no lone LF
    std::size_t tuneless = 0; // and known to hold no tune's end
};

// Where position at of text lies within its run, the text beginning run_pos
// characters into one.
std::size_t run_offset(std::string_view text, std::size_t at, std::size_t run_pos) {
    const void* lf = memrchr(text.data(), '\n', at);
    if (!lf) return (run_pos + at) % RUN_MAX;
    std::size_t line_start =
        static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    return (at - line_start) % RUN_MAX;
}

// The last end of a run within the first limit characters; limit itself
// when the run under way goes past it.
std::size_t last_run_end(std::string_view text, std::size_t limit, std::size_t run_pos) {
    std::size_t into = run_offset(text, limit, run_pos);
    return into < limit ? limit - into : limit;
}

// Position at falls between a CR and its LF.
bool splits_cr_lf(std::string_view text, std::size_t at) {
    return at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n';
}

// The end of the run under way at position at (before the end of the
// text): past its LF, or where it reaches RUN_MAX characters. A run that
// is cut short of a line's end never ends between a CR and its LF, so the
// CR put in before a lone LF always goes with it.
std::size_t run_end(std::string_view text, std::size_t at, std::size_t run_pos) {
    std::size_t cap = std::min(text.size(), at + RUN_MAX - run_offset(text, at, run_pos));
    const void* lf = std::memchr(text.data() + at, '\n', cap - at);
    if (lf) return static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    return splits_cr_lf(text, cap) ? cap + 1 : cap;
}

typedef char Bytes16 __attribute__((vector_size(16)));

// The LFs among the 16 characters at p that no CR goes before.
Bytes16 lone_lfs(const char* p) {
    Bytes16 here, before;
    std::memcpy(&here, p, 16);
    std::memcpy(&before, p - 1, 16);
    return (here == '\n') & ~(before == '\r');
}

// The first LF at or after from with no CR before it (prev: the character
// before the text, -1 for none), or NONE. Text is looked at 64 characters
// at a time, a character at a time only where one is.
std::size_t first_lone_lf(std::string_view text, std::size_t from, int prev) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
    if (i == 0 && n > 0) {
        if (p[0] == '\n' && prev != '\r') return 0;
        i = 1;
    }
    for (; i + 64 <= n; i += 64) {
        Bytes16 any =
            lone_lfs(p + i) | lone_lfs(p + i + 16) | lone_lfs(p + i + 32) | lone_lfs(p + i + 48);
        uint64_t halves[2];
        std::memcpy(halves, &any, 16);
        if (halves[0] | halves[1]) break;
    }
    for (; i < n; ++i)
        if (p[i] == '\n' && p[i - 1] != '\r') return i;
    return NONE;
}

// On this host a lone LF ends a line (a program's output, a file written on
// Linux): it goes out as CR LF, so neither side shows a staircase. CR LF,
// and every other byte, pass as they are. out has room for twice the text.
std::size_t put_in_crs(std::string_view text, int prev, char* out) {
    char* o = out;
    for (char c : text) {
        if (c == '\n' && prev != '\r') *o++ = '\r';
        *o++ = c;
        prev = static_cast<uint8_t>(c);
    }
    return static_cast<std::size_t>(o - out);
}

// How much of text the first n characters of its copy with the CRs put in
// stand for.
std::size_t text_behind(std::string_view text, int prev, std::size_t n) {
    std::size_t i = 0, o = 0;
    for (; i < text.size() && o < n; ++i) {
        if (text[i] == '\n' && (i == 0 ? prev : static_cast<uint8_t>(text[i - 1])) != '\r') ++o;
        ++o;
    }
    return i;
}

// Shows the next piece of text, whole runs, and answers how much of text it
// took.
std::size_t show_piece(Display& d, std::string_view text) {
    std::size_t limit = text.size();
    if (!d.non_stop) {
        // Up to the LF that fills the page, where the prompt comes.
        std::size_t at = 0;
        for (int lines = d.line; lines < 24; ++lines) {
            const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
            if (!lf) break;
            at = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
            if (lines == 23) limit = at;
        }
    }
    // A tune holds the door while it plays: the run that carries one ends
    // the piece, so the keys are looked at after it as after any run.
    if (d.tuneless < limit) {
        const void* tune = std::memchr(text.data() + d.tuneless, MUSIC_END, limit - d.tuneless);
        d.tuneless =
            tune ? static_cast<std::size_t>(static_cast<const char*>(tune) - text.data()) : limit;
    }
    if (d.tuneless < limit) limit = run_end(text, d.tuneless, d.run_pos);
    if (d.plain < limit) {
        std::size_t lone =
            first_lone_lf(text.substr(0, limit), d.plain,
                          d.plain ? static_cast<uint8_t>(text[d.plain - 1]) : d.last_shown);
        d.plain = lone == NONE ? limit : lone;
    }
    const bool convert = d.plain < std::min(limit, CONVERT_MAX);
    if (convert)
        limit = std::min(limit, CONVERT_MAX);
    else
        limit = std::min(limit, d.plain);
    // limit is at least 1 here, and so is the piece.
    std::string_view in = text.substr(0, last_run_end(text, limit, d.run_pos));
    // Off the stack, whose pages stay with the door once touched: only text
    // with lone LFs needs this.
    static char converted[2 * CONVERT_MAX];
    std::string_view out = in;
    if (convert) out = {converted, put_in_crs(in, d.last_shown, converted)};

    std::size_t shown = door_put_some(out);
    const bool run_done =
        shown > 0 && run_offset(out, shown, d.run_pos) == 0 && !splits_cr_lf(out, shown);
    if (shown < out.size() && !run_done) {
        std::size_t end = run_end(out, shown, d.run_pos);
        door_put(out.substr(shown, end - shown));
        shown = end;
    }
    std::string_view sent = out.substr(0, shown);
    std::size_t taken = convert ? text_behind(in, d.last_shown, shown) : shown;
    d.last_shown = static_cast<uint8_t>(sent.back());
    if (!d.non_stop) d.line += static_cast<int>(std::count(sent.begin(), sent.end(), '\n'));
    d.run_pos = run_offset(sent, shown, d.run_pos);
    d.plain -= std::min(d.plain, taken);
    d.tuneless -= std::min(d.tuneless, taken);
    return taken;
}

} // namespace

void door_display_file(std::string_view name) {
    bool saved_more = console.more_enabled, saved_ansi = console.local_ansi;
    auto restore = [&] {
        console.more_enabled = saved_more;
        console.local_ansi = saved_ansi;
    };
    console.more_enabled = false;
    console.local_ansi = true;

    std::string chosen(name);
    bool non_stop = false;
    if (name.find('.') == std::string_view::npos) {
        int level = session.graphics_level > 4 ? 4 : session.graphics_level;
        for (; level >= 0; --level) {
            std::string candidate = std::string(name) + VARIANT_EXT[level];
            if (can_open(candidate)) {
                chosen = candidate;
                non_stop = level == 3 || level == 2;
                break;
            }
        }
    }
    DosTextFile file;
    if (!dos_text_open(file, chosen)) {
        door_put_line("File " + std::string(name) + " missing - please inform sysop");
        restore();
        return;
    }

    Display d;
    d.non_stop = non_stop;
    std::string_view text; // read from the file and not yet shown
    for (;;) {
        if (text.empty()) {
            text = dos_text_buffered(file);
            d.plain = d.tuneless = 0;
            if (text.empty()) break;
        }
        if (d.line == 24 && !d.non_stop) {
            d.line = 1;
            door_put("Continue,Stop,Non-stop ? ");
            uint8_t k = door_get_key();
            door_put(std::string(26, '\b'));
            con_clear_eol();
            if (k == 'S' || k == 's') d.stop = true;
            if (k == 'N' || k == 'n') d.non_stop = true;
        }
        if (d.run_pos == 0 || d.stop) {
            if (door_key_waiting()) {
                d.last_key = door_get_key();
                if (d.last_key == CTRL_S) d.last_key = door_get_key();
            }
            if (d.last_key == CTRL_K || d.last_key == CTRL_C) {
                dos_text_close(file);
                port_purge_output();
                door_put_line("");
                restore();
                return;
            }
        }
        if (d.stop) break;
        std::size_t taken = show_piece(d, text);
        text.remove_prefix(taken);
        dos_text_take(file, taken);
    }
    dos_text_close(file);
    restore();
    door_set_fg(console.default_fg);
}

namespace {

// For a UTF-8 terminal at most so many characters are translated at a
// time, and a character whose translation the line took only in part is
// finished, waiting, so none is cut.
constexpr std::size_t UTF8_SOME_MAX = 4096;

} // namespace

std::size_t door_send_remote_some(std::string_view text) {
    static std::string utf8; // reused, and bounded by UTF8_SOME_MAX
    text = text.substr(0, console.caller_utf8 ? UTF8_SOME_MAX : text.size());
    utf8.clear();
    if (!console.caller_utf8 || !door_utf8_from_cp437(text, utf8))
        return port_send_some(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const auto* out = reinterpret_cast<const uint8_t*>(utf8.data());
    std::size_t sent = port_send_some(out, utf8.size());
    if (sent == utf8.size()) return text.size();
    static const struct Lengths { // of each byte's translation
        uint8_t of[256];
        Lengths() {
            for (int b = 0; b < 256; ++b) {
                std::string one;
                char c = static_cast<char>(b);
                of[b] = static_cast<uint8_t>(door_utf8_from_cp437({&c, 1}, one) ? one.size() : 1);
            }
        }
    } lengths;
    std::size_t n = 0, translated = 0;
    while (translated < sent)
        translated += lengths.of[static_cast<uint8_t>(text[n++])];
    if (translated > sent) port_send_block(out + sent, translated - sent);
    return n;
}
