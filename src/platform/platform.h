// The PC platform the door is written for, stood in for on Linux: the local
// text console and keyboard, the clock, the exit-hook chain and the DOS view
// of the file system. The door's own code calls only what is declared here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The local console: screen, terminal, keyboard, speaker.
#include "platform/console.h"

// ---------------------------------------------------------------------------
// clock.cpp: time of day and the monotonic clock
//
// The leaf every part asks for the time; it calls no other part. Tests set
// their own time of day (or milliseconds) in clock_ops and put the host's
// back with clock_ops_reset(), so no test waits for the clock to turn.

struct ClockTime {
    int hour, minute, second;
};
struct ClockOps {
    ClockTime (*now)(); // the host's local time of day
    uint64_t (*ms)();   // monotonic milliseconds
};
extern ClockOps clock_ops;
void clock_ops_reset();
ClockTime clock_now();
// The date and time of day, "YYYY-MM-DD HH:MM:SS", for a log.
std::string clock_stamp();
uint64_t clock_ms();

// ---------------------------------------------------------------------------
// wait.cpp: the one wait of the door
//
// Before the door sleeps, delays or runs a child program, what the parts
// hold back is sent: the console's terminal registers its flush and the
// FOSSIL stand-in its pending output as before-wait hooks. The wait then
// blocks in the kernel on the signal pipe and the wake sources the parts
// registered: the sysop's keyboard (its descriptor, and the moment an
// undecided ESC becomes the Escape key) and, for a child program's wait,
// the watch on the caller's line.

using WaitHook = void (*)();
// No hooks, no wake sources, no watch.
void wait_reset();
// Adds a hook (once; hooks run in the order added) or takes it away.
void wait_hook_add(WaitHook hook);
void wait_hook_remove(WaitHook hook);
// Runs the before-wait hooks: what a waiter calls before it blocks.
void wait_before();
// True while wait_input runs the hooks: a wait for keys, which the next key
// may end at once (the terminal may hold a frame back for it), rather than a
// delay or a program, before which everything is shown.
bool wait_hooks_for_keys();
// The keyboard's descriptor (-1: none), and when the console needs a wait
// for keys to end (monotonic ms; 0: never): an undecided ESC becomes the
// Escape key, or a frame the terminal held back comes due.
void wait_keys_set(int fd);
void wait_keys_deadline(uint64_t at_ms);
// What the waits' polls found of the keyboard since the last call: readable
// (READY), not readable when the wait ended (QUIET), or not polled (UNSEEN).
// The keyboard reads its terminal on READY, and when not polled only after
// another wait or once a millisecond, so a look costs no system call when
// no key can have come.
enum WaitKeysSeen { WAIT_KEYS_UNSEEN, WAIT_KEYS_QUIET, WAIT_KEYS_READY };
WaitKeysSeen wait_keys_seen();
// A watcher may guard the caller's line while a program runs (the FOSSIL
// watchdog): the child wait then also polls fd, and when line_alive()
// answers false the program is ended.
struct WaitWatch {
    int fd = -1;
    bool (*line_alive)() = nullptr;
};
void wait_watch_set(int fd, bool (*line_alive)());
void wait_watch_clear();
const WaitWatch& wait_watch();
// The caller's line as the waits see it (the FOSSIL stand-in registers it):
// queued output leaves whenever the line can take it, in the same poll as
// everything else a wait sleeps on, and a hang-up wakes a delay.
struct WaitLine {
    int (*output_fd)() = nullptr; // a line with output queued; -1: nothing queued
    void (*send)() = nullptr;     // writes what the lines take now; the next status looks afresh
    int (*hangup_fd)() = nullptr; // the caller's line, whose hang-up wakes a delay; -1: none
};
void wait_line_set(const WaitLine& line);
int wait_output_fd();
void wait_output_send();
// The node's socket (node/server.cpp): every wait, a child program's too,
// also polls fd and, when it is readable, runs serve, which answers who asks
// after the door and lets a watcher's terminal in or out. fd -1: none.
struct WaitNode {
    int fd = -1;
    void (*serve)() = nullptr;
};
void wait_node_set(const WaitNode& node);
const WaitNode& wait_node();
// The door's look at the session (carrier, status line, time limit) in every
// wait that is not its key wait: a delay and a transmit waiting for room run
// it about once a second, and at once when the line hangs up. It may end
// the door with exit_program. nullptr: none.
constexpr int WAIT_SESSION_EVERY_MS = 1000;
void wait_session_set(void (*session)());
// Sleeps ms after the hooks while queued output leaves; the look at the
// session may end the door meanwhile, and so does a terminating signal.
void wait_delay_ms(unsigned ms);
// A transmit's wait for room on fd: until it can take output, a signal, or
// the next look at the session, which runs here.
void wait_for_room(int fd);
// The same wait for other events on fd (POLLIN: the UART's next interrupt).
void wait_for_event(int fd, short events);
// Runs the hooks, then blocks until the keyboard or one of the extra
// descriptors is readable, or timeout_ms passes (-1: no limit; a pending ESC
// shortens it); queued output leaves meanwhile.
void wait_input(int timeout_ms, const int* fds = nullptr, int nfds = 0);
// True once when the last wait was a wait_input that polled fd as one of its
// extra descriptors and found nothing on it (no input, no hang-up): a look at
// that line right after it can learn nothing new.
bool wait_found_quiet(int fd);

