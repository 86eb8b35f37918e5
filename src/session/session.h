// The door session record and the texts and numbers every layer shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// text.cpp: length-counted texts of the PC character set

constexpr std::size_t TEXT_MAX = 255;
// Cuts a value to the width of the field that receives it.
std::string text_fit(std::string_view s, std::size_t width = TEXT_MAX);
// Upper-cases the letters a-z only.
std::string text_upper(std::string_view s);
// A name as the session keeps the caller's: upper case, cut to NAME_WIDTH.
std::string text_name(std::string_view s);
// Reads a number as the control file and the drop files write them: blanks
// first are skipped, then an optional sign, then decimal digits or "$" and
// hexadecimal digits. Empty or malformed text (anything after the digits, a
// blank included) reads as 0. The caller keeps the low 8 or 16 bits.
int32_t text_number(std::string_view s);

// ---------------------------------------------------------------------------
// session.cpp: DoorSession

// CALLERTERM: what the caller's terminal takes. A BBS terminal takes the
// door's code page 437 bytes and its form feed as they are; a UTF-8 terminal
// (an xterm, the terminals of Linux and Mac users) gets them translated.
// AUTO tells the two apart at the start of a session on a line the door
// speaks to itself.
enum CallerTerm : uint8_t { CALLERTERM_BBS, CALLERTERM_UTF8, CALLERTERM_AUTO };

// The settings the control file gives, each at its default: the loader
// puts all of them back before it reads a file, so that a key left out of
// it never keeps a value from an earlier reading.
struct DoorSettings {
    uint8_t bbs_type = 1;
    uint8_t com_port = 1;                           // 0 = no port
    std::string bbs_name = "The Not-Yet-Named bbs"; // 70
    std::string log_file; // LOGFILE: a host path, made absolute at load; empty: no log
    std::string sysop_first_name = "TAVIS"; // 30
    std::string sysop_last_name = "ORLEN";  // 30
    uint16_t max_time = 999;
    bool quiet = false;
    bool use_color = true;
    bool color1_graphics = false;
    uint8_t status_fg = 0;
    uint8_t status_bg = 7;
    bool status_line = true;
    bool lines_43 = false;
    bool use_fossil = true;
    bool sound_blaster = false;
    uint16_t sb_irq = 7;
    uint16_t sb_port = 544;
    uint8_t caller_term = CALLERTERM_BBS;
    // IDLE: minutes a caller may go without a key before he is warned and,
    // a minute later, the session ends; 0: no limit.
    uint16_t idle_minutes = 0;
};

// The session: the settings, and what the command line, the drop file or
// a logon, and the door's run add to them. The loader leaves these as they
// are: the node that door_start numbers before the file is read, and the
// drop path, which the switches set only after a file read to its end.
struct DoorSession : DoorSettings {
    // Caller and connection.
    std::string user_first_name; // 30
    std::string user_last_name;  // 30
    int16_t access_level = 0;
    int16_t time_left = 0;   // minutes
    int16_t time_adjust = 0; // minutes
    uint32_t baud_rate = 0;  // bits per second as the drop file gives it; 0 = local
    uint8_t node_number = 1;
    bool local_mode = false;
    uint8_t graphics_level = 0;
    bool ansi_enabled = false;
    uint16_t start_hour = 0, start_minute = 0, start_second = 0;

    std::string drop_path;     // 255
    std::string end_reason;    // how the session ended, for the log; empty: an EXIT
    bool end_is_error = false; // a start-up error ended it: an error in the logs
};

extern DoorSession session;
void session_reset();

// The program's command-line parameters, without the program's name.
extern std::vector<std::string> door_parameters;

// The BBS types, by bbs_type: the BBSTYPE words that choose one, the
// information screen's name and drop file ("x" stands for the node), and
// the reader of its drop file or its logon. Type 6 stands for no type at
// all: no word, no reader.
struct BbsType {
    const char* words[2];  // BBSTYPE words; nullptr where there are fewer
    const char* name;      // "Software....:" on the information screen
    const char* drop_file; // "Drop file...:"
    void (*reader)();      // the drop-file reader or logon; nullptr: none
    bool by_hand;          // a logon without a drop file: the sysop started the door
};
constexpr int BBS_TYPE_COUNT = 15;
extern const BbsType BBS_TYPES[BBS_TYPE_COUNT];
// The record of a bbs_type; a type outside the table reads as type 6.
const BbsType& bbs_type_of(uint8_t bbs_type);

// Widths of the session's texts.
constexpr std::size_t NAME_WIDTH = 30;
constexpr std::size_t BBS_NAME_WIDTH = 70;

// ---------------------------------------------------------------------------
// log.cpp: the sysop's logs
//
// A line goes to LOGFILE when one is set ("2024-05-01 14:32:07 node 2
// [12345]: ..."), to the system log (syslog(3): ident "zandrel", the pid,
// facility LOG_USER; "node 2: ..."), and, for a warning or an error, to
// standard error unless that is the caller's (platform_stderr_owner): at
// once, or, when it is the sysop's terminal the console holds, after the
// terminal has been put back at the end. Every control byte (C0, DEL, and
// C1 80h-9Fh, which an 8-bit terminal obeys) is written as \xNN. With
// ZANDREL_SYSLOG_SOCKET set, the system log's lines go as datagrams in
// syslog(3)'s form to that Unix socket instead of /dev/log.

