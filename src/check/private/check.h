// What the check's files share: the findings and the state of one run.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

enum CheckLevel { CHECK_OK, CHECK_WARNING, CHECK_ERROR };

struct CheckState {
    CheckLevel worst = CHECK_OK;
    bool write_failed = false;
    std::string user; // the door's user, by name
    // The descriptors the check was started with, before it opened any: a
    // line or a drop file that names one the BBS must hand over is open only
    // if it was open then.
    static constexpr int FDS_SEEN = 1024;
    std::bitset<FDS_SEEN> open_at_start;
    // The port whose line is the socket a drop file names, when the drop
    // file's finding has told of it already; 0 when none.
    int socket_told = 0;
    bool drive_named[26] = {}; // a DRIVE line mapped the letter
    int command_lines = 0;     // COMMAND lines, of which the shell keeps ten
    bool finished = false;     // every finding is told: the program may end
};
extern CheckState check;

// Prints one finding: its word padded to eight columns, then the text with
// control bytes shown as "?".
void check_say(CheckLevel level, std::string_view text);
// The text of the last system error (errno).
std::string check_errno_text();
// Whether descriptor fd was open when the check began.
bool check_fd_given(int fd);

// check.cpp: the control file, the start and the drop file. True when the
// session's settings could be read (the control file is there and readable).
bool check_control_file();
// The start the switches make and, for a BBS's start, the drop file. The
// COM port of the caller's line, or 0 for a session without one.
int check_start();

// host.cpp: what the settings name on this machine.
void check_user();
void check_program();
void check_lines(int caller_com);
void check_drives();
void check_local_console();
void check_log_file();
void check_confinement();
void check_transfer_programs();
void check_commands();
