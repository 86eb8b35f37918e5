// DOS names for host entries and the DOS wildcards. A host name that is
// already a DOS name (8 characters, a dot and 3, of those DOS allows) is
// shown in upper case; any other gets an alias in the long-name manner: its
// first valid characters, "~" and a number, and the first three of its last
// extension, as a DOS box on a long-name file system shows it.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/private/view_names.h"

namespace {

// Letters and digits, and the punctuation DOS allows in a name. Bytes above
// 127 are left out: a host name is UTF-8, which would show as other
// characters of the code page.
bool dos_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool all_dos_chars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), dos_char);
}

// The first valid characters of a text, upper-cased, at most max.
std::string valid_prefix(std::string_view s, std::size_t max) {
    std::string out;
    for (char c : s) {
        if (out.size() == max) break;
        if (dos_char(c)) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void append(DosName& d, std::string_view s) {
    std::size_t n = std::min(s.size(), sizeof d.text - d.size);
    std::memcpy(d.text + d.size, s.data(), n);
    d.size = static_cast<uint8_t>(d.size + n);
}

// The base keeps as many characters as leave room for "~" and the number in
// 8; a number too long for that still shows whole.
DosName alias(std::string_view base, std::string_view ext, unsigned n) {
    char num[16];
    num[0] = '~';
    std::size_t num_size = 1 + (std::to_chars(num + 1, num + sizeof num, n).ptr - (num + 1));
    std::size_t keep = num_size >= 8 ? 0 : 8 - num_size;
    DosName d;
    append(d, base.substr(0, std::min(keep, base.size())));
    append(d, {num, num_size});
    if (!ext.empty()) {
        append(d, ".");
        append(d, ext);
    }
    return d;
}

DosName upper_name(std::string_view host) {
    DosName d;
    append(d, host);
    for (uint8_t i = 0; i < d.size; ++i)
        d.text[i] = upper(d.text[i]);
    return d;
}

void split_ext(std::string_view s, std::string_view& base, std::string_view& ext) {
    std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) {
        base = s;
        ext = {};
    } else {
        base = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

// The 11 characters of a name as DOS keeps it in a directory entry: the
// name padded to 8, the extension (after the last dot) to 3. A pattern's
// "*" fills the rest of its part with "?"; what is longer than its part is
// dropped, as DOS parses a file control block.
void fcb(std::string_view name, bool pattern, char out[11]) {
    std::memset(out, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return;
    }
    auto part = [&](std::string_view s, char* p, std::size_t width) {
        std::size_t at = 0;
        for (char c : s) {
            if (pattern && c == '*') {
                std::memset(p + at, '?', width - at);
                return;
            }
            if (at < width) p[at++] = upper(c);
        }
    };
    std::string_view base, ext;
    split_ext(name, base, ext);
    part(base, out, 8);
    part(ext, out + 8, 3);
}

bool fcb_match(const std::string& pat, const char name[11]) {
    for (std::size_t i = 0; i < 11; ++i)
        if (pat[i] != '?' && pat[i] != name[i]) return false;
    return true;
}

// "*" any run, "?" one character, letters in either case.
bool glob(std::string_view pat, std::string_view s) {
    std::size_t p = 0, i = 0, star = std::string_view::npos, back = 0;
    while (i < s.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star = p++;
            back = i;
        } else if (p < pat.size() && (pat[p] == '?' || upper(pat[p]) == upper(s[i]))) {
            ++p;
            ++i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++back;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*')
        ++p;
    return p == pat.size();
}

// The DOS names taken in a directory. A DOS name is at most 12 bytes, so
// it is kept as two numbers in an open-addressed table: a directory of
// 100,000 entries is named without an allocation per name.
class TakenNames {
  public:
    explicit TakenNames(std::size_t n) {
        std::size_t size = 16;
        while (size < n * 2)
            size <<= 1;
        slots_.resize(size);
        mask_ = size - 1;
    }
    // False when the name was taken already. Names are not empty.
    bool insert(std::string_view name) {
        Slot k{};
        unsigned char b[16] = {};
        std::memcpy(b, name.data(), std::min<std::size_t>(name.size(), 16));
        for (int i = 0; i < 8; ++i) {
            k.hi = k.hi << 8 | b[i];
            k.lo = k.lo << 8 | b[i + 8];
        }
        if (count_ * 2 >= slots_.size()) grow();
        return place(k);
    }

  private:
    struct Slot {
        uint64_t hi = 0, lo = 0; // empty while hi is 0: no DOS name begins with a NUL
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0, count_ = 0;

    bool place(const Slot& k) {
        uint64_t h = k.hi * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        h += k.lo * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.hi == 0) {
                s = k;
                ++count_;
                return true;
            }
            if (s.hi == k.hi && s.lo == k.lo) return false;
        }
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.resize(old.size() * 2);
        mask_ = slots_.size() - 1;
        count_ = 0;
        for (const Slot& s : old)
            if (s.hi != 0) place(s);
    }
};

// The characters an alias keeps of a host name: the first six valid ones
// of its name ("_" when none is) and the first three of its last extension.
void alias_stem(std::string_view host, std::string& base, std::string& ext) {
    while (!host.empty() && host[0] == '.') // a leading dot is no extension
        host.remove_prefix(1);
    std::string_view b, e;
    split_ext(host, b, e);
    base = valid_prefix(b, 6);
    ext = valid_prefix(e, 3);
    if (base.empty()) base = "_";
}

} // namespace

bool dos_valid_name(std::string_view name) {
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8 || !all_dos_chars(base)) return false;
    if (dot == std::string_view::npos) return true;
    std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && all_dos_chars(ext);
}

void dos_name_directory(const std::vector<std::string_view>& sorted_hosts,
                        std::vector<DosName>& names) {
    names.resize(sorted_hosts.size());
    TakenNames taken(sorted_hosts.size());
    // Names given out earlier in the session stay, so a name once shown
    // goes on naming the same file when others come and go.
    for (DosName& kept : names)
        if (!kept.empty() && !taken.insert(kept.view())) kept = DosName{};
    // Valid names next, the first in byte order winning a clash of case.
    for (std::size_t i = 0; i < sorted_hosts.size(); ++i) {
        if (!names[i].empty() || !dos_valid_name(sorted_hosts[i])) continue;
        DosName up = upper_name(sorted_hosts[i]);
        if (taken.insert(up.view())) names[i] = up;
    }
    // Aliases last, numbered from 1 for each base and extension.
    std::unordered_map<std::string, unsigned> next;
    next.reserve(64);
    for (std::size_t i = 0; i < sorted_hosts.size(); ++i) {
        if (!names[i].empty()) continue;
        std::string base, ext;
        alias_stem(sorted_hosts[i], base, ext);
        std::string key = base;
        key += '.';
        key += ext;
        unsigned& n = next[key];
        do
            names[i] = alias(base, ext, ++n);
        while (!taken.insert(names[i].view()));
    }
}

DosName dos_name_numbered(std::string_view host, unsigned number) {
    if (number == 0) return dos_valid_name(host) ? upper_name(host) : DosName{};
    std::string base, ext;
    alias_stem(host, base, ext);
    return alias(base, ext, number);
}

unsigned dos_name_number(std::string_view host, const DosName& dos) {
    std::string_view d = dos.view();
    if (d == upper_name(host).view() && dos_valid_name(host)) return 0;
    std::size_t tilde = d.substr(0, d.find('.')).rfind('~');
    unsigned n = 0;
    if (tilde == std::string_view::npos ||
        std::from_chars(d.data() + tilde + 1, d.data() + d.size(), n).ec != std::errc() || n == 0 ||
        dos_name_numbered(host, n).view() != d)
        return DOS_NAME_UNNUMBERED;
    return n;
}

DosPattern dos_pattern(std::string_view pattern) {
    DosPattern p;
    p.text = pattern;
    char f[11];
    fcb(pattern, true, f);
    p.fcb.assign(f, 11);
    p.every = p.fcb == std::string(11, '?');
    // Split at its last dot, a pattern with two keeps a dot in its name
    // part, which no DOS name has ("*.TAR.GZ" is not "*.GZ"): such a
    // pattern matches host names alone.
    p.short_form =
        pattern == "." || pattern == ".." || std::count(pattern.begin(), pattern.end(), '.') <= 1;
    return p;
}

bool dos_pattern_match(const DosPattern& p, std::string_view dos_name, std::string_view host_name) {
    if (p.short_form) {
        if (p.every) return true;
        char f[11];
        fcb(dos_name, false, f);
        if (fcb_match(p.fcb, f)) return true;
    }
    if (host_name == "." || host_name == "..") return false;
    std::string_view pb, pe, hb, he;
    split_ext(p.text, pb, pe);
    split_ext(host_name, hb, he);
    return glob(pb, hb) && glob(pe, he);
}
