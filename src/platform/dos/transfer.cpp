// The ZMODEM protocol driver's stand-in: "dsz port N sz PATH" and
// "dsz port N rz" run lrzsz's sz and rz on the caller's line, lent to them
// for the run, never through a shell; SEND's files go in one batch, a run of
// sz for them all. Uploads land in a private staging
// directory first, and only files with a name the caller may give are moved
// into the current directory, so a caller can plant neither a control file,
// nor a name that fools a screen or names another file, nor half a file, nor
// more than the sysop lets one upload store.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/dos/private/dos.h"
#include "platform/dos/private/line_loan.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

// Input that arrives in this time after a transfer is the transfer's tail
// (ZMODEM's last bytes, the caller's Ctrl-X presses), never keys.
constexpr uint64_t TAIL_MS = 500;

struct TransferState {
    int lent_com = 0;    // the COM line lent to sz or rz; 0: none
    std::string staging; // the staging directory while a receive runs
    // While rz runs: when the staging directory is next measured, and why
    // rz was stopped (it passed what the upload may store), if it was.
    uint64_t measure_due_ms = 0;
    std::string stopped_why;
    std::vector<std::string> not_kept; // the last receive's "Upload not kept" lines
    DosReceive received;               // the last receive, file by file, for the log
};

TransferState transfer;

void say(const std::string& text) {
    con_write_line(text);
}

// A name as a screen may show it: control bytes in caret form, a C1 byte
// as "M-" and the caret form of its low seven bits (9Bh is M-^[).
std::string screen_safe(std::string_view name) {
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 && u <= 0x9F) {
            out += "M-";
            u &= 0x7F;
        }
        if (u < 32 || u == 127) {
            out += '^';
            out += static_cast<char>(u ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// Removes a directory and everything beneath it, never following a link.
void remove_tree(int parent, const char* name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = fdopendir(fd)) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            for (const std::string& n : names)
                if (unlinkat(dirfd(d), n.c_str(), 0) != 0) remove_tree(dirfd(d), n.c_str());
            closedir(d);
        } else {
            ::close(fd);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

void staging_remove() {
    if (transfer.staging.empty()) return;
    remove_tree(AT_FDCWD, transfer.staging.c_str());
    transfer.staging.clear();
}

} // namespace

// The door ends in the middle of a transfer (a signal, the time limit):
// the program goes first, then the line comes back for the door's last
// words, and nothing received stays behind.
void dos_transfer_at_exit() {
    if (transfer.lent_com) {
        child_end();
        line_take_back(transfer.lent_com, 1000);
        transfer.lent_com = 0;
    }
    staging_remove();
}

void dos_transfer_reset() {
    dos_transfer_at_exit();
    transfer = TransferState{};
}

namespace {

bool same_mount(const char* a, const char* b) {
    struct statx sa {
    }, sb{};
    if (statx(AT_FDCWD, a, 0, STATX_INO | STATX_MNT_ID, &sa) != 0 ||
        statx(AT_FDCWD, b, 0, STATX_INO | STATX_MNT_ID, &sb) != 0)
        return false;
    if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) return sa.stx_mnt_id == sb.stx_mnt_id;
    return sa.stx_dev_major == sb.stx_dev_major && sa.stx_dev_minor == sb.stx_dev_minor;
}

bool beneath(const std::string& path, const std::string& dir) {
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || dir == "/" || path[dir.size()] == '/');
}

// Where the staging directory goes: outside every drive, so no path of the
// view reaches it, and on the current directory's mount, so a received file
// is moved in by a rename. TMPDIR, /tmp, /var/tmp, then the directories
// above the current drive's root; failing all, a dot-directory in the
// current directory itself (it exists only while rz runs, when the caller
// can type nothing).
std::string staging_parent(const std::string& here) {
    std::vector<std::string> roots = dos_drive_roots();
    std::vector<std::string> candidates;
    if (const char* tmp = getenv("TMPDIR"); tmp && *tmp == '/') candidates.emplace_back(tmp);
    candidates.emplace_back("/tmp");
    candidates.emplace_back("/var/tmp");
    std::string drive_root;
    for (const std::string& r : roots)
        if (beneath(here, r) && r.size() > drive_root.size()) drive_root = r;
    // The file system's root itself is no place for it.
    for (std::size_t cut = drive_root.rfind('/'); cut != std::string::npos && cut > 0;
         cut = drive_root.rfind('/', cut - 1))
        candidates.push_back(drive_root.substr(0, cut));
    for (const std::string& c : candidates) {
        char real[PATH_MAX];
        if (!realpath(c.c_str(), real) || access(real, W_OK | X_OK) != 0) continue;
        bool in_view = false;
        for (const std::string& r : roots)
            in_view = in_view || beneath(real, r);
        if (!in_view && same_mount(real, here.c_str())) return real;
    }
    return {};
}

