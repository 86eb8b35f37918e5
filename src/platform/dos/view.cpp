// The DOS view of the file system: drive letters mapped onto host
// directories, a current directory per drive, paths confined beneath their
// drive's root, names matched without regard to letter case as DOS does, the
// control file and the drop file hidden from it all, and the capture file
// that stands in for a command's redirection while it runs. Host entries
// appear under DOS names (names.cpp); each directory's names are kept in a
// table for the session, so an alias once given out keeps naming the same
// file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view_names.h"
#include "platform/platform.h"

namespace {

struct DosView {
    std::string root[26];                 // real host paths; empty: not mapped
    std::vector<std::string> cwd[26];     // host names below the root
    std::vector<std::string> cwd_dos[26]; // the same under their DOS names
    char current = 'C';
    // Files the view hides (the control file, the drop file): each by its
    // identity and by its name in its real directory. A file not there when
    // hidden has no identity (ino 0) and is hidden by name alone.
    struct Hidden {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string dir, name;
    };
    std::vector<Hidden> hidden;
    // The capture of an external command, while one is live: the DOS name
    // that stands for it and its host file in a directory of its own (both
    // empty when that directory could not be made).
    bool capture_live = false;
    std::string capture_name, capture_dir, capture_path;
};

DosView view;

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return {};
    return buf;
}

bool same_name(const std::string& a, const std::string& b) {
    return dos_upper(a) == dos_upper(b);
}

bool under(const std::string& path, const std::string& root) {
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

} // namespace

std::string dos_join(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const std::string& c : parts) {
        if (p.empty() || p.back() != '/') p += '/';
        p += c;
    }
    return p;
}