// ---------------------------------------------------------------------------
// process.cpp: the exit-hook chain and signals

using ExitHook = void (*)();
// Installs a hook; the hooks run last-installed first at every end.
void exit_install(ExitHook hook);
// Ends the program with an exit code after running every hook once.
[[noreturn]] void exit_program(int code);
// Sets up the signal handling of a door: SIGTERM, SIGHUP and SIGINT end the
// program through the hook chain, SIGPIPE is ignored, crash signals restore
// the terminal.
void exit_setup_signals();
// Ends the program if a terminating signal has arrived; called at the
// places where the door waits.
void exit_check_signals();
// The signal that is ending the program, 0 when none is.
int exit_signal_ending();

// ---------------------------------------------------------------------------
// dos/view.cpp: the DOS view of the file system (drives, current directories,
// confined paths, the hidden control file, the capture file)

// DOS error codes the door uses.
enum DosError : int {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_NO_MORE_FILES = 18,
};

// Puts the view back as at program start: no drives mapped, drive C on the
// current host directory, no control file.
void dos_reset();
// Upper-cases as DOS does: the letters a-z only.
std::string dos_upper(std::string_view s);
// Maps a drive letter onto a host directory; false when it does not exist.
bool dos_map_drive(char letter, const std::string& host_dir);
bool dos_drive_mapped(char letter);
// The host directories of the mapped drives (real paths), A to Z.
std::vector<std::string> dos_drive_roots();
// The first drive whose root holds a host path (a file not there yet: its
// directory), links resolved; 0 when no drive does.
char dos_host_drive(const std::string& host_path);
// Takes the host's current directory as the door's current drive and
// directory (the drive whose root holds it; C at its root otherwise).
void dos_start_here();
// Hides a host file from the view: never listed, opened, changed or deleted,
// and out of reach of a confined program. The control file is hidden at
// start, the drop file as soon as it is open (by the file open at fd), the
// log and the door's own program when a drive holds them.
void dos_hide_file(const std::string& host_path);
void dos_hide_open_file(int fd);
// The host paths of the hidden files.
std::vector<std::string> dos_hidden_files();
char dos_current_drive(); // 'A'-'Z'
bool dos_set_drive(char letter);
// The current directory of a drive below its root, components joined by
// "\", in upper case, empty at the root.
std::string dos_current_dir(char letter);
// Changes the current directory (of the path's drive, or the current drive);
// the host working directory follows the current drive's.
int dos_chdir(std::string_view dos_path);
// Resolves a DOS path to a host path beneath its drive's root, matching each
// component without regard to letter case. want_existing: the last component
// must exist. Returns a DOS error code; fills host_path on success.
int dos_resolve(std::string_view dos_path, std::string& host_path, bool want_existing = true);
// Opens a file of the view for reading; returns a descriptor or -1 with
// error set.
int dos_open_read(std::string_view dos_path, int& error);
// True when the file can be opened for reading and writing.
bool dos_file_rw(std::string_view dos_path);

// Creates a file afresh for writing: whatever stands under its name (a
// file, a symbolic link, another name of some file) is removed first, and
// the new file is made without following a link. Returns a DOS error code;
// fd is the open descriptor on success.
int dos_create_fresh(std::string_view dos_path, int& fd);
// Deletes a file of the view (never a directory, never the control file).
int dos_delete(std::string_view dos_path);
// Why a caller may not give a new file this host name; empty when he may.
// A plain name only: not empty, "." or "..", no path separator ("/" or
// "\"), no control byte (C0, DEL, or C1: 80h-9Fh), no leading "." (a
// hidden file is none of his to make).
std::string dos_new_name_refusal(std::string_view name);
// The DOS names the view gives the entries of a host directory, aliases
// among them, as DIR shows them this session (an alias once given out keeps
// naming its file); empty when it cannot be read.
std::vector<std::string> dos_names_given(const std::string& host_dir);
// The capture file of an external command, private to this process: from
// dos_capture_begin to dos_capture_end the name given, written bare (no
// drive or directory, any case), stands for a file in a directory of the
// door's own under TMPDIR or /tmp (mode 0700). A redirection to the name
// makes the file afresh; resolving, opening, testing and deleting the name
// reach it; a file of that name in the caller's directories is neither seen
// nor touched meanwhile. The end removes the file and its directory, and so
// does every end of the program while a capture is live.
void dos_capture_begin(std::string_view name);
void dos_capture_end();

