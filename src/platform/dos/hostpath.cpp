// Host paths: a Linux path that the BBS or the sysop wrote, outside the DOS
// view. The door upper-cases the drop path and ends it in "\", so each
// component is looked up without regard to letter case and "\" counts as "/".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/view.h"

int dos_resolve_host(std::string_view path, std::string& host_path) {
    if (path.empty() || path[0] != '/') return DOS_PATH_NOT_FOUND;
    std::vector<std::string> wanted;
    std::string comp;
    for (char c : path) {
        if (c == '\0') return DOS_PATH_NOT_FOUND;
        if (c == '/' || c == '\\') {
            if (!comp.empty() && comp != ".") wanted.push_back(comp);
            comp.clear();
        } else {
            comp += c;
        }
    }
    if (!comp.empty() && comp != ".") wanted.push_back(comp);

    std::string host = "/";
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        struct stat st {};
        if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
        std::string found;
        if (!dos_find_name(host, wanted[i], found))
            return i + 1 == wanted.size() ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        host = dos_join(host, {found});
    }
    host_path = host;
    return DOS_OK;
}

int dos_open_read_host(const std::string& host_path, int& error) {
    return dos_open_regular(host_path, 0, error);
}

bool dos_file_rw_host(const std::string& host_path) {
    int fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

int dos_append_host(const std::string& host_path, std::string_view text) {
    int fd =
        ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return DOS_PATH_NOT_FOUND;
    // A second name may be one that a caller can reach, or one that leads
    // the door's lines into a file that is not the log at all.
    if (dos_open_links(fd) > 1) {
        ::close(fd);
        return DOS_ACCESS_DENIED;
    }
    bool ok = true;
    while (ok && !text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        ok = n > 0;
        if (ok) text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok ? DOS_OK : DOS_WRITE_FAULT;
}

unsigned dos_host_links(const std::string& host_path) {
    struct stat st {};
    return stat(host_path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0;
}

unsigned dos_open_links(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0;
}
