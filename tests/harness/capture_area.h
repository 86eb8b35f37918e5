// Where a door keeps the captured output of an approved command while it
// runs: a directory of its own, named after its process, under TMPDIR (or
// /tmp, where TMPDIR is unset or unusable).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The capture directories that the door with this process id has now.
inline std::vector<std::filesystem::path> door_capture_dirs(pid_t pid) {
    std::vector<std::filesystem::path> areas{"/tmp"};
    if (const char* t = getenv("TMPDIR"); t && *t == '/') areas.insert(areas.begin(), t);
    const std::string prefix = "zandrel-" + std::to_string(pid) + "-";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& area : areas)
        for (const auto& e : std::filesystem::directory_iterator(area, ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
}

// True while the door has a capture file (of any name) in its directory.
inline bool door_capture_exists(pid_t pid) {
    for (const auto& d : door_capture_dirs(pid)) {
        std::error_code ec;
        if (!std::filesystem::is_empty(d, ec) && !ec) return true;
    }
    return false;
}