// The directory search (find first / find next). Every host entry has a DOS
// name: its own, upper-cased, when it is a valid 8.3 name, else an alias in
// the long-name manner (MY-LON~1.GZ), unique in its directory and kept for
// the session. Lookups take the DOS name, and the host name itself in any
// case where it names one entry. A scan gives its directory's entries
// sorted by DOS name, "." and ".." first below a drive's root, the control
// file never; each scan is its own snapshot.
enum DosAttr : uint8_t {
    DOS_ATTR_READONLY = 1, // the door's user cannot write it
    DOS_ATTR_HIDDEN = 2,   // a host name beginning with "."
    DOS_ATTR_SYSTEM = 4,   // neither a regular file nor a directory
    DOS_ATTR_VOLUME = 8,   // never found: the view has no volume labels
    DOS_ATTR_DIRECTORY = 16,
    DOS_ATTR_ARCHIVE = 32, // every regular file
};
struct DosFileId {
    uint64_t dev = 0, ino = 0;
    bool operator==(const DosFileId&) const = default;
};
struct DosFindEntry {
    std::string name; // the DOS name
    uint8_t attr = 0;
    uint64_t size = 0; // 0 for a directory
    int64_t time = 0;  // modification, seconds since 1970
    DosFileId id;
};
struct DosScan; // view.cpp
struct DosSearch {
    std::shared_ptr<DosScan> scan; // the scan position; the directory stays open with it
    // Size, time and the read-only bit are wanted. Without them a scan takes
    // a file's or directory's kind from the directory itself, unchecked.
    bool details = true;
};
// Starts a scan of the entries matching a pattern (a DOS path whose last
// component may hold "*" and "?"). Normal files are always found; hidden,
// system and directory entries only when attr asks for them. Returns 0 with
// the first entry, or 3 (no such directory), 5 (it cannot be read), 2 (a
// file name no entry can have) or 18 (nothing matches).
int dos_find_first(std::string_view pattern_path, uint8_t attr, DosSearch& search,
                   DosFindEntry& entry);
// The next entry, or 18 at the end. Entries gone since the scan began are
// skipped.
int dos_find_next(DosSearch& search, DosFindEntry& entry);
// The bytes of a drive the door's user may still use (the current drive for
// 0); -1 when the drive is not mapped or cannot be asked.
int64_t dos_free_bytes(char letter = 0);
// The full DOS path of a path: the drive letter added, relative parts taken
// from the current directory, "." and ".." resolved (never above the root),
// upper-cased, existing directories under their DOS names. A path that
// names a directory part only (empty, "X:", ending in "\", ".", "..") ends
// in "\".
std::string dos_full_path(std::string_view dos_path);
// The host identity of a directory of the view.
bool dos_dir_id(std::string_view dos_dir, DosFileId& id);

// ---------------------------------------------------------------------------
// dos/textfile.cpp: DOS text files
//
// Read as DOS reads text: lines end with CR LF, LF or CR; Ctrl-Z or the end
// of the file ends the file; a line keeps its first 255 characters and the
// rest is skipped. A read error ends the file too, and says so in
// read_error: a reader that must have the whole file refuses it then.
constexpr std::size_t DOS_LINE_MAX = 255;
struct DosTextFile {
    int fd = -1;
    char buf[65536];
    std::size_t len = 0, pos = 0;
    bool at_eof = false;
    bool empty_line_due = false;  // a CR CR that was no CR CR LF: an empty line next
    bool read_error = false;      // the file ended on a failed read, not at its end
    bool ended_by_ctrl_z = false; // a Ctrl-Z ended it; pos is on that Ctrl-Z
};
// Puts a text file record back as closed and empty (it does not close).
void dos_text_reset(DosTextFile& f);
bool dos_text_open(DosTextFile& f, std::string_view dos_path);
bool dos_text_open_host(DosTextFile& f, const std::string& host_path);
bool dos_text_read_line(DosTextFile& f, std::string& line);
// Passes over a UTF-8 byte-order mark at the start of a file just opened,
// as an editor on Linux or Windows may write one before the first line.
void dos_text_skip_bom(DosTextFile& f);
// The next character without taking it, or -1 at the end (or its Ctrl-Z).
int dos_text_peek(DosTextFile& f);
int dos_text_getc(DosTextFile& f);
// The next characters up to and including a line end, at most max of them;
// empty at the end of the file (or its Ctrl-Z).
std::size_t dos_text_read_run(DosTextFile& f, std::string& out, std::size_t max);
void dos_text_close(DosTextFile& f);
// What follows the end of the text, from its Ctrl-Z on, up to the end of
// the file (empty when no Ctrl-Z ended it). False when it is longer than
// max or cannot be read.
bool dos_text_read_tail(DosTextFile& f, std::string& out, std::size_t max);

// ---------------------------------------------------------------------------
// dos/safe_save.cpp: replacing a file of the view without ever losing it

// DOS's "write fault": the disk took less than it was given.
constexpr int DOS_WRITE_FAULT = 29;
// Replaces a file of the view with data, or makes it: the data goes to a
// hidden temporary file beside it, which is flushed to the disk, given the
// file's permissions and owner and then renamed over it; the directory is
// flushed too. A full disk or an error leaves the file as it was and the
// temporary removed; so does an end of the program meanwhile (an exit hook).
// A file the door may not write, or that is no regular file, is refused
// (DOS_ACCESS_DENIED), so is a name the view hides. A DOS error code.
int dos_save_file(std::string_view dos_path, std::string_view data);

// ---------------------------------------------------------------------------
// dos/hostpath.cpp: host paths
//
// A Linux path beginning with "/" that the BBS or the sysop wrote (the drop
// path of /P, upper-cased and ending in "\"), outside the DOS view.

