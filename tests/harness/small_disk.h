// A small tmpfs of its own at a directory, for a disk that fills up; taken
// away at the end. Mounting needs root: mounted says whether it worked.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

struct SmallDisk {
    std::filesystem::path at;
    bool mounted = false;
    SmallDisk(const std::filesystem::path& p, const std::string& size) : at(p) {
        std::filesystem::create_directory(at);
        mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};
