// What the settings name on this machine, looked at as a start would use it
// but without taking it: the caller's lines (a serial device is never
// opened, since opening one raises DTR, and closing it may hang up a
// caller), the drives, the sysop's terminal, the log, the confinement the
// kernel offers and the programs on PATH.
#include <fcntl.h>
#include <ftw.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "check/private/check.h"
#include "comm/comm.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

// Probes the machine with system calls that leave it as it was or are undone at once, and turns
// the results into findings through check_say. The settings must be read beforehand, since the
// functions take them from platform_settings, session and control_values rather than as arguments.
// check_user has to run before the line, drive, console and log checks, whose texts name
// check.user; a uid without a passwd entry is shown there by its number. check_lines collects the
// ports and hands them to check_line, which picks a probe by the form of the setting. check_drives
// walks the drive roots with nftw, whose callback gathers its results in the file-wide walk.
void check_user() {
    uid_t uid = geteuid();
    passwd* pw = getpwuid(uid);
    check.user = pw ? pw->pw_name : "uid " + std::to_string(uid);
    if (uid == 0)
        check_say(CHECK_OK, "user root: the programs callers run have no privileges (no "
                            "capability, none to gain), but keep uid 0's access to the files "
                            "under the drives; a user of the door's own is safer");
    else
        check_say(CHECK_OK, "user " + check.user + " (uid " + std::to_string(uid) +
                                "): it must read the control and drop files, and write the "
                                "drives callers upload to");
}

// program_in_drive is empty when the program lies outside the drives, and only then is the path
// read from /proc. A program inside a drive is a warning, not an error, so it raises the exit
// status to 1 at most by itself.
void check_program() {
    const std::string& inside = platform_settings.program_in_drive;
    if (!inside.empty()) {
        check_say(CHECK_WARNING, "The door's program, " + inside + ", lies in drive " +
                                     std::string(1, dos_host_drive(inside)) +
                                     " (hidden from callers): keep it, and what starts it, "
                                     "outside every drive.");
        return;
    }
    char exe[4096];
    // readlink writes no terminating zero, so one byte is held back: n is at most 4095, the last
    // index of the array. A failure gives -1, which the next line turns into an empty string.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    check_say(CHECK_OK, std::string("program ") + exe + " (outside every drive)");
}

namespace {

// Only s is put in capitals, so the prefix must be given in capitals or nothing matches.
// "tcp::2323" matches "TCP:"; a string shorter than the prefix is false before substr is reached.
bool starts_with_nocase(const std::string& s, const char* prefix) {
    std::string p = prefix;
    return s.size() >= p.size() && text_upper(s.substr(0, p.size())) == p;
}

// tcp:HOST:PORT: the door can listen there (bound and let go at once).
void check_listen(const std::string& label, const std::string& where) {
    // AI_PASSIVE makes a getaddrinfo lookup without a host give the wildcard address, which is
    // what tcp::2323 asks for.
    addrinfo* found = line_addresses_of(where, AI_PASSIVE);
    if (!found) {
        check_say(CHECK_ERROR, label + ": " + where +
                                   " is no address and port: write "
                                   "tcp:HOST:PORT (tcp::2323 is every "
                                   "address)");
        return;
    }
    std::string why;
    bool listened = false;
    // One address that can be listened on is enough, and the loop stops there. When all fail, why
    // keeps the reason of the last one tried.
    for (addrinfo* a = found; a && !listened; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = check_errno_text();
            continue;
        }
        int one = 1;
        // Without SO_REUSEADDR, connections of an earlier session still in TIME_WAIT could make
        // bind fail on a port that nobody listens on.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        listened = bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0;
        // The error text is taken before the close, which may change errno.
        if (!listened) why = check_errno_text();
        ::close(fd);
    }
    freeaddrinfo(found);
    if (listened)
        check_say(CHECK_OK, label + ": the door can listen there, for one caller");
    else
        check_say(CHECK_ERROR, label + ": cannot listen there (" + why +
                                   "): choose a free port, or stop what listens there (ss -ltnp)");
}