// "\" counts as "/"; each component is matched without regard to letter
// case, an exact match first. The last component must exist. Returns a DOS
// error code; fills host_path on success.
int dos_resolve_host(std::string_view path, std::string& host_path);
// Opens a regular host file for reading; returns a descriptor or -1 with
// error set.
int dos_open_read_host(const std::string& host_path, int& error);
// True when the host file is a regular file that can be opened for reading
// and writing.
bool dos_file_rw_host(const std::string& host_path);
// Appends a text to a host file, making it (mode 0640) when it is not there,
// never through a symbolic link, and never to a file with a second name (a
// hard link): DOS_ACCESS_DENIED then, and nothing is written. DOS_OK, or
// another code when it cannot be opened or written.
int dos_append_host(const std::string& host_path, std::string_view text);
// How many names (hard links) a file has: by its host path, links followed,
// or open at fd; 0 when it cannot be asked.
unsigned dos_host_links(const std::string& host_path);
unsigned dos_open_links(int fd);

// ---------------------------------------------------------------------------
// dos/child.cpp: child programs
//
// A program started for the caller is a bounded session of its own: a new
// session with no controlling terminal (so /dev/tty, TIOCSTI and the
// terminal's stop signals are out of its reach), resource limits from the
// CHILD* settings, and a clean environment. The door waits for it without
// spinning; the wait runs the before-wait hooks, reads its output, the
// signal pipe and the line watch (wait.cpp), calls the tick about once a
// second, and watches how many processes the program has. When the program
// returns, or is ended, every process it left (detached or not) is ended
// too: the door is their subreaper while it runs, and an exit hook does the
// same should the door end meanwhile.

// The door's look at the session while a program runs (status line, time
// limit), called about once a second; it may end the door with exit_program.
// nullptr: none.
void child_set_tick(void (*tick)());
// No tick, as at program start.
void child_reset();

// A host program by name on PATH (absolute entries only); empty when there
// is none or the name holds a "/".
std::string child_find_program(const std::string& word);
enum ChildEnd {
    CHILD_NOT_STARTED,     // no process could be made
    CHILD_ENDED,           // it ran and ended
    CHILD_ENDED_BY_WATCH,  // ended because the caller's line was lost
    CHILD_ENDED_BY_SIGNAL, // ended because the door is told to end (does not return)
    CHILD_ENDED_BY_LIMIT,  // ended for having more processes than CHILDPROCS
};
// What to run, and where its standard descriptors come from: -1 takes the
// default, input from /dev/null, output and errors to the local screen (a
// lone LF shown as CR LF). The descriptors stay the caller's to close.
struct ChildProgram {
    std::string program;           // host path
    std::vector<std::string> argv; // argv[0] first; empty: the program's path alone
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    // A program a caller runs reaches the drives and nothing else (see
    // confine.cpp), and the network only when it needs it.
    bool confined = true;
    bool network = false;
    // Where it starts; empty: the door's current directory.
    std::string dir;
    // What it may write beneath when confined; empty: the mapped drive roots.
    std::vector<std::string> roots;
    // A caller's line lent to the program (line_lend): the wait never reads
    // it, as every byte is the program's, but wakes on its hang-up and asks
    // lent_alive, ending the program when it answers false.
    int lent_fd = -1;
    bool (*lent_alive)() = nullptr;
};
// Runs a program in the current directory and waits for it, with only PATH,
// HOME, TERM and LANG of the environment. A program that cannot be executed
// writes "Bad command or file name" where its output goes.
ChildEnd child_run(const ChildProgram& child);
// The same with output to out_fd (or the local screen when -1).
ChildEnd child_run(const std::string& program, const std::vector<std::string>& args,
                   int out_fd = -1);
// How the last program ended: its exit code, 128 + the signal that ended
// it, -1 when that is not known.
int child_exit_status();
// Ends the running program, if one runs, as the exit hook does: for hooks
// that must see it gone before they clear up after it.
void child_end();

// ---------------------------------------------------------------------------
// dos/shell_handoff.cpp: the sysop's shell (the drop to DOS)

// Hands the sysop's terminal to an interactive shell (COMSPEC when set, else
// SHELL, else /bin/sh) until it ends, then takes it back and redraws the
// screen. False when there is no terminal or the shell could not start. The
// shell is the sysop's: it keeps the door's session and has no limits.
bool child_run_sysop_shell();

// ---------------------------------------------------------------------------
// dos/confine.cpp: the confinement of the programs a caller runs (Landlock,
// a seccomp filter, no capability)
//
// An approved program runs with whatever arguments the caller types, so the
// kernel keeps it to the drives: it executes only itself and its
// interpreters, reads the system's libraries and shared data, reads and
// writes beneath the drive roots but never a hidden path (the control file),
// and may use no TCP network unless allowed, signal no process outside its
// own and reach no abstract socket of the door (Landlock). Once started it
// starts no other program by any route, makes no socket unless allowed, gives
// no file a set-user-ID or set-group-ID mode and makes none of the calls of a
// system service's denylist (the filter); it has no capability, and uid 0
// gives it none (the capability sets, the bounding set, the secure bits). The
// rules are made in the door before fork (that allocates and opens paths);
// the child only enters them.

