// The directory-name cache: the table of a host directory's entries with
// the DOS names the view gives them (names.cpp makes the names), and the
// lookups of typed names in it. The tables used last are kept, up to a
// bound on their names. Of a table the cache lets go, what it gave out is
// remembered (each host name's hash and the number of its alias), so an
// alias once given out keeps naming the same file for the session when the
// directory is read again, however it changed meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"
#include "platform/dos/private/view_names.h"

namespace {

using DirKey = std::pair<uint64_t, uint64_t>; // the directory's device and inode

struct DirKeyHash {
    std::size_t operator()(const DirKey& k) const {
        return static_cast<std::size_t>((k.first * 0x9E3779B97F4A7C15ull) ^ k.second);
    }
};

// The names a table gave out, once the cache let it go: the hash of each
// host name, sorted, and the number of its DOS name (dos_name_number), in
// one block of twelve bytes a name, where its table took about fifty.
class GivenNames {
  public:
    explicit GivenNames(std::size_t count = 0)
        : block_(std::make_unique<uint64_t[]>(count + (count + 1) / 2)), count_(count) {}
    std::size_t size() const { return count_; }
    uint64_t* hashes() const { return block_.get(); }
    // The numbers go two to a word after the hashes.
    uint32_t number(std::size_t i) const {
        return static_cast<uint32_t>(block_[count_ + i / 2] >> (i % 2 * 32));
    }
    void set_number(std::size_t i, uint32_t n) {
        uint64_t& w = block_[count_ + i / 2];
        w |= static_cast<uint64_t>(n) << (i % 2 * 32);
    }

  private:
    std::unique_ptr<uint64_t[]> block_;
    std::size_t count_;
};

struct Cached {
    DirKey key;
    std::shared_ptr<const DirTable> table;
};

struct TableCache {
    std::list<Cached> recent; // the table used last first
    std::unordered_map<DirKey, std::list<Cached>::iterator, DirKeyHash> at;
    std::size_t names = 0; // in the tables of recent, each table counting one more
    std::unordered_map<DirKey, GivenNames, DirKeyHash> given;
    std::size_t given_names = 0;
    std::size_t names_max = DOS_TABLE_CACHE_NAMES; // what recent may hold
    // The large table used last, held beyond that bound: DIR of a large
    // directory resolves its path through the small ones above it, and
    // each should still answer from the cache the next time.
    DirKey large{};
};
TableCache table_cache;

// Past this many names remembered in all, what was remembered is
// forgotten: the directories let go are then named afresh from their
// sorted names, as at the start.
constexpr std::size_t GIVEN_NAMES_MAX = 2000000;

DirKey key_of(const struct stat& st) {
    return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

uint64_t rotl(uint64_t x, int b) {
    return x << b | x >> (64 - b);
}

void sip_round(uint64_t v[4]) {
    v[0] += v[1];
    v[1] = rotl(v[1], 13) ^ v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16) ^ v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21) ^ v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17) ^ v[2];
    v[2] = rotl(v[2], 32);
}

struct HashKey {
    uint64_t k0 = 0, k1 = 0;
};

