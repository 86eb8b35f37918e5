// The DOS machine as the door sees it: the DOS view of the file system and
// its text files, host paths, the command interpreter with its child
// programs and their confinement, the ZMODEM protocol driver, and the
// sysop's shell. What only the platform's own files and the tests use is in
// platform/dos/private/dos.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// dos/view.cpp: the DOS view of the file system (drives, current directories,
// confined paths)

// DOS error codes the door uses.
enum DosError : int {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_NO_MORE_FILES = 18,
};

// Upper-cases as DOS does: the letters a-z only.
std::string dos_upper(std::string_view s);
// The first drive whose root holds a host path (a file not there yet: its
// directory), links resolved; 0 when no drive does.
char dos_host_drive(const std::string& host_path);
char dos_current_drive(); // 'A'-'Z'
// The current directory of a drive below its root, components joined by
// "\", in upper case, empty at the root.
std::string dos_current_dir(char letter);
// The full DOS path of a path: the drive letter added, relative parts taken
// from the current directory, "." and ".." resolved (never above the root),
// upper-cased, existing directories under their DOS names. A path that
// names a directory part only (empty, "X:", ending in "\", ".", "..") ends
// in "\".
std::string dos_full_path(std::string_view dos_path);
// The host identity of a file or directory.
struct DosFileId {
    uint64_t dev = 0, ino = 0;
    bool operator==(const DosFileId&) const = default;
};
// The host identity of a directory of the view.
bool dos_dir_id(std::string_view dos_dir, DosFileId& id);
bool dos_drive_mapped(char letter);
// The host directories of the mapped drives (real paths), A to Z.
std::vector<std::string> dos_drive_roots();
// Resolves a DOS path to a host path beneath its drive's root, matching each
// component without regard to letter case. want_existing: the last component
// must exist. Returns a DOS error code; fills host_path on success.
int dos_resolve(std::string_view dos_path, std::string& host_path, bool want_existing = true);

// ---------------------------------------------------------------------------
// dos/hidden.cpp: the files the view hides

// Hides a host file from the view: never listed, opened, changed or deleted,
// and out of reach of a confined program. The control file is hidden at
// start, the drop file as soon as it is open (by the file open at fd), the
// log and the door's own program when a drive holds them.
void dos_hide_file(const std::string& host_path);
void dos_hide_open_file(int fd);

// ---------------------------------------------------------------------------
// dos/files.cpp: the files of the view

// Opens a file of the view for reading; returns a descriptor or -1 with
// error set.
int dos_open_read(std::string_view dos_path, int& error);
// True when the file can be opened for reading and writing.
bool dos_file_rw(std::string_view dos_path);
// Why a caller may not give a new file this host name; empty when he may.
// A plain name only: not empty, "." or "..", no path separator ("/" or
// "\"), no control byte (C0, DEL, or C1: 80h-9Fh), no leading "." (a
// hidden file is none of his to make).
std::string dos_new_name_refusal(std::string_view name);

// ---------------------------------------------------------------------------
// dos/capture.cpp: the capture file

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

// ---------------------------------------------------------------------------
// dos/search.cpp: the directory search and free space
//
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
struct DosFindEntry {
    std::string name; // the DOS name
    uint8_t attr = 0;
    uint64_t size = 0; // 0 for a directory
    int64_t time = 0;  // modification, seconds since 1970
    DosFileId id;
};
struct DosScan; // search.cpp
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