// The Landlock ABI of the running kernel; 0 when it has none or it is
// disabled.
int confine_abi();
// Whether the running kernel has seccomp's filter mode.
bool confine_filter_available();
struct ConfinePlan {
    int ruleset_fd = -1;          // the prepared Landlock ruleset; -1 when none
    std::vector<uint64_t> filter; // the seccomp filter, sock_filter records; empty when none
    uint64_t exec_key[3] = {};    // what admits the door's own execve (confine_exec)
    // When the program's forks are counted: [0] the door's end of a socket
    // over which the child hands over the filter's listener, [1] the child's.
    int fork_socket[2] = {-1, -1};
};
enum ConfineStatus {
    CONFINE_READY,  // the plan holds what the kernel can do
    CONFINE_FAILED, // the kernel can confine but no plan could be made: run nothing
};
// Makes the rules for running program (a host path; links are resolved)
// with read-write access beneath the roots (the mapped drive roots) except
// the host paths hidden, and no network (no TCP, no socket at all) when
// !network. A root or system path that does not exist is skipped; a hidden
// path that does not exist hides nothing. With count_forks, every new
// process of the program waits until the door answers it
// (confine_fork_next) where the kernel can do that; fork_socket[0] is then
// set. What the kernel lacks (Landlock, the filter) is left out of the plan;
// the sysop is told at start.
ConfineStatus confine_prepare(ConfinePlan& plan, const std::string& program,
                              const std::vector<std::string>& roots,
                              const std::vector<std::string>& hidden, bool network,
                              bool count_forks = false);
// In the forked child before execve, while the plan's descriptors are still
// open: no new privileges, the ruleset, no capability, then the filter.
// Async-signal-safe. False on failure: the child must then not exec.
bool confine_enter(const ConfinePlan& plan);
// The child's execve once it has entered the plan: the only one the filter
// admits. Returns only when execve fails.
void confine_exec(const ConfinePlan& plan, const char* path, char* const argv[],
                  char* const envp[]);
// In the parent after fork (or when the program is not started): closes
// what the plan holds but a fork_socket end taken from it (set to -1).
void confine_release(ConfinePlan& plan);
// The filter's listener, once the socket is readable: what the child sent,
// or -1 when it ended without (the caller closes the socket either way).
int confine_fork_listener(int socket);
// A new process the program asks for.
struct ConfineFork {
    uint64_t id = 0;
    pid_t pid = 0; // the process asking
};
// Takes the next one that waits; false when none does (never blocks).
bool confine_fork_next(int listener, ConfineFork& fork);
// Lets it be made, or refuses it (EAGAIN, as past RLIMIT_NPROC).
void confine_fork_answer(int listener, const ConfineFork& fork, bool allowed);
// The interpreter an ELF executable names (PT_INTERP), as written; empty for
// a static program, a foreign byte order, or a file that is not ELF.
std::string confine_elf_interpreter(const std::string& path);
// The interpreter a script's "#!" line names, as the kernel reads it; empty
// when the file is no script.
std::string confine_script_interpreter(const std::string& path);

// ---------------------------------------------------------------------------
// dos/interpreter.cpp: the command interpreter
//
// Runs one command as the DOS command interpreter's "/C" does: a drive change
// "X:", CD, DEL, TYPE and MEM of its own, DSZ the protocol driver
// (dos_dsz), ">name" sending the output into a file of the view, any other
// word a host program found on PATH, run with its arguments split at blanks
// and never through a shell. Messages and
// output go to the local screen, or into the file. False when no process
// could be made for the command.
bool dos_run_command(std::string_view command);

// ---------------------------------------------------------------------------
// dos/transfer.cpp: the ZMODEM protocol driver (lrzsz) and the staged receive

// The words after "dsz": "port N sz PATH" sends the file PATH of the view
// (the rest of the line, blanks and a leading "-" included) with sz, "port N
// rz" receives with rz; each runs on the line of COM N, lent to it, with its
// progress on the local screen. rz runs restricted in a staging directory of
// its own outside the view, on the current directory's file system; a file
// it received is then moved into the current directory, mode 0644 less the
// umask, when dos_upload_refusal finds nothing against its name, the run
// did not cut it short, and it fits what one upload may store (UPLOADMAX in
// all, leaving the drive 5% free; past that the rest of the batch stays out,
// and rz is stopped before it fills the drive); the sysop is told of
// every file not kept (dos_upload_report keeps the lines for the caller),
// and the staging directory goes. Input in the half second after a run is
// dropped. False when no process could be made. On a line that
// line_escapes_control names, sz and rz escape every control character (rz
// asks the caller's sender to do the same).
bool dos_dsz(std::string_view args);
// What became of a ZMODEM send.
struct DszSend {
    std::vector<std::string> files; // the files of the view that sz was given
    ChildEnd end = CHILD_ENDED;     // CHILD_NOT_STARTED: no process could be made
    int status = -1;                // sz's exit status (0: all sent); -1 when not known
    std::string not_run;            // why sz did not run; empty when it ran
};
// Sends the files of the view as one ZMODEM batch, one run of sz on the line
// of COM com, as "dsz port N sz" does for one; a file the door can no longer
// read is left out, and the sysop is told. The caller's receiver starts once
// for them all.
DszSend dos_dsz_send(int com, const std::vector<std::string>& dos_paths);
// True when the path names a regular file of the view the door can read.
bool dos_file_readable(std::string_view dos_path);
// The "Upload not kept: NAME (why)" lines of the last receive, one for each
// file that stayed out, its name with control bytes in caret form: for the
// caller, who is told as the sysop is.
const std::vector<std::string>& dos_upload_report();
// Why an uploaded file may not keep its name in a directory that holds
// names_here (host names, and the DOS names DIR shows); empty when it may.
// A name a caller may give a new file (dos_new_name_refusal); neither the
// control file's name nor a name already there, in any case.
std::string dos_upload_refusal(std::string_view name, const std::vector<std::string>& names_here,
                               std::string_view control_name);

