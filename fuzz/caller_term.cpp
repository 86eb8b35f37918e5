// Outside input of a caller on a UTF-8 terminal: any bytes as his telnet
// client's answer to the door's terminal-type question and as his keys.
// The name kept is short and printable; every key is ASCII as sent, a code
// page byte from 80h up, or "."; and any code page text without a form feed
// comes back whole through the translation to UTF-8 and the keys from it
// (NUL aside).
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/lines/private/telnet.h"

namespace {

std::string keys_of(std::string_view utf8) {
    Utf8Reading r;
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        bool unread = false;
        uint8_t b = static_cast<uint8_t>(utf8[i]);
        uint8_t k = door_key_from_utf8(r, b, unread);
        if (k != 0 && k != b && k < 0x80 && k != '.') __builtin_trap();
        if (k) out += static_cast<char>(k);
        if (unread) {
            if (k != '.') __builtin_trap();
            --i;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    TelnetState s;
    std::vector<uint8_t> reply, buf(data, data + size);
    telnet_ask_terminal_type(s, reply);
    telnet_input(s, buf.data(), buf.size() / 2, buf.data(), reply);
    telnet_input(s, buf.data() + buf.size() / 2, buf.size() - buf.size() / 2, buf.data(), reply);
    if (s.terminal_type.size() > TELNET_TTYPE_MAX) __builtin_trap();
    for (char c : s.terminal_type)
        if (c <= ' ' || c >= 127) __builtin_trap();
    door_terminal_by_name(s.terminal_type);

    keys_of(bytes);

    // NUL is no key to the door (the decoder's 0 is "not whole yet").
    std::string text(bytes);
    for (char& c : text)
        if (c == '\f' || c == '\0') c = ' ';
    std::string utf8;
    if (!door_utf8_from_cp437(text, utf8)) utf8 = text;
    if (keys_of(utf8) != text) __builtin_trap();
    return 0;
}
