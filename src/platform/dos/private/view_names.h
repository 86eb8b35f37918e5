// The DOS names of host entries and the DOS wildcards (names.cpp), a core
// with no I/O: the directory-name cache (dir_table.cpp) names a directory's
// entries with it, the directory search (search.cpp) matches patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// names.cpp

// True when a host name is already a DOS name: 1 to 8 characters DOS allows,
// optionally a dot and 1 to 3 more.
bool dos_valid_name(std::string_view name);
// A DOS name, kept without an allocation: at most 8 + 1 + 3 characters,
// but for an alias whose number alone passes 7 digits.
struct DosName {
    char text[15] = {};
    uint8_t size = 0;
    std::string_view view() const { return {text, size}; }
    bool empty() const { return size == 0; }
};
// The DOS names of a directory's host names, which come sorted byte by
// byte; names is parallel to them. A name already set there was given out
// earlier and is kept; then the valid names upper-cased (a later one that
// differs only in case clashes), then aliases. Every name is unique in the
// directory.
void dos_name_directory(const std::vector<std::string_view>& sorted_hosts,
                        std::vector<DosName>& names);
// An alias is the host name's stem and a number, so a DOS name is known by
// its number: the DOS name of a host name under a number (0: the host name
// upper-cased, none when it is no DOS name); and back, DOS_NAME_UNNUMBERED
// for a DOS name that is neither.
constexpr unsigned DOS_NAME_UNNUMBERED = ~0u;
DosName dos_name_numbered(std::string_view host, unsigned number);
unsigned dos_name_number(std::string_view host, const DosName& dos);
// A file-name pattern with the DOS wildcards, split at its last dot.
struct DosPattern {
    std::string text;
    std::string fcb;         // 11 characters: name and extension, "?" for each wildcard place
    bool short_form = false; // at most one dot: it can match a DOS name
    bool every = false;      // every DOS name matches ("*.*")
};
DosPattern dos_pattern(std::string_view pattern);
// DOS rules on the DOS name (name and extension apart, "*.*" everything)
// for a pattern of the short form; the host name matches too, its name and
// last extension apart.
bool dos_pattern_match(const DosPattern& p, std::string_view dos_name, std::string_view host_name);
