// The command interpreter the door's commands are handed to. It does what
// the door relies on the DOS interpreter for and nothing more: its own drive
// change, CD, DEL, TYPE and MEM, output redirection into a file of the view,
// and host programs started directly, so no character of a command line has
// a meaning beyond these.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "platform/private/process.h"

namespace {

// What the last command leaves for the sysop's log.
struct InterpreterState {
    std::string not_found; // why its program did not run; empty: it ran, or the command has none
};
InterpreterState interpreter;

// Where the command's output goes: the local screen, or the redirection's file.
struct Output {
    int fd = -1;
    void write(std::string_view text) const {
        if (fd < 0) {
            con_write(text);
            return;
        }
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void line(std::string_view text) const {
        write(text);
        write("\r\n");
    }
};

std::vector<std::string> split_blanks(std::string_view s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > start) words.emplace_back(s.substr(start, i - start));
    }
    return words;
}

const char* dos_message(int err) {
    switch (err) {
    case DOS_PATH_NOT_FOUND: return "Path not found";
    case DOS_ACCESS_DENIED: return "Access denied";
    case DOS_TOO_MANY_OPEN: return "Too many open files";
    default: return "File not found";
    }
}

std::string drive_dir_text(char drive) {
    return std::string(1, drive) + ":\\" + dos_current_dir(drive);
}

void change_drive(std::string_view word, const std::vector<std::string>&, const Output& out) {
    char d = dos_upper(word)[0];
    if (!dos_drive_mapped(d) || !dos_set_drive(d)) out.line("Invalid drive");
}

void change_dir(std::string_view, const std::vector<std::string>& args, const Output& out) {
    if (args.empty()) {
        out.line(drive_dir_text(dos_current_drive()));
        return;
    }
    const std::string& where = args[0];
    if (where.size() == 2 && where[1] == ':') {
        char d = dos_upper(where)[0];
        if (!dos_drive_mapped(d))
            out.line("Invalid drive");
        else
            out.line(drive_dir_text(d));
        return;
    }
    if (dos_chdir(where) != DOS_OK) out.line("Invalid directory");
}

void type_file(std::string_view, const std::vector<std::string>& args, const Output& out) {
    if (args.empty()) {
        out.line("Required parameter missing");
        return;
    }
    int err = DOS_OK;
    int fd = dos_open_read(args[0], err);
    if (fd < 0) {
        out.line(dos_message(err));
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.line("Access denied");
        return;
    }
    // As large as the file, from 4 to 64 KiB, and given back after: a large
    // file typed leaves neither heap nor stack pages behind.
    const std::size_t size =
        std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096, 65536);
    auto buf = std::make_unique_for_overwrite<char[]>(size);
    ssize_t n;
    while ((n = ::read(fd, buf.get(), size)) > 0) {
        std::string_view chunk(buf.get(), static_cast<std::size_t>(n));
        std::size_t eof = chunk.find('\x1a'); // a text file ends at its Ctrl-Z
        out.write(chunk.substr(0, eof));
        if (eof != std::string_view::npos) break;
    }
    ::close(fd);
}

void delete_file(std::string_view, const std::vector<std::string>& args, const Output& out) {
    if (args.empty()) {
        out.line("Required parameter missing");
        return;
    }
    int err = dos_delete(args[0]);
    if (err != DOS_OK) out.line(dos_message(err));
}

// The host's memory, read from /proc/meminfo, in kilobytes; 0 when unknown.
long meminfo_kb(const char* field) {
    std::ifstream f("/proc/meminfo");
    std::string name;
    long kb = 0;
    while (f >> name >> kb) {
        if (name == field) return kb;
        f.ignore(256, '\n');
    }
    return 0;
}

void memory_report(std::string_view, const std::vector<std::string>&, const Output& out) {
    auto row = [&](long long bytes, const char* what) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%10lld %s", bytes, what);
        out.line(buf);
    };
    const long long conventional = 655360;
    long long total = meminfo_kb("MemTotal:") * 1024LL;
    long long avail = meminfo_kb("MemAvailable:") * 1024LL;
    long long extended = total > 1048576 ? total - 1048576 : 0;
    out.line("");
    row(conventional, "bytes total conventional memory");
    row(conventional, "bytes available to MS-DOS");
    row(conventional - 62000, "largest executable program size");
    out.line("");
    row(extended, "bytes total contiguous extended memory");
    row(avail < extended ? avail : extended, "bytes available contiguous extended memory");
}

