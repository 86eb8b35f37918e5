// The directory search of the DOS view (find first / find next): the
// entries of a directory's name table that match a pattern, with DOS
// attributes, each scan its own snapshot; and the free space of a drive.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"
#include "platform/dos/private/view_names.h"

struct DosScan {
    std::shared_ptr<const DirTable> table;
    std::size_t pos = 0;
    int dots_due = 0; // "." and ".." still to come
    DosPattern pattern;
    uint8_t attr = 0;
    int fd = -1; // the directory, open for the scan's life
    std::string real_dir, root;
    uint64_t dev = 0; // the directory's device
    ~DosScan() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// The door's user and its groups, looked up again whenever the user has
// changed (a child that gave up root's powers sees its own).
struct DoorIds {
    uid_t uid = static_cast<uid_t>(-1);
    std::vector<gid_t> groups;
};

const DoorIds& door_ids() {
    static DoorIds ids;
    uid_t now = geteuid();
    if (now != ids.uid) {
        ids.uid = now;
        ids.groups.assign(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)), 0);
        int n = getgroups(static_cast<int>(ids.groups.size()), ids.groups.data());
        ids.groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        ids.groups.push_back(getegid());
    }
    return ids;
}

// The permission bits as the kernel weighs them for the door's user.
bool writable(const struct stat& st) {
    const DoorIds& ids = door_ids();
    if (ids.uid == 0) return true;
    if (st.st_uid == ids.uid) return st.st_mode & S_IWUSR;
    if (std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end())
        return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

uint8_t attributes(const std::string& host, const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= DOS_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        a |= DOS_ATTR_ARCHIVE;
    else
        a |= DOS_ATTR_SYSTEM;
    if (!host.empty() && host[0] == '.') a |= DOS_ATTR_HIDDEN;
    if (!writable(st)) a |= DOS_ATTR_READONLY;
    return a;
}

void fill(DosFindEntry& e, const std::string& name, uint8_t attr, const struct stat& st) {
    e.name = name;
    e.attr = attr;
    e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    e.time = st.st_mtim.tv_sec;
    e.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Hidden, system and directory entries are found only when asked for.
bool wanted(uint8_t entry_attr, uint8_t asked) {
    constexpr uint8_t special = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    return (entry_attr & special & ~asked) == 0;
}

bool has_control_byte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 32; });
}

} // namespace

int dos_find_first(std::string_view pattern_path, uint8_t attr, DosSearch& search,
                   DosFindEntry& entry) {
    search.scan.reset();
    std::string dos_dir, name, real_dir;
    dos_split_last(pattern_path, dos_dir, name);
    int drive = -1;
    if (int err = dos_resolve_dir(dos_dir, real_dir, &drive)) return err;
    if (has_control_byte(name)) return DOS_FILE_NOT_FOUND;
    if (name.empty()) return DOS_NO_MORE_FILES;
    auto scan = std::make_shared<DosScan>();
    scan->fd = ::open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan->fd < 0) return dos_errno_code(errno);
    int err = DOS_OK;
    scan->table = dos_dir_table(real_dir, err, scan->fd);
    if (!scan->table) return err;
    struct stat st {};
    if (fstat(scan->fd, &st) == 0) scan->dev = st.st_dev;
    scan->pattern = dos_pattern(name);
    scan->attr = attr;
    scan->real_dir = real_dir;
    scan->root = dos_root(drive);
    // As on DOS, a drive's root has no "." and "..".
    scan->dots_due = real_dir != scan->root && (attr & DOS_ATTR_DIRECTORY) ? 2 : 0;
    search.scan = scan;
    return dos_find_next(search, entry);
}

int dos_find_next(DosSearch& search, DosFindEntry& entry) {
    DosScan* s = search.scan.get();
    if (!s) return DOS_NO_MORE_FILES;
    while (s->dots_due > 0) {
        const char* dots = s->dots_due-- == 2 ? "." : "..";
        struct stat st {};
        if (!dos_pattern_match(s->pattern, dots, dots) || fstat(s->fd, &st) != 0) continue;
        fill(entry, dots, DOS_ATTR_DIRECTORY, st);
        return DOS_OK;
    }
    while (s->pos < s->table->entries.size()) {
        std::size_t at = s->pos++;
        const auto& [dos, host] = s->table->entries[at];
        if (!dos_pattern_match(s->pattern, dos, host)) continue;
        uint8_t type = s->table->types[at];
        if (!search.details && (type == DT_DIR || type == DT_REG)) {
            // What the directory says of the entry is enough.
            uint8_t a = type == DT_DIR ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
            if (host[0] == '.') a |= DOS_ATTR_HIDDEN;
            if (!wanted(a, s->attr)) continue;
            entry.name = dos;
            entry.attr = a;
            entry.size = 0;
            entry.time = 0;
            entry.id = {s->dev, s->table->inos[at]};
            return DOS_OK;
        }
        struct stat st {};
        // Gone since the scan began: skipped.
        if (fstatat(s->fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is what it leads to, while that stays on the drive.
            std::string real = dos_real_path(dos_join(s->real_dir, {host}));
            if (real.empty() || !dos_under(real, s->root) || dos_is_hidden(real) ||
                stat(real.c_str(), &st) != 0)
                continue;
        } else if (dos_hidden_id(st.st_dev, st.st_ino)) {
            continue;
        }
        uint8_t a = attributes(host, st);
        if (!wanted(a, s->attr)) continue;
        fill(entry, dos, a, st);
        return DOS_OK;
    }
    search.scan.reset();
    return DOS_NO_MORE_FILES;
}

int64_t dos_free_bytes(char letter) {
    if (letter == 0) letter = dos_current_drive();
    if (!dos_drive_mapped(letter)) return -1;
    struct statvfs fs {};
    if (statvfs(dos_root((letter & ~0x20) - 'A').c_str(), &fs) != 0) return -1;
    // What an unprivileged user may still write, as DOS tells a program.
    unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}
