// Commands run through the command interpreter, and the sysop's approved
// external commands with their output captured and paged to the caller.
#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

const char* const CAPTURE_FILE_NAME = "zandrel.tmp";

namespace {

// "/C " and the command fit the 126 characters of a DOS command tail.
constexpr std::size_t COMMAND_MAX = 126 - 3;

} // namespace

void shell_run_command(std::string_view command) {
    if (!dos_run_command(command.substr(0, COMMAND_MAX)))
        door_put_line(" COULDN'T EXECUTE COMMAND.COM");
}

bool shell_plain_text(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '<' || c == '>' || c == '|' || u < 32 || u == 127) return false;
    }
    return true;
}

void shell_run_external() {
    const std::string capture = CAPTURE_FILE_NAME;
    // The line is watched while commands run: a caller who hangs up then
    // ends the command and, at the door's next look at the line, the door.
    if (!session.local_mode) fossil_watchdog(true);
    // The cut of the command tail would shorten the redirection into the
    // name of some other file (zandrel.t, zandrel, ...): a line that leaves
    // no room for it whole is not run, as a line that is not plain text.
    const std::string command = shell.input_line + " >" + capture;
    const bool runnable = shell_plain_text(shell.input_line) && command.size() <= COMMAND_MAX;
    for (int i = 0; i < control_values.value_count; ++i) {
        if (shell_slot_word(i) != shell.upper_word || !runnable) continue;
        door_put_line(" WORKING...");
        // The capture's name stands for a file of this door's own while the
        // step runs, so a node beside it in the same directory, or a file of
        // that name the caller keeps there, never meets this output.
        dos_capture_begin(capture);
        shell_run_command(command);
        // The caller reads "Bad command or file name"; the sysop reads why.
        if (const std::string& why = dos_command_not_found(); !why.empty())
            door_log_warning("COMMAND " + shell.upper_word + ": " + why);
        door_set_fg(15);
        door_clear_screen();
        if (shell_file_exists(capture)) door_display_file(capture);
        shell_run_command("del " + capture);
        dos_capture_end();
        door_set_fg(15);
    }
    if (!session.local_mode) fossil_watchdog(false);
}
