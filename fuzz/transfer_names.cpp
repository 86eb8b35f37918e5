// Outside input of the transfers: UNTAG's argument as the caller types it,
// the name an upload arrives under, and a TAG path made whole.
#include <string>

#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    int64_t n = 0;
    if (shell_tag_number(bytes, n) && (n > (int64_t{1} << 40) || n < -(int64_t{1} << 40)))
        __builtin_trap();

    // A name kept is a plain name: nothing in it a screen (an 8-bit one
    // too) or a path would read as more than a name.
    std::string name(bytes);
    if (dos_upload_refusal(name, {"KEEP.TXT"}, "ZANDREL.CTL").empty()) {
        if (name.empty() || name[0] == '.' || dos_upper(name) == "ZANDREL.CTL" ||
            dos_upper(name) == "KEEP.TXT")
            __builtin_trap();
        for (char c : name) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 32 || u == 127 || (u >= 0x80 && u <= 0x9F) || c == '/' || c == '\\')
                __builtin_trap();
        }
    }

    // Made whole, a path has its drive and root, and no "." or ".." left;
    // a path that names no drive of the view, or holds a NUL (a name no file
    // has), comes back as it was, upper-cased.
    std::string full = dos_full_path(bytes);
    if (bytes.find('\0') != std::string_view::npos) {
        if (full != dos_upper(bytes)) __builtin_trap();
        return 0;
    }
    if (full.size() < 3 || full[0] < 'A' || full[0] > 'Z' || full[1] != ':' || full[2] != '\\') {
        if (full != dos_upper(bytes)) __builtin_trap();
        return 0;
    }
    std::string part;
    for (std::size_t i = 3; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '\\') {
            if (part == "." || part == ".." || (part.empty() && i < full.size())) __builtin_trap();
            part.clear();
        } else {
            part += full[i];
        }
    }
    return 0;
}
