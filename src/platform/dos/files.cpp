// The files of the DOS view: opening them for reading, testing them for
// writing, making them afresh (never through a symbolic link or into a
// second name of another file), deleting them, and the names a caller may
// give a new one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"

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
    return dos_open_regular(dos_real_path(host), O_NOFOLLOW, error);
}

bool dos_file_rw(std::string_view dos_path) {
    std::string host;
    if (dos_resolve(dos_path, host, true) != DOS_OK) return false;
    std::string real = dos_real_path(host);
    int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

bool dos_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\0/", 2)) == std::string::npos;
}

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

int dos_create_fresh(std::string_view dos_path, int& fd) {
    fd = -1;
    if (dos_capture_named(dos_path)) return dos_capture_create(fd);
    std::string dos_dir, name, real_dir;
    dos_split_last(dos_path, dos_dir, name);
    if (!dos_plain_name(name)) return DOS_PATH_NOT_FOUND;
    if (int err = dos_resolve_dir(dos_dir, real_dir)) return err;
    if (dos_hidden_name(real_dir, name)) return DOS_ACCESS_DENIED;
    // Every entry of that name goes first, whatever it is: a symbolic link
    // or a second name of another file is removed, never written through.
    // A name the view gives out for a host entry (its alias) writes that
    // entry anew under its own host name.
    std::string host_name;
    if (dos_lookup(real_dir, name, host_name) && !dos_same_name(host_name, name)) {
        if (dos_is_hidden(dos_join(real_dir, {host_name}))) return DOS_ACCESS_DENIED;
        name = host_name;
    }
    if (DIR* d = opendir(real_dir.c_str())) {
        std::vector<std::string> old;
        while (dirent* e = readdir(d))
            if (dos_same_name(e->d_name, name)) old.push_back(e->d_name);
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
