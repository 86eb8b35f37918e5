// The DOS text-file reader: lines end with CR LF, LF or a CR alone, and a
// Ctrl-Z ends the file, as DOS programs read text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/private/dos.h"

namespace {

// The buffer for the file's reads: its size, rounded up to a KiB, up to
// DOS_TEXT_BUFFER_MAX; that much where its size is not known (a pipe, a
// device).
void take_buffer(DosTextFile& f) {
    constexpr std::size_t KIB = 1024;
    struct stat st {};
    std::size_t want = DOS_TEXT_BUFFER_MAX;
    if (fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode))
        want = std::min(DOS_TEXT_BUFFER_MAX, static_cast<std::size_t>(st.st_size) + 1);
    f.cap = (want + KIB - 1) / KIB * KIB;
    f.buf = std::make_unique_for_overwrite<char[]>(f.cap);
}

// One read into the buffer from its start; what read answers.
ssize_t fill(DosTextFile& f) {
    if (f.fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!f.buf) take_buffer(f);
    ssize_t n;
    do
        n = ::read(f.fd, f.buf.get(), f.cap);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

void dos_text_reset(DosTextFile& f) {
    f.buf.reset();
    f.cap = 0;
    f.fd = -1;
    f.len = f.pos = 0;
    f.at_eof = false;
    f.empty_line_due = false;
    f.read_error = false;
    f.ended_by_ctrl_z = false;
}

bool dos_text_open(DosTextFile& f, std::string_view dos_path) {
    int err;
    dos_text_reset(f);
    f.fd = dos_open_read(dos_path, err);
    return f.fd >= 0;
}

bool dos_text_open_host(DosTextFile& f, const std::string& host_path) {
    dos_text_reset(f);
    f.fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return false;
    struct stat st {};
    if (fstat(f.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        dos_text_close(f);
        return false;
    }
    return true;
}

void dos_text_skip_bom(DosTextFile& f) {
    if (dos_text_peek(f) == 0xEF && f.len - f.pos >= 3 && f.buf[f.pos + 1] == '\xBB' &&
        f.buf[f.pos + 2] == '\xBF')
        f.pos += 3;
}

int dos_text_peek(DosTextFile& f) {
    if (f.at_eof) return -1;
    if (f.pos == f.len) {
        ssize_t n = fill(f);
        if (n <= 0) {
            f.at_eof = true;
            f.read_error = n < 0; // an end, but not the file's: the reader is told
            return -1;
        }
        f.len = static_cast<std::size_t>(n);
        f.pos = 0;
    }
    uint8_t c = static_cast<uint8_t>(f.buf[f.pos]);
    if (c == 26) { // Ctrl-Z ends a DOS text file
        f.at_eof = true;
        f.ended_by_ctrl_z = true;
        return -1;
    }
    return c;
}

std::size_t dos_text_read_run(DosTextFile& f, std::string& out, std::size_t max) {
    out.clear();
    while (out.size() < max && dos_text_peek(f) >= 0) {
        // The buffered characters up to a line end, a Ctrl-Z or max.
        const char* start = f.buf.get() + f.pos;
        std::size_t avail = std::min(f.len - f.pos, max - out.size());
        const void* lf = std::memchr(start, '\n', avail);
        std::size_t n =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
        if (const void* eof = std::memchr(start, 26, n))
            n = static_cast<std::size_t>(static_cast<const char*>(eof) - start);
        out.append(start, n);
        f.pos += n;
        if (lf && out.back() == '\n') break;
    }
    return out.size();
}

std::string_view dos_text_buffered(DosTextFile& f) {
    if (dos_text_peek(f) < 0) return {};
    const char* start = f.buf.get() + f.pos;
    std::size_t n = f.len - f.pos;
    if (const void* eof = std::memchr(start, 26, n))
        n = static_cast<std::size_t>(static_cast<const char*>(eof) - start);
    return {start, n};
}

void dos_text_take(DosTextFile& f, std::size_t n) {
    f.pos += std::min(n, f.len - f.pos);
}

int dos_text_getc(DosTextFile& f) {
    int c = dos_text_peek(f);
    if (c >= 0) ++f.pos;
    return c;
}

bool dos_text_read_line(DosTextFile& f, std::string& line) {
    line.clear();
    if (f.fd < 0) return false;
    if (f.empty_line_due) {
        f.empty_line_due = false;
        return true;
    }
    int c = dos_text_getc(f);
    if (c < 0) return false;
    for (; c >= 0; c = dos_text_getc(f)) {
        if (c == '\n') return true;
        if (c == '\r') {
            // CR LF is one line end; a CR alone ends the line too. CR CR LF
            // is one line end as well: a writer that turned CR LF into CR LF
            // once more meant no empty line between.
            if (dos_text_peek(f) == '\n') {
                ++f.pos;
            } else if (dos_text_peek(f) == '\r') {
                ++f.pos;
                if (dos_text_peek(f) == '\n')
                    ++f.pos;
                else
                    f.empty_line_due = true;
            }
            return true;
        }
        if (line.size() < DOS_LINE_MAX) line += static_cast<char>(c);
    }
    return true;
}

void dos_text_close(DosTextFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.buf.reset();
    f.cap = f.len = f.pos = 0;
}

bool dos_text_read_tail(DosTextFile& f, std::string& out, std::size_t max) {
    out.clear();
    if (f.fd < 0 || !f.ended_by_ctrl_z) return !f.read_error;
    out.assign(f.buf.get() + f.pos, f.len - f.pos);
    if (out.size() > max) return false;
    for (;;) {
        ssize_t n = fill(f);
        if (n < 0) {
            f.read_error = true;
            return false;
        }
        if (n == 0) break;
        out.append(f.buf.get(), static_cast<std::size_t>(n));
        if (out.size() > max) return false;
    }
    f.len = f.pos = 0; // the buffer has been used for the tail
    return true;
}
