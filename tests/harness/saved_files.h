// What a save of the editor may leave beside a file: its temporary files.
#pragma once

#include <filesystem>
#include <string>

// How many temporary save files stand in a directory.
inline int save_leftovers(const std::filesystem::path& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().filename().string().rfind(".zandrel-save", 0) == 0;
    return n;
}
