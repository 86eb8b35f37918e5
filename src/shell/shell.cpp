// The program's main procedure: start-up, the password gate and the command
// loop.
#include "shell/shell.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

ShellState shell;
TagList tag_list;

const char* const CONTROL_FILE_NAME = "ZANDREL.CTL";

void shell_reset() {
    shell = ShellState{};
    tag_list = TagList{};
    control_values_reset();
    walk_spec_reset();
}

namespace {

// The shell cannot serve anyone without its configuration.
[[noreturn]] void control_file_missing() {
    door_error_report(std::string("Configuration file, ") + CONTROL_FILE_NAME + ", is missing!");
    session.end_reason = "configuration file missing: " + platform_settings.control_path +
                         " could not be read again for the shell's keys";
    session.end_is_error = true;
    exit_program(0);
}

// The drive and directory the BBS started the door in are current again
// when the door ends.
void return_to_start() {
    shell_run_command(shell.start_drive);
    shell_run_command("cd " + shell.start_dir);
}

} // namespace

void shell_password_gate() {
    door_put_line("");
    door_put_line("             ZANDREL V1 Access Control");
    door_put_line("");
    door_put_line("   ----------------------------------------------------------------");
    door_put_line("");
    door_put(" Enter Password: ");
    door_set_fg(0);
    door_watch_doing("password");
    // The echo is masked on both sides: a black foreground hides nothing on
    // a caller's screen without ANSI, and the local screen keeps the keys.
    std::string typed = door_input_line('*');
    door_set_fg(15);
    if (text_upper(typed) == shell.password) return;
    door_clear_screen();
    door_put_line("");
    door_put_line("");
    door_put_line("");
    door_put("  INVALID PASSWORD ");
    session.end_reason = "wrong password";
    wait_delay_ms(2000);
    exit_program(1);
}

void shell_split_line(std::string_view line) {
    std::size_t start = line.find_first_not_of(' ');
    std::string_view rest =
        start == std::string_view::npos ? std::string_view() : line.substr(start);
    std::size_t blank = rest.find(' ');
    if (blank != std::string_view::npos && blank != 0) {
        shell.command_word = std::string(rest.substr(0, blank));
        shell.argument = std::string(rest.substr(blank + 1));
    } else {
        shell.command_word = std::string(rest);
        shell.argument.clear();
    }
}

std::string shell_current_dir() {
    char drive = dos_current_drive();
    std::string dir = dos_current_dir(drive);
    std::string text = std::string(1, drive) + ":\\" + dir;
    if (!dir.empty()) text += '\\';
    return text;
}

bool shell_file_exists(std::string_view name) {
    return !name.empty() && dos_file_rw(name);
}

void shell_main() {
    // The shell's own keys, so that the library's loader knows them.
    door_program_keys = {"PASSWORD", "COMMAND"};
    door_start(CONTROL_FILE_NAME);
    door_set_fg(15);
    door_set_bg(0);
    door_clear_screen();
    if (!shell_read_key("PASSWORD")) control_file_missing();
    shell.password = control_values.values[0];
    if (control_values.value_count > 0) shell_password_gate();
    if (!shell_read_key("COMMAND")) control_file_missing();
    shell_help();
    tag_list.count = 0;
    console.local_ansi = true;
    console.more_enabled = true;
    shell.upper_word.clear();
    std::string dir = shell_current_dir();
    shell.start_dir = dir.size() > 3 ? dir.substr(0, dir.size() - 1) : dir;
    shell.start_drive = shell.start_dir.substr(0, 2);

    while (tag_list.count != 0 || shell.upper_word != "EXIT") {
        shell.upper_word.clear();
        door_put_line("");
        door_put("(ZD) " + shell_current_dir() + ">");
        door_watch_doing("prompt");
        shell.input_line = door_input_line();
        shell_split_line(shell.input_line);
        shell.upper_word = text_upper(shell.command_word);
        door_watch_command(shell.upper_word, shell.argument);
        shell_dispatch();
        console.more_enabled = true;
    }
    return_to_start();
    exit_program(0);
}
