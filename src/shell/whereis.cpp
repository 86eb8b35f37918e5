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

std::string cut_path(const std::string& p) {
    return p.substr(0, WALK_PATH_MAX);
}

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
    std::string sub = cut_path(dir + e.name);
    shell_search_dir(cut_path(sub + "\\" + walk_spec.file_pattern), walk_spec.file_attr,
                     walk_spec.visit);
    shell_search_dir(cut_path(sub + "\\*.*"), DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, descend);
    walk_spec.path_ids.pop_back();
}

} // namespace

int shell_search_dir(const std::string& path, uint8_t attr, WalkVisit visit) {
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
    if (result == DOS_OK || result == DOS_NO_MORE_FILES)
        result = shell_search_dir(dir + "*.*", DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, descend);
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
    std::string full = cut_path(dos_full_path(pattern));
    // Without a file name (WHEREIS alone, or a directory ending in "\")
    // every file is searched for.
    if (!full.empty() && (full.back() == '\\' || full.back() == ':')) full += "*.*";
    int result = shell_search_tree(full, DOS_ATTR_ARCHIVE, print_entry);
    if (result != 0) door_put_line(shell_whereis_message(result));
}