// ---------------------------------------------------------------------------
// lines/telnet.cpp: the telnet protocol on a caller's line, as bytes in and
// bytes out (no I/O). RFC 854 (the protocol), 855 (option negotiation),
// 856 (BINARY), 857 (ECHO), 858 (SUPPRESS-GO-AHEAD).

enum TelnetOptionState : uint8_t {
    TELNET_NO,       // off, and not asked for
    TELNET_YES,      // agreed
    TELNET_WANT_YES, // asked for; the answer is not in yet
};

// One line's telnet state across reads: where the parser stands in a
// command or subnegotiation, and each option on both sides.
struct TelnetState {
    uint8_t parse = 0;               // where in an IAC sequence the last read ended
    uint8_t verb = 0;                // WILL/WONT/DO/DONT awaiting its option byte
    bool after_cr = false;           // a CR was passed on; an LF or NUL next is its pair
    bool binary = false;             // a transfer runs: CR LF, CR NUL are data (RFC 856)
    TelnetOptionState us[256] = {};  // options the door performs (WILL/WONT)
    TelnetOptionState him[256] = {}; // options the caller performs (DO/DONT)
};

// The door's opening offer: IAC WILL ECHO, IAC WILL SGA, IAC DO BINARY,
// IAC WILL BINARY; records them as asked, so the caller's agreement is not
// answered again. Appends the bytes to send.
void telnet_start(TelnetState& s, std::vector<uint8_t>& reply);
// Filters what came from the caller: data gets the caller's data bytes (at
// most len; data may be in itself, as the data never runs ahead of the
// input), reply gets the negotiation answers to send. The count of data bytes.
std::size_t telnet_input(TelnetState& s, const uint8_t* in, std::size_t len, uint8_t* data,
                         std::vector<uint8_t>& reply);
// Appends in to out with every 255 doubled.
void telnet_output(const uint8_t* in, std::size_t len, std::vector<uint8_t>& out);

// ---------------------------------------------------------------------------
// lines/line.cpp: the host lines behind COM1-COM99
//
// The line of COMn is what platform_settings.com_line[n-1] names: "stdio"
// (descriptors 0 and 1), "fd:N" (an inherited connected descriptor),
// "tcp:HOST:PORT" (listen there and take one caller), "connect:HOST:PORT"
// (connect out to a BBS that listens for its door) or the path of a serial
// device or pty (raw, 8N1, DTR raised), optionally followed by the speed to
// lock it at ("/dev/ttyS0 115200"); "telnet:" before any of these (in any
// case) marks a line that carries the telnet protocol (lines/telnet.cpp). A line is opened once and
// kept for the run, so a caller's connection outlives a release and a later open; the process end
// closes it. All I/O on a taken line is non-blocking. Carrier: DCD where the device reports it,
// otherwise present until end of file or hang-up; once lost it stays lost.

