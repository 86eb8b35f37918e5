// The caller's help screen: the built-in commands, by the lines of the
// command table, and the sysop's own.
#include "door/door.h"
#include "shell/shell.h"

namespace {

// The rows above and below the command table's lines, one to a line here.
// clang-format off
const char* const HELP_HEAD[] = {
    "",
    "                          ZANDREL - the restricted DOS shell door",
    "",
    "------------------------------ INTERNAL COMMANDS --------------------------",
    "",
};

const char* const HELP_FOOT[] = {
    "",
    "------------------------------ EXTERNAL COMMANDS -------------------------",
    "",
};
// clang-format on

} // namespace

void shell_help() {
    door_clear_screen();
    for (const char* line : HELP_HEAD)
        door_put_line(line);
    for (const ShellCommand& c : SHELL_COMMANDS)
        for (const char* line : c.help)
            if (line) door_put_line(line);
    for (const char* line : HELP_FOOT)
        door_put_line(line);
    for (int i = 0; i < control_values.value_count; ++i)
        door_put_line(" " + control_values.values[i]);
}