// connect:HOST:PORT: something listens there now (connected to, then let go).
void check_connect(const std::string& label, const std::string& where) {
    // The wait is for each address, not for the whole check: a name with three addresses that do
    // not answer takes 15 seconds.
    constexpr int WAIT_MS = 5000; // as long as the door tries at start
    addrinfo* found = line_addresses_of(where, 0);
    if (!found) {
        check_say(CHECK_ERROR, label + ": " + where +
                                   " is no address and port: write "
                                   "connect:HOST:PORT");
        return;
    }
    // This text stays when no socket could be made for any of the addresses, since that branch
    // goes on without setting a reason.
    std::string why = "no address";
    bool connected = false;
    for (addrinfo* a = found; a && !connected; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        // The socket does not block, so connect normally answers EINPROGRESS and the outcome comes
        // later; a connection made at once gives 0 and skips the poll.
        int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            socklen_t len = sizeof err;
            // poll reports the socket writable when the attempt has ended, well or badly, so
            // SO_ERROR has to tell which. getsockopt overwrites err before the conditional reads
            // it: a refused port turns EINPROGRESS into ECONNREFUSED, a made connection turns it
            // into 0. A poll that runs out or fails counts as ETIMEDOUT.
            err = poll(&p, 1, WAIT_MS) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0
                      ? err
                      : ETIMEDOUT;
        }
        connected = err == 0;
        // The reason comes from err, not errno, because a failure reported through SO_ERROR never
        // sets errno.
        if (!connected) why = std::strerror(err);
        ::close(fd);
    }
    freeaddrinfo(found);
    if (connected)
        check_say(CHECK_OK, label + ": something listens there (the check connected and let go)");
    else
        check_say(CHECK_ERROR, label + ": cannot connect (" + why +
                                   "): a BBS listens for its door only while it starts it, so "
                                   "check HOST:PORT, or let the BBS's wrapper write the line");
}

// fd:N: a descriptor the BBS hands over, open for reading and writing.
void check_fd_line(const std::string& label, const std::string& number) {
    int fd = line_fd_number(number);
    if (fd < 0) {
        check_say(CHECK_ERROR, label + ": " + number + " is no descriptor number: write fd:N");
        return;
    }
    // Asked before fcntl, which would also accept a descriptor the check has opened itself under
    // the same number. A missing one is a warning only, since a check run by hand has no BBS to
    // hand it over.
    if (!check_fd_given(fd)) {
        check_say(CHECK_WARNING, label + ": descriptor " + number +
                                     " is not open here: the BBS hands it to the door it starts "
                                     "(run the check from the door's wrapper under the BBS to "
                                     "see it)");
        return;
    }
    int fl = fcntl(fd, F_GETFL);
    // The access mode is a value under a mask, not a set of bits: O_RDONLY is 0 and cannot be
    // tested as a flag. If fcntl fails, -1 under the mask is 3 on Linux, not the 2 of O_RDWR, so
    // that ends in this error too.
    if ((fl & O_ACCMODE) != O_RDWR) {
        check_say(CHECK_ERROR, label + ": descriptor " + number +
                                   " is not open for reading and writing: the BBS must hand "
                                   "over the caller's connection there");
        return;
    }
    // Zeroed first, so that a failed fstat leaves mode 0, which is not a socket.
    struct stat st {};
    fstat(fd, &st);
    check_say(CHECK_OK, label + ": descriptor " + number + " is open" +
                            (S_ISSOCK(st.st_mode) ? " (a socket)" : ""));
}

// Input and output are judged apart: descriptor 0 need only be readable and descriptor 1 writable,
// so a pair of one-way pipes passes here, while fd:N wants both directions on one descriptor.
void check_stdio(const std::string& label) {
    int in = fcntl(0, F_GETFL), out = fcntl(1, F_GETFL);
    // The tests for a negative result are needed beside the mode tests: -1 under the mask equals
    // neither O_WRONLY nor O_RDONLY, so a closed descriptor would pass without them.
    if (in < 0 || (in & O_ACCMODE) == O_WRONLY || out < 0 || (out & O_ACCMODE) == O_RDONLY) {
        check_say(CHECK_ERROR, label + ": the door's standard input or output is not open for "
                                       "it: the BBS must hand over the caller's connection "
                                       "there");
        return;
    }
    check_say(CHECK_OK, label + ": the door's standard input and output, as the BBS hands "
                                "them over");
}

// The speeds a serial line takes, as the sysop reads them: "300, 600, ...
// or 115200".
std::string speeds_taken() {
    std::string all;
    // The test for the first entry comes before the one for the last, so a table of one speed gets
    // no " or " in front. Three entries of 300, 600 and 1200 would read "300, 600 or 1200".
    for (std::size_t i = 0; i < std::size(SERIAL_SPEEDS); ++i)
        all += (i == 0                              ? ""
                : i + 1 == std::size(SERIAL_SPEEDS) ? " or "
                                                    : ", ") +
               std::to_string(SERIAL_SPEEDS[i].bps);
    return all;
}