enum DoorLogLevel : uint8_t { DOOR_LOG_EVENT, DOOR_LOG_WARNING, DOOR_LOG_ERROR };
void door_log(std::string_view what, DoorLogLevel level = DOOR_LOG_EVENT);
void door_log_warning(std::string_view what);
// The end of the session: LOGFILE's line names the caller ("node 2 [12345]
// JOE CALLER: exit"); an error end is an error in the logs.
void door_log_end(std::string_view how, bool error);
// Makes LOGFILE when it is not there yet; false when it cannot be written
// (the sysop's screen, the system log and standard error have said so).
bool door_log_file_ready();
std::string door_log_printable(std::string_view text);
// Closes the system log and forgets what was said; lines held for standard
// error are dropped.
void door_log_reset();

// ---------------------------------------------------------------------------
// config.cpp: the library's control-file reading and its reports

// Two bells, "ERROR: " and the message, two bells, two seconds; on the
// local screen only.
void door_error_report(std::string_view message);

// ---------------------------------------------------------------------------
// The drop files. Each reader fills the caller's fields of the session from
// its file in drop_path; a file that cannot be opened ends the program.

void door_read_drop_file(); // the reader for bbs_type, then the common rules
[[noreturn]] void door_drop_file_error(std::string_view message); // report, then exit code 0
void door_read_dorinfo();                                         // types 3 and 7: DORINFOn.DEF
void door_read_pcboard12(); // type 4: PCBOARD.SYS, PCBoard 12 layout
void door_read_pcboard14(); // type 10: PCBOARD.SYS, PCBoard 14 layout
void door_read_wwiv();      // type 5: CHAIN.TXT
void door_read_phoenix();   // type 8: INFO.BBS
void door_read_wildcat();   // type 9: CALLINFO.BBS
void door_read_doorsys();   // type 11: DOOR.SYS
void door_read_spitfire();  // type 12: SFDOORS.DAT
void door_read_2am();       // type 13: JUMPER.DAT
void door_read_door32();    // type 14: DOOR32.SYS

// The sessions without a drop file, and the information screen.
void door_logon_maint();
void door_logon_local();
void door_logon_sysop();
void door_info_screen();

// ---------------------------------------------------------------------------
// Configuration, command line, drop-file dispatch and local logons
// (config.cpp, switches.cpp, dispatch.cpp, logon.cpp)

// config.cpp: the library's keys of the control file.
constexpr std::size_t CONTROL_WORD_WIDTH = 80; // key, argument and rest of a line
constexpr std::size_t DROP_PATH_WIDTH = 255;
// The words of the last line whose key the library does not know, and the
// procedure that a program using the library may install to read them.
extern std::string other_key, other_arg, other_rest;
using DoorOtherKeyHandler = void (*)();
extern DoorOtherKeyHandler door_other_key_handler;
// The keys that the program using the library reads from the control file
// itself, each as its reader wants it at the start of a line ("PASSWORD"):
// the loader tells the sysop of a key that neither it, the platform nor the
// program knows.
extern std::vector<std::string> door_program_keys;

// What the loader learns of the control file besides the settings, put
// back to these defaults before each reading.
struct ControlReading {
    bool com_forced = false;     // the last port key was FORCECOM
    bool bbs_type_named = false; // a BBSTYPE line chose the type (not the default)
    // What the loader tells the sysop of the control file (a key no reader
    // knows, by its line), shown once the console is open, and logged.
    std::vector<std::string> control_notes;
    // The line that stopped the reading, for the log: "ZANDREL.CTL line 3:
    // STATUS YES: not ON or OFF".
    std::string invalid_parameter;
};

// What the session layer remembers between its steps, beside DoorSession:
// the control file's reading, and what the drop-file step found.
struct DoorSetup : ControlReading {
    int drop_node = -1;         // node_number the drop-file reader was run with; -1: none yet
    std::string drop_file_read; // the drop file's name where it is not the type's own form
    int socket_handle = -1;     // the caller's socket a drop file names (DOOR32.SYS); -1: none
    // The drop files the reader looked for, and whether the last one opened.
    std::vector<std::string> drop_names_tried;
    bool drop_opened = false;
};
extern DoorSetup door_setup;
// Puts door_setup, the other-key texts and the handler back as at start.
void door_setup_reset();

enum ControlLoad {
    CONTROL_LOADED,
    CONTROL_MISSING,
    CONTROL_INVALID_PARAMETER, // a BBSTYPE, STATUS or CALLERTERM line without a word it knows
    CONTROL_NO_BBS_TYPE,       // a BBS's start (/P or /N) and no BBSTYPE line, nor /L, /M, /S
};
// Sets the defaults, reads the control file at host_path and, when it was
// read to the end, applies the command line. Never ends the program.
ControlLoad door_load_control_file(const std::string& host_path);
// door_load_control_file on the control file that the platform found, with
// the reports: a missing file, an invalid parameter, a file with a second
// name (a hard link) or a BBS's start without a BBS type ends the program
// (exit code 0).
void door_read_control_file(std::string_view control_file_name);
// The report of a start the door refuses, then exit code 0; the log says
// "configuration error: " and the message.
[[noreturn]] void door_config_error(std::string_view message);
// True when the door was started by hand: a maintenance, local or sysop
// logon by its BBS type or by /L or /M. Any other start is a BBS's.
bool door_started_by_hand();
[[noreturn]] void door_invalid_parameter();

// switches.cpp: the command line's switches over door_parameters.
enum DoorMode { DOOR_MODE_NONE, DOOR_MODE_L, DOOR_MODE_M, DOOR_MODE_S };
DoorMode door_apply_switches();
// The drop directory as the last /P gave it, case kept; empty when none did.
std::string door_drop_dir_given();

// dispatch.cpp: the port a session keeps. configured: COMPORT or FORCECOM
// (default 1); reader_port: what the reader left (0 = none given).
uint8_t door_session_port(uint8_t configured, bool forced, uint8_t reader_port, bool local);

// logon.cpp: the drop-file name the information screen shows, "x" replaced
// by the node the reader used.
std::string door_drop_file_shown();
