// The DOS names of host entries and the DOS wildcards (names.cpp), a core
// with no I/O: the directory-name cache (dir_table.cpp) names a directory's
// entries with it, the directory search (search.cpp) matches patterns.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// names.cpp

// True when a host name is already a DOS name: 1 to 8 characters DOS allows,
// optionally a dot and 1 to 3 more.
bool dos_valid_name(std::string_view name);
// The DOS names given out earlier for a directory: host name to DOS name.
using DosNameMemory = std::unordered_map<std::string, std::string>;
// The DOS names of a directory's host names, which come sorted byte by
// byte: the names kept from earlier first, then the valid names upper-cased
// (a later one that differs only in case clashes), then aliases. Every
// name is unique in the directory; the result is parallel to the input.
std::vector<std::string> dos_name_directory(const std::vector<std::string>& sorted_hosts,
                                            const DosNameMemory* kept = nullptr);
// A file-name pattern with the DOS wildcards, split at its last dot.
struct DosPattern {
    std::string text;
    std::string fcb;         // 11 characters: name and extension, "?" for each wildcard place
    bool short_form = false; // at most one dot: it can match a DOS name
};
DosPattern dos_pattern(std::string_view pattern);
// DOS rules on the DOS name (name and extension apart, "*.*" everything)
// for a pattern of the short form; the host name matches too, its name and
// last extension apart.
bool dos_pattern_match(const DosPattern& p, std::string_view dos_name, std::string_view host_name);