// The terminal LOCALCONSOLE names by path, for a line that must not be it.
// A start asks this of the console it has open, by its descriptor; the
// check opens no console before it judges the lines, so it compares the
// device numbers by path, which name the same terminal.
bool is_local_console(const struct stat& device) {
    const std::string& console = platform_settings.local_console;
    struct stat st {};
    // "tty" and "none" are words, not paths, and must not be looked up in the current directory.
    // st_rdev is the device a node stands for, so a symbolic link or a second node for the same
    // terminal also matches; st_dev would only name the filesystem holding the node.
    return console != "tty" && console != "none" && stat(console.c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev;
}

// A serial device or pty: there, a device the door's user may open, at a
// speed it takes. Not opened: opening a serial device raises DTR.
void check_device(const std::string& label, const std::string& setting, int com) {
    // The setting is split into a path and an optional speed. The tests below run from the most
    // basic fault upwards and the first that fails is the one told, so a device has one finding;
    // the later tests rely on the st that the first one filled.
    const LineDevice device = line_device_of(setting);
    const std::string& path = device.path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::string why = errno == ENOENT ? "no such device" : path + ": " + check_errno_text();
        check_say(CHECK_ERROR, label + ": " + why +
                                   ": name the serial device the modem is on (ls /dev/ttyS* "
                                   "/dev/ttyUSB*), or the BBS's line (stdio, fd:N, tcp:, "
                                   "connect:)");
    } else if (!S_ISCHR(st.st_mode)) {
        check_say(CHECK_ERROR, label + ": " + path +
                                   " is no terminal device: name a serial "
                                   "device or pty");
    } else if (access(path.c_str(), R_OK | W_OK) != 0) {
        check_say(CHECK_ERROR, label + ": the door's user (" + check.user + ") cannot open it (" +
                                   check_errno_text() +
                                   "): give that user the device's group (often dialout)");
    } else if (!device.speed.empty() && !device.bps) {
        // A speed that was written but has no bps is one the line does not take. A setting without
        // a speed leaves device.speed empty and passes.
        check_say(CHECK_ERROR, label + ": no such speed " + device.speed + ": lock it at " +
                                   speeds_taken() + ", or leave the speed out");
    } else if (is_local_console(st)) {
        check_say(CHECK_ERROR, "COM" + std::to_string(com) + " " + path +
                                   " is the sysop's terminal (LOCALCONSOLE): the caller would "
                                   "have the sysop's keys; name another");
    } else {
        check_say(CHECK_OK, label + ": a device the door's user may open (not opened here)");
    }
}

// Sends one port to the probe for its kind of line. callers marks the port the session would use,
// which alone is held to the limits of the INTERNAL driver.
void check_line(int com, bool callers) {
    // A copy, because the TELNET: prefix is cut from it below. The label is built before that, so
    // the finding shows the setting as it was given.
    std::string setting = line_setting_of(com);
    std::string label =
        "COM" + std::to_string(com) + " " + setting + (callers ? " (the caller's line)" : "");
    // Without the FOSSIL the library's own UART driver is used, which has UART_PORTS (4) ports.
    // The caller on COM5 is therefore an error whatever its line is, while a COM5 that is not the
    // caller's goes on to its probe.
    if (callers && !session.use_fossil && com > UART_PORTS) {
        check_say(CHECK_ERROR, label + ": INTERNAL drives COM1 to COM" +
                                   std::to_string(UART_PORTS) +
                                   " only: remove INTERNAL, or use one of those ports");
        return;
    }
    // TELNET: stands in front of another form and is removed before the form is chosen:
    // "telnet:tcp::2323" becomes "tcp::2323", and check_listen gets ":2323". What matches none of
    // the forms is taken as a device path, so a misspelt keyword is reported by check_device.
    if (starts_with_nocase(setting, "TELNET:")) setting.erase(0, 7);
    if (text_upper(setting) == "STDIO")
        check_stdio(label);
    else if (starts_with_nocase(setting, "FD:"))
        check_fd_line(label, setting.substr(3));
    else if (starts_with_nocase(setting, "TCP:"))
        check_listen(label, setting.substr(4));
    else if (starts_with_nocase(setting, "CONNECT:"))
        check_connect(label, setting.substr(8));
    else
        check_device(label, setting, com);
}

} // namespace

