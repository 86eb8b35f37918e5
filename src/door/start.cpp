// Door start-up and the exit hook that runs at every end of the program.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

struct DoorStartState {
    int text_rows = 25;      // the local text mode found at start-up
    bool port_taken = false; // the port was opened, or tried: the end closes it
};

DoorStartState start_state;

// The log is made at start, so that a log inside a drive can be hidden as
// the control file is, by its name and itself: callers neither read it nor
// give it a name of their own. True when the sysop was told it is not
// written.
bool prepare_log() {
    if (session.log_file.empty()) return false;
    bool written = door_log_file_ready();
    if (dos_host_drive(session.log_file)) dos_hide_file(session.log_file);
    return !written;
}

// What the sysop must know of the door's own files before the session: the
// control file's notes (the loader has shown and logged them), a log that is
// not written, the program inside a drive. True when something was shown.
bool start_warnings() {
    bool shown = !door_setup.control_notes.empty();
    shown = prepare_log() || shown;
    const std::string& program = platform_settings.program_in_drive;
    if (!program.empty()) {
        // A caller who can change what a BBS runs owns the next session; the
        // program itself is hidden, the script that starts it may not be.
        std::string warning = "The door's program, " + program + ", lies in drive " +
                              std::string(1, dos_host_drive(program)) +
                              " (hidden from callers): keep it, and what starts it, outside "
                              "every drive.";
        con_write_line(warning);
        door_log_warning(warning);
        shown = true;
    }
    return shown;
}

// What the programs callers run lack, said once on the sysop's screen below
// the information screen, for a second before the session clears it; that
// the door runs as root goes in the log too.
void note_confinement() {
    bool said = false;
    if (!confine_filter_available()) {
        con_write_line("This kernel has no seccomp filter: the programs callers run may start");
        con_write_line("other programs and open sockets.");
        door_log_warning("This kernel has no seccomp filter: the programs callers run may start "
                         "other programs and open sockets.");
        said = true;
    }
    if (geteuid() == 0) {
        const char* note = "The door runs as root; the programs callers run have no privileges.";
        con_write_line(note);
        door_log_warning(note);
        said = true;
    }
    if (said && !con_headless()) wait_delay_ms(1000);
}

// The local screen before the control file is read: 25 rows, the bottom
// one kept for the status line.
void set_start_screen() {
    start_state.text_rows = con_rows();
    console.local_ansi = false;
    console.screen_rows = 25;
    con_set_rows(25);
    con_clear_window();
    con_window(1, 1, CON_COLS, 24);
}

// The node before the switches number it, and no key from before the start.
void reset_node_and_keys() {
    session.node_number = 1;
    console.pending_key = 0;
    console.stacked_input.clear();
}

void set_hot_keys() {
    door_status.drawn = false;
    door_hot_keys_reset();
    door_hot_key_set('C', door_chat, "Forced Chat");
    door_hot_key_set('D', door_drop_to_dos, "Drop To Dos");
    door_hot_key_set('H', door_sysop_help, "Help");
    door_hot_key_set('I', door_system_info, "System Info");
}

void show_start_warnings() {
    if (start_warnings() && !con_headless()) wait_delay_ms(1000);
}

void warn_unconfined() {
    if (confine_abi() != 0) return;
    con_write_line("This kernel has no Landlock: the programs callers run are not confined");
    con_write_line("to the drives.");
    door_log_warning("This kernel has no Landlock: the programs callers run are not confined "
                     "to the drives.");
    wait_delay_ms(1000);
}

// The session's local screen: 25 rows, or 50 for 43LINE, less the status
// line's.
void set_session_screen() {
    console.screen_rows = 25;
    if (session.lines_43) {
        con_set_rows(50); // the tall mode of a VGA
        console.screen_rows = static_cast<uint8_t>(con_rows());
    }
    con_clear_window();
    con_window(1, 1, CON_COLS, console.screen_rows - 1);
    door_local_fg(7);
    door_local_bg(0);
    console.default_fg = 7;
    console.default_bg = 0;
}

// "?" (or "/?") asks for the sysop's hot keys, and nothing else.
void hot_key_help_if_asked() {
    if (door_parameters.empty() || (door_parameters[0] != "?" && door_parameters[0] != "/?"))
        return;
    door_sysop_help();
    exit_program(0);
}

void note_start_time() {
    ClockTime now = clock_now();
    session.start_hour = static_cast<uint16_t>(now.hour);
    session.start_minute = static_cast<uint16_t>(now.minute);
    session.start_second = static_cast<uint16_t>(now.second);
}

void claim_caller_line() {
    if (session.local_mode) return;
    // A line that is the terminal the sysop's console opened would give the
    // caller the sysop's keys.
    if (std::string why = platform_line_refusal(session.com_port); !why.empty())
        door_config_error(why);
    // A caller's line on the sysop's own terminal leaves no local console.
    platform_caller_line(session.com_port);
}

