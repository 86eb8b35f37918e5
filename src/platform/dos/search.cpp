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

namespace {

// A directory open for scans. The scans of one directory in a row, as a
// walk makes them (its files, then its subdirectories), share it.
struct OpenDir {
    int fd = -1;
    std::string real_dir;
    std::string host; // its name in the directory it was opened from
    uint64_t ino = 0;
    ~OpenDir() {
        if (fd >= 0) ::close(fd);
    }
};

std::vector<DosScan*> running_scans; // every scan not yet ended, the newest last

} // namespace

struct DosScan {
    std::shared_ptr<const DirTable> table;
    std::size_t pos = 0;
    int dots_due = 0; // "." and ".." still to come
    DosPattern pattern;
    uint8_t attr = 0;
    std::shared_ptr<OpenDir> dir; // open for the scan's life
    std::string dos_dir;          // the directory part of the pattern, as given
    int drive = -1;
    struct stat st {};                   // the directory as the scan began
    std::shared_ptr<OpenDir> last_child; // the subdirectory opened from it last
    DosScan() { running_scans.push_back(this); }
    ~DosScan() { running_scans.erase(std::find(running_scans.begin(), running_scans.end(), this)); }
    DosScan(const DosScan&) = delete;
    DosScan& operator=(const DosScan&) = delete;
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

// A walk asks for each subdirectory by the DOS path of the directory it is
// scanning and the name that scan gave it: such a directory is opened from
// the scan's own, as find opens it, not resolved from the drive's root
// again. Only an entry of the scan's table that is a directory (or says
// nothing of its kind) is, never through a link: a link is resolved as
// any path is. False when the path names no such entry.
bool open_below_running_scan(const std::string& dos_dir, DosScan& scan) {
    if (dos_dir.size() < 2 || dos_dir.back() != '\\') return false;
    std::size_t cut = dos_dir.rfind('\\', dos_dir.size() - 2);
    if (cut == std::string::npos) return false;
    std::string_view parent(dos_dir.data(), cut + 1);
    std::string_view name(dos_dir.data() + cut + 1, dos_dir.size() - cut - 2);
    for (auto it = running_scans.rbegin(); it != running_scans.rend(); ++it) {
        DosScan* p = *it;
        if (p == &scan || !p->dir || !p->table || p->dos_dir != parent) continue;
        const DirEntry* e = dos_table_find(*p->table, name);
        if (!e || (e->type != DT_DIR && e->type != DT_UNKNOWN)) return false;
        std::string_view host = p->table->host(*e);
        if (!p->last_child || p->last_child->ino != e->ino || p->last_child->host != host) {
            auto d = std::make_shared<OpenDir>();
            d->host = host;
            d->fd = dos_open_dir(p->dir->fd, d->host.c_str(), true);
            if (d->fd < 0) return false;
            d->real_dir = dos_join(p->dir->real_dir, {d->host});
            d->ino = e->ino;
            p->last_child = d;
        }
        scan.dir = p->last_child;
        scan.drive = p->drive;
        return true;
    }
    return false;
}

// The directory of a scan, its DOS path resolved from the drive's root.
int open_resolved(std::string&& real_dir, DosScan& scan) {
    auto d = std::make_shared<OpenDir>();
    d->fd = dos_open_dir(AT_FDCWD, real_dir.c_str(), false);
    if (d->fd < 0) return dos_errno_code(errno);
    d->real_dir = std::move(real_dir);
    scan.dir = std::move(d);
    return DOS_OK;
}

} // namespace

int dos_find_first(std::string_view pattern_path, uint8_t attr, DosSearch& search,
                   DosFindEntry& entry) {
    search.scan.reset();
    auto scan = std::make_shared<DosScan>();
    std::string name;
    dos_split_last(pattern_path, scan->dos_dir, name);
    bool below = open_below_running_scan(scan->dos_dir, *scan);
    std::string real_dir;
    if (!below)
        if (int err = dos_resolve_dir(scan->dos_dir, real_dir, &scan->drive)) return err;
    if (has_control_byte(name)) return DOS_FILE_NOT_FOUND;
    if (name.empty()) return DOS_NO_MORE_FILES;
    if (!below)
        if (int err = open_resolved(std::move(real_dir), *scan)) return err;
    if (fstat(scan->dir->fd, &scan->st) != 0) return dos_errno_code(errno);
    int err = DOS_OK;
    scan->table = dos_dir_table(scan->dir->real_dir, err, scan->dir->fd, &scan->st);
    if (!scan->table) return err;
    scan->pattern = dos_pattern(name);
    scan->attr = attr;
    // As on DOS, a drive's root has no "." and "..".
    scan->dots_due =
        scan->dir->real_dir != dos_root(scan->drive) && (attr & DOS_ATTR_DIRECTORY) ? 2 : 0;
    search.scan = scan;
    return dos_find_next(search, entry);
}

int dos_find_next(DosSearch& search, DosFindEntry& entry) {
    DosScan* s = search.scan.get();
    if (!s) return DOS_NO_MORE_FILES;
    while (s->dots_due > 0) {
        const char* dots = s->dots_due-- == 2 ? "." : "..";
        if (!dos_pattern_match(s->pattern, dots, dots)) continue;
        fill(entry, dots, DOS_ATTR_DIRECTORY, s->st);
        return DOS_OK;
    }
    const DirTable& t = *s->table;
    while (s->pos < t.entries.size()) {
        const DirEntry& e = t.entries[s->pos++];
        std::string_view dos = e.dos.view(), host = t.host(e);
        if (!dos_pattern_match(s->pattern, dos, host)) continue;
        if (!search.details && (e.type == DT_DIR || e.type == DT_REG)) {
            // What the directory says of the entry is enough.
            uint8_t a = e.type == DT_DIR ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE;
            if (host[0] == '.') a |= DOS_ATTR_HIDDEN;
            if (!wanted(a, s->attr)) continue;
            entry.name = dos;
            entry.attr = a;
            entry.size = 0;
            entry.time = 0;
            entry.id = {static_cast<uint64_t>(s->st.st_dev), e.ino};
            return DOS_OK;
        }
        std::string host_name(host);
        struct stat st {};
        // Gone since the scan began: skipped.
        if (fstatat(s->dir->fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is what it leads to, while that stays on the drive.
            const std::string& root = dos_root(s->drive);
            std::string real = dos_real_path(dos_join(s->dir->real_dir, {host_name}));
            if (real.empty() || !dos_under(real, root) || dos_is_hidden(real) ||
                stat(real.c_str(), &st) != 0)
                continue;
        } else if (dos_hidden_id(st.st_dev, st.st_ino)) {
            continue;
        }
        uint8_t a = attributes(host_name, st);
        if (!wanted(a, s->attr)) continue;
        fill(entry, std::string(dos), a, st);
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
