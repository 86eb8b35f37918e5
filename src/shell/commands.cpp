// The built-in commands, each with its word and its lines on the help
// screen, and the dispatch of a typed line over them and the sysop's own.
#include "door/door.h"
#include "editor/editor.h"
#include "session/session.h"
#include "shell/shell.h"

namespace {

bool arg_empty() {
    return shell.argument.empty();
}
bool ends_with_colon() {
    return !shell.upper_word.empty() && shell.upper_word.back() == ':';
}

void change_drive() {
    if (shell_plain_text(shell.upper_word)) shell_run_command(shell.upper_word);
}

// CD alone does nothing: it neither shows nor changes the directory.
void change_dir() {
    if (!arg_empty() && shell_plain_text(shell.argument)) shell_run_command("CD " + shell.argument);
}

void exit_with_tags() {
    if (tag_list.count == 0) return;
    door_put_line("");
    door_put(" You have files taged do you still want to exit? (Y/N)");
    for (;;) {
        uint8_t k = door_get_key();
        if (k == 'Y' || k == 'y') {
            tag_list.count = 0;
            return;
        }
        if (k == 'N' || k == 'n') return;
    }
}

// TAG alone lists the tags; a name is tagged while there is room.
void tag() {
    if (arg_empty())
        shell_tag_list();
    else if (tag_list.count != TAG_MAX)
        shell_tag_add(shell.argument);
}

void untag() {
    if (tag_list.count != 0) shell_untag(shell.argument);
}

void send() {
    if (tag_list.count != 0) shell_send();
}

void page_sysop() {
    door_put("\a\a\a");
    door_log("PAGE: the caller paged the sysop");
    door_page_sysop();
}

void unknown_command() {
    if (shell_unknown_command()) door_put_line("   UNKNOWN COMMAND");
}

// In the help screen's order.
const ShellCommand COMMANDS[] = {
    {.word = "DIR",
     .run = [] { shell_dir(shell.argument); },
     .help = {" DIR     Clears the screen and shows a Sorted Wide directory list.         "}},
    {.word = "CD",
     .run = change_dir,
     .help = {" CD      Changes to the directory specified.           { CD \\DIRNAME      }"}},
    {.word = "CLS", .run = door_clear_screen, .help = {" CLS     Clears the screen."}},
    {.word = "PAGE",
     .run = page_sysop,
     .help = {" PAGE    Pages the SYSOP.            { Can be turned off in the .CTL file }"}},
    {.word = "TAG",
     .run = tag,
     .help = {" TAG     Lets you Tag up to 12 files for sending.      { TAG FILENAME.TXT }",
              "           TAG alone displays the list of files all ready taged.           "}},
    {.word = "UNTAG",
     .run = untag,
     .help = {" UNTAG   Unmarks Tagged files.                         { UNTAG 1          }"}},
    // SEND is tried last, after the sysop's commands: a sysop's own SEND
    // runs before the files go, and the EXIT that SEND leaves as the word
    // reaches none of them.
    {.word = "SEND",
     .run = send,
     .help = {" SEND    Starts Zmodem sending the Taged files then exits back to the BBS. "},
     .after_external = true},
    {.word = "EXIT",
     .run = exit_with_tags,
     .help = {" EXIT    Exits the Zandrel Door.                                           "}},
    {.word = "HELP", .run = shell_help, .help = {" HELP    -- This screen --"}},
    {.word = "ZUP",
     .run = shell_receive,
     .help = {" ZUP     Recieves a file in the current dir using Zmodem.                  "}},
    {.word = "WHEREIS",
     .run = [] { shell_whereis(shell.argument); },
     .help = {" WHEREIS Searches for a file on the current drive.     { Whereis c:\\*.*   }"}},
    {.word = "ED",
     .run = [] { shell_edit(shell.argument); },
     .help = {" ED      Edits a text file.                            { ED filename.ext  }"}},
};

void run_built_in(bool after_external) {
    const ShellCommand* c = shell_command(shell.upper_word);
    if (c && c->after_external == after_external) c->run();
}

} // namespace

const std::span<const ShellCommand> SHELL_COMMANDS = COMMANDS;

const ShellCommand* shell_command(std::string_view upper_word) {
    for (const ShellCommand& c : COMMANDS)
        if (upper_word == c.word) return &c;
    return nullptr;
}

bool shell_unknown_command() {
    for (int i = 0; i < CONTROL_SLOTS; ++i)
        if (shell.upper_word == shell_slot_word(i)) return false;
    return !ends_with_colon() && !shell_command(shell.upper_word);
}

// Every step is taken for every line, in this order.
void shell_dispatch() {
    run_built_in(false);
    if (ends_with_colon()) change_drive();
    shell_run_external();
    unknown_command();
    run_built_in(true);
}