// Opens (the first time) and takes the line of COM com (1-4): non-blocking,
// a terminal in raw mode. False when the line cannot be opened or its
// caller is gone. A tcp line waits here for its caller.
bool line_open(int com);
// Hands the line back as it was found (terminal modes, blocking), keeping
// the connection open for a later line_open.
void line_release(int com);
// Releases every line and closes the descriptors the line layer opened.
void line_reset();
// Sets the format on a serial device; other lines ignore it. The speed is
// not changed: a device keeps the speed its COMn value names, else the one
// it had when it was opened (the BBS's locked rate).
void line_set_format(int com, unsigned bits_per_second, int data_bits, char parity, int stop_bits);
// Reads what is there, at most max bytes, without waiting: the count, 0 when
// nothing is waiting, -1 once the caller is gone.
long line_read(int com, uint8_t* buf, std::size_t max);
// Writes what the line takes now: the count (0 when it is full), -1 once the
// caller is gone. A telnet line first sends what it owes (line_output_owed),
// also when len is 0, and counts the door's bytes, not the doubled ones.
long line_write(int com, const uint8_t* data, std::size_t len);
// A telnet line still has bytes of its own for the caller: negotiation
// answers, or the second half of a doubled 255.
bool line_output_owed(int com);
bool line_carrier(int com);
bool line_has_dcd(int com); // a serial device that reports its modem lines
// Waits in the kernel until the line has input (or can take output, with
// for_output), a signal arrives, or timeout_ms passes.
void line_wait(int com, bool for_output, int timeout_ms);
int line_read_fd(int com);  // -1 when the line is not taken
int line_write_fd(int com); // -1 when the line is not taken or the caller is gone
// The bits per second a serial device runs at; 0 for every other line.
unsigned line_speed_bps(int com);
// How much output a driver's stand-in may hold for the line beyond what the
// kernel buffers: what the caller stops (Ctrl-S, Ctrl-K) must stop within a
// line, so it is short in time. A tenth of a second at a serial device's
// speed; one block on other lines.
constexpr std::size_t LINE_OUTPUT_BLOCK = 4096;
std::size_t line_output_limit(int com);
// Drops output that a terminal line still queues; waits until a serial
// device has sent all it was given.
void line_discard_output(int com);
void line_drain(int com);
// Lends the line to a child program: its descriptors, blocking as programs
// expect, or on a telnet line the ends of pipes through the relay
// (lines/relay.cpp). Until it is taken back the door neither reads nor
// writes it (line_read and line_write take nothing). False when the line is
// not taken, its caller is gone, or a line is lent already.
bool line_lend(int com, int& in_fd, int& out_fd);
// Takes the line back once the program has ended; a relay first sends what
// the program wrote, for at most flush_ms.
void line_take_back(int com, unsigned flush_ms = 5000);
// The COM number of the line lent, 0 when none is.
int line_lent_com();
// Whether the caller on the lent line is still there, found without reading
// the line: DCD on a serial device, no hang-up on a socket, pipe or pty.
// Once false, the line's carrier is lost for good.
bool line_lent_alive();
// Reads and drops what the caller sends until the monotonic clock reaches
// until_ms (telnet answers still go out); ends early on a hang-up or a
// terminating signal.
void line_discard_input(int com, uint64_t until_ms);
// For a thread that serves lines beside the main line (the UART model's):
// line_thread_enter before it touches the line of com, false while that
// line is set aside for the main line (lent to a program, and until the
// input after it is thrown away); line_thread_leave after. line_is_aside
// tells, without entering, whether to leave the line out of a poll.
bool line_thread_enter(int com);
void line_thread_leave();
bool line_is_aside(int com);
// True when COM com is "stdio" and its standard input is the terminal open
// as fd (the console's, in platform_caller_line): one terminal cannot be
// both the caller's line and the sysop's console.
bool line_shares_terminal(int com, int fd);
// Whether a ZMODEM program on the line of COM com escapes every control
// character (sz -e, rz -e): as its COMn value forces, else on a stdio line
// (a BBS that relays its door's pty seldom passes every byte: one turns LF
// into CR LF, another drops the caller's LF and NUL) and on no other: a
// socket, a device or a telnet line carries every byte, and escaping costs
// speed.
bool line_escapes_control(int com);
// True when COM com is an inherited descriptor (fd:N) or a device that is
// the terminal open as fd.
bool line_names_terminal(int com, int fd);
// What descriptor fd is, told for a drop file that names it as the caller's
// socket: empty for a socket that is not listening; else why it is not his
// ("is not open", "is the sysop's terminal, ..." for the terminal open as
// console_fd, "is a listening socket, ...", "is no socket").
std::string line_socket_refusal(int fd, int console_fd);

// ---------------------------------------------------------------------------
// lines/relay.cpp: a telnet line lent to a program
//
// A thread of the door between the line and pipes to the program: it strips
// telnet commands from the caller's bytes (answering negotiation) and
// doubles 255 in the program's, with the line's own telnet state, so a
// transfer stays 8-bit clean. Used by line_lend for one line at a time.

// Starts it on the line's non-blocking descriptors; prog_in and prog_out
// become the program's standard input and output. What the line owed the
// caller goes out first. False when no pipe or thread could be made.
bool relay_start(int line_in, int line_out, TelnetState& state, std::vector<uint8_t>& owed,
                 int& prog_in, int& prog_out);
// After the program has ended: closes its ends, sends what it wrote for at
// most flush_ms, ends the thread, and leaves in owed what the line did not
// take. Input the program never read is dropped. False when the caller has
// gone.
bool relay_stop(unsigned flush_ms);
bool relay_caller_gone();

// ---------------------------------------------------------------------------
// lines/int14.cpp: the FOSSIL driver's stand-in (interrupt 14h)
//
// Answers the register calls of the FOSSIL interface (FSC-0015) as a
// resident driver answers interrupt 14h: AH selects the function, DX the
// port (0 = COM1), on the host lines above. Functions 00h set speed, 01h
// transmit with wait, 02h receive with wait, 03h status, 04h initialise
// (1954h only when the line is usable), 05h de-initialise, 08h flush,
// 09h purge output, 14h watchdog. Each port buffers both directions, so a
// status call or a send costs no system call per byte; output leaves in
// blocks in the background: while a send waits for room, when a status
// call finds no input waiting and looks at the line, and whenever the door
// waits and the line can take more (WaitLine). A
// status call looks at the line when the door has waited since the last
// look, or a millisecond after it. Tests swap the handler for a recording
// one and put the real one back with int14_ops_reset().

struct Int14Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    const uint8_t* es_di = nullptr; // the buffer of a block call (ES:DI)
};
struct Int14Ops {
    void (*handler)(Int14Regs& regs);
};
extern Int14Ops int14_ops;
void int14_ops_reset();
// Raises interrupt 14h: the handler answers in the registers.
void int14_interrupt(Int14Regs& regs);
// De-initialises every port without writing what is pending (tests).
void int14_driver_reset();
// The descriptor that a wait for the port's input polls; -1 when the port
// is not initialised. Its pending output leaves through the wait (WaitLine).
int int14_wait_fd(uint16_t port);
// Writes what the lines take now of every port's pending output, without
// waiting: before the door sleeps or runs a child program.
void int14_write_pending();

