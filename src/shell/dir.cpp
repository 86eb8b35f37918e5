// DIR: the entries matching a pattern, sorted, three to a line, with their
// count, their total size and the drive's free space.
#include <string>
#include <vector>

#include "door/door.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

std::string pad_right(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// A longer field is not cut: a size of more than 8 digits shows whole.
std::string pad_left(const std::string& s, std::size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

} // namespace

std::string shell_dir_cell(const DosFindEntry& e) {
    bool dir = e.attr & DOS_ATTR_DIRECTORY;
    std::string name = dir ? "[" + e.name + "]" : e.name;
    std::string size = dir ? "DIR" : std::to_string(e.size);
    return std::string(4, ' ') + pad_right(name, 14) + pad_left(size, 8);
}

void shell_dir(std::string_view pattern) {
    std::string pat = pattern.empty() ? std::string("*.*") : std::string(pattern);
    door_clear_screen();
    door_put_line("  Directory of " + shell_current_dir());
    door_put_line("");

    std::vector<std::string> cells;
    uint64_t bytes = 0;
    DosSearch search;
    DosFindEntry e;
    int err = dos_find_first(pat, DOS_ATTR_DIRECTORY, search, e);
    while (err == DOS_OK && cells.size() < DIR_CELLS_MAX) {
        bytes += e.size;
        if (e.name != "." && e.name != "..") {
            // Kept in order as it is built; an equal cell goes after.
            std::string cell = shell_dir_cell(e);
            auto at = cells.end();
            while (at != cells.begin() && *(at - 1) > cell)
                --at;
            cells.insert(at, std::move(cell));
        }
        if (cells.size() < DIR_CELLS_MAX) err = dos_find_next(search, e);
    }

    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0 && i % 3 == 0) door_put_line("");
        door_put(cells[i]);
    }
    door_put_line("");
    door_put_line("");
    door_put("  " + std::to_string(cells.size()) + " file(s)");
    door_put("  " + std::to_string(bytes) + " bytes   ");
    door_put("     " + std::to_string(dos_free_bytes()) + " bytes free");
    door_put_line("");
}