// The interpreter's own words. A word is an entry's when it has the entry's
// length and letters in any case, "?" standing for any one character (so
// "?:" is every drive change, a letter or not); or when it is the entry's
// letters followed at once by one of glued, the rest being its first
// argument, as DOS takes "CD.." and "CD\". Any other word is a program.
struct InternalCommand {
    const char* word;  // in upper case
    const char* glued; // what may follow the word with no blank between
    void (*run)(std::string_view word, const std::vector<std::string>& args, const Output& out);
};

// One entry a line, as the table is read (clang-format would pack them).
// clang-format off
const InternalCommand internal_commands[] = {
    {"?:",    "",    change_drive},
    {"CD",    ".\\", change_dir},
    {"CHDIR", "",    change_dir},
    {"DEL",   "",    delete_file},
    {"ERASE", "",    delete_file},
    {"TYPE",  "",    type_file},
    {"MEM",   "",    memory_report},
};
// clang-format on

// How much of the word (in upper case) names the command; 0 when it is not
// the command's.
std::size_t match_length(const InternalCommand& c, std::string_view upper) {
    std::string_view w = c.word;
    if (upper.size() < w.size()) return 0;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (w[i] != '?' && w[i] != upper[i]) return 0;
    if (upper.size() == w.size()) return w.size();
    return std::string_view(c.glued).find(upper[w.size()]) != std::string_view::npos ? w.size() : 0;
}

// The command a word names, with a glued argument put first in args;
// nullptr for a program's name.
const InternalCommand* find_internal(const std::string& word, std::vector<std::string>& args) {
    std::string upper = dos_upper(word);
    for (const InternalCommand& c : internal_commands) {
        std::size_t n = match_length(c, upper);
        if (n == 0) continue;
        if (n < word.size()) args.insert(args.begin(), word.substr(n));
        return &c;
    }
    return nullptr;
}

// The word in lower case, as a Linux program's name is most often written.
std::string lower_case(const std::string& word) {
    std::string lower = word;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool run_program(const std::string& word, const std::vector<std::string>& args, const Output& out) {
    std::string program = dos_command_program(word);
    if (program.empty()) {
        const std::string lower = lower_case(word);
        const char* path = getenv("PATH");
        interpreter.not_found = "no program " + word + (lower == word ? "" : " or " + lower) +
                                " on the door's PATH (" + (path ? path : "unset") + ")";
        out.line("Bad command or file name");
        return true;
    }
    ChildProgram child;
    child.program = program;
    child.argv = {word};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    // Redirected, the program's errors go with its output, as a DOS
    // program's messages do: a caller who runs an approved command sees why
    // it failed.
    child.out_fd = child.err_fd = out.fd;
    return child_run(child) != CHILD_NOT_STARTED;
}

} // namespace

bool dos_own_command(const std::string& word) {
    std::vector<std::string> args;
    return dos_upper(word) == "DSZ" || find_internal(word, args);
}

std::string dos_command_program(const std::string& word) {
    std::string program = child_find_program(word);
    return program.empty() ? child_find_program(lower_case(word)) : program;
}

bool dos_run_command(std::string_view command) {
    interpreter = InterpreterState{};
    // Both sides see what led up to the command before it runs.
    wait_before();
    // The redirection is taken off first: everything after the first ">"
    // names the file, up to its first blank.
    Output out;
    std::size_t gt = command.find('>');
    if (gt != std::string_view::npos) {
        std::vector<std::string> target = split_blanks(command.substr(gt + 1));
        command = command.substr(0, gt);
        int err = target.empty() ? DOS_PATH_NOT_FOUND : dos_create_fresh(target[0], out.fd);
        if (err != DOS_OK) {
            Output{}.line("File creation error");
            return true;
        }
    }

    std::vector<std::string> words = split_blanks(command);
    bool started = true;
    if (!words.empty() && dos_upper(words[0]) == "DSZ") {
        // The protocol driver takes the rest of the line as it stands: a
        // file's name may hold blanks.
        std::size_t at = command.find_first_not_of(' ');
        started = dos_dsz(command.substr(at + words[0].size()));
    } else if (!words.empty()) {
        const std::string& word = words[0];
        std::vector<std::string> args(words.begin() + 1, words.end());
        if (const InternalCommand* c = find_internal(word, args))
            c->run(word, args, out);
        else
            started = run_program(word, args, out);
    }
    if (out.fd >= 0) ::close(out.fd);
    return started;
}

const std::string& dos_command_not_found() {
    return interpreter.not_found;
}
