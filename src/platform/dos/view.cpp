// The DOS view of the file system: drive letters mapped onto host
// directories, a current directory per drive, and the resolver that turns a
// DOS path into a host path confined beneath its drive's root, matching
// names without regard to letter case as DOS does. Beside it: the names the
// view gives host entries (dir_table.cpp, names.cpp), the files it hides
// (hidden.cpp), the directory search (search.cpp), the opening of files
// (files.cpp) and the capture file (capture.cpp).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"

namespace {

struct DosView {
    std::string root[26];                 // real host paths; empty: not mapped
    std::vector<std::string> cwd[26];     // host names below the root
    std::vector<std::string> cwd_dos[26]; // the same under their DOS names
    char current = 'C';
};

DosView view;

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
        if (!dos_lookup(r.real, wanted[i], found)) {
            if (!last) return DOS_PATH_NOT_FOUND;
            if (want_existing) return DOS_FILE_NOT_FOUND;
            // A new name in a directory inside; never a hidden file's.
            struct stat st {};
            if (lstat(r.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
            if (dos_is_hidden(dos_join(r.real, {wanted[i]}))) return DOS_ACCESS_DENIED;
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
            next = dos_real_path(next);
            if (next.empty() || !dos_under(next, root))
                return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        }
        if (dos_is_hidden(next, link ? nullptr : &st))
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
        std::string next = dos_real_path(dos_join(real, {p}));
        real = next.empty() ? dos_join(real, {p}) : next;
    }
    return out;
}

} // namespace

std::string dos_real_path(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

std::string dos_join(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const std::string& c : parts) {
        if (p.empty() || p.back() != '/') p += '/';
        p += c;
    }
    return p;
}

bool dos_same_name(const std::string& a, const std::string& b) {
    return dos_upper(a) == dos_upper(b);
}

bool dos_under(const std::string& path, const std::string& root) {
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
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
        if (dos_same_name(e->d_name, name)) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    closedir(d);
    return ok;
}

int dos_errno_code(int e) {
    if (e == EACCES || e == EPERM) return DOS_ACCESS_DENIED;
    if (e == EMFILE || e == ENFILE) return DOS_TOO_MANY_OPEN;
    return DOS_PATH_NOT_FOUND;
}

const std::string& dos_root(int drive) {
    return view.root[drive];
}

std::string dos_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void dos_reset() {
    dos_capture_end();
    view = DosView{};
    dos_hidden_reset();
    dos_tables_reset();
    std::string here = dos_real_path(".");
    if (!here.empty()) view.root['C' - 'A'] = here;
}

bool dos_map_drive(char letter, const std::string& host_dir) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return false;
    std::string real = dos_real_path(host_dir);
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
    std::string real = dos_real_path(host_path);
    if (real.empty()) {
        // Not there (yet): the directory it would be made in.
        std::size_t slash = host_path.rfind('/');
        real = dos_real_path(slash == std::string::npos ? "." : host_path.substr(0, slash + 1));
    }
    if (real.empty()) return 0;
    for (int d = 0; d < 26; ++d)
        if (!view.root[d].empty() && dos_under(real, view.root[d]))
            return static_cast<char>('A' + d);
    return 0;
}

void dos_start_here() {
    std::string here = dos_real_path(".");
    int best = -1;
    for (int d = 0; d < 26; ++d)
        if (!view.root[d].empty() && dos_under(here, view.root[d]) &&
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
    if (dos_capture_named(dos_path)) return dos_capture_resolve(host_path, want_existing);
    Resolved r;
    int err = resolve_parts(dos_path, r, want_existing);
    if (err == DOS_OK) host_path = dos_join(view.root[r.drive], r.parts);
    return err;
}

void dos_split_last(std::string_view dos_path, std::string& dir, std::string& name) {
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

int dos_resolve_dir(const std::string& dos_dir, std::string& real_dir, int* drive) {
    Resolved r;
    std::string_view d = dos_dir;
    int err = resolve_parts(d.empty() ? std::string_view(".") : d, r, true);
    if (err != DOS_OK) return DOS_PATH_NOT_FOUND;
    real_dir = r.real; // each step was taken to its real path
    if (drive) *drive = r.drive;
    struct stat st {};
    if (real_dir.empty() || stat(real_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return DOS_PATH_NOT_FOUND;
    return DOS_OK;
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
        if (i < dirs && !real.empty() && dos_lookup(real, comps[i], host)) {
            std::string next = dos_real_path(dos_join(real, {host}));
            struct stat st {};
            if (!next.empty() && dos_under(next, view.root[drive]) && !dos_is_hidden(next) &&
                stat(next.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                out.push_back(dos_name_of(real, host));
                real = next;
                continue;
            }
        }
        // A file is named by its own DOS name, which names it alone (a
        // twin that differs in case has an alias of its own).
        if (i >= dirs && !real.empty() && dos_lookup(real, comps[i], host)) {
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
    if (dos_resolve_dir(std::string(dos_dir), real) != DOS_OK) return false;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}