bool dos_find_name(const std::string& dir, const std::string& name, std::string& found) {
    struct stat st {};
    if (lstat(dos_join(dir, {name}).c_str(), &st) == 0) {
        found = name;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = readdir(d)) {
        if (same_name(e->d_name, name)) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

namespace {

bool hidden_id(dev_t dev, ino_t ino) {
    for (const DosView::Hidden& h : view.hidden)
        if (h.ino != 0 && h.ino == ino && h.dev == dev) return true;
    return false;
}

bool hidden_name(const std::string& real_dir, const std::string& name) {
    for (const DosView::Hidden& h : view.hidden)
        if (real_dir == h.dir && same_name(name, h.name)) return true;
    return false;
}

// A real path that names a hidden file, under either form. known: what stat
// already told of the path, when it did.
bool is_hidden(const std::string& real, const struct stat* known = nullptr) {
    if (view.hidden.empty()) return false;
    struct stat st {};
    if (known) st = *known;
    if ((known || stat(real.c_str(), &st) == 0) && hidden_id(st.st_dev, st.st_ino)) return true;
    std::size_t slash = real.rfind('/');
    return hidden_name(slash == 0 ? "/" : real.substr(0, slash), real.substr(slash + 1));
}

int drive_of(std::string_view& path) {
    if (path.size() >= 2 && path[1] == ':') {
        char l = path[0];
        if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 'a' + 'A');
        path.remove_prefix(2);
        if (l < 'A' || l > 'Z') return -1;
        return l - 'A';
    }
    return view.current - 'A';
}

// ---------------------------------------------------------------------------
// Directory tables: the entries of one host directory with their DOS names,
// sorted by DOS name. A table is read afresh whenever the directory may have
// changed; one whose modification time lies well before the read (two
// seconds, more than any file system's timestamp step) is trusted while
// that time stays, so a change made after the read always shows.

struct DirTable {
    timespec mtime{};
    bool trusted = false;
    std::vector<std::pair<std::string, std::string>> entries; // DOS name, host name
    std::vector<uint32_t> by_host; // entries in byte order of their host names
    std::vector<uint8_t> types;    // the directory's word on each entry (DT_*)
    std::vector<uint64_t> inos;
};

struct TableCache {
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const DirTable>> tables;
    std::size_t names = 0;
};
TableCache table_cache;

// Past this many names in all, the tables start afresh (aliases are then
// derived again from the sorted names, as at the start).
constexpr std::size_t TABLE_CACHE_NAMES = 2000000;

int errno_code(int e) {
    if (e == EACCES || e == EPERM) return DOS_ACCESS_DENIED;
    if (e == EMFILE || e == ENFILE) return DOS_TOO_MANY_OPEN;
    return DOS_PATH_NOT_FOUND;
}

bool hidden_entry(const std::string& real_dir, const char* name, ino_t ino, dev_t dev) {
    return hidden_id(dev, ino) || hidden_name(real_dir, name);
}

// The table of a real host directory; null with err set when it cannot be
// read.
// open_fd: the directory, already open (it stays open).
std::shared_ptr<const DirTable> dir_table(const std::string& real_dir, int& err, int open_fd = -1) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // What is cached is checked by a stat; the directory is opened only
    // to be read.
    struct stat st {};
    if ((open_fd >= 0 ? fstat(open_fd, &st) : stat(real_dir.c_str(), &st)) != 0) {
        err = errno_code(errno);
        return nullptr;
    }
    auto key = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    auto old = table_cache.tables.find(key);
    std::shared_ptr<const DirTable> before;
    if (old != table_cache.tables.end()) {
        before = old->second;
        if (before->trusted && before->mtime.tv_sec == st.st_mtim.tv_sec &&
            before->mtime.tv_nsec == st.st_mtim.tv_nsec) {
            err = DOS_OK;
            return before;
        }
    }
    int fd = open_fd >= 0 ? ::openat(open_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno_code(errno);
        return nullptr;
    }
    struct stat now_st {};
    if (fstat(fd, &now_st) != 0 || now_st.st_ino != st.st_ino || now_st.st_dev != st.st_dev) {
        err = DOS_PATH_NOT_FOUND; // replaced meanwhile
        ::close(fd);
        return nullptr;
    }
    st = now_st;
    DIR* d = fdopendir(fd);
    if (!d) {
        err = errno_code(errno);
        ::close(fd);
        return nullptr;
    }
    struct Raw {
        std::string name;
        uint8_t type;
        uint64_t ino;
    };
    std::vector<Raw> raw;
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (hidden_entry(real_dir, e->d_name, e->d_ino, st.st_dev)) continue;
        raw.push_back({e->d_name, e->d_type, e->d_ino});
    }
    int read_error = errno;
    closedir(d);
    if (read_error != 0 && raw.empty()) {
        err = errno_code(read_error);
        return nullptr;
    }
    std::sort(raw.begin(), raw.end(), [](const Raw& x, const Raw& y) { return x.name < y.name; });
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
    auto table = std::make_shared<DirTable>();
    table->mtime = st.st_mtim;
    // A read that failed part way is used once and never trusted.
    table->trusted = read_error == 0 && st.st_mtim.tv_sec + 2 < now.tv_sec;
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
    if (before) table_cache.names -= before->entries.size();
    if (table_cache.names + table->entries.size() > TABLE_CACHE_NAMES) {
        table_cache.tables.clear();
        table_cache.names = 0;
    }
    table_cache.names += table->entries.size();
    table_cache.tables[key] = table;
    err = DOS_OK;
    return table;
}

// The DOS name of a host entry of a directory.
std::string dos_name_of(const std::string& real_dir, const std::string& host) {
    int err;
    if (auto t = dir_table(real_dir, err))
        for (const auto& [dos, h] : t->entries)
            if (h == host) return dos;
    return dos_upper(host);
}

bool plain_component(const std::string& c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos;
}

// The cached table of a directory when it is known to be current.
std::shared_ptr<const DirTable> trusted_table(const std::string& real_dir) {
    struct stat st {};
    if (stat(real_dir.c_str(), &st) != 0) return nullptr;
    auto it = table_cache.tables.find(
        std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)));
    if (it == table_cache.tables.end()) return nullptr;
    const DirTable& t = *it->second;
    if (!t.trusted || t.mtime.tv_sec != st.st_mtim.tv_sec || t.mtime.tv_nsec != st.st_mtim.tv_nsec)
        return nullptr;
    return it->second;
}

