// The caller's help screen: the built-in commands and the sysop's own.
#include "door/door.h"
#include "shell/shell.h"

namespace {

const char* const HELP_LINES[] = {
    "",
    "                          ZANDREL - the restricted DOS shell door",
    "",
    "------------------------------ INTERNAL COMMANDS --------------------------",
    "",
    " DIR     Clears the screen and shows a Sorted Wide directory list.         ",
    " CD      Changes to the directory specified.           { CD \\DIRNAME      }",
    " CLS     Clears the screen.",
    " PAGE    Pages the SYSOP.            { Can be turned off in the .CTL file }",
    " TAG     Lets you Tag up to 12 files for sending.      { TAG FILENAME.TXT }",
    "           TAG alone displays the list of files all ready taged.           ",
    " UNTAG   Unmarks Tagged files.                         { UNTAG 1          }",
    " SEND    Starts Zmodem sending the Taged files then exits back to the BBS. ",
    " EXIT    Exits the Zandrel Door.                                           ",
    " HELP    -- This screen --",
    " ZUP     Recieves a file in the current dir using Zmodem.                  ",
    " WHEREIS Searches for a file on the current drive.     { Whereis c:\\*.*   }",
    " ED      Edits a text file.                            { ED filename.ext  }",
    "",
    "------------------------------ EXTERNAL COMMANDS -------------------------",
    "",
};

} // namespace

void shell_help() {
    door_clear_screen();
    for (const char* line : HELP_LINES)
        door_put_line(line);
    for (int i = 0; i < control_values.value_count; ++i)
        door_put_line(" " + control_values.values[i]);
}
