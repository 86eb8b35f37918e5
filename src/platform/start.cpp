// The platform's start: what must stand before the door's own code runs,
// and the one place that decides who gets the terminal.
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"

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

} // namespace

void platform_start(const char* control_file_name) {
    exit_setup_signals();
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

void platform_open_console(bool started_by_hand) {
    con_open_terminal(platform_settings.local_console, !started_by_hand);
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
