// The platform's start: what must stand before the door's own code runs,
// and the one place that decides who gets the terminal.
#include <dirent.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/private/start.h"

namespace {

// The control file is looked up in the start directory without regard to
// letter case, as DOS would find it.
std::string find_control_file(const char* name) {
    std::string want = dos_upper(name);
    char cwd[4096];
    std::string dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::string found = name;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (dos_upper(e->d_name) == want) {
                found = e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return dir + "/" + found;
}

// The door's own program, when a drive holds it: a caller who could change
// it, or replace it, would own every later session. Hidden as the control
// file is; the door warns the sysop.
std::string hide_program_in_drive() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    if (exe[0] != '/' || !dos_host_drive(exe)) return {};
    dos_hide_file(exe);
    return exe;
}

// Two descriptors on one file: the controlling terminal both (the console
// opens it as /dev/tty, whose device number is not the terminal's own), one
// terminal device, or one file, pipe or socket.
bool same_file(int a, int b) {
    pid_t sid = getsid(0);
    if (isatty(a) && isatty(b) && tcgetsid(a) == sid && tcgetsid(b) == sid) return true;
    struct stat sa {};
    struct stat sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The descriptor a COMn value "fd:N" (or "telnet:fd:N") names; -1 for any
// other line.
int named_fd(int com) {
    if (com < 1 || com > COM_MAX) return -1;
    std::string line = dos_upper(platform_settings.com_line[com - 1]);
    if (line.compare(0, 7, "TELNET:") == 0) line.erase(0, 7);
    if (line.compare(0, 3, "FD:") != 0 || line.size() < 4 || line.size() > 9 ||
        line.find_first_not_of("0123456789", 3) != std::string::npos)
        return -1;
    return std::stoi(line.substr(3));
}

} // namespace

// The order the hooks run in at every end, whatever a session used first.
// The first ones end what a caller's command may have left live, so that
// the door's own hooks (door_finish) find the caller's line back and
// nothing running: the capture file goes, a save's temporary file, the
// program (and all it started), then the transfer that had lent it the line
// takes the line back and clears its staging directory, and a tone stops.
// After the door's hooks, the devices their last words went through: the
// UART's interrupt thread stops, and the sysop's terminal is put back last,
// so that everything the others show still reaches it. The first and the
// last run in the order installed here, the door's last-installed first
// (process.cpp).
void platform_install_exit_hooks() {
    exit_install_first(dos_capture_at_exit);
    exit_install_first(dos_save_at_exit);
    exit_install_first(child_at_exit);
    exit_install_first(dos_transfer_at_exit);
    exit_install_first(speaker_at_exit);
    // UART THREAD: exit_install_last(pc_stop_thread) goes here, before the
    // terminal. Until uart/pc.cpp exports it, the thread stops by a
    // std::atexit of its own, after the chain.
    exit_install_last(con_close_terminal);
    exit_install_crash(con_emergency_restore);
}

void platform_start(const char* control_file_name) {
    exit_setup_signals();
    platform_install_exit_hooks();
    dos_reset();
    platform_settings_reset();
    platform_settings.control_path = find_control_file(control_file_name);
    dos_hide_file(platform_settings.control_path);
    platform_settings.problems = platform_read_settings(platform_settings.control_path);
    platform_settings.program_in_drive = hide_program_in_drive();
    dos_start_here();
    con_reset();
    con_keys_reset();
}

std::string platform_open_console(bool started_by_hand) {
    con_open_terminal(platform_settings.local_console, !started_by_hand);
    return con_terminal_refusal();
}

void platform_caller_line(int com) {
    if (line_shares_terminal(com, con_key_fd())) con_close_terminal();
}

std::string platform_line_refusal(int com) {
    if (!line_names_terminal(com, con_key_fd())) return {};
    std::string named = platform_settings.com_line[com - 1];
    return "COM" + std::to_string(com) + " " + named + " is the sysop's terminal (LOCALCONSOLE)";
}

std::string platform_socket_refusal(int fd) {
    return line_socket_refusal(fd, con_key_fd());
}

StderrOwner platform_stderr_owner(bool started_by_hand, int com) {
    struct stat st {};
    if (fstat(2, &st) != 0) return STDERR_CALLERS; // closed: nobody reads it
    if (int console = con_key_fd(); console >= 0 && same_file(2, console)) return STDERR_CONSOLE;
    if (int line = named_fd(com); line >= 0 && same_file(2, line)) return STDERR_CALLERS;
    // Under a BBS the door's standard input, output and controlling terminal
    // are the caller's.
    if (!started_by_hand &&
        (same_file(2, 0) || same_file(2, 1) || (isatty(2) && tcgetsid(2) == getsid(0))))
        return STDERR_CALLERS;
    return STDERR_FREE;
}
