#include "platform/platform.h"
#include "session/session.h"

std::string text_fit(std::string_view s, std::size_t width) {
    return std::string(s.substr(0, width));
}

std::string text_upper(std::string_view s) {
    return dos_upper(s);
}
