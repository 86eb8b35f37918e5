// Replacing a file of the view: the new contents are written in full to a
// temporary file in the same directory and flushed to the disk before a
// rename puts them in the file's place, so a full disk, an I/O error or an
// end of the door in the middle never leaves the file cut short.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"
#include "platform/platform.h"

namespace {

// The temporary file while a save is under way; an exit hook (which may run
// from a signal's end) removes it, so it is a plain buffer.
char live_temp[PATH_MAX];

void remove_live_temp() {
    if (live_temp[0] != '\0') unlink(live_temp);
    live_temp[0] = '\0';
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes and flushes data to the open temporary; false on any failure. A
// file-size limit makes the write fail rather than end the door.
bool write_and_flush(int fd, std::string_view data) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old);
    bool ok = write_all(fd, data) && fsync(fd) == 0;
    sigaction(SIGXFSZ, &old, nullptr);
    return ok;
}

void flush_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

} // namespace

void dos_save_at_exit() {
    remove_live_temp();
}

int dos_save_file(std::string_view dos_path, std::string_view data) {
    std::string host;
    if (int err = dos_resolve(dos_path, host, false)) return err;

    // An existing name is saved where it really is (a link beneath the
    // root is followed), with its permissions and owner.
    std::string target = host;
    mode_t mode;
    bool existed = false;
    uid_t uid = 0;
    gid_t gid = 0;
    struct stat st {};
    if (lstat(host.c_str(), &st) == 0) {
        target = dos_real_path(host);
        if (target.empty() || stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return DOS_ACCESS_DENIED;
        // A file the door may not write is not replaced behind its back,
        // nor one marked read-only for everybody (a privileged door could).
        if ((st.st_mode & 0222) == 0) return DOS_ACCESS_DENIED;
        int probe = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return DOS_ACCESS_DENIED;
        ::close(probe);
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
        existed = true;
    } else {
        // A new file takes only a name a caller may give one.
        if (!dos_new_name_refusal(host.substr(host.rfind('/') + 1)).empty())
            return DOS_ACCESS_DENIED;
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::size_t slash = target.rfind('/');
    std::string dir = slash == 0 ? "/" : target.substr(0, slash);

    std::string temp = dir + "/.zandrel-save-XXXXXX";
    if (temp.size() >= sizeof live_temp) return DOS_PATH_NOT_FOUND;
    std::memcpy(live_temp, temp.c_str(), temp.size() + 1);
    int fd = mkostemp(live_temp, O_CLOEXEC);
    if (fd < 0) {
        live_temp[0] = '\0';
        return errno == EMFILE || errno == ENFILE ? DOS_TOO_MANY_OPEN : DOS_ACCESS_DENIED;
    }
    fchmod(fd, mode);
    if (existed && fchown(fd, uid, gid) != 0) {
        // Another owner is beyond an ordinary user; the permissions stay.
    }
    bool ok = write_and_flush(fd, data);
    if (::close(fd) != 0) ok = false;
    if (ok && rename(live_temp, target.c_str()) != 0) ok = false;
    if (!ok) {
        remove_live_temp();
        return DOS_WRITE_FAULT;
    }
    live_temp[0] = '\0';
    flush_directory(dir);
    return DOS_OK;
}
