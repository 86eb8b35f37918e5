#include "platform/platform.h"
#include "session/session.h"

std::string text_fit(std::string_view s, std::size_t width) {
    return std::string(s.substr(0, width));
}

std::string text_upper(std::string_view s) {
    return dos_upper(s);
}

std::string text_name(std::string_view s) {
    return text_fit(text_upper(s), NAME_WIDTH);
}

int32_t text_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == s.size())
        return 0;
    // Arithmetic wraps at 32 bits: whatever the length of the digits, the
    // low 8 and 16 bits that the fields keep are exact.
    uint32_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else
            return 0;
        value = value * base + digit;
    }
    return int32_t(negative ? 0u - value : value);
}
