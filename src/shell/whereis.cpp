// WHEREIS: the files matching a pattern in a directory and every directory
// below it, depth first, one line each with its full DOS path.
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/platform.h"
#include "shell/shell.h"

WalkSpec walk_spec;

void walk_spec_reset() {
    walk_spec = WalkSpec{};
}

namespace {

// The directory part of a path: up to and including its last "\" or ":".
std::string dir_part(const std::string& path) {
    std::size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void print_entry(const DosFindEntry& e, const std::string& dir) {
    door_put_line("       " + dir + e.name);
}

// Enters every subdirectory once per path: a directory already on the way
// down (a link back up) is not entered again, so links cannot make the walk
// grow without end.
void descend(const DosFindEntry& e, const std::string& dir) {
    if (e.name.empty() || e.name[0] == '.' || !(e.attr & DOS_ATTR_DIRECTORY)) return;
    for (const DosFileId& id : walk_spec.path_ids)
        if (id == e.id) return;
    walk_spec.path_ids.push_back(e.id);
    std::string sub = dir + e.name;
    shell_search_dir(sub + "\\" + walk_spec.file_pattern, walk_spec.file_attr, walk_spec.visit);
    shell_search_dir(sub + "\\*.*", DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, descend);
    walk_spec.path_ids.pop_back();
}

// The path WHEREIS searches: the directory part of the pattern made whole
// (drive, current directory, directories under their DOS names) and the
// file-name part as typed, in upper case, or "*.*" when there is none. The
// name typed is looked for in every directory, not as the alias it may
// have in the first one.
std::string whereis_path(std::string_view pattern) {
    std::size_t cut = pattern.find_last_of("\\/");
    if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
    std::string_view dir = cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
    std::string_view name = pattern.substr(dir.size());
    if (name == "." || name == "..") {
        dir = pattern;
        name = {};
    }
    return dos_full_path(dir) + (name.empty() ? std::string("*.*") : dos_upper(name));
}

} // namespace

// A path of more than 79 characters is not searched: cut, it would name
// another pattern or another directory (a cut "*.TXT" finds the names
// without an extension). DOS answers a path past its limit as one not
// found; below the start that leaves the branch out without a word.
int shell_search_dir(const std::string& path, uint8_t attr, WalkVisit visit) {
    if (path.size() > WALK_PATH_MAX) return DOS_PATH_NOT_FOUND;
    DosSearch search;
    search.details = false; // the walk needs names and kinds only
    DosFindEntry e;
    int err = dos_find_first(path, attr, search, e);
    if (err != DOS_OK) return err;
    std::string dir = dir_part(path);
    while (err == DOS_OK) {
        visit(e, dir);
        err = dos_find_next(search, e);
    }
    return err == DOS_NO_MORE_FILES ? DOS_OK : err;
}

int shell_search_tree(const std::string& path, uint8_t attr, WalkVisit visit) {
    std::string dir = dir_part(path);
    walk_spec.file_pattern = path.substr(dir.size());
    walk_spec.file_attr = attr;
    walk_spec.visit = visit;
    walk_spec.path_ids.clear();
    DosFileId top;
    if (dos_dir_id(dir, top)) walk_spec.path_ids.push_back(top);
    int result = shell_search_dir(path, attr, visit);
    // With no room for "*.*" there is none for a subdirectory's path: the
    // result stays that of the files.
    std::string subdirs = dir + "*.*";
    if ((result == DOS_OK || result == DOS_NO_MORE_FILES) && subdirs.size() <= WALK_PATH_MAX)
        result = shell_search_dir(subdirs, DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, descend);
    return result;
}

std::string shell_whereis_message(int result) {
    switch (result) {
    case 0: return "";
    case 1: return "Invalid function number";
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Invalid file handle";
    case 12: return "Invalid file access code";
    case 18: return "No matching files.";
    default: return "Error number " + std::to_string(result);
    }
}

void shell_whereis(std::string_view pattern) {
    door_put_line("");
    int result = shell_search_tree(whereis_path(pattern), DOS_ATTR_ARCHIVE, print_entry);
    if (result != 0) door_put_line(shell_whereis_message(result));
}
