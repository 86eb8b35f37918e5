// The platform's upper floor as the door sees it: the platform's start, the
// one place that decides who gets the sysop's terminal, and its own keys of
// the control file. It stands above the devices and starts them. What only
// the platform's own files and the tests use is in
// platform/private/start.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// settings.cpp: the platform's own keys of the control file

// The COM numbers a BBS may name: a drop file or FORCECOM may give any
// port, and each has a host line (stdio unless a COMn line names one).
constexpr int COM_MAX = 99;

// The last word of a COMn value, "escape" or "noescape": whether ZMODEM
// transfers on that line escape control characters.
enum LineEscape : uint8_t {
    ESCAPE_BY_LINE, // neither word: as the kind of line asks (line_escapes_control)
    ESCAPE_ALWAYS,
    ESCAPE_NEVER,
};

struct PlatformSettings {
    std::string local_console = "tty"; // LOCALCONSOLE
    std::string com_line[COM_MAX];     // COM1-COM99; empty: stdio
    bool com_line_named[COM_MAX] = {}; // a COMn line was read
    std::string control_path;          // host path of the control file, fixed at start
    std::string problems;              // what the settings reported as wrong, for the door to show
    // The same, one text per line of the file, for the log: "ZANDREL.CTL
    // line 4: DRIVE C /srv/files: No such file or directory, not mapped ...".
    std::vector<std::string> problem_lines;
    // The last word of each COMn value.
    LineEscape com_escape[COM_MAX] = {};
    std::vector<int> key_lines;   // the control file's lines (from 1) that hold these keys
    std::string program_in_drive; // the door's own program when a drive holds it
    // The limits of a child program started for the caller; 0 is none.
    unsigned long child_cpu_s = 60;       // CHILDCPU: seconds of CPU time
    unsigned long child_file_mb = 64;     // CHILDFILE: megabytes a file may grow to
    unsigned long child_memory_mb = 1024; // CHILDMEMORY: megabytes of address space
    unsigned long child_procs = 32;       // CHILDPROCS: processes, the program's own included
    unsigned long upload_max_mb = 256;    // UPLOADMAX: megabytes one ZUP may store; 0: no limit
};
extern PlatformSettings platform_settings;
// A limit key's value (CHILDCPU, CHILDFILE, CHILDMEMORY, CHILDPROCS,
// UPLOADMAX) as the settings read it: decimal, or "$" and hexadecimal as the
// door's numbers are written, up to 2^32 - 1 (megabytes up to that still
// fit a 64-bit limit in bytes). False, and out left as it was, for anything
// else.
bool platform_read_limit(const std::string& text, unsigned long& out);
// Whether key, in upper case, is one of those limit keys.
bool platform_limit_key(const std::string& key);
// A DRIVE line's value, "D /srv/files" (a colon may follow the letter): the
// letter as written (0 for an empty value) and the directory, trimmed and,
// when not absolute, taken from base, the control file's directory with its
// last "/". The directory is empty when the value names none.
struct DriveLine {
    char letter = 0;
    std::string dir;
};
DriveLine platform_drive_of(const std::string& value, const std::string& base);
// The line of COM com when the control file names none: a drop file that
// hands over a socket by its descriptor (DOOR32.SYS) says where the caller is.
void platform_default_line(int com, const std::string& line);

// ---------------------------------------------------------------------------
// start.cpp: the platform's start

// The platform's part of program start: signals and the exit hooks, the DOS
// view with drive C on the current directory, the control file found and
// hidden, its platform keys read (what they report as wrong is kept in
// problems), and the door's own program hidden when a drive holds it (kept
// in program_in_drive, for the door to warn of). The sysop's terminal is not
// touched yet: who it belongs to is known only once the door has read its
// control file and command line.
void platform_start(const char* control_file_name);
// Opens the sysop's console. A door started by hand uses LOCALCONSOLE as it
// stands ("tty": its own terminal). A door started by a BBS never takes its
// own standard input, output or controlling terminal, which are the
// caller's: only a terminal named in LOCALCONSOLE that is none of these.
// Why a terminal LOCALCONSOLE names was not taken; empty when it was.
std::string platform_open_console(bool started_by_hand);
// Who reads the door's standard error, for its messages to the sysop: the
// caller (under a BBS the same file as standard input or output, or the
// controlling terminal; else the descriptor COM com names), the sysop's
// terminal that the console has open, or neither (a file, a pipe, a
// terminal of the sysop's own). A closed one counts as the caller's.
enum StderrOwner { STDERR_FREE, STDERR_CONSOLE, STDERR_CALLERS };
StderrOwner platform_stderr_owner(bool started_by_hand, int com);
// Called once the session's COM port is known and before any local-only
// screen, and before the line is opened: when that port's line is stdio on
// the console's own terminal, the console becomes headless and the terminal
// is the caller's. This is the only place that takes the terminal from the
// console for the caller.
void platform_caller_line(int com);
// Why the line of COM com may not be the caller's, once the console is
// open: it is the sysop's terminal (a COMn device or fd:N on the terminal
// LOCALCONSOLE names). Empty when it may.
std::string platform_line_refusal(int com);
// Why descriptor fd, which a drop file names as the caller's socket, is not
// one: not open, the sysop's terminal, no socket, a listening socket. Empty
// when it is a socket that may be his.
std::string platform_socket_refusal(int fd);