// ---------------------------------------------------------------------------
// uart/pc.cpp: the PC beneath the door's own UART driver
//
// I/O ports: 20h/21h are the 8259 (IRR or the mask register as read, EOI and
// the mask as written; edge-triggered, IRQ 0 highest), the four COM bases
// (3F8h, 2F8h, 3E8h, 2E8h) an 8250/16450 each by port & 7
// (uart/uart16450.cpp); other ports read FFh. The CPU's interrupt flag is a
// lock: cpu_cli takes it, cpu_sti gives it back (a second cli, or an sti
// with interrupts on, changes nothing, as the flag). The handler of vector
// IRQ + 8 runs with the lock held: on the main line when an interrupt is due
// as it gives the flag back, on the interrupt thread while the main line
// sleeps or computes with the flag on. A UART's line side is the host line
// of its COM number, taken when the driver raises DTR: received bytes enter
// the receive buffer as the driver takes them (the host line waits
// meanwhile), what the holding register sends goes out to the host line
// (held for it no more than line_output_limit), DCD is the line's carrier.

using InterruptHandler = void (*)();
uint8_t io_in(uint16_t port);
void io_out(uint16_t port, uint8_t value);
void cpu_cli();
void cpu_sti();
// Interrupt vectors, as the DOS get- and set-vector services (35h, 25h).
InterruptHandler dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, InterruptHandler handler);
// As STI; HLT: enables interrupts and sleeps until the next interrupt has
// been served, a signal, or the next look at the session (wait_for_event);
// an interrupt served between the cli and this call still ends it.
void cpu_halt();
// The same for a wait to send (room in the transmit ring, the drain), after
// which the receive ring is not read: the line lets no received bytes in
// for it, so what the caller types meanwhile waits in the host line.
void cpu_halt_sending();
// The descriptor a wait polls for the next interrupt served (readable
// once one has been since this call; at once with ready_now); -1 when the
// machine has not started.
int cpu_interrupt_fd(bool ready_now);
// The same for the next interrupt that brought received bytes or a carrier
// change (the key wait, the watchdog): output's interrupts do not wake it.
int cpu_input_fd(bool ready_now);
// The base I/O address of COM1-COM4; 0 for any other.
uint16_t pc_uart_base(int com);
// The UART of that COM port has its host line (DTR is up): no other
// driver's stand-in may take the line.
bool pc_uart_holds_line(int com);
// Drops what the UART's line side holds for the host line and what a
// terminal line still queues, as a FOSSIL's purge does: the port layer's
// output purge; nothing with interrupts disabled (the line's turn takes
// its lock before theirs).
void pc_uart_discard_output(int com);
// The line side no longer waits for the receive buffer: a byte that
// arrives while it is full destroys the one there (overrun). Tests.
void pc_uart_overrun(int com, bool on);
// Powers the machine off and on: the thread stopped (after the
// transmitters finish), the lines handed back, every register, vector and
// mask as at power-on.
void pc_reset();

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
    // The last word of each COMn value.
    LineEscape com_escape[COM_MAX] = {};
    std::vector<int> key_lines;        // the control file's lines (from 1) that hold these keys
    std::string program_in_drive;      // the door's own program when a drive holds it
    // The limits of a child program started for the caller; 0 is none.
    unsigned long child_cpu_s = 60;       // CHILDCPU: seconds of CPU time
    unsigned long child_file_mb = 64;     // CHILDFILE: megabytes a file may grow to
    unsigned long child_memory_mb = 1024; // CHILDMEMORY: megabytes of address space
    unsigned long child_procs = 32;       // CHILDPROCS: processes, the program's own included
    unsigned long upload_max_mb = 256;    // UPLOADMAX: megabytes one ZUP may store; 0: no limit
};
extern PlatformSettings platform_settings;
void platform_settings_reset();
// The line of COM com when the control file names none: a drop file that
// hands over a socket by its descriptor (DOOR32.SYS) says where the caller is.
void platform_default_line(int com, const std::string& line);
// Reads DRIVE, COMn, LOCALCONSOLE, the CHILD* limits and UPLOADMAX from the
// control file and maps the drives, noting the lines that held them in
// key_lines. A COMn value may end in "escape" or "noescape"; a value of that
// word alone sets it and leaves the port's line as it is. Other keys are left
// to their readers. A missing file changes nothing; a DRIVE line naming no
// directory, or a limit that is not a number, is reported on the returned
// text.
std::string platform_read_settings(const std::string& host_path);
// The platform's part of program start: signals, the DOS view with drive C
// on the current directory, the control file found and hidden, its platform
// keys read (what they report as wrong is kept in problems), and the door's
// own program hidden when a drive holds it (kept in program_in_drive, for
// the door to warn of). The sysop's terminal is not touched yet: who it
// belongs to is known only once the door has read its control file and
// command line.
void platform_start(const char* control_file_name);
// Opens the sysop's console. A door started by hand uses LOCALCONSOLE as it
// stands ("tty": its own terminal). A door started by a BBS never takes its
// own standard input, output or controlling terminal, which are the
// caller's: only a terminal named in LOCALCONSOLE that is none of these.
void platform_open_console(bool started_by_hand);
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

// ---------------------------------------------------------------------------
// console/speaker.cpp: the PC speaker, in platform/console.h (included above)
