// What the files of the DOS view share: the host-path steps (view.cpp),
// which the host paths, the safe save and the confinement take too, the
// hidden files (hidden.cpp), the directory-name cache (dir_table.cpp), the
// opening of files (files.cpp) and the capture file (capture.cpp). The DOS
// names themselves are made by names.cpp (view_names.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/private/view_names.h"

// ---------------------------------------------------------------------------
// view.cpp: host paths and the resolver

// The real path of a host path, links resolved; empty when it cannot be had.
std::string dos_real_path(const std::string& path);
// root with the names below it, joined by "/".
std::string dos_join(const std::string& root, const std::vector<std::string>& parts);
// The same name to DOS: equal once upper-cased.
bool dos_same_name(const std::string& a, const std::string& b);
// A real path at or beneath a real root.
bool dos_under(const std::string& path, const std::string& root);
// Finds the host name of one component in a directory: exactly, else by a
// case-blind scan.
bool dos_find_name(const std::string& dir, const std::string& name, std::string& found);
// The DOS error of a failed look at a directory (errno e).
int dos_errno_code(int e);
// The real host path of a drive's root (0 is A); empty when not mapped.
const std::string& dos_root(int drive);
// Splits a DOS path into its directory part (with the drive, and the "\"
// before the name) and its last component.
void dos_split_last(std::string_view dos_path, std::string& dir, std::string& name);
// The host directory of a DOS directory part, confined to its drive, and
// that drive (0 is A) when drive is given.
int dos_resolve_dir(const std::string& dos_dir, std::string& real_dir, int* drive = nullptr);

// ---------------------------------------------------------------------------
// hidden.cpp: the files the view hides

void dos_hidden_reset(); // none hidden
bool dos_hidden_id(dev_t dev, ino_t ino);
bool dos_hidden_name(const std::string& real_dir, const std::string& name);
// A real path that names a hidden file, under either form. known: what stat
// already told of the path, when it did.
bool dos_is_hidden(const std::string& real, const struct stat* known = nullptr);
// An entry of a real directory as readdir gives it.
bool dos_hidden_entry(const std::string& real_dir, const char* name, ino_t ino, dev_t dev);

// ---------------------------------------------------------------------------
// dir_table.cpp: the directory-name cache
//
// The entries of one host directory with their DOS names, sorted by DOS
// name. A table is read afresh whenever the directory may have changed: its
// stamps (modification and change time to the nanosecond, size) differ, or
// they were so recent at the read that a change made after it could have
// left them as they were.

struct DirStamp {
    timespec mtime{}, ctime{};
    off_t size = 0;
};

struct DirEntry {
    DosName dos;
    uint8_t type = 0;      // the directory's word on the entry (DT_*)
    uint8_t host_size = 0; // a host name has at most 255 bytes
    uint32_t host_at = 0;  // where the host name lies in the table's text
    uint64_t ino = 0;
};

struct DirTable {
    DirStamp stamp;
    bool trusted = false;
    std::string text;              // the host names back to back
    std::vector<DirEntry> entries; // in the order of their DOS names
    std::vector<uint32_t> by_host; // entries in byte order of their host names
    std::string_view host(const DirEntry& e) const {
        return {text.data() + e.host_at, e.host_size};
    }
};

// Opens a directory for reading (at_fd and path as openat takes them, a
// link never followed when nofollow): its access time left as it is where
// the door's user owns it, so a listing writes nothing to the disk.
int dos_open_dir(int at_fd, const char* path, bool nofollow);
// The table of a real host directory; null with err set when it cannot be
// read. open_fd: the directory, already open (it stays open); known: what
// fstat just said of it.
std::shared_ptr<const DirTable> dos_dir_table(const std::string& real_dir, int& err,
                                              int open_fd = -1, const struct stat* known = nullptr);
// The entry of a table under a DOS name, or null.
const DirEntry* dos_table_find(const DirTable& t, std::string_view dos);
// The DOS name of a host entry of a directory.
std::string dos_name_of(const std::string& real_dir, const std::string& host);
// Finds the host name one typed component names in a real directory: the
// host name exactly, else the DOS name, else the host name in another case
// when only one entry has it.
bool dos_lookup(const std::string& real_dir, const std::string& typed, std::string& host);

// ---------------------------------------------------------------------------
// files.cpp: opening files

// A name a file may be made under: not empty, "." or "..", no "/" or NUL.
bool dos_plain_name(const std::string& name);
// Opens a regular file for reading: never a directory or device, and
// non-blocking while opening, so that a FIFO cannot hold the door. Returns a
// descriptor, or -1 with error set to a DOS error code.
int dos_open_regular(const std::string& path, int extra_flags, int& error);

// ---------------------------------------------------------------------------
// capture.cpp: the capture file

// The capture's name as the door writes it: no drive, no directory, any
// case; false while no capture is live.
bool dos_capture_named(std::string_view dos_path);
// The capture's host path as dos_resolve gives it; only a redirection makes
// the file (dos_capture_create).
int dos_capture_resolve(std::string& host_path, bool want_existing);
// Makes the capture file afresh for writing.
int dos_capture_create(int& fd);