void open_caller_port() {
    if (session.local_mode) return;
    if (session.use_fossil)
        port_use_fossil();
    else
        port_use_internal();
    start_state.port_taken = true;
    bool opened = port_open(session.com_port);
    port_set_baud(session.baud_rate);
    // The screen's advice names the driver; the log names the line and why.
    if (std::string why = line_open_failure(session.com_port); !why.empty())
        door_log_warning(door_line_text() + " cannot be opened: " + why);
    if (session.use_fossil && !opened) {
        con_write_line("");
        con_write_line("Fossil was not initialized properly! You should change to INTERNAL");
        con_write_line("communications routines.");
        wait_delay_ms(1000);
    }
}

// The session's first line in the log: who, from which BBS, on which line.
void log_session_start() {
    std::string caller = session.user_first_name + " " + session.user_last_name;
    const BbsType& type = bbs_type_of(session.bbs_type);
    std::string drop = type.by_hand ? "no drop file" : door_drop_file_shown();
    std::string dir = door_drop_dir_given();
    if (!type.by_hand) drop += " in " + (dir.empty() ? "the start directory" : dir);
    door_log("start: " + (caller == " " ? std::string("-") : caller) + ", BBS type " +
             (type.words[0] ? type.words[0] : type.name) + " (" + drop + "), " + door_line_text() +
             ", " + std::to_string(session.time_left) + " minutes left");
}

void reset_session_output() {
    door_set_fg(console.default_fg);
    door_set_bg(console.default_bg);
    console.more_enabled = true;
    console.line_count = 1;
}

void show_library_title() {
    door_put_line("");
    door_put_line("BRAMBLEWAY Door Library V5.00 (8-20-90)");
    door_put_line("Console, line and session services for BBS doors");
    door_put_line("");
}

// The session as the program takes it: the caller's names in upper case
// and cut to their fields, stacked keys on, a node numbered 0 made 1.
void settle_session() {
    session.user_first_name = text_name(session.user_first_name);
    session.user_last_name = text_name(session.user_last_name);
    console.stacking_enabled = true;
    if (session.node_number == 0) session.node_number = 1;
}

} // namespace

void door_set_command_line(int argc, char** argv) {
    door_parameters.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void door_start(std::string_view control_file_name) {
    set_start_screen();
    reset_node_and_keys();
    exit_install(door_finish);
    set_hot_keys();

    door_read_control_file(control_file_name);
    show_start_warnings();
    // While a program runs for the caller the door is not in its key wait,
    // so the session is watched from the program's wait instead: the status
    // line goes on, and the time limit ends the program and the session on
    // time.
    child_set_tick(door_watch_session);
    warn_unconfined();

    set_session_screen();
    hot_key_help_if_asked();
    note_start_time();
    door_read_drop_file();
    claim_caller_line();
    log_session_start();
    door_info_screen();
    note_confinement();
    open_caller_port();

    // From here every delay and every wait for room on the line watches the
    // session as the key wait does: notes and pauses end with it.
    wait_session_set(door_watch_wait);

    // Before the caller is sent anything of the session's: a UTF-8 terminal
    // gets even the first colours translated.
    door_choose_caller_term();
    reset_session_output();
    session.time_adjust = 0;
    show_library_title();
    settle_session();
    door_watch_start();
}

std::string door_line_text() {
    if (session.local_mode) return "local";
    int com = session.com_port;
    if (com < 1 || com > COM_MAX) return "COM" + std::to_string(com);
    const std::string& line = platform_settings.com_line[com - 1];
    return "COM" + std::to_string(com) + " " + (line.empty() ? "stdio" : line);
}

namespace {

// One line for the sysop's logs: when, which node and caller, how it ended.
void log_session_end() {
    std::string how = session.end_reason;
    if (int sig = exit_signal_ending(); how.empty() && sig)
        how = sig == SIGHUP ? "carrier lost (hang-up)" : "ended by signal " + std::to_string(sig);
    if (how.empty()) how = "exit";
    door_log_end(how, session.end_is_error);
}

} // namespace

void door_finish() {
    log_session_end();
    // A BBS that saw the caller hang up ends the door by SIGHUP: the sysop
    // reads the same words as for a carrier the door saw drop itself.
    if (!session.local_mode && session.end_reason.empty() && exit_signal_ending() == SIGHUP)
        door_show_carrier_lost();
    // The end's own waits look at the session no more.
    wait_session_set(nullptr);
    // The sysop sees the last words of the session before the screen goes.
    con_flush();
    // A port that failed to open is closed too: the driver's state is
    // handed back whatever the open answered.
    if (!session.local_mode && start_state.port_taken) {
        port_flush();
        con_write_line("De-initializing fossil.");
        con_flush();
        port_close();
        start_state.port_taken = false;
    }
    con_set_rows(start_state.text_rows);
    con_show_cursor(true);
}
