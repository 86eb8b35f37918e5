// The shell: the program's main procedure, the caller's command loop and
// its commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// control.cpp: the shell's keys of the control file

constexpr int CONTROL_SLOTS = 10;
constexpr std::size_t CONTROL_VALUE_WIDTH = 80;

struct ControlValues {
    std::string values[CONTROL_SLOTS];
    uint16_t value_count = 0;
};
extern ControlValues control_values;
void control_values_reset();
// Fills ControlValues with the values of one key; false when the control
// file cannot be read.
bool shell_read_key(std::string_view key);
// The first word of a slot: its text before its first blank.
std::string shell_slot_word(int slot);

// ---------------------------------------------------------------------------
// shell.cpp: start-up, the password gate and the command loop

struct ShellState {
    std::string password;
    std::string input_line;
    std::string command_word;
    std::string argument;
    std::string upper_word;
    std::string start_dir;
    std::string start_drive;
};
extern ShellState shell;

constexpr int TAG_MAX = 12;
struct TagList {
    std::string paths[TAG_MAX];      // as shown to the caller
    std::string full_paths[TAG_MAX]; // the file each names, as dos_full_path gives it
    int count = 0;
};
extern TagList tag_list;

void shell_reset();
[[noreturn]] void shell_main();
void shell_password_gate();
void shell_split_line(std::string_view line);
std::string shell_current_dir();
bool shell_file_exists(std::string_view name);
// The control file's name as the shell reports it.
extern const char* const CONTROL_FILE_NAME;

// ---------------------------------------------------------------------------
// commands.cpp: the built-in commands and the dispatch of a typed line

// A built-in command: its word, what typing it does, and its lines on the
// help screen.
struct ShellCommand {
    const char* word;
    void (*run)();
    const char* help[2]; // its help line, and nullptr or a second line below it
    // Run after the sysop's commands of the same word, not before them.
    bool after_external = false;
};
// In the help screen's order.
extern const std::span<const ShellCommand> SHELL_COMMANDS;
// The built-in command of a word in upper case; nullptr for none.
const ShellCommand* shell_command(std::string_view upper_word);
// The built-in command of the split line, a drive change, the sysop's
// commands, the unknown-command message, and a built-in command that comes
// after the sysop's.
void shell_dispatch();
// No built-in command, drive or sysop's command has the word.
bool shell_unknown_command();

// ---------------------------------------------------------------------------
// run.cpp

// The file an external command's output is captured in, in the current
// directory.
extern const char* const CAPTURE_FILE_NAME;
// Runs one command line through the command interpreter and waits for it.
void shell_run_command(std::string_view command);
// True when the text holds nothing by which a command line could do more
// than run one command with plain arguments.
bool shell_plain_text(std::string_view text);
// Runs the typed line for every COMMAND value whose word it begins with.
void shell_run_external();

// ---------------------------------------------------------------------------
// transfer.cpp: TAG, UNTAG, SEND and ZUP

// Reads UNTAG's number: leading blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits, to the end of the text. False when
// the text is not wholly such a number; a value far past 16 bits reads as
// one that names no slot.
bool shell_tag_number(std::string_view text, int64_t& value);
void shell_tag_list();
// Tags a file the door can read, or says on the local screen only that it
// is not found.
void shell_tag_add(std::string_view name);
void shell_untag(std::string_view number);
// Sends every tagged file, each by its own run of the protocol driver, and
// makes the command loop end; in a local session the program ends at once.
void shell_send();
void shell_receive();

// ---------------------------------------------------------------------------
// help.cpp

void shell_help();

// ---------------------------------------------------------------------------
// dir.cpp: the directory listing

constexpr std::size_t DIR_CELLS_MAX = 254;
// One entry's cell: 4 blanks, the name (a directory's in brackets) padded to
// 14, the size (DIR for a directory) right-aligned in 8.
std::string shell_dir_cell(const DosFindEntry& e);
void shell_dir(std::string_view pattern);

// ---------------------------------------------------------------------------
// whereis.cpp: the file search

constexpr std::size_t WALK_PATH_MAX = 79;
using WalkVisit = void (*)(const DosFindEntry& e, const std::string& dir);
struct WalkSpec {
    // The file-name part of the pattern, name and extension. Not cut to the
    // 12 characters of a DOS name: a host name typed as the pattern must
    // match below the start as it does at the start.
    std::string file_pattern;
    uint8_t file_attr = 0;
    WalkVisit visit = nullptr;
    // The directories on the way from the start down to the one scanned.
    std::vector<DosFileId> path_ids;
};
extern WalkSpec walk_spec;
void walk_spec_reset();
// Hands every entry matching the path to visit with the path's directory
// part; 0 at the scan's normal end, else the DOS code of the failed step
// (18 when nothing at all matches, 3 for a path longer than WALK_PATH_MAX,
// which is not searched).
int shell_search_dir(const std::string& path, uint8_t attr, WalkVisit visit);
// The same in the path's directory and every directory below it.
int shell_search_tree(const std::string& path, uint8_t attr, WalkVisit visit);
// The message for a walk's result; empty for 0.
std::string shell_whereis_message(int result);
void shell_whereis(std::string_view pattern);