HashKey session_key() {
    HashKey k;
    if (getrandom(&k, sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        k = {static_cast<uint64_t>(t.tv_nsec) ^ static_cast<uint64_t>(getpid()) << 32,
             static_cast<uint64_t>(t.tv_sec)};
    }
    return k;
}

// Host names come from whoever may write a directory, so they are hashed
// under a key of the session's own (SipHash-2-4): no name can be made to
// share the hash of another.
uint64_t name_hash(std::string_view host) {
    static const HashKey key = session_key();
    uint64_t v[4] = {key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
                     key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    auto take = [&](uint64_t m) {
        v[3] ^= m;
        sip_round(v);
        sip_round(v);
        v[0] ^= m;
    };
    std::size_t at = 0;
    for (; at + 8 <= host.size(); at += 8) {
        uint64_t m;
        std::memcpy(&m, host.data() + at, 8); // little-endian, as the machine is
        take(m);
    }
    uint64_t last = static_cast<uint64_t>(host.size()) << 56;
    for (std::size_t i = 0; at + i < host.size(); ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(host[at + i])) << (8 * i);
    take(last);
    v[2] ^= 0xff;
    for (int i = 0; i < 4; ++i)
        sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

int64_t ns_of(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The step of a file system's timestamps, as far as a stamp shows it: whole
// seconds when it has no nanoseconds (taken as FAT's two), else the largest
// power of ten its nanoseconds are a multiple of.
int64_t stamp_step_ns(const timespec& t) {
    if (t.tv_nsec == 0) return 2000000000;
    int64_t step = 1;
    while (step < 100000000 && t.tv_nsec % (step * 10) == 0)
        step *= 10;
    return step;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A table still current for the directory as stat found it.
bool still_current(const DirTable& t, const struct stat& st) {
    return t.trusted && same_time(t.stamp.mtime, st.st_mtim) &&
           same_time(t.stamp.ctime, st.st_ctim) && t.stamp.size == st.st_size;
}

void note_use(const DirKey& key, const DirTable& t) {
    if (t.entries.size() > table_cache.names_max / 4) table_cache.large = key;
}

// The cached table of a directory, made the one used last; null when none.
std::shared_ptr<const DirTable> cached(const DirKey& key) {
    auto it = table_cache.at.find(key);
    if (it == table_cache.at.end()) return nullptr;
    table_cache.recent.splice(table_cache.recent.begin(), table_cache.recent, it->second);
    note_use(key, *it->second->table);
    return it->second->table;
}

// What a table gave out, kept apart as it leaves the cache.
void remember(const DirKey& key, const DirTable& t) {
    std::vector<std::pair<uint64_t, uint32_t>> given;
    given.reserve(t.entries.size());
    for (const DirEntry& e : t.entries) {
        unsigned n = dos_name_number(t.host(e), e.dos);
        if (n != DOS_NAME_UNNUMBERED) given.emplace_back(name_hash(t.host(e)), n);
    }
    std::sort(given.begin(), given.end());
    GivenNames g(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        g.hashes()[i] = given[i].first;
        g.set_number(i, given[i].second);
    }
    auto old = table_cache.given.find(key);
    if (old != table_cache.given.end()) table_cache.given_names -= old->second.size();
    table_cache.given_names += g.size();
    table_cache.given.insert_or_assign(key, std::move(g));
    if (table_cache.given_names > GIVEN_NAMES_MAX) {
        table_cache.given.clear();
        table_cache.given_names = 0;
    }
}

void forget_given(const DirKey& key) {
    auto old = table_cache.given.find(key);
    if (old == table_cache.given.end()) return;
    table_cache.given_names -= old->second.size();
    table_cache.given.erase(old);
}

// The table made the one used last in the cache, in place of the one
// before; the tables used longest ago leave it while it holds too many
// names, what they gave out remembered. The table used last stays, and so
// does the large one.
void keep_table(const DirKey& key, const std::shared_ptr<const DirTable>& table) {
    auto it = table_cache.at.find(key);
    if (it != table_cache.at.end()) {
        table_cache.names -= it->second->table->entries.size() + 1;
        table_cache.recent.erase(it->second);
    }
    table_cache.recent.push_front({key, table});
    table_cache.at[key] = table_cache.recent.begin();
    table_cache.names += table->entries.size() + 1;
    note_use(key, *table);
    auto large = table_cache.at.find(table_cache.large);
    std::size_t held = large == table_cache.at.end() ? 0 : large->second->table->entries.size() + 1;
    while (table_cache.names - held > table_cache.names_max) {
        auto last = std::prev(table_cache.recent.end());
        if (last->key == table_cache.large && last != table_cache.recent.begin()) --last;
        if (last == table_cache.recent.begin()) break;
        remember(last->key, *last->table);
        table_cache.names -= last->table->entries.size() + 1;
        table_cache.at.erase(last->key);
        table_cache.recent.erase(last);
    }
}

// An entry as the directory gives it; its name lies in the table's text.
struct RawEntry {
    uint32_t at;
    uint8_t size;
    uint8_t type;
    uint64_t ino;
};

// Step one: the directory's entries but "." and ".." and the hidden files,
// in one pass of getdents over the open directory (as find makes it): the
// names into text, each entry's place in raw. read_error is how the
// reading ended.
void read_entries(const std::string& real_dir, int fd, dev_t dev, std::string& text,
                  std::vector<RawEntry>& raw, int& read_error) {
    alignas(dirent64) char buf[32768];
    bool rewound = false;
    for (;;) {
        ssize_t got = getdents64(fd, buf, sizeof buf);
        if (got < 0) {
            read_error = errno;
            return;
        }
        // A descriptor read before stands at its end.
        if (got == 0 && !rewound) {
            rewound = true;
            if (lseek(fd, 0, SEEK_SET) == 0) continue;
        }
        if (got == 0) return;
        rewound = true;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (dos_hidden_entry(real_dir, name, d->d_ino, dev)) continue;
            std::size_t size = std::strlen(name);
            if (size > 255) continue; // past NAME_MAX: no path can name it
            if (text.size() + size > UINT32_MAX) {
                read_error = EOVERFLOW;
                return;
            }
            raw.push_back({static_cast<uint32_t>(text.size()), static_cast<uint8_t>(size),
                           d->d_type, d->d_ino});
            text.append(name, size);
        }
    }
}

// The DOS names a directory gave out before, for its host names (sorted):
// from its table still in the cache, else from what was remembered of it.
void kept_names(const DirKey& key, const DirTable* before,
                const std::vector<std::string_view>& hosts, std::vector<DosName>& names) {
    names.assign(hosts.size(), DosName{});
    if (before) {
        std::size_t j = 0;
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            while (j < before->by_host.size() &&
                   before->host(before->entries[before->by_host[j]]) < hosts[i])
                ++j;
            if (j == before->by_host.size()) break;
            const DirEntry& e = before->entries[before->by_host[j]];
            if (before->host(e) == hosts[i]) names[i] = e.dos;
        }
        return;
    }
    auto g = table_cache.given.find(key);
    if (g == table_cache.given.end()) return;
    const GivenNames& given = g->second;
    const uint64_t* begin = given.hashes();
    const uint64_t* end = begin + given.size();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        uint64_t h = name_hash(hosts[i]);
        const uint64_t* at = std::lower_bound(begin, end, h);
        // Two names of one hash: neither is known for sure.
        if (at == end || *at != h || (at + 1 != end && at[1] == h)) continue;
        names[i] = dos_name_numbered(hosts[i], given.number(static_cast<std::size_t>(at - begin)));
    }
}

// Step two: the entries under their DOS names (those given out before
// kept), in the order of the DOS names.
std::shared_ptr<DirTable> name_entries(const DirKey& key, std::string&& text,
                                       std::vector<RawEntry>& raw, const DirTable* before) {
    auto table = std::make_shared<DirTable>();
    table->text = std::move(text);
    const std::string& t = table->text;
    auto host = [&](const RawEntry& r) { return std::string_view(t.data() + r.at, r.size); };
    std::sort(raw.begin(), raw.end(),
              [&](const RawEntry& x, const RawEntry& y) { return host(x) < host(y); });
    std::vector<std::string_view> hosts(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
        hosts[i] = host(raw[i]);
    std::vector<DosName> dos;
    kept_names(key, before, hosts, dos);
    dos_name_directory(hosts, dos);
    // DOS names are at most 15 bytes: sorted as two numbers, their bytes
    // big-endian and padded with zeros, they sort as the texts do.
    struct Key {
        uint64_t hi, lo;
        uint32_t index;
    };
    std::vector<Key> keys(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char b[16] = {};
        std::memcpy(b, dos[i].text, dos[i].size);
        uint64_t hi = 0, lo = 0;
        for (int k = 0; k < 8; ++k) {
            hi = hi << 8 | b[k];
            lo = lo << 8 | b[k + 8];
        }
        keys[i] = {hi, lo, static_cast<uint32_t>(i)};
    }
    std::sort(keys.begin(), keys.end(),
              [](const Key& x, const Key& y) { return x.hi != y.hi ? x.hi < y.hi : x.lo < y.lo; });
    table->entries.resize(raw.size());
    table->by_host.resize(raw.size());
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const RawEntry& r = raw[keys[at].index];
        table->by_host[keys[at].index] = static_cast<uint32_t>(at);
        table->entries[at] = {dos[keys[at].index], r.type, r.size, r.at, r.ino};
    }
    return table;
}

bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos;
}

// The cached table of a directory when it is known to be current.
std::shared_ptr<const DirTable> trusted_table(const std::string& real_dir) {
    struct stat st {};
    if (stat(real_dir.c_str(), &st) != 0) return nullptr;
    std::shared_ptr<const DirTable> t = cached(key_of(st));
    return t && still_current(*t, st) ? t : nullptr;
}

// The entry of a host name, by the table's host order; null when none.
const DirEntry* by_host_name(const DirTable& t, std::string_view host) {
    auto at =
        std::lower_bound(t.by_host.begin(), t.by_host.end(), host,
                         [&](uint32_t i, std::string_view w) { return t.host(t.entries[i]) < w; });
    if (at == t.by_host.end() || t.host(t.entries[*at]) != host) return nullptr;
    return &t.entries[*at];
}

bool same_upper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

} // namespace

