// The directory-name cache: the table of each host directory's entries with
// the DOS names the view gives them (names.cpp makes the names), kept for
// the session so an alias once given out keeps naming the same file, and
// the lookups of typed names in it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"
#include "platform/dos/private/view_names.h"

namespace {

using DirKey = std::pair<uint64_t, uint64_t>; // the directory's device and inode

struct TableCache {
    std::map<DirKey, std::shared_ptr<const DirTable>> tables;
    std::size_t names = 0;
};
TableCache table_cache;

// Past this many names in all, the tables start afresh (aliases are then
// derived again from the sorted names, as at the start).
constexpr std::size_t TABLE_CACHE_NAMES = 2000000;

DirKey key_of(const struct stat& st) {
    return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// A table still current for the directory as stat found it.
bool still_current(const DirTable& t, const struct stat& st) {
    return t.trusted && t.mtime.tv_sec == st.st_mtim.tv_sec &&
           t.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// An entry as the directory gives it.
struct RawEntry {
    std::string name;
    uint8_t type;
    uint64_t ino;
};

// Step one: the directory's entries but "." and ".." and the hidden files,
// sorted byte by byte. st is what stat found of it, and becomes what the
// open directory is; read_error is how its reading ended. False with err
// set when it cannot be read, or is not the directory stat found.
bool read_entries(const std::string& real_dir, int open_fd, struct stat& st,
                  std::vector<RawEntry>& raw, int& read_error, int& err) {
    int fd = open_fd >= 0 ? ::openat(open_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = dos_errno_code(errno);
        return false;
    }
    struct stat now_st {};
    if (fstat(fd, &now_st) != 0 || now_st.st_ino != st.st_ino || now_st.st_dev != st.st_dev) {
        err = DOS_PATH_NOT_FOUND; // replaced meanwhile
        ::close(fd);
        return false;
    }
    st = now_st;
    DIR* d = fdopendir(fd);
    if (!d) {
        err = dos_errno_code(errno);
        ::close(fd);
        return false;
    }
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (dos_hidden_entry(real_dir, e->d_name, e->d_ino, st.st_dev)) continue;
        raw.push_back({e->d_name, e->d_type, e->d_ino});
    }
    read_error = errno;
    closedir(d);
    if (read_error != 0 && raw.empty()) {
        err = dos_errno_code(read_error);
        return false;
    }
    std::sort(raw.begin(), raw.end(),
              [](const RawEntry& x, const RawEntry& y) { return x.name < y.name; });
    return true;
}

// Step two: the entries under their DOS names (those the table before gave
// out kept), in the order of the DOS names.
std::shared_ptr<DirTable> name_entries(std::vector<RawEntry>& raw, const DirTable* before) {
    std::vector<std::string> names(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        names[i] = std::move(raw[i].name);
    DosNameMemory kept;
    if (before) {
        kept.reserve(before->entries.size());
        for (const auto& [dos, host] : before->entries)
            kept.emplace(host, dos);
    }
    std::vector<std::string> dos = dos_name_directory(names, before ? &kept : nullptr);
    // DOS names are at most 12 bytes: sorted as two numbers, their bytes
    // big-endian and padded with zeros, they sort as the texts do.
    struct Key {
        uint64_t hi, lo;
        uint32_t index;
    };
    std::vector<Key> keys(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        unsigned char b[16] = {};
        std::memcpy(b, dos[i].data(), std::min<std::size_t>(dos[i].size(), 16));
        uint64_t hi = 0, lo = 0;
        for (int k = 0; k < 8; ++k) {
            hi = hi << 8 | b[k];
            lo = lo << 8 | b[k + 8];
        }
        keys[i] = {hi, lo, static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end(),
              [](const Key& x, const Key& y) { return x.hi != y.hi ? x.hi < y.hi : x.lo < y.lo; });
    auto table = std::make_shared<DirTable>();
    table->entries.reserve(names.size());
    table->by_host.resize(names.size());
    table->types.reserve(names.size());
    table->inos.reserve(names.size());
    for (const Key& k : keys) {
        table->by_host[k.index] = static_cast<uint32_t>(table->entries.size());
        table->entries.emplace_back(std::move(dos[k.index]), std::move(names[k.index]));
        table->types.push_back(raw[k.index].type);
        table->inos.push_back(raw[k.index].ino);
    }
    return table;
}

// Step three: the table kept in the cache in place of the one before.
void keep_table(const DirKey& key, const std::shared_ptr<const DirTable>& table,
                const DirTable* before) {
    if (before) table_cache.names -= before->entries.size();
    if (table_cache.names + table->entries.size() > TABLE_CACHE_NAMES) {
        table_cache.tables.clear();
        table_cache.names = 0;
    }
    table_cache.names += table->entries.size();
    table_cache.tables[key] = table;
}

bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos;
}

// The cached table of a directory when it is known to be current.
std::shared_ptr<const DirTable> trusted_table(const std::string& real_dir) {
    struct stat st {};
    if (stat(real_dir.c_str(), &st) != 0) return nullptr;
    auto it = table_cache.tables.find(key_of(st));
    if (it == table_cache.tables.end()) return nullptr;
    if (!still_current(*it->second, st)) return nullptr;
    return it->second;
}

} // namespace

void dos_tables_reset() {
    table_cache = TableCache{};
}

std::shared_ptr<const DirTable> dos_dir_table(const std::string& real_dir, int& err, int open_fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // What is cached is checked by a stat; the directory is opened only
    // to be read.
    struct stat st {};
    if ((open_fd >= 0 ? fstat(open_fd, &st) : stat(real_dir.c_str(), &st)) != 0) {
        err = dos_errno_code(errno);
        return nullptr;
    }
    DirKey key = key_of(st);
    auto old = table_cache.tables.find(key);
    std::shared_ptr<const DirTable> before;
    if (old != table_cache.tables.end()) {
        before = old->second;
        if (still_current(*before, st)) {
            err = DOS_OK;
            return before;
        }
    }
    std::vector<RawEntry> raw;
    int read_error = 0;
    if (!read_entries(real_dir, open_fd, st, raw, read_error, err)) return nullptr;
    std::shared_ptr<DirTable> table = name_entries(raw, before.get());
    table->mtime = st.st_mtim;
    // A read that failed part way is used once and never trusted.
    table->trusted = read_error == 0 && st.st_mtim.tv_sec + 2 < now.tv_sec;
    keep_table(key, table, before.get());
    err = DOS_OK;
    return table;
}

std::string dos_name_of(const std::string& real_dir, const std::string& host) {
    int err;
    if (auto t = dos_dir_table(real_dir, err))
        for (const auto& [dos, h] : t->entries)
            if (h == host) return dos;
    return dos_upper(host);
}

bool dos_lookup(const std::string& real_dir, const std::string& typed, std::string& host) {
    if (!plain_component(typed)) return false;
    std::shared_ptr<const DirTable> t = trusted_table(real_dir);
    if (t) {
        auto at = std::lower_bound(
            t->by_host.begin(), t->by_host.end(), typed,
            [&](uint32_t i, const std::string& w) { return t->entries[i].second < w; });
        if (at != t->by_host.end() && t->entries[*at].second == typed) {
            host = typed;
            return true;
        }
    } else {
        struct stat st {};
        if (lstat(dos_join(real_dir, {typed}).c_str(), &st) == 0) {
            host = typed;
            return true;
        }
        int err;
        t = dos_dir_table(real_dir, err);
        if (!t) return false;
    }
    std::string want = dos_upper(typed);
    auto at = std::lower_bound(t->entries.begin(), t->entries.end(), want,
                               [](const auto& e, const std::string& w) { return e.first < w; });
    if (at != t->entries.end() && at->first == want) {
        host = at->second;
        return true;
    }
    int found = 0;
    for (const auto& [dos, h] : t->entries)
        if (dos_upper(h) == want && ++found == 1) host = h;
    return found == 1;
}

std::vector<std::string> dos_names_given(const std::string& host_dir) {
    std::vector<std::string> names;
    int err;
    std::string real = dos_real_path(host_dir);
    if (real.empty()) return names;
    if (auto t = dos_dir_table(real, err))
        for (const auto& e : t->entries)
            names.push_back(e.first);
    return names;
}
