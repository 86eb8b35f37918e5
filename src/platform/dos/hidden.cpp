// The files the DOS view hides: the control file (hidden at start), the
// drop file (as soon as it is open), the log and the door's own program
// when a drive holds them. None is listed, opened, changed or deleted
// through the view, and a confined program is kept from them by their
// paths (dos_hidden_files).
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"

namespace {

// Each hidden file by its identity and by its name in its real directory. A
// file not there when hidden has no identity (ino 0) and is hidden by name
// alone.
struct Hidden {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string dir, name;
};

struct DosHidden {
    std::vector<Hidden> files;
};

DosHidden hidden;

} // namespace

void dos_hidden_reset() {
    hidden = DosHidden{};
}

bool dos_hidden_id(dev_t dev, ino_t ino) {
    for (const Hidden& h : hidden.files)
        if (h.ino != 0 && h.ino == ino && h.dev == dev) return true;
    return false;
}

bool dos_hidden_name(const std::string& real_dir, const std::string& name) {
    for (const Hidden& h : hidden.files)
        if (real_dir == h.dir && dos_same_name(name, h.name)) return true;
    return false;
}

bool dos_is_hidden(const std::string& real, const struct stat* known) {
    if (hidden.files.empty()) return false;
    struct stat st {};
    if (known) st = *known;
    if ((known || stat(real.c_str(), &st) == 0) && dos_hidden_id(st.st_dev, st.st_ino)) return true;
    std::size_t slash = real.rfind('/');
    return dos_hidden_name(slash == 0 ? "/" : real.substr(0, slash), real.substr(slash + 1));
}

bool dos_hidden_entry(const std::string& real_dir, const char* name, ino_t ino, dev_t dev) {
    return dos_hidden_id(dev, ino) || dos_hidden_name(real_dir, name);
}

void dos_hide_file(const std::string& host_path) {
    Hidden h;
    std::string real = dos_real_path(host_path);
    if (real.empty()) {
        // Not there (yet): hide the name in its directory all the same.
        std::size_t slash = host_path.rfind('/');
        h.dir = dos_real_path(slash == std::string::npos ? "." : host_path.substr(0, slash));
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
    hidden.files.push_back(std::move(h));
}

void dos_hide_open_file(int fd) {
    char link[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    struct stat st {};
    if (fstat(fd, &st) != 0 || dos_hidden_id(st.st_dev, st.st_ino)) return;
    if (n > 0 && link[0] == '/') {
        link[n] = '\0';
        dos_hide_file(link);
    } else {
        // No name to be had (no /proc): the view still knows the file itself.
        Hidden h;
        h.dev = st.st_dev;
        h.ino = st.st_ino;
        hidden.files.push_back(std::move(h));
    }
}

std::vector<std::string> dos_hidden_files() {
    std::vector<std::string> paths;
    for (const Hidden& h : hidden.files)
        if (!h.name.empty()) paths.push_back(h.dir == "/" ? "/" + h.name : h.dir + "/" + h.name);
    return paths;
}