void dos_tables_reset(std::size_t cache_names) {
    table_cache = TableCache{};
    table_cache.names_max = cache_names;
}

int dos_open_dir(int at_fd, const char* path, bool nofollow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
    int fd = ::openat(at_fd, path, flags | O_NOATIME);
    // Only the owner (or a privileged user) may leave the time as it is.
    if (fd < 0 && errno == EPERM) fd = ::openat(at_fd, path, flags);
    return fd;
}

// The kernel stamps a change with its coarse clock (never behind
// CLOCK_REALTIME_COARSE read before it), cut to the file system's step: a
// stamp below the read's time so cut is one every later change moves.
bool dos_stamp_settled(const timespec& stamp, const timespec& read_at) {
    int64_t step = stamp_step_ns(stamp), at = ns_of(read_at);
    return ns_of(stamp) < at - at % step;
}

std::shared_ptr<const DirTable> dos_dir_table(const std::string& real_dir, int& err, int open_fd,
                                              const struct stat* known) {
    // What is cached is checked by a stat; the directory is opened only
    // to be read.
    struct stat st {};
    if (known)
        st = *known;
    else if ((open_fd >= 0 ? fstat(open_fd, &st) : stat(real_dir.c_str(), &st)) != 0) {
        err = dos_errno_code(errno);
        return nullptr;
    }
    DirKey key = key_of(st);
    std::shared_ptr<const DirTable> before = cached(key);
    if (before && still_current(*before, st)) {
        err = DOS_OK;
        return before;
    }
    int fd = open_fd;
    if (fd < 0) {
        fd = dos_open_dir(AT_FDCWD, real_dir.c_str(), false);
        struct stat now_st {};
        if (fd < 0 || fstat(fd, &now_st) != 0 || now_st.st_ino != st.st_ino ||
            now_st.st_dev != st.st_dev) {
            err = fd < 0 ? dos_errno_code(errno) : DOS_PATH_NOT_FOUND; // replaced meanwhile
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        st = now_st;
    }
    // The clock is read after the stamps and before the entries.
    timespec read_at{};
    clock_gettime(CLOCK_REALTIME_COARSE, &read_at);
    std::string text;
    std::vector<RawEntry> raw;
    int read_error = 0;
    read_entries(real_dir, fd, st.st_dev, text, raw, read_error);
    if (fd != open_fd) ::close(fd);
    if (read_error != 0 && raw.empty()) {
        err = dos_errno_code(read_error);
        return nullptr;
    }
    std::shared_ptr<DirTable> table = name_entries(key, std::move(text), raw, before.get());
    table->stamp = {st.st_mtim, st.st_ctim, st.st_size};
    // A read that failed part way is used once and never trusted.
    table->trusted = read_error == 0 && dos_stamp_settled(st.st_mtim, read_at) &&
                     dos_stamp_settled(st.st_ctim, read_at);
    keep_table(key, table);
    if (read_error == 0) forget_given(key); // the table holds it now
    err = DOS_OK;
    return table;
}

const DirEntry* dos_table_find(const DirTable& t, std::string_view dos) {
    auto at =
        std::lower_bound(t.entries.begin(), t.entries.end(), dos,
                         [](const DirEntry& e, std::string_view w) { return e.dos.view() < w; });
    return at != t.entries.end() && at->dos.view() == dos ? &*at : nullptr;
}

std::string dos_name_of(const std::string& real_dir, const std::string& host) {
    int err;
    if (auto t = dos_dir_table(real_dir, err))
        if (const DirEntry* e = by_host_name(*t, host)) return std::string(e->dos.view());
    return dos_upper(host);
}

bool dos_lookup(const std::string& real_dir, const std::string& typed, std::string& host) {
    if (!plain_component(typed)) return false;
    std::shared_ptr<const DirTable> t = trusted_table(real_dir);
    if (t) {
        if (by_host_name(*t, typed)) {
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
    if (const DirEntry* e = dos_table_find(*t, want)) {
        host = t->host(*e);
        return true;
    }
    int found = 0;
    for (const DirEntry& e : t->entries)
        if (same_upper(t->host(e), want) && ++found == 1) host = t->host(e);
    return found == 1;
}

std::vector<std::string> dos_names_given(const std::string& host_dir) {
    std::vector<std::string> names;
    int err;
    std::string real = dos_real_path(host_dir);
    if (real.empty()) return names;
    if (auto t = dos_dir_table(real, err))
        for (const DirEntry& e : t->entries)
            names.emplace_back(e.dos.view());
    return names;
}
