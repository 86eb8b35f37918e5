#include "harness/bbs_term.h"

#include <vterm.h>

namespace {

// Code page 437 as the PC shows it: 01h-1Fh and 7Fh are pictures, 00h blank.
// Kept apart from the door's own table on purpose, so that the caller's
// screen is not read through the code under test.
constexpr uint16_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The controls a BBS terminal carries out; every other byte below 20h is a
// picture. NUL is line padding and shows nothing.
bool acted_on(unsigned char b) {
    switch (b) {
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 27: return true;
    default: return false;
    }
}

constexpr std::size_t MAX_SEQUENCE = 64;

} // namespace

uint32_t BbsTerm::glyph(unsigned char byte) {
    return CP437[byte];
}

std::string BbsTerm::utf8(std::string_view cp437) {
    std::string out;
    for (char c : cp437)
        append_utf8(out, CP437[static_cast<unsigned char>(c)]);
    return out;
}

BbsTerm::BbsTerm(Charset charset) : charset_(charset) {
    vt_ = vterm_new(ROWS, COLS);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(
        vt_,
        [](const char* s, std::size_t len, void* user) {
            static_cast<BbsTerm*>(user)->answers_.append(s, len);
        },
        this);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vs_, 1);
}

std::string BbsTerm::take_answers() {
    std::string out;
    out.swap(answers_);
    return out;
}

BbsTerm::~BbsTerm() {
    vterm_free(vt_);
}

void BbsTerm::feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string BbsTerm::shown(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        switch (telnet_state_) {
        case Telnet::data:
            if (b == 0xFF)
                telnet_state_ = Telnet::iac;
            else
                out += ch;
            break;
        case Telnet::iac:
            if (b == 0xFF) out += ch;
            telnet_state_ = b == 0xFA                ? Telnet::sub
                            : b >= 0xFB && b <= 0xFE ? Telnet::option
                                                     : Telnet::data;
            break;
        case Telnet::option: telnet_state_ = Telnet::data; break;
        case Telnet::sub: telnet_state_ = b == 0xFF ? Telnet::sub_iac : Telnet::sub; break;
        case Telnet::sub_iac: telnet_state_ = b == 0xF0 ? Telnet::data : Telnet::sub; break;
        }
    }
    return out;
}

void BbsTerm::write(std::string_view bytes) {
    raw_.append(bytes);
    std::string kept;
    if (telnet_) {
        kept = shown(bytes);
        bytes = kept;
    }
    if (charset_ == Charset::utf8) {
        feed(bytes);
        return;
    }
    for (char c : bytes)
        byte(static_cast<unsigned char>(c));
}

void BbsTerm::byte(unsigned char b) {
    switch (state_) {
    case State::esc:
        if (b == '[') {
            seq_ += '[';
            state_ = State::csi;
        } else if (b == 0x1B) {
            seq_ = "\x1b";
        } else if (b >= 0x20 && b <= 0x2F && seq_.size() < MAX_SEQUENCE) {
            seq_ += static_cast<char>(b); // intermediate, as in ESC ( B
        } else if (b >= 0x30 && b <= 0x7E) {
            seq_ += static_cast<char>(b);
            feed(seq_);
            state_ = State::text;
        } else {
            // Not a sequence: the ESC is dropped and the byte shown.
            state_ = State::text;
            byte(b);
        }
        return;
    case State::csi:
        if (b >= 0x20 && b <= 0x3F && seq_.size() < MAX_SEQUENCE) {
            seq_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
            seq_ += static_cast<char>(b);
            state_ = State::text;
            control_sequence();
        } else if (b == 0x1B) {
            seq_ = "\x1b";
            state_ = State::esc;
        } else {
            // A broken sequence is dropped whole; the byte that broke it is shown.
            state_ = State::text;
            byte(b);
        }
        return;
    case State::text: break;
    }

    if (b == 0) return;
    if (b == 0x1B) {
        seq_ = "\x1b";
        state_ = State::esc;
        return;
    }
    if (b == 12) {
        feed("\x1b[2J\x1b[H"); // form feed: clear and home
        return;
    }
    if (acted_on(b)) {
        char c = static_cast<char>(b);
        feed(std::string_view(&c, 1));
        return;
    }
    int x = 0, y = 0;
    cursor(x, y);
    std::string g;
    append_utf8(g, CP437[b]);
    feed(g);
    // An xterm holds the cursor on column 80 until the next character; a BBS
    // terminal (like the PC console) goes to the next line at once.
    if (x == COLS) feed("\r\n");
}

void BbsTerm::control_sequence() {
    std::string_view params(seq_);
    params = params.substr(2, params.size() - 3);
    char final_byte = seq_.back();
    if (final_byte == 's' && params.empty()) {
        cursor(saved_x_, saved_y_); // the position only, not the colours
        return;
    }
    if (final_byte == 'u' && params.empty()) {
        feed("\x1b[" + std::to_string(saved_y_) + ";" + std::to_string(saved_x_) + "H");
        return;
    }
    feed(seq_);
    if (final_byte == 'J' && params == "2") feed("\x1b[H"); // as ANSI.SYS does
}

std::string BbsTerm::row(int y) const {
    std::string out;
    for (int x = 0; x < COLS; ++x) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vs_, VTermPos{y - 1, x}, &cell);
        append_utf8(out, cell.chars[0] ? cell.chars[0] : ' ');
    }
    return out;
}

std::string BbsTerm::screen() const {
    std::string out;
    for (int y = 1; y <= ROWS; ++y) {
        if (y > 1) out += '\n';
        out += row(y);
    }
    return out;
}

bool BbsTerm::contains(const std::string& text) const {
    for (int y = 1; y <= ROWS; ++y)
        if (row(y).find(text) != std::string::npos) return true;
    return false;
}

void BbsTerm::cursor(int& x, int& y) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    x = pos.col + 1;
    y = pos.row + 1;
}

int BbsTerm::fg_index(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs_, VTermPos{y - 1, x - 1}, &cell);
    int fg = 7;
    if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
        if (!VTERM_COLOR_IS_INDEXED(&cell.fg)) return -2;
        fg = cell.fg.indexed.idx;
    }
    if (cell.attrs.bold && fg < 8) fg += 8;
    return fg;
}

int BbsTerm::bg_index(int x, int y) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs_, VTermPos{y - 1, x - 1}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return 0;
    return VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -2;
}