void check_lines(int caller_com) {
    // A set, so that a caller's port that also has a line of its own is checked once, and the
    // findings come in port order.
    std::set<int> coms;
    for (int com = 1; com <= COM_MAX; ++com)
        if (platform_settings.com_line_named[com - 1]) coms.insert(com);
    // The caller's port is checked even when no setting names it. A caller_com of 0, a session
    // without a line, adds nothing.
    if (caller_com >= 1 && caller_com <= COM_MAX) coms.insert(caller_com);
    // A port whose socket the drop file's finding has covered is passed over, so it is not told
    // twice. socket_told is 0 when there is none, which no port in the set equals.
    for (int com : coms)
        if (com != check.socket_told) check_line(com, com == caller_com);
}

namespace {

// The executable files below a drive's root: what a caller's program may
// change, so nothing the BBS or the sysop runs may lie there.
struct ExecutableWalk {
    static constexpr int ENTRIES_MAX = 100000; // a look, not an audit
    static constexpr std::size_t TOLD_MAX = 10;
    // Counts whatever nftw visits, directories included, not just the executable files.
    int entries = 0;
    std::vector<std::string> found;
    // Executable files found after the first TOLD_MAX, which are counted but not named.
    std::size_t more = 0;
};
// At file scope because nftw gives its callback no argument for the caller's own data. It holds
// the results of one drive at a time.
ExecutableWalk walk;

// Called by nftw for each entry. Returning 0 goes on; any other value ends the walk and becomes
// the result of nftw, which is how check_executables learns that the limit was reached.
int note_executable(const char* path, const struct stat* st, int kind, FTW*) {
    // Entry 100001 is the one that stops the walk, so a drive of exactly 100000 entries is looked
    // at whole and not reported as cut short.
    if (++walk.entries > ExecutableWalk::ENTRIES_MAX) return 1;
    // Directories carry execute bits too, as search permission, and are left out by kind. FTW_F
    // also covers devices and pipes, hence S_ISREG. 0111 accepts the bit of the owner, the group
    // or others, whether or not the door's user may run the file.
    if (kind != FTW_F || !S_ISREG(st->st_mode) || !(st->st_mode & 0111)) return 0;
    if (path == platform_settings.program_in_drive) return 0; // told of already
    if (walk.found.size() < ExecutableWalk::TOLD_MAX)
        walk.found.push_back(path);
    else
        ++walk.more;
    return 0;
}

void check_executables(char letter, const std::string& root) {
    // Starts afresh for each drive; otherwise the files and the entry count of the drive before
    // would carry over.
    walk = ExecutableWalk{};
    // FTW_PHYS reports symbolic links without following them, so the walk cannot leave the drive
    // or go round in a loop through one; FTW_MOUNT keeps it on the root's filesystem. 16 is how
    // many directories nftw may hold open at once. The result is compared with 1, the callback's
    // stop value, because nftw answers -1 for an error of its own.
    bool cut = nftw(root.c_str(), note_executable, 16, FTW_PHYS | FTW_MOUNT) == 1;
    std::string drive = std::string("drive ") + letter + ": ";
    for (const std::string& path : walk.found)
        check_say(CHECK_WARNING, drive + path +
                                     " is an executable file, which callers' programs "
                                     "may change: keep what the BBS or the sysop runs "
                                     "(the door's program, its wrapper) outside every "
                                     "drive");
    // With 13 such files, ten are named above and this line tells of 3 more.
    if (walk.more)
        check_say(CHECK_WARNING,
                  drive + std::to_string(walk.more) + " more executable files like these");
    if (cut)
        check_say(CHECK_OK, drive + "looked at its first " +
                                std::to_string(ExecutableWalk::ENTRIES_MAX) +
                                " entries only for executable files");
}

} // namespace

