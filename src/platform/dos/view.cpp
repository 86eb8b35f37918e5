// The DOS view of the file system: drive letters mapped onto host
// directories, a current directory per drive, paths confined beneath their
// drive's root, names matched without regard to letter case as DOS does, and
// the control file hidden from it all, and the capture file that stands in
// for a command's redirection while it runs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/private/view_names.h"
#include "platform/platform.h"

namespace {

struct DosView {
    std::string root[26];             // real host paths; empty: not mapped
    std::vector<std::string> cwd[26]; // host names below the root
    char current = 'C';
    bool control_set = false;
    dev_t control_dev = 0;
    ino_t control_ino = 0;
    std::string control_dir, control_name; // real directory and the name in it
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

bool is_control(const std::string& real) {
    if (!view.control_set) return false;
    struct stat st {};
    if (stat(real.c_str(), &st) == 0 && st.st_dev == view.control_dev &&
        st.st_ino == view.control_ino)
        return true;
    std::size_t slash = real.rfind('/');
    std::string dir = slash == 0 ? "/" : real.substr(0, slash);
    return dir == view.control_dir && same_name(real.substr(slash + 1), view.control_name);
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

// Resolves to the drive and the host names below its root.
int resolve_parts(std::string_view dos_path, int& drive, std::vector<std::string>& parts,
                  bool want_existing) {
    drive = drive_of(dos_path);
    if (drive < 0 || view.root[drive].empty()) return DOS_PATH_NOT_FOUND;
    std::vector<std::string> wanted;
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
        if (c == '\0') return DOS_PATH_NOT_FOUND;
        if (c == '\\' || c == '/') {
            take(comp);
            comp.clear();
        } else {
            comp += c;
        }
    }
    take(comp);

    const std::string& root = view.root[drive];
    parts.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        bool last = i + 1 == wanted.size();
        std::string dir = dos_join(root, parts), found;
        if (!dos_find_name(dir, wanted[i], found)) {
            if (!last) return DOS_PATH_NOT_FOUND;
            if (want_existing) return DOS_FILE_NOT_FOUND;
            // A new name: its directory must lie inside, and it must not be
            // the control file's name.
            std::string real_dir = real_path(dir);
            if (real_dir.empty() || !under(real_dir, root)) return DOS_PATH_NOT_FOUND;
            if (is_control(dos_join(real_dir, {wanted[i]}))) return DOS_ACCESS_DENIED;
            parts.push_back(wanted[i]);
            return DOS_OK;
        }
        parts.push_back(found);
        // A symbolic link counts only while it stays beneath the root.
        std::string real = real_path(dos_join(root, parts));
        if (real.empty() || !under(real, root))
            return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        if (is_control(real)) return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
    }
    return DOS_OK;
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
}

void dos_hide_control_file(const std::string& host_path) {
    std::string real = real_path(host_path);
    if (real.empty()) {
        // Not there (yet): hide the name in its directory all the same.
        std::size_t slash = host_path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : host_path.substr(0, slash);
        std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
        view.control_dir = real_path(dir);
        view.control_name = name;
        view.control_set = !view.control_dir.empty();
        view.control_ino = 0;
        view.control_dev = 0;
        return;
    }
    struct stat st {};
    stat(real.c_str(), &st);
    std::size_t slash = real.rfind('/');
    view.control_dir = slash == 0 ? "/" : real.substr(0, slash);
    view.control_name = real.substr(slash + 1);
    view.control_dev = st.st_dev;
    view.control_ino = st.st_ino;
    view.control_set = true;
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
        if (chdir(view.root[d].c_str()) != 0) return false;
    }
    return true;
}

std::string dos_current_dir(char letter) {
    if (!dos_drive_mapped(letter)) return {};
    std::string out;
    for (const std::string& c : view.cwd[(letter & ~0x20) - 'A']) {
        if (!out.empty()) out += '\\';
        out += dos_upper(c);
    }
    return out;
}

int dos_chdir(std::string_view dos_path) {
    int drive;
    std::vector<std::string> parts;
    int err = resolve_parts(dos_path, drive, parts, true);
    if (err == DOS_FILE_NOT_FOUND) err = DOS_PATH_NOT_FOUND;
    if (err != DOS_OK) return err;
    std::string host = dos_join(view.root[drive], parts);
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
    if (drive == view.current - 'A' && chdir(host.c_str()) != 0) return DOS_PATH_NOT_FOUND;
    view.cwd[drive] = parts;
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
    int drive;
    std::vector<std::string> parts;
    int err = resolve_parts(dos_path, drive, parts, want_existing);
    if (err == DOS_OK) host_path = dos_join(view.root[drive], parts);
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
int resolve_dir(const std::string& dos_dir, std::string& real_dir) {
    int drive;
    std::vector<std::string> parts;
    std::string_view d = dos_dir;
    int err = resolve_parts(d.empty() ? std::string_view(".") : d, drive, parts, true);
    if (err != DOS_OK) return DOS_PATH_NOT_FOUND;
    real_dir = real_path(dos_join(view.root[drive], parts));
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
    if (view.control_set && real_dir == view.control_dir && same_name(name, view.control_name))
        return DOS_ACCESS_DENIED;
    // Every entry of that name goes first, whatever it is: a symbolic link
    // or a second name of another file is removed, never written through.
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

namespace {

// A door ended in the middle of an external command (a signal while it
// runs, carrier loss or the time limit during the display) leaves nothing.
void capture_exit_hook() {
    dos_capture_end();
}

} // namespace

void dos_capture_begin(std::string_view name) {
    static bool hook_installed = false; // hooks stay installed across resets
    if (!hook_installed) {
        exit_install(capture_exit_hook);
        hook_installed = true;
    }
    dos_capture_end();
    view.capture_live = true;
    view.capture_name = name;
    if (!plain_name(view.capture_name)) return;
    // A directory of this process's own with a name nobody else knows, mode
    // 0700 as mkdtemp makes it: another node never meets the file, another
    // user can neither read it nor plant anything in its place, and no DOS
    // path of the caller's reaches it.
    // The pid in its name tells the sysop which door a leftover was from. A
    // relative TMPDIR would move with the door's directory changes.
    const char* tmp = getenv("TMPDIR");
    for (std::string base : {std::string(tmp && *tmp == '/' ? tmp : ""), std::string("/tmp")}) {
        if (base.empty()) continue;
        std::string tmpl = base + "/zandrel-" + std::to_string(getpid()) + "-XXXXXX";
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