// ---------------------------------------------------------------------------
// dos/textfile.cpp: DOS text files
//
// Read as DOS reads text: lines end with CR LF, LF or CR; Ctrl-Z or the end
// of the file ends the file; a line keeps its first 255 characters and the
// rest is skipped. A read error ends the file too, and says so in
// read_error: a reader that must have the whole file refuses it then.
//
// The buffer is taken at the first read, as large as the file up to
// DOS_TEXT_BUFFER_MAX, and given back when the file is closed or the record
// reset: a control file read at start costs a few hundred bytes, and a
// large file shown leaves no buffer behind (nor 64 KiB of stack touched).
constexpr std::size_t DOS_TEXT_BUFFER_MAX = 65536;
struct DosTextFile {
    int fd = -1;
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0; // the buffer's size; 0: none yet
    std::size_t len = 0, pos = 0;
    bool at_eof = false;
    bool empty_line_due = false;  // a CR CR that was no CR CR LF: an empty line next
    bool read_error = false;      // the file ended on a failed read, not at its end
    bool ended_by_ctrl_z = false; // a Ctrl-Z ended it; pos is on that Ctrl-Z
};
// Puts a text file record back as closed and empty, its buffer given back
// (it does not close).
void dos_text_reset(DosTextFile& f);
bool dos_text_open(DosTextFile& f, std::string_view dos_path);
bool dos_text_open_host(DosTextFile& f, const std::string& host_path);
bool dos_text_read_line(DosTextFile& f, std::string& line);
// Passes over a UTF-8 byte-order mark at the start of a file just opened,
// as an editor on Linux or Windows may write one before the first line.
void dos_text_skip_bom(DosTextFile& f);
// The next character without taking it, or -1 at the end (or its Ctrl-Z).
int dos_text_peek(DosTextFile& f);
// The next characters up to and including a line end, at most max of them;
// empty at the end of the file (or its Ctrl-Z).
std::size_t dos_text_read_run(DosTextFile& f, std::string& out, std::size_t max);
// The characters read ahead and not yet taken, reading more when none are,
// up to the Ctrl-Z that ends the file; empty at the end. The view holds
// until more is taken than it shows.
std::string_view dos_text_buffered(DosTextFile& f);
// Takes the first n characters of what dos_text_buffered shows.
void dos_text_take(DosTextFile& f, std::size_t n);
void dos_text_close(DosTextFile& f);
// What follows the end of the text, from its Ctrl-Z on, up to the end of
// the file (empty when no Ctrl-Z ended it). False when it is longer than
// max or cannot be read.
bool dos_text_read_tail(DosTextFile& f, std::string& out, std::size_t max);

// ---------------------------------------------------------------------------
// dos/safe_save.cpp: replacing a file of the view without ever losing it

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
// another code when it cannot be opened or written (errno then says why).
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
// kernel keeps it to the drives (platform/dos/private/dos.h tells how). What
// the running kernel lacks is left out, and the sysop is told at start.

// The Landlock ABI of the running kernel; 0 when it has none or it is
// disabled.
int confine_abi();
// Whether the running kernel has seccomp's filter mode.
bool confine_filter_available();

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
// Why the last command's program did not run, for the sysop's log ("no
// program foo on the door's PATH (/usr/bin:/bin)"); empty when it ran or the
// command was one of the interpreter's own.
const std::string& dos_command_not_found();
// Whether a command's first word is one of the interpreter's own (a drive
// change, CD, CHDIR, DEL, ERASE, TYPE, MEM, DSZ), which runs no program.
bool dos_own_command(const std::string& word);
// The host program the interpreter runs for a command's first word: the word
// as typed found on PATH, else the word in lower case; empty when neither is
// there.
std::string dos_command_program(const std::string& word);

// ---------------------------------------------------------------------------
// dos/transfer.cpp: the ZMODEM protocol driver (lrzsz) and the staged receive

// What became of a ZMODEM send.
struct DszSend {
    std::vector<std::string> files; // the files of the view that sz was given
    ChildEnd end = CHILD_ENDED;     // CHILD_NOT_STARTED: no process could be made
    int status = -1;                // sz's exit status (0: all sent); -1 when not known
    std::string not_run;            // why sz did not run; empty when it ran
};
// Sends the files of the view as one ZMODEM batch, one run of sz on the line
// of COM com, as "dsz port N sz" does for one (dos_dsz); a file the door can
// no longer read is left out, and the sysop is told. The caller's receiver
// starts once for them all.
DszSend dos_dsz_send(int com, const std::vector<std::string>& dos_paths);
// True when the path names a regular file of the view the door can read.
bool dos_file_readable(std::string_view dos_path);
// The "Upload not kept: NAME (why)" lines of the last receive, one for each
// file that stayed out, its name with control bytes in caret form: for the
// caller, who is told as the sysop is.
const std::vector<std::string>& dos_upload_report();
// What became of the last receive, for the sysop's log: each file rz made,
// in the order it came, with its size and why it was not kept (empty: kept),
// and how rz ended.
struct DosUploadFile {
    std::string name; // as rz wrote it
    uint64_t bytes = 0;
    std::string not_kept; // why it stayed out; empty: kept
};
struct DosReceive {
    std::vector<DosUploadFile> files;
    ChildEnd end = CHILD_ENDED; // CHILD_NOT_STARTED: no process could be made
    int status = -1;            // rz's exit status; -1 when not known
    std::string not_run;        // why rz did not run; empty when it ran
};
const DosReceive& dos_last_receive();