void check_drives() {
    std::vector<std::string> roots = dos_drive_roots();
    std::size_t i = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        // roots is read as holding the mapped drives only, in letter order, so i moves on for
        // those alone: with A and C mapped, roots[0] is A's and roots[1] is C's. The size test
        // keeps the index within the list.
        if (!dos_drive_mapped(letter) || i >= roots.size()) continue;
        const std::string& root = roots[i++];
        std::string text = std::string("drive ") + letter + ": " + root;
        // Index 2 is C, counting from A as 0.
        if (letter == 'C' && !check.drive_named[2])
            text += " (the start directory: no DRIVE C line)";
        // Making a file in a directory takes search permission as well as write permission, so
        // both are asked for.
        text += access(root.c_str(), W_OK | X_OK) == 0
                    ? " (writable)"
                    : " (read-only to the door's user " + check.user +
                          ": ZUP and ED cannot write there)";
        check_say(CHECK_OK, text);
        check_executables(letter, root);
    }
}

void check_local_console() {
    const std::string& where = platform_settings.local_console;
    // Decides whose terminal the door's own is: the sysop's when the door was started by hand, the
    // caller's when a BBS started it. The same setting is judged differently in the two cases.
    const bool by_hand = door_started_by_hand();
    const std::string label = "LOCALCONSOLE " + where;
    if (where == "none") {
        check_say(CHECK_OK, label + ": no sysop screen");
        return;
    }
    // An empty setting is treated as "tty".
    if (where == "tty" || where.empty()) {
        check_say(CHECK_OK, by_hand ? label + ": the terminal the door runs on is the sysop's"
                                    : label + ": under a BBS the door's own terminal is the "
                                              "caller's, so there is no sysop screen (to watch "
                                              "the node, name a terminal of its own, such as "
                                              "/dev/tty9)");
        return;
    }
    // Opened without becoming the check's terminal and left as it was.
    int fd = ::open(where.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        check_say(CHECK_ERROR, label + " cannot be opened (" + check_errno_text() +
                                   "): the door runs without a sysop screen; name a terminal "
                                   "that is there and the door's user (" +
                                   check.user + ") may open");
        return;
    }
    // Both questions need the open descriptor, so they come before the close. own can be true only
    // for a terminal, and counts as an error below only under a BBS, where the caller would be on
    // it.
    bool tty = isatty(fd), own = tty && con_is_own_terminal(fd);
    ::close(fd);
    if (!tty)
        check_say(CHECK_ERROR, label + " is no terminal: the door runs without a sysop screen; "
                                       "name a terminal device");
    else if (own && !by_hand)
        check_say(CHECK_ERROR, label + " is the door's own terminal (its standard input, output "
                                       "or controlling terminal), which under a BBS is the "
                                       "caller's: the door runs without a sysop screen; name a "
                                       "terminal of its own (a virtual console such as "
                                       "/dev/tty9, or a window that ran tty and then exec sleep "
                                       "infinity)");
    else
        check_say(CHECK_OK, label + ": a terminal, the sysop's screen");
}

// A log that exists is judged by itself. When lstat finds nothing, the directory that would hold
// it is judged instead.
void check_log_file() {
    const std::string& path = session.log_file;
    if (path.empty()) {
        check_say(CHECK_OK, "LOGFILE not set: the sessions' ends are not logged");
        return;
    }
    const std::string label = "LOGFILE " + path;
    // dos_host_drive gives 0 for a path outside the drives, so its result serves as the test and
    // as the letter. The note is added to the "ok" findings only.
    const std::string in_drive =
        dos_host_drive(path)
            ? std::string(" (in drive ") + dos_host_drive(path) + ", hidden from callers)"
            : "";
    struct stat st {};
    // lstat looks at the name itself; stat would follow a symbolic link, and the S_ISLNK test
    // below could never hold.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            check_say(CHECK_ERROR, label + " is a symbolic link, never written through: name "
                                           "the file itself");
        else if (!S_ISREG(st.st_mode))
            check_say(CHECK_ERROR, label + " is not a regular file: name a file");
        else if (st.st_nlink > 1)
            check_say(CHECK_ERROR, label + " has " + std::to_string(st.st_nlink) +
                                       " names (hard links), and is never written: remove the "
                                       "other name");
        else if (access(path.c_str(), W_OK) != 0)
            check_say(CHECK_ERROR, label + " cannot be written (" + check_errno_text() +
                                       "): let the door's user (" + check.user + ") write it");
        else
            check_say(CHECK_OK, label + " (writable)" + in_drive);
        return;
    }
    // "/var/log/door.log" gives "/var/log". "/door.log" gives an empty string, which the next line
    // makes the root directory.
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    struct stat d {};
    // An empty why means that the directory is there and is one; whether the door's user may write
    // in it is asked afterwards.
    std::string why = stat(dir.c_str(), &d) != 0 ? check_errno_text()
                      : !S_ISDIR(d.st_mode)      ? "not a directory"
                                                 : "";
    if (!why.empty())
        check_say(CHECK_ERROR, label + " cannot be made (" + why + ": " + dir +
                                   "): make the directory, or correct the path");
    else if (access(dir.c_str(), W_OK | X_OK) != 0)
        check_say(CHECK_ERROR, label + " cannot be made in " + dir + " (" + check_errno_text() +
                                   "): let the door's user (" + check.user + ") write there");
    else
        check_say(CHECK_OK, label + " (made at the first start)" + in_drive);
}

