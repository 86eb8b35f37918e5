// The capture file of an external command: while a capture is live, the
// name the door redirects the command's output to stands for a file in a
// directory of this process's own, so two nodes in one directory never
// share it and no DOS path of the caller's reaches it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"
#include "platform/platform.h"

namespace {

// The capture while one is live: the DOS name that stands for it and its
// host file in a directory of its own (both empty when that directory could
// not be made).
struct DosCapture {
    bool live = false;
    std::string name, dir, path;
};

DosCapture capture;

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

// A door ended in the middle of an external command (a signal while it
// runs, carrier loss or the time limit during the display) leaves nothing.
void dos_capture_at_exit() {
    dos_capture_end();
}

bool dos_capture_named(std::string_view dos_path) {
    return capture.live && dos_same_name(std::string(dos_path), capture.name);
}

int dos_capture_resolve(std::string& host_path, bool want_existing) {
    if (capture.path.empty()) return want_existing ? DOS_FILE_NOT_FOUND : DOS_ACCESS_DENIED;
    struct stat st {};
    if (want_existing && lstat(capture.path.c_str(), &st) != 0) return DOS_FILE_NOT_FOUND;
    host_path = capture.path;
    return DOS_OK;
}

int dos_capture_create(int& fd) {
    if (capture.path.empty()) return DOS_ACCESS_DENIED;
    unlink(capture.path.c_str());
    fd = ::open(capture.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? DOS_ACCESS_DENIED : DOS_OK;
}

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
    capture.live = true;
    capture.name = name;
    if (!dos_plain_name(capture.name)) return;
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
            capture.dir = tmpl;
            capture.path = tmpl + "/" + capture.name;
            return;
        }
    }
}

void dos_capture_end() {
    if (!capture.path.empty()) unlink(capture.path.c_str());
    if (!capture.dir.empty()) rmdir(capture.dir.c_str());
    capture = DosCapture{};
}
