// What the DOS machine shows the rest of the platform and the tests beyond
// what the door uses (platform/dos.h): the mapping of the drives and the
// current directories, the resolver and the making and deleting of files,
// the hidden files' paths, the child programs and their confinement, and
// the protocol driver's own command; and the exit hooks of what a caller's
// command may leave live, each installed at start (start.cpp), run before
// the door's own at every end, and doing nothing when its part has nothing
// live. The files of the folder share more
// among themselves: private/view.h (the view's files), private/view_names.h
// (the DOS names), private/child_start.h (a new process's start) and
// private/line_loan.h (the caller's line on loan to the protocol driver).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

// ---------------------------------------------------------------------------
// dos/view.cpp

// Puts the view back as at program start: no drives mapped, drive C on the
// current host directory, no control file.
void dos_reset();
// Maps a drive letter onto a host directory; false when it does not exist.
bool dos_map_drive(char letter, const std::string& host_dir);
// Takes the host's current directory as the door's current drive and
// directory (the drive whose root holds it; C at its root otherwise).
void dos_start_here();
bool dos_set_drive(char letter);
// Changes the current directory (of the path's drive, or the current drive);
// the host working directory follows the current drive's.
int dos_chdir(std::string_view dos_path);

// ---------------------------------------------------------------------------
// dos/hidden.cpp

// The host paths of the hidden files.
std::vector<std::string> dos_hidden_files();

// ---------------------------------------------------------------------------
// dos/files.cpp

// Creates a file afresh for writing: whatever stands under its name (a
// file, a symbolic link, another name of some file) is removed first, and
// the new file is made without following a link. Returns a DOS error code;
// fd is the open descriptor on success.
int dos_create_fresh(std::string_view dos_path, int& fd);
// Deletes a file of the view (never a directory, never the control file).
int dos_delete(std::string_view dos_path);

// ---------------------------------------------------------------------------
// dos/dir_table.cpp

// The tables kept: enough for every directory a caller works in, a few
// megabytes at most; the table used last stays whatever its size. A walk
// over a larger tree reads its directories again the next time.
constexpr std::size_t DOS_TABLE_CACHE_NAMES = 65536;
// No directory read yet; the cache holds tables of cache_names in all.
void dos_tables_reset(std::size_t cache_names = DOS_TABLE_CACHE_NAMES);
// True when no change after a read begun at read_at (CLOCK_REALTIME_COARSE)
// can leave a directory's stamp as it was.
bool dos_stamp_settled(const timespec& stamp, const timespec& read_at);
// The DOS names the view gives the entries of a host directory, aliases
// among them, as DIR shows them this session (an alias once given out keeps
// naming its file); empty when it cannot be read.
std::vector<std::string> dos_names_given(const std::string& host_dir);

// ---------------------------------------------------------------------------
// dos/textfile.cpp

constexpr std::size_t DOS_LINE_MAX = 255; // what a line keeps
int dos_text_getc(DosTextFile& f);

// ---------------------------------------------------------------------------
// dos/capture.cpp

// The exit hook: the capture file and its directory are removed.
void dos_capture_at_exit();

// ---------------------------------------------------------------------------
// dos/safe_save.cpp

// DOS's "write fault": the disk took less than it was given.
constexpr int DOS_WRITE_FAULT = 29;
// The exit hook: the temporary file of a save under way is removed.
void dos_save_at_exit();

// ---------------------------------------------------------------------------
// dos/child.cpp

// No tick and no program, as at program start: one still running is ended.
void child_reset();
// The exit hook: the running program and whatever it started are ended.
void child_at_exit();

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
// dos/confine.cpp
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
// dos/transfer.cpp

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
// The exit hook: the line lent to sz or rz is taken back once the program
// has ended, and the staging directory of a receive is removed.
void dos_transfer_at_exit();
// As at program start, after doing what the exit hook does.
void dos_transfer_reset();
// Why an uploaded file may not keep its name in a directory that holds
// names_here (host names, and the DOS names DIR shows); empty when it may.
// A name a caller may give a new file (dos_new_name_refusal); neither the
// control file's name nor a name already there, in any case.
std::string dos_upload_refusal(std::string_view name, const std::vector<std::string>& names_here,
                               std::string_view control_name);