// Finds the host name one typed component names in a real directory: the
// host name exactly, else the DOS name, else the host name in another case
// when only one entry has it.
bool lookup(const std::string& real_dir, const std::string& typed, std::string& host) {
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
        t = dir_table(real_dir, err);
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

// The components a DOS path names below its drive's root, "." and ".."
// resolved (".." never above the root); false for a NUL byte.
bool wanted_parts(std::string_view dos_path, int drive, std::vector<std::string>& wanted) {
    wanted.clear();
    if (!dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/'))
        dos_path.remove_prefix(1);
    else
        wanted = view.cwd[drive];
    std::string comp;
    auto take = [&](const std::string& c) {
        if (c.empty() || c == ".") return;
        if (c == "..") {
            if (!wanted.empty()) wanted.pop_back(); // never above the root
            return;
        }
        wanted.push_back(c);
    };
    for (char c : dos_path) {
        if (c == '\0') return false;
        if (c == '\\' || c == '/') {
            take(comp);
            comp.clear();
        } else {
            comp += c;
        }
    }
    take(comp);
    return true;
}

struct Resolved {
    int drive = -1;
    std::vector<std::string> parts; // host names below the root
    std::string real;               // the real host path of the last one found
};

// Resolves to the drive and the host names below its root.
int resolve_parts(std::string_view dos_path, Resolved& r, bool want_existing) {
    r.drive = drive_of(dos_path);
    if (r.drive < 0 || view.root[r.drive].empty()) return DOS_PATH_NOT_FOUND;
    std::vector<std::string> wanted;
    if (!wanted_parts(dos_path, r.drive, wanted)) return DOS_PATH_NOT_FOUND;

    const std::string& root = view.root[r.drive];
    r.parts.clear();
    r.real = root;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        bool last = i + 1 == wanted.size();
        std::string found;
        if (!lookup(r.real, wanted[i], found)) {
            if (!last) return DOS_PATH_NOT_FOUND;
            if (want_existing) return DOS_FILE_NOT_FOUND;
            // A new name in a directory inside; never a hidden file's.
            struct stat st {};
            if (lstat(r.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
            if (is_hidden(dos_join(r.real, {wanted[i]}))) return DOS_ACCESS_DENIED;
            r.parts.push_back(wanted[i]);
            return DOS_OK;
        }
        r.parts.push_back(found);
        // A symbolic link counts only while it stays beneath the root.
        std::string next = dos_join(r.real, {found});
        struct stat st {};
        if (lstat(next.c_str(), &st) != 0) return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        bool link = S_ISLNK(st.st_mode);
        if (link) {
            next = real_path(next);
            if (next.empty() || !under(next, root))
                return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        }
        if (is_hidden(next, link ? nullptr : &st))
            return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        r.real = next;
    }
    return DOS_OK;
}

// The DOS names of host components below a drive's root, as far as they
// exist.
std::vector<std::string> dos_names_of(int drive, const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    std::string real = view.root[drive];
    for (const std::string& p : parts) {
        out.push_back(dos_name_of(real, p));
        std::string next = real_path(dos_join(real, {p}));
        real = next.empty() ? dos_join(real, {p}) : next;
    }
    return out;
}

// The capture's name as the door writes it: no drive, no directory, any case.
bool is_capture(std::string_view dos_path) {
    return view.capture_live && same_name(std::string(dos_path), view.capture_name);
}

} // namespace

std::string dos_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void dos_reset() {
    dos_capture_end();
    view = DosView{};
    table_cache = TableCache{};
    std::string here = real_path(".");
    if (!here.empty()) view.root['C' - 'A'] = here;
}

bool dos_map_drive(char letter, const std::string& host_dir) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    std::string real = real_path(host_dir);
    struct stat st {};
    if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    view.root[letter - 'A'] = real;
    view.cwd[letter - 'A'].clear();
    view.cwd_dos[letter - 'A'].clear();
    return true;
}

bool dos_drive_mapped(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    return letter >= 'A' && letter <= 'Z' && !view.root[letter - 'A'].empty();
}

std::vector<std::string> dos_drive_roots() {
    std::vector<std::string> roots;
    for (const std::string& r : view.root)
        if (!r.empty()) roots.push_back(r);
    return roots;
}

char dos_host_drive(const std::string& host_path) {
    std::string real = real_path(host_path);
    if (real.empty()) {
        // Not there (yet): the directory it would be made in.
        std::size_t slash = host_path.rfind('/');
        real = real_path(slash == std::string::npos ? "." : host_path.substr(0, slash + 1));
    }
    if (real.empty()) return 0;
    for (int d = 0; d < 26; ++d)
        if (!view.root[d].empty() && under(real, view.root[d])) return static_cast<char>('A' + d);
    return 0;
}

void dos_start_here() {
    std::string here = real_path(".");
    int best = -1;
    for (int d = 0; d < 26; ++d)
        if (!view.root[d].empty() && under(here, view.root[d]) &&
            (best < 0 || view.root[d].size() > view.root[best].size()))
            best = d;
    if (best < 0) {
        // Started outside every drive: C's root is where the door begins.
        view.current = 'C';
        dos_set_drive('C');
        return;
    }
    view.current = static_cast<char>('A' + best);
    view.cwd[best].clear();
    std::string rest = here.substr(view.root[best].size());
    std::string comp;
    for (char c : rest + "/") {
        if (c == '/') {
            if (!comp.empty()) view.cwd[best].push_back(comp);
            comp.clear();
        } else {
            comp += c;
        }
    }
    view.cwd_dos[best] = dos_names_of(best, view.cwd[best]);
}

void dos_hide_file(const std::string& host_path) {
    DosView::Hidden h;
    std::string real = real_path(host_path);
    if (real.empty()) {
        // Not there (yet): hide the name in its directory all the same.
        std::size_t slash = host_path.rfind('/');
        h.dir = real_path(slash == std::string::npos ? "." : host_path.substr(0, slash));
        h.name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
        if (h.dir.empty()) return;
    } else {
        struct stat st {};
        if (stat(real.c_str(), &st) == 0) {
            h.dev = st.st_dev;
            h.ino = st.st_ino;
        }
        std::size_t slash = real.rfind('/');
        h.dir = slash == 0 ? "/" : real.substr(0, slash);
        h.name = real.substr(slash + 1);
    }
    view.hidden.push_back(std::move(h));
}

void dos_hide_open_file(int fd) {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    struct stat st {};
    if (fstat(fd, &st) != 0 || hidden_id(st.st_dev, st.st_ino)) return;
    if (n > 0 && link[0] == '/') {
        link[n] = '\0';
        dos_hide_file(link);
    } else {
        // No name to be had (no /proc): the view still knows the file itself.
        DosView::Hidden h;
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        view.hidden.push_back(std::move(h));
    }
}

std::vector<std::string> dos_hidden_files() {
    std::vector<std::string> paths;
    for (const DosView::Hidden& h : view.hidden)
        if (!h.name.empty()) paths.push_back(h.dir == "/" ? "/" + h.name : h.dir + "/" + h.name);
    return paths;
}

char dos_current_drive() {
    return view.current;
}

bool dos_set_drive(char letter) {
    if (!dos_drive_mapped(letter)) return false;
    int d = (letter & ~0x20) - 'A';
    view.current = static_cast<char>('A' + d);
    std::string host = dos_join(view.root[d], view.cwd[d]);
    if (chdir(host.c_str()) != 0) {
        // The directory has gone: the drive falls back to its root.
        view.cwd[d].clear();
        view.cwd_dos[d].clear();
        if (chdir(view.root[d].c_str()) != 0) return false;
    }
    return true;
}

std::string dos_current_dir(char letter) {
    if (!dos_drive_mapped(letter)) return {};
    std::string out;
    for (const std::string& c : view.cwd_dos[(letter & ~0x20) - 'A']) {
        if (!out.empty()) out += '\\';
        out += c;
    }
    return out;
}

int dos_chdir(std::string_view dos_path) {
    Resolved r;
    int err = resolve_parts(dos_path, r, true);
    if (err == DOS_FILE_NOT_FOUND) err = DOS_PATH_NOT_FOUND;
    if (err != DOS_OK) return err;
    std::string host = dos_join(view.root[r.drive], r.parts);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
    if (r.drive == view.current - 'A' && chdir(host.c_str()) != 0) return DOS_PATH_NOT_FOUND;
    view.cwd[r.drive] = r.parts;
    view.cwd_dos[r.drive] = dos_names_of(r.drive, r.parts);
    return DOS_OK;
}

int dos_resolve(std::string_view dos_path, std::string& host_path, bool want_existing) {
    if (is_capture(dos_path)) {
        // Only a redirection makes the capture (dos_create_fresh).
        if (view.capture_path.empty())
            return want_existing ? DOS_FILE_NOT_FOUND : DOS_ACCESS_DENIED;
        struct stat st {};
        if (want_existing && lstat(view.capture_path.c_str(), &st) != 0) return DOS_FILE_NOT_FOUND;
        host_path = view.capture_path;
        return DOS_OK;
    }
    Resolved r;
    int err = resolve_parts(dos_path, r, want_existing);
    if (err == DOS_OK) host_path = dos_join(view.root[r.drive], r.parts);
    return err;
}

int dos_open_regular(const std::string& path, int extra_flags, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra_flags);
    if (fd < 0) {
        error = errno == EMFILE || errno == ENFILE ? DOS_TOO_MANY_OPEN
                : errno == ENOENT                  ? DOS_FILE_NOT_FOUND
                                                   : DOS_ACCESS_DENIED;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = DOS_ACCESS_DENIED;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error = DOS_OK;
    return fd;
}

int dos_open_read(std::string_view dos_path, int& error) {
    std::string host;
    error = dos_resolve(dos_path, host, true);
    if (error != DOS_OK) return -1;
    return dos_open_regular(real_path(host), O_NOFOLLOW, error);
}

bool dos_file_rw(std::string_view dos_path) {
    std::string host;
    if (dos_resolve(dos_path, host, true) != DOS_OK) return false;
    std::string real = real_path(host);
    int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

namespace {

// Splits a DOS path into its directory part (with the drive, and the "\"
// before the name) and its last component.
void split_last(std::string_view dos_path, std::string& dir, std::string& name) {
    std::size_t cut = dos_path.find_last_of("\\/");
    if (cut == std::string_view::npos && dos_path.size() >= 2 && dos_path[1] == ':') cut = 1;
    if (cut == std::string_view::npos) {
        dir.clear();
        name = dos_path;
        return;
    }
    dir = dos_path.substr(0, cut + 1);
    name = dos_path.substr(cut + 1);
}

// The host directory of a DOS directory part, confined to its drive.
int resolve_dir(const std::string& dos_dir, std::string& real_dir, Resolved* where = nullptr) {
    Resolved r;
    std::string_view d = dos_dir;
    int err = resolve_parts(d.empty() ? std::string_view(".") : d, r, true);
    if (err != DOS_OK) return DOS_PATH_NOT_FOUND;
    real_dir = r.real; // each step was taken to its real path
    if (where) *where = r;
    struct stat st {};
    if (real_dir.empty() || stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return DOS_PATH_NOT_FOUND;
    return DOS_OK;
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\0/", 2)) == std::string::npos;
}

} // namespace

std::string dos_new_name_refusal(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return "no name";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "a path, not a name";
        // C0 and DEL, and C1 (80h-9Fh), which an 8-bit terminal obeys as
        // controls (9Bh opens a sequence as ESC [ does).
        if (u < 32 || u == 127 || (u >= 0x80 && u <= 0x9F))
            return "a control character in the name";
    }
    if (name[0] == '.') return "a name beginning with a dot";
    return {};
}

std::vector<std::string> dos_names_given(const std::string& host_dir) {
    std::vector<std::string> names;
    int err;
    std::string real = real_path(host_dir);
    if (real.empty()) return names;
    if (auto t = dir_table(real, err))
        for (const auto& e : t->entries)
            names.push_back(e.first);
    return names;
}

int dos_create_fresh(std::string_view dos_path, int& fd) {
    fd = -1;
    if (is_capture(dos_path)) {
        if (view.capture_path.empty()) return DOS_ACCESS_DENIED;
        unlink(view.capture_path.c_str());
        fd = ::open(view.capture_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        return fd < 0 ? DOS_ACCESS_DENIED : DOS_OK;
    }
    std::string dos_dir, name, real_dir;
    split_last(dos_path, dos_dir, name);
    if (!plain_name(name)) return DOS_PATH_NOT_FOUND;
    if (int err = resolve_dir(dos_dir, real_dir)) return err;
    if (hidden_name(real_dir, name)) return DOS_ACCESS_DENIED;
    // Every entry of that name goes first, whatever it is: a symbolic link
    // or a second name of another file is removed, never written through.
    // A name the view gives out for a host entry (its alias) writes that
    // entry anew under its own host name.
    std::string host_name;
    if (lookup(real_dir, name, host_name) && !same_name(host_name, name)) {
        if (is_hidden(dos_join(real_dir, {host_name}))) return DOS_ACCESS_DENIED;
        name = host_name;
    }
    if (DIR* d = opendir(real_dir.c_str())) {
        std::vector<std::string> old;
        while (dirent* e = readdir(d))
            if (same_name(e->d_name, name)) old.push_back(e->d_name);
        closedir(d);
        for (const std::string& o : old) {
            std::string host = dos_join(real_dir, {o});
            struct stat st {};
            if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
            if (unlink(host.c_str()) != 0 && errno != ENOENT) return DOS_ACCESS_DENIED;
        }
    }
    fd = ::open(dos_join(real_dir, {name}).c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EMFILE || errno == ENFILE ? DOS_TOO_MANY_OPEN : DOS_ACCESS_DENIED;
    return DOS_OK;
}

int dos_delete(std::string_view dos_path) {
    std::string host;
    if (int err = dos_resolve(dos_path, host, true)) return err;
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) return DOS_FILE_NOT_FOUND;
    if (S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
    return unlink(host.c_str()) == 0 ? DOS_OK : DOS_ACCESS_DENIED;
}

// A door ended in the middle of an external command (a signal while it
// runs, carrier loss or the time limit during the display) leaves nothing.
void dos_capture_at_exit() {
    dos_capture_end();
}

namespace {

// The capture directories a door of this user left in base when it was
// killed outright (SIGKILL, a crash, the power): those whose process is
// gone, and one named with this process's pid, which is not yet this
// process's own. The files in them are removed, then the directory. Only
// directories of this user, never through a symbolic link.
void sweep_left_captures(const std::string& base) {
    DIR* d = opendir(base.c_str());
    if (!d) return;
    const std::string self = std::to_string(getpid());
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name.rfind("zandrel-", 0) != 0) continue;
        std::string_view rest = name.substr(8);
        std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || rest.size() - dash != 7) continue;
        std::string pid(rest.substr(0, dash));
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
        if (pid != self && (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH))
            continue;
        int dir = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        struct stat st {};
        if (fstat(dir, &st) == 0 && st.st_uid == geteuid()) {
            if (DIR* inner = fdopendir(dup(dir))) {
                while (dirent* f = readdir(inner))
                    if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                        unlinkat(dirfd(inner), f->d_name, 0);
                closedir(inner);
            }
            unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
        }
        ::close(dir);
    }
    closedir(d);
}

} // namespace

void dos_capture_begin(std::string_view name) {
    static bool swept = false; // once for the process, across resets
    // Where capture directories live: an absolute TMPDIR, then /tmp.
    std::vector<std::string> areas;
    if (const char* tmp = getenv("TMPDIR"); tmp && *tmp == '/') areas.push_back(tmp);
    areas.push_back("/tmp");
    if (!swept) {
        swept = true;
        for (const std::string& area : areas)
            sweep_left_captures(area);
    }
    dos_capture_end();
    view.capture_live = true;
    view.capture_name = name;
    if (!plain_name(view.capture_name)) return;
    // A directory of this process's own with a name nobody else knows, mode
    // 0700 as mkdtemp makes it: another node never meets the file, another
    // user can neither read it nor plant anything in its place, and no DOS
    // path of the caller's reaches it.
    // The pid in its name tells which door a leftover was from, so the next
    // door can clear it. A relative TMPDIR would move with the door's
    // directory changes.
    for (const std::string& area : areas) {
        std::string tmpl = area + "/zandrel-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(tmpl.data())) {
            view.capture_dir = tmpl;
            view.capture_path = tmpl + "/" + view.capture_name;
            return;
        }
    }
}

