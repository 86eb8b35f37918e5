// The platform's own keys of the control file: which host directories the
// drives are, which host line each COM port is and whether transfers on it
// escape control characters, where the sysop's console is, how far a caller's
// child program may go, and how much one upload may store.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/private/dos.h"
#include "platform/node.h"
#include "platform/platform.h"
#include "platform/private/start.h"

PlatformSettings platform_settings;

void platform_settings_reset() {
    platform_settings = PlatformSettings{};
    node_settings_reset();
}

namespace {

// A tab separates words as a blank does: editors put one between a key and
// its value without showing it.
const char* const BLANKS = " \t";

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(BLANKS), e = s.find_last_not_of(BLANKS);
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

struct LimitKey {
    const char* key;
    unsigned long PlatformSettings::*value;
};
constexpr LimitKey LIMIT_KEYS[] = {
    {"CHILDCPU", &PlatformSettings::child_cpu_s},
    {"CHILDFILE", &PlatformSettings::child_file_mb},
    {"CHILDMEMORY", &PlatformSettings::child_memory_mb},
    {"CHILDPROCS", &PlatformSettings::child_procs},
    {"UPLOADMAX", &PlatformSettings::upload_max_mb},
};

const LimitKey* find_limit(const std::string& key) {
    for (const LimitKey& k : LIMIT_KEYS)
        if (key == k.key) return &k;
    return nullptr;
}

// The port of a COMn key, COM1 to COM99; 0 for any other key.
int com_key(const std::string& key) {
    if (key.size() < 4 || key.size() > 5 || key.compare(0, 3, "COM") != 0) return 0;
    int com = 0;
    for (std::size_t i = 3; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') return 0;
        com = com * 10 + (key[i] - '0');
    }
    return com >= 1 && com <= COM_MAX ? com : 0;
}

// Takes a last word "escape" or "noescape" off a COMn value.
LineEscape take_escape_word(std::string& value) {
    std::size_t blank = value.rfind(' ');
    std::string word = dos_upper(blank == std::string::npos ? value : value.substr(blank + 1));
    LineEscape escape = word == "ESCAPE"     ? ESCAPE_ALWAYS
                        : word == "NOESCAPE" ? ESCAPE_NEVER
                                             : ESCAPE_BY_LINE;
    if (escape != ESCAPE_BY_LINE)
        value = blank == std::string::npos ? "" : trim(value.substr(0, blank));
    return escape;
}

// Why a DRIVE line maps nothing, as the system says it.
std::string drive_failure(char letter, const std::string& dir) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) return "no drive letter";
    struct stat st {};
    if (dir.empty()) return "no directory named";
    if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? "cannot be resolved" : std::strerror(ENOTDIR);
}

} // namespace

bool platform_read_limit(const std::string& text, unsigned long& out) {
    bool hex = !text.empty() && text[0] == '$';
    std::string digits = hex ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : c >= '0' && c <= '9'))
            return false;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<unsigned long>(v);
    return true;
}

bool platform_limit_key(const std::string& key) {
    return find_limit(key) != nullptr;
}

DriveLine platform_drive_of(const std::string& value, const std::string& base) {
    DriveLine d;
    d.letter = value.empty() ? 0 : value[0];
    d.dir = value.size() > 1 ? value.substr(1) : std::string();
    if (!d.dir.empty() && d.dir[0] == ':') d.dir.erase(0, 1);
    d.dir = trim(d.dir);
    if (!d.dir.empty() && d.dir[0] != '/') d.dir = base + d.dir;
    return d;
}

std::string platform_read_settings(const std::string& host_path) {
    DosTextFile f;
    if (!dos_text_open_host(f, host_path)) return {};
    std::string base = host_path.substr(0, host_path.rfind('/') + 1);
    std::string where = host_path.substr(base.size()) + " line ";
    dos_text_skip_bom(f);
    std::string line, problems;
    bool c_mapped = false; // a DRIVE C line took
    for (int number = 1; dos_text_read_line(f, line); ++number) {
        if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) continue;
        std::string t = trim(line);
        std::size_t blank = t.find_first_of(BLANKS);
        bool taken = true;
        std::string key = dos_upper(t.substr(0, blank));
        std::string rest = blank == std::string::npos ? std::string() : trim(t.substr(blank));
        if (key == "LOCALCONSOLE") {
            platform_settings.local_console = rest.empty() ? "tty" : rest;
        } else if (int com = com_key(key); com > 0) {
            platform_settings.com_escape[com - 1] = take_escape_word(rest);
            if (!rest.empty()) {
                platform_settings.com_line[com - 1] = rest;
                platform_settings.com_line_named[com - 1] = true;
            }
        } else if (const LimitKey* limit = find_limit(key)) {
            if (!platform_read_limit(rest, platform_settings.*limit->value)) {
                if (!problems.empty()) problems += "; ";
                problems += key + (rest.empty() ? "" : " " + rest) + " is not a number";
                platform_settings.problem_lines.push_back(where + std::to_string(number) + ": " +
                                                          key + " " + rest +
                                                          ": not a number, ignored");
            }
        } else if (key == "DRIVE") {
            auto [letter, dir] = platform_drive_of(rest, base);
            if (dir.empty() || !dos_map_drive(letter, dir)) {
                if (!problems.empty()) problems += "; ";
                problems += "DRIVE " + rest + " is not a directory";
                platform_settings.problem_lines.push_back(
                    where + std::to_string(number) + ": DRIVE " + rest + ": " +
                    drive_failure(letter, dir) + ", not mapped" +
                    (std::toupper(static_cast<unsigned char>(letter)) == 'C' && !c_mapped
                         ? " (drive C stays the start directory)"
                         : ""));
            } else if (std::toupper(static_cast<unsigned char>(letter)) == 'C') {
                c_mapped = true;
            }
        } else if (!node_read_setting(key, rest, base, problems)) {
            taken = false;
        }
        if (taken) platform_settings.key_lines.push_back(number);
    }
    dos_text_close(f);
    return problems;
}

void platform_default_line(int com, const std::string& line) {
    if (com >= 1 && com <= COM_MAX && !platform_settings.com_line_named[com - 1])
        platform_settings.com_line[com - 1] = line;
}