void check_confinement() {
    // An ABI of 0 means that there is no Landlock. This and the seccomp filter are asked about
    // separately, as a kernel may offer one without the other, and the lack of either is a
    // warning, not an error.
    if (int abi = confine_abi())
        check_say(CHECK_OK, "Landlock (ABI " + std::to_string(abi) +
                                "): the programs callers run are kept to the drives");
    else
        check_say(CHECK_WARNING, "no Landlock in this kernel: the programs callers run are not "
                                 "kept to the drives; approve only programs that are safe with "
                                 "any arguments (Linux 5.13 or later, landlock in its lsm= list)");
    if (confine_filter_available())
        check_say(CHECK_OK, "seccomp filter: the programs callers run start no other program and "
                            "open no socket");
    else
        check_say(CHECK_WARNING, "no seccomp filter in this kernel: the programs callers run may "
                                 "start other programs and open sockets");
}

void check_transfer_programs() {
    for (const char* name : {"sz", "rz"}) {
        std::string found = child_find_program(name);
        // The first letter tells the two names apart: sz belongs to SEND, rz to ZUP.
        std::string what = std::string(name) + (name[0] == 's' ? " (SEND)" : " (ZUP)");
        if (found.empty())
            check_say(CHECK_ERROR, what + " not found on PATH: " + name +
                                       " fails for every caller; install lrzsz (apt install "
                                       "lrzsz), or give the door a PATH that has it");
        else
            check_say(CHECK_OK, what + " " + found);
    }
}

namespace {

// Judges one approved word, and the order of the tests matters: one of the door's own commands is
// accepted without a search of PATH, and a word with a slash is refused before it could be looked
// up.
void check_command(const std::string& word) {
    const std::string label = "COMMAND " + word;
    if (dos_own_command(word)) {
        check_say(CHECK_OK, label + ": the door's own");
        return;
    }
    if (word.find('/') != std::string::npos) {
        check_say(CHECK_ERROR, label + ": a word holding / is never run: write the program's "
                                       "name, found on PATH");
        return;
    }
    std::string program = dos_command_program(word);
    if (program.empty()) {
        // Named as the interpreter looked for it last.
        std::string lower = word;
        // Lowers the letters A to Z alone, whatever the locale, and leaves other bytes as they
        // are: PKZIP is reported as pkzip.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        check_say(
            CHECK_ERROR,
            label + ": " + lower +
                " not found on PATH, so callers get \"Bad command or file name\": install it, "
                "or remove the line");
    } else if (char drive = dos_host_drive(program)) {
        // A program inside a drive still runs, so this is a warning. drive is the letter that the
        // condition tested, nonzero here.
        check_say(CHECK_WARNING, label + ": " + program + " lies in drive " +
                                     std::string(1, drive) +
                                     ", where callers' programs may change it: install it "
                                     "outside every drive");
    } else {
        check_say(CHECK_OK, label + ": " + program);
    }
}

} // namespace

void check_commands() {
    // Loads the COMMAND values into control_values, which the loop and shell_slot_word then read,
    // so it must come first. When it answers false there is nothing to tell.
    if (!shell_read_key("COMMAND")) return;
    for (int i = 0; i < control_values.value_count; ++i) {
        std::string word = shell_slot_word(i);
        if (!word.empty()) check_command(word);
    }
    // command_lines counts the lines in the control file, including those for which there was no
    // slot. With ten slots and 12 lines, the loop above sees ten words and this warning tells of
    // the rest.
    if (check.command_lines > CONTROL_SLOTS)
        check_say(CHECK_WARNING, std::to_string(check.command_lines) +
                                     " COMMAND lines: the shell keeps the first " +
                                     std::to_string(CONTROL_SLOTS) + ", the rest are ignored");
}