void dos_capture_end() {
    if (!view.capture_path.empty()) unlink(view.capture_path.c_str());
    if (!view.capture_dir.empty()) rmdir(view.capture_dir.c_str());
    view.capture_live = false;
    view.capture_name.clear();
    view.capture_dir.clear();
    view.capture_path.clear();
}

// ---------------------------------------------------------------------------
// The directory search.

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
    split_last(pattern_path, dos_dir, name);
    Resolved where;
    if (int err = resolve_dir(dos_dir, real_dir, &where)) return err;
    if (has_control_byte(name)) return DOS_FILE_NOT_FOUND;
    if (name.empty()) return DOS_NO_MORE_FILES;
    auto scan = std::make_shared<DosScan>();
    scan->fd = ::open(real_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan->fd < 0) return errno_code(errno);
    int err = DOS_OK;
    scan->table = dir_table(real_dir, err, scan->fd);
    if (!scan->table) return err;
    struct stat st {};
    if (fstat(scan->fd, &st) == 0) scan->dev = st.st_dev;
    scan->pattern = dos_pattern(name);
    scan->attr = attr;
    scan->real_dir = real_dir;
    scan->root = view.root[where.drive];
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
            std::string real = real_path(dos_join(s->real_dir, {host}));
            if (real.empty() || !under(real, s->root) || is_hidden(real) ||
                stat(real.c_str(), &st) != 0)
                continue;
        } else if (hidden_id(st.st_dev, st.st_ino)) {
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
    if (letter == 0) letter = view.current;
    if (!dos_drive_mapped(letter)) return -1;
    struct statvfs fs {};
    if (statvfs(view.root[(letter & ~0x20) - 'A'].c_str(), &fs) != 0) return -1;
    // What an unprivileged user may still write, as DOS tells a program.
    unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}

