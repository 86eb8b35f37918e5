// The editor's key decoder: the bytes the caller's terminal and the sysop's
// keyboard send, as the editor's control keys.
#include "editor/editor.h"

namespace {

enum : uint8_t { NONE, AFTER_ESC, IN_CSI, AFTER_SS3 };
constexpr uint8_t ESC = 27, CR = 13, LF = 10;
constexpr std::size_t PARAMS_KEPT = 16;

void emit(EditKeyDecoder& d, uint8_t code, EditKeyKind kind) {
    d.out.push_back(EditKey{code, kind});
}

// Final bytes of the editor's own table, after ESC "[" or ESC "O" with no
// parameters; 0 where the table has none.
uint8_t table_final(uint8_t f) {
    switch (f) {
    case 'A': return 5;  // line up
    case 'B': return 24; // line down
    case 'C': return 4;  // right
    case 'D': return 19; // left
    case 'H': return 12; // line start
    case 'K':
    case 'R': return 16; // line end
    case 'r': return 18; // page up
    case 'q': return 3;  // page down
    case 'n': return 22; // insert/overtype
    default: return 0;
    }
}

// The editing keys as terminals send them: SyncTERM (Home ESC[H, End ESC[K,
// PgUp ESC[V, PgDn ESC[U, Ins ESC[@), xterm and VT220 (ESC[1~ to ESC[6~,
// ESC[F, ESC[H; ESC[7~ and ESC[8~ of rxvt), an arrow with a modifier
// (ESC[1;5C: Ctrl+Right moves by words as the PC's does).
uint8_t csi_key(const std::string& params, uint8_t f) {
    if (params.empty()) {
        switch (f) {
        case 'F': return 16;
        case 'V': return 18;
        case 'U': return 3;
        case '@': return 22;
        default: return table_final(f);
        }
    }
    if (f == '~') {
        if (params == "1" || params == "7") return 12;
        if (params == "2") return 22;
        if (params == "3") return 7;
        if (params == "4" || params == "8") return 16;
        if (params == "5") return 18;
        if (params == "6") return 3;
        return 0;
    }
    std::size_t semi = params.find(';');
    if (semi != std::string::npos &&
        (f == 'A' || f == 'B' || f == 'C' || f == 'D' || f == 'H' || f == 'F')) {
        std::string mod = params.substr(semi + 1);
        bool ctrl = mod == "5" || mod == "6" || mod == "7" || mod == "8";
        if (ctrl && f == 'C') return 6;
        if (ctrl && f == 'D') return 1;
        return f == 'F' ? 16 : table_final(f);
    }
    return 0;
}

void plain(EditKeyDecoder& d, uint8_t b, EditKeyKind kind) {
    bool pair = d.after_cr && b == LF;
    d.after_cr = b == CR;
    if (pair) return; // the LF of a CR LF Enter
    emit(d, b, kind);
}

void finish(EditKeyDecoder& d, uint8_t code) {
    if (!d.swallow) emit(d, code, EDIT_KEY_SEQUENCE);
    d.state = NONE;
    d.swallow = false;
    d.params.clear();
}

} // namespace

void edit_keys_reset(EditKeyDecoder& d) {
    d = EditKeyDecoder{};
}

void edit_keys_feed(EditKeyDecoder& d, uint8_t b) {
    switch (d.state) {
    case NONE:
        if (b == ESC) {
            d.state = AFTER_ESC;
            d.after_cr = false;
            return;
        }
        plain(d, b, EDIT_KEY_PLAIN);
        return;
    case AFTER_ESC:
        if (b == '[') {
            d.state = IN_CSI;
            return;
        }
        if (b == 'O') {
            d.state = AFTER_SS3;
            return;
        }
        emit(d, ESC, EDIT_KEY_PLAIN);
        d.state = NONE;
        if (b == ESC) {
            d.state = AFTER_ESC;
            return;
        }
        plain(d, b, EDIT_KEY_AFTER_ESC);
        return;
    case IN_CSI:
        if (b >= 0x20 && b <= 0x3F) {
            if (d.params.size() < PARAMS_KEPT) d.params += static_cast<char>(b);
            return;
        }
        if (b >= 0x40 && b <= 0x7E) {
            finish(d, d.params.size() < PARAMS_KEPT ? csi_key(d.params, b) : 0);
            return;
        }
        // A byte no sequence holds: the broken sequence is dropped and the
        // byte counts on its own.
        d.state = NONE;
        d.swallow = false;
        d.params.clear();
        edit_keys_feed(d, b);
        return;
    case AFTER_SS3:
        if (b == ESC) { // no SS3 final: dropped, and a new ESC begins
            d.state = AFTER_ESC;
            d.swallow = false;
            return;
        }
        finish(d, b == 'F' ? 16 : table_final(b));
        return;
    }
}

void edit_keys_feed_scan(EditKeyDecoder& d, uint8_t scan) {
    uint8_t code = 0;
    switch (scan) {
    case 71: code = 12; break; // Home
    case 72: code = 5; break;  // Up
    case 73: code = 18; break; // Page Up
    case 75: code = 19; break; // Left
    case 77: code = 4; break;  // Right
    case 79: code = 16; break; // End
    case 80: code = 24; break; // Down
    case 81: code = 3; break;  // Page Down
    case 82: code = 22; break; // Insert
    case 83: code = 7; break;  // Delete
    case 115: code = 1; break; // Ctrl+Left
    case 116: code = 6; break; // Ctrl+Right
    }
    d.after_cr = false;
    emit(d, code, EDIT_KEY_SEQUENCE);
}

void edit_keys_timeout(EditKeyDecoder& d) {
    if (d.state == AFTER_ESC && !d.swallow) emit(d, ESC, EDIT_KEY_PLAIN); // a lone Escape
    d.state = NONE; // a sequence cut short is dropped
    d.swallow = false;
    d.params.clear();
    d.after_cr = false;
}

bool edit_keys_waiting_rest(const EditKeyDecoder& d) {
    return d.state != NONE || d.after_cr;
}

bool edit_keys_next(EditKeyDecoder& d, EditKey& key) {
    if (d.taken >= d.out.size()) {
        d.out.clear();
        d.taken = 0;
        return false;
    }
    key = d.out[d.taken++];
    return true;
}

void edit_keys_swallow_rest(EditKeyDecoder& d, uint8_t start) {
    if (d.state != NONE) return;
    d.state = start == '[' ? IN_CSI : AFTER_SS3;
    d.swallow = true;
    d.params.clear();
}

void edit_keys_drop_after_esc(EditKeyDecoder& d) {
    if (d.taken < d.out.size() && d.out[d.taken].kind == EDIT_KEY_AFTER_ESC) ++d.taken;
}