bool staging_make(const std::string& here) {
    std::string parent = staging_parent(here);
    std::string name = "zandrel-rz-" + std::to_string(getpid()) + "-XXXXXX";
    std::string tmpl = parent.empty() ? here + "/." + name : parent + "/" + name;
    if (!mkdtemp(tmpl.data())) return false; // mode 0700
    transfer.staging = tmpl;
    return true;
}

// The names in the order rz made them, from the staging directory's
// inotify events; false when the order is not known.
bool creation_order(int inotify_fd, std::vector<std::string>& names) {
    if (inotify_fd < 0) return false;
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = ::read(inotify_fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_Q_OVERFLOW) return false;
            if (e->len > 0 && std::find(names.begin(), names.end(), e->name) == names.end())
                names.emplace_back(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    return true;
}

std::vector<std::string> names_in(int dir_fd) {
    std::vector<std::string> names;
    int fd = dup(dir_fd);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    rewinddir(d);
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Moves a file without replacing anything; on a file system without
// RENAME_NOREPLACE, a link and an unlink do the same.
int move_new(int from_dir, const std::string& name, int to_dir) {
    if (renameat2(from_dir, name.c_str(), to_dir, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (linkat(from_dir, name.c_str(), to_dir, name.c_str(), 0) != 0) return errno;
    unlinkat(from_dir, name.c_str(), 0);
    return 0;
}

std::string control_file_name() {
    const std::string& path = platform_settings.control_path;
    return path.substr(path.rfind('/') + 1);
}

// What one upload may store: UPLOADMAX in all, and never so much that the
// drive is left with under 5% free. The staging directory is on the drive's
// own file system, so what rz wrote already takes its room there.
struct UploadRoom {
    uint64_t limit = 0;        // bytes; 0: no limit
    uint64_t free_without = 0; // bytes free were none of the upload there
    uint64_t floor = 0;        // 5% of the file system
    uint64_t kept = 0, kept_blocks = 0;
};

uint64_t upload_limit() {
    return static_cast<uint64_t>(platform_settings.upload_max_mb) << 20;
}

// What the door's user may still write on the file system of fd, and 5% of
// its size; false when it cannot be asked.
bool drive_room(int fd, uint64_t& free_bytes, uint64_t& floor) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) != 0) return false;
    free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    floor = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize / 20;
    return true;
}

std::string past_limit() {
    return "past the " + std::to_string(platform_settings.upload_max_mb) +
           " MB one upload may store";
}

const char* const UNDER_FLOOR = "the drive would have under 5% free";

uint64_t blocks_of(const struct stat& st) {
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// Why a file may not join what is kept already.
std::string room_refusal(const UploadRoom& room, const struct stat& st) {
    if (room.limit && room.kept + static_cast<uint64_t>(st.st_size) > room.limit)
        return past_limit();
    if (room.free_without < room.kept_blocks + blocks_of(st) + room.floor) return UNDER_FLOOR;
    return {};
}

// Measures the drive while rz writes into the staging directory: once what
// came has left it with under half of its last 5% free, rz must stop before
// it fills the drive (what is kept is judged when it ends).
std::string staging_over() {
    int stage = ::open(transfer.staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (stage < 0) return {};
    uint64_t free_bytes = 0, floor = 0;
    bool staged = !names_in(stage).empty();
    bool asked = drive_room(stage, free_bytes, floor);
    ::close(stage);
    return staged && asked && free_bytes < floor / 2 ? UNDER_FLOOR : "";
}

// The lent line's watch while rz runs: the caller is there, and the drive
// is not filling up (measured four times a second).
bool receive_alive() {
    if (!line_lent_alive()) return false;
    uint64_t now = clock_ms();
    if (now < transfer.measure_due_ms) return true;
    transfer.measure_due_ms = now + 250;
    transfer.stopped_why = staging_over();
    return transfer.stopped_why.empty();
}

void not_kept(const std::string& name, const std::string& why) {
    std::string line = "Upload not kept: " + screen_safe(name) + " (" + why + ")";
    say(line);
    transfer.not_kept.push_back(line);
}

// Keeps none of what rz received, for the one reason.
void refuse_all(int stage, const std::string& why) {
    for (const std::string& name : names_in(stage)) {
        struct stat st {};
        if (fstatat(stage, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        transfer.received.files.push_back({name, static_cast<uint64_t>(st.st_size), why});
        not_kept(name, why);
    }
}

// Moves what rz received into the current directory, name by name, in the
// order it came; tells the sysop what stays out and why. Once a file would
// pass what the upload may store, it and the rest of the batch stay out.
void keep_uploads(const std::vector<std::string>& made, bool order_known, int status) {
    int stage = ::open(transfer.staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory the door may enter but not read (a drop box) lets no name
    // be checked against those there: nothing is kept, and each file is
    // named.
    if (stage >= 0 && here < 0)
        refuse_all(stage, std::string("the directory cannot be read: ") + std::strerror(errno));
    if (stage < 0 || here < 0) {
        if (stage >= 0) ::close(stage);
        if (here >= 0) ::close(here);
        return;
    }
    // rz writes each file under its own name as it comes. A run that ended
    // well (0), or that rz stopped at a name its restricted mode refuses
    // (127, before it opened that file), holds whole files only; any other
    // end may have cut the file it made last.
    const bool whole = status == 0 || status == 127;
    std::string cut = !whole && order_known && !made.empty() ? made.back() : "";
    std::vector<std::string> names = order_known ? made : std::vector<std::string>{};
    for (const std::string& n : names_in(stage))
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    // A name already there, in any case, or the DOS name (an alias) DIR
    // gives one of the files there, would name two files.
    std::vector<std::string> here_names = names_in(here);
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        for (std::string& d : dos_names_given(cwd))
            here_names.push_back(std::move(d));
    const std::string control = control_file_name();
    UploadRoom room;
    room.limit = upload_limit();
    if (drive_room(here, room.free_without, room.floor)) {
        for (const std::string& n : names) {
            struct stat st {};
            if (fstatat(stage, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                room.free_without += blocks_of(st);
        }
    } else {
        room.free_without = UINT64_MAX / 2; // not known: no file is refused for it
    }
    std::string full; // why the rest of the batch stays out, once one did
    mode_t mask = umask(0);
    umask(mask);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(stage, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string why;
        if (!S_ISREG(st.st_mode))
            why = "not a plain file";
        else if (!whole && (!order_known || name == cut))
            why = transfer.stopped_why.empty() ? "the transfer ended before it was whole"
                                               : transfer.stopped_why;
        else
            why = dos_upload_refusal(name, here_names, control);
        if (why.empty()) why = full;
        if (why.empty()) full = why = room_refusal(room, st);
        if (why.empty() && fchmodat(stage, name.c_str(), 0644 & ~mask, 0) != 0)
            why = std::strerror(errno);
        if (why.empty()) {
            int err = move_new(stage, name, here);
            if (err == EEXIST)
                why = "a file of that name exists already";
            else if (err != 0)
                why = std::strerror(err);
        }
        transfer.received.files.push_back({name, static_cast<uint64_t>(st.st_size), why});
        if (why.empty()) {
            here_names.push_back(name);
            room.kept += static_cast<uint64_t>(st.st_size);
            room.kept_blocks += blocks_of(st);
        } else {
            not_kept(name, why);
        }
    }
    ::close(stage);
    ::close(here);
}

// Runs sz or rz on the lent line and takes the line back; the door's own
// output is all sent first, so it comes before the program's. ran tells
// whether the line could be lent at all.
ChildEnd run_on_line(int com, ChildProgram& child, bool* ran = nullptr) {
    Int14Regs flush;
    flush.ax = 0x0800;
    flush.dx = static_cast<uint16_t>(com - 1);
    int14_interrupt(flush);
    // The FOSSIL's watchdog reads the line to watch it; the lent line is
    // watched without reading.
    WaitWatch watch = wait_watch();
    wait_watch_clear();
    int in = -1, out = -1;
    ChildEnd end = CHILD_ENDED;
    bool lent = line_lend(com, in, out);
    if (lent) {
        transfer.lent_com = com;
        child.in_fd = in;
        child.out_fd = out;
        child.lent_fd = line_read_fd(com);
        if (!child.lent_alive) child.lent_alive = line_lent_alive;
        end = child_run(child);
        line_take_back(com);
        transfer.lent_com = 0;
    } else {
        say("No caller on COM" + std::to_string(com));
    }
    wait_watch_set(watch.fd, watch.line_alive);
    if (ran) *ran = lent;
    return end;
}

// The options that make lrzsz escape every control character, where the
// line asks for it.
void escape_option(int com, ChildProgram& child) {
    if (line_escapes_control(com)) child.argv.emplace_back("-e");
}

// The host file sz is to send for a file of the view; empty, and the sysop
// told why, when there is none the door can read.
std::string file_to_send(std::string_view dos_path) {
    std::string host;
    int err = DOS_OK;
    int fd = dos_open_read(dos_path, err);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || dos_resolve(dos_path, host, true) != DOS_OK) {
        say(screen_safe(dos_path) + ": " +
            (err == DOS_ACCESS_DENIED ? "access denied" : "not found"));
        return {};
    }
    // sz would follow a link itself: it is given where the view found the
    // link leads, which the view has kept on the drive.
    char real[PATH_MAX];
    return realpath(host.c_str(), real) ? std::string(real) : std::string();
}

bool receive_files(int com) {
    transfer.not_kept.clear();
    transfer.received = DosReceive{};
    ChildProgram child;
    child.program = child_find_program("rz");
    if (child.program.empty()) {
        say("Bad command or file name");
        transfer.received.not_run = "no rz on PATH";
        return true;
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || !staging_make(cwd)) {
        say("No staging directory for the upload");
        transfer.received.not_run = std::string("no staging directory: ") + std::strerror(errno);
        return true;
    }
    int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify >= 0 &&
        inotify_add_watch(inotify, transfer.staging.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(inotify);
        inotify = -1;
    }
    // Restricted (-R): rz writes into its directory only, and refuses
    // dot-files itself. It may write nowhere but the staging directory.
    child.argv = {"rz", "-R"};
    escape_option(com, child);
    child.dir = transfer.staging;
    child.roots = {transfer.staging};
    // It is stopped before it fills the drive.
    child.lent_alive = receive_alive;
    transfer.measure_due_ms = 0;
    transfer.stopped_why.clear();
    bool ran = false;
    ChildEnd end = run_on_line(com, child, &ran);
    if (!ran) transfer.received.not_run = "no caller on COM" + std::to_string(com);
    transfer.received.end = end;
    if (end == CHILD_ENDED && ran) transfer.received.status = child_exit_status();
    uint64_t ended = clock_ms();
    std::vector<std::string> made;
    bool order_known = creation_order(inotify, made);
    if (inotify >= 0) ::close(inotify);
    keep_uploads(made, order_known, end == CHILD_ENDED ? child_exit_status() : -1);
    staging_remove();
    line_discard_input(com, ended + TAIL_MS);
    return end != CHILD_NOT_STARTED;
}

std::string_view next_word(std::string_view& rest) {
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view w = rest.substr(0, end);
    rest.remove_prefix(end);
    return w;
}

} // namespace

bool dos_file_readable(std::string_view dos_path) {
    int err = DOS_OK;
    int fd = dos_open_read(dos_path, err);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const std::vector<std::string>& dos_upload_report() {
    return transfer.not_kept;
}

const DosReceive& dos_last_receive() {
    return transfer.received;
}

std::string dos_upload_refusal(std::string_view name, const std::vector<std::string>& names_here,
                               std::string_view control_name) {
    if (std::string why = dos_new_name_refusal(name); !why.empty()) return why;
    const std::string upper = dos_upper(name);
    if (!control_name.empty() && upper == dos_upper(control_name)) return "the control file's name";
    for (const std::string& h : names_here)
        if (dos_upper(h) == upper) return "a file of that name exists already";
    return {};
}

bool dos_dsz(std::string_view args) {
    std::string_view rest = args;
    std::string_view port = next_word(rest), number = next_word(rest), verb = next_word(rest);
    int com = 0;
    if (!number.empty() && number.size() <= 2 &&
        number.find_first_not_of("0123456789") == std::string_view::npos)
        com = std::atoi(std::string(number).c_str());
    const std::string v = dos_upper(verb);
    std::size_t path_at = rest.find_first_not_of(' ');
    std::string_view path = path_at == std::string_view::npos ? "" : rest.substr(path_at);
    if (dos_upper(port) != "PORT" || com < 1 || com > COM_MAX || (v != "SZ" && v != "RZ") ||
        (v == "SZ" && path.empty())) {
        say("Usage: dsz port N sz <file>, or dsz port N rz");
        return true;
    }
    if (v == "RZ") return receive_files(com);
    return dos_dsz_send(com, {std::string(path)}).end != CHILD_NOT_STARTED;
}

DszSend dos_dsz_send(int com, const std::vector<std::string>& dos_paths) {
    // Both sides see what led up to the run before it starts.
    wait_before();
    DszSend sent;
    ChildProgram child;
    child.argv = {"sz"};
    escape_option(com, child);
    // The protocol is chosen by the program's name; "--" keeps a name that
    // begins with "-" from being read as an option.
    child.argv.emplace_back("--");
    for (const std::string& path : dos_paths) {
        std::string real = file_to_send(path);
        if (real.empty()) continue;
        child.argv.push_back(real);
        sent.files.push_back(path);
    }
    child.program = child_find_program("sz");
    if (sent.files.empty()) {
        sent.not_run = "no file the door can read";
    } else if (child.program.empty()) {
        say("Bad command or file name");
        sent.not_run = "no sz on PATH";
    } else {
        bool ran = false;
        sent.end = run_on_line(com, child, &ran);
        if (!ran) sent.not_run = "no caller on COM" + std::to_string(com);
        if (sent.end == CHILD_ENDED && ran) sent.status = child_exit_status();
        line_discard_input(com, clock_ms() + TAIL_MS);
    }
    return sent;
}