std::string dos_full_path(std::string_view dos_path) {
    std::string_view rest = dos_path;
    int drive = drive_of(rest);
    if (drive < 0) return dos_upper(dos_path);
    bool dir_only = rest.empty() || rest.back() == '\\' || rest.back() == '/';
    std::vector<std::string> comps;
    if (!dos_path.empty()) {
        std::size_t cut = rest.find_last_of("\\/");
        std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        dir_only = dir_only || last == "." || last == "..";
    }
    if (!wanted_parts(rest, drive, comps)) return dos_upper(dos_path); // a NUL: found nowhere
    std::vector<std::string> out;
    std::string real = view.root[drive];
    std::size_t dirs = dir_only ? comps.size() : (comps.empty() ? 0 : comps.size() - 1);
    for (std::size_t i = 0; i < comps.size(); ++i) {
        std::string host;
        if (i < dirs && !real.empty() && lookup(real, comps[i], host)) {
            std::string next = real_path(dos_join(real, {host}));
            struct stat st {};
            if (!next.empty() && under(next, view.root[drive]) && !is_hidden(next) &&
                stat(next.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                out.push_back(dos_name_of(real, host));
                real = next;
                continue;
            }
        }
        // A file is named by its own DOS name, which names it alone (a
        // twin that differs in case has an alias of its own).
        if (i >= dirs && !real.empty() && lookup(real, comps[i], host)) {
            out.push_back(dos_name_of(real, host));
            continue;
        }
        real.clear(); // below a name that is not there, names stay as typed
        out.push_back(dos_upper(comps[i]));
    }
    std::string text = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    for (std::size_t i = 0; i < out.size(); ++i) {
        text += out[i];
        if (i + 1 < out.size() || dir_only) text += '\\';
    }
    return text;
}

bool dos_dir_id(std::string_view dos_dir, DosFileId& id) {
    std::string real;
    if (resolve_dir(std::string(dos_dir), real) != DOS_OK) return false;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}
