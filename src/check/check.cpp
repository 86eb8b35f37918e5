// zandrel --check: what a start in this directory with these switches would
// read (the control file, the switches, the drop file), read by the door's
// own loader and readers, and told to the sysop one finding a line. Nothing
// a start would take is taken: no line is opened, no terminal drawn on, no
// file written, no session begun.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/private/check.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

CheckState check;

void check_say(CheckLevel level, std::string_view text) {
    static const char* const WORDS[] = {"ok      ", "warning ", "error   "};
    std::string line = WORDS[level];
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        line += u < 32 || u == 127 ? '?' : c;
    }
    line += '\n';
    if (std::fputs(line.c_str(), stdout) < 0) check.write_failed = true;
    check.worst = std::max(check.worst, level);
}

std::string check_errno_text() {
    return std::strerror(errno);
}

bool check_fd_given(int fd) {
    return fd >= 0 && fd < CheckState::FDS_SEEN && check.open_at_start[fd] &&
           fcntl(fd, F_GETFD) >= 0;
}

namespace {

// What the control file's loader made of it, and what the check found on
// its lines.
struct ControlCheck {
    ControlLoad load = CONTROL_MISSING;
    std::string name = CONTROL_FILE_NAME; // as found in the start directory
    struct Finding {
        int line;
        CheckLevel level;
        std::string text;
    };
    std::vector<Finding> findings;
};
ControlCheck control;

constexpr std::string_view BLANKS = " \t";

std::string trimmed(std::string_view s) {
    std::size_t b = s.find_first_not_of(BLANKS);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(BLANKS) - b + 1));
}

void control_finding(int line, CheckLevel level, const std::string& text) {
    control.findings.push_back(
        {line, level, control.name + " line " + std::to_string(line) + ": " + text});
}

bool is_bbs_type_word(const std::string& word) {
    for (const BbsType& t : BBS_TYPES)
        for (const char* w : t.words)
            if (w && word == w) return true;
    return false;
}

std::string bbs_type_words() {
    std::string all;
    for (const BbsType& t : BBS_TYPES)
        for (const char* w : t.words)
            if (w) all += (all.empty() ? "" : ", ") + std::string(w);
    return all;
}

// DRIVE D /srv/files: whether the directory is there, as the platform maps it.
void check_drive_line(int number, const std::string& rest, const std::string& base) {
    auto [written, dir] = platform_drive_of(rest, base);
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(written)));
    std::string what = "DRIVE " + rest + ": ";
    std::string then = letter == 'C' ? " (drive C is then the start directory itself, this file "
                                       "and the door's own files with it)"
                                     : "";
    struct stat st {};
    if (letter < 'A' || letter > 'Z') {
        control_finding(number, CHECK_ERROR,
                        what + "no drive letter: write DRIVE, a letter and "
                               "a directory (DRIVE D /srv/files)");
    } else if (dir.empty()) {
        control_finding(number, CHECK_ERROR,
                        what + "no directory: write DRIVE " + std::string(1, letter) +
                            " and a directory" + then);
    } else if (stat(dir.c_str(), &st) != 0) {
        std::string why =
            errno == ENOENT ? "no such directory " + dir : dir + ": " + check_errno_text();
        control_finding(number, CHECK_ERROR, what + why + ": make it, or correct the path" + then);
    } else if (!S_ISDIR(st.st_mode)) {
        control_finding(number, CHECK_ERROR,
                        what + dir + " is not a directory: name a directory" + then);
    } else {
        check.drive_named[letter - 'A'] = true;
    }
}

// One line of the control file, as far as the check judges it beyond the
// loader: the values that stop the loader, the drives, the limits.
void check_control_line(int number, const std::string& line, const std::string& base) {
    std::string t = trimmed(line);
    std::size_t blank = t.find_first_of(BLANKS);
    std::string key = text_upper(t.substr(0, blank));
    std::string rest = blank == std::string::npos ? std::string() : trimmed(t.substr(blank));
    std::string arg = text_upper(rest.substr(0, rest.find_first_of(BLANKS)));
    const std::string stops = "; the door reads no further and ends (\"Invalid parameter\")";
    if (key == "BBSTYPE" && !is_bbs_type_word(arg)) {
        control_finding(number, CHECK_ERROR,
                        "BBSTYPE " + rest + (rest.empty() ? "names no type" : " is no BBS type") +
                            ": write the one of your BBS's drop file (" + bbs_type_words() + ")" +
                            stops);
    } else if (key == "STATUS" && arg != "ON" && arg != "OFF") {
        control_finding(number, CHECK_ERROR,
                        "STATUS " + rest + " is not ON or OFF: write STATUS ON or STATUS OFF" +
                            stops);
    } else if (key == "CALLERTERM" && arg != "BBS" && arg != "UTF8" && arg != "UTF-8" &&
               arg != "AUTO") {
        control_finding(number, CHECK_ERROR,
                        "CALLERTERM " + rest +
                            " is not BBS, UTF8 or AUTO: write CALLERTERM BBS for BBS terminals, "
                            "UTF8 for xterm-like ones, AUTO to tell them apart" +
                            stops);
    } else if (key == "DRIVE") {
        check_drive_line(number, rest, base);
    } else if (unsigned long limit = 0;
               platform_limit_key(key) && !platform_read_limit(rest, limit)) {
        control_finding(number, CHECK_ERROR,
                        key + " " + rest +
                            " is not a number: write a number (0: no limit); "
                            "the door keeps its default");
    }
    // The shell reads its keys only as written, at the start of a line.
    if (line.compare(0, 7, "COMMAND") == 0) ++check.command_lines;
}

void scan_control_file(const std::string& path) {
    DosTextFile f;
    if (!dos_text_open_host(f, path)) return;
    dos_text_skip_bom(f);
    const std::string base = path.substr(0, path.rfind('/') + 1);
    std::string line;
    for (int number = 1; dos_text_read_line(f, line); ++number) {
        if (line.empty() || line[0] == ';' || (line.size() > 1 && line[1] == ';')) continue;
        if (line.find_first_not_of(BLANKS) == std::string::npos) continue;
        check_control_line(number, line, base);
    }
    dos_text_close(f);
}

// The loader's notes ("ZANDREL.CTL line 3: unknown key BBSTPYE, ignored"),
// with the fix.
void take_loader_notes() {
    for (const std::string& note : door_setup.control_notes) {
        std::size_t at = note.find(" line ");
        int number = at == std::string::npos ? 0 : std::atoi(note.c_str() + at + 6);
        std::size_t key_at = note.find("unknown key ");
        std::string key = key_at == std::string::npos ? "" : note.substr(key_at + 12);
        key = text_upper(key.substr(0, key.find(',')));
        std::string fix = key == "PASSWORD" || key == "COMMAND"
                              ? ": the shell reads " + key +
                                    " only in upper case at the start "
                                    "of a line"
                              : ": correct its name (man zandrel.ctl lists every key)";
        control.findings.push_back({number, CHECK_WARNING, note + fix});
    }
}

void say_control_findings() {
    std::stable_sort(control.findings.begin(), control.findings.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const auto& f : control.findings)
        check_say(f.level, f.text);
}

} // namespace

bool check_control_file() {
    const std::string& path = platform_settings.control_path;
    control.name = path.substr(path.rfind('/') + 1);
    const std::string dir = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        check_say(CHECK_ERROR, std::string(CONTROL_FILE_NAME) + " not found in " + dir +
                                   ": run the check in the node's start directory (where the "
                                   "BBS starts the door), or copy your BBS's sample there from "
                                   "examples/ (share/doc/zandrel/examples when installed)");
        return false;
    }
    if (!S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) {
        std::string why = S_ISREG(st.st_mode) ? check_errno_text() : "not a regular file";
        check_say(CHECK_ERROR, path + " cannot be read (" + why + "): let the door's user (" +
                                   check.user + ") read it");
        return false;
    }
    if (st.st_nlink > 1)
        check_say(CHECK_ERROR, control.name + " has " + std::to_string(st.st_nlink) +
                                   " names (hard links), and the door will not start on it (a "
                                   "name inside a drive would be open to callers' programs): "
                                   "remove the other name (find / -xdev -samefile " +
                                   path + ")");
    else
        check_say(CHECK_OK, "control file " + path);

    control.load = door_load_control_file(path);
    // The log stays where it was named, beside the control file.
    if (!session.log_file.empty() && session.log_file[0] != '/')
        session.log_file = dir + "/" + session.log_file;
    scan_control_file(path);
    take_loader_notes();
    bool stopped = std::any_of(control.findings.begin(), control.findings.end(), [](auto& f) {
        return f.text.find("reads no further") != std::string::npos;
    });
    if (control.load == CONTROL_INVALID_PARAMETER && !stopped)
        check_say(CHECK_ERROR, control.name + ": the door reads no further than an invalid "
                                              "parameter and ends (\"Invalid parameter\")");
    say_control_findings();
    return true;
}

namespace {

// The switches as given, for the sysop to see what was checked.
std::string switches_given() {
    std::string all;
    for (const std::string& p : door_parameters)
        all += (all.empty() ? "" : " ") + p;
    return all.empty() ? "no switches" : all;
}

// The BBSTYPE word of the session's type, or how else it was chosen.
std::string bbs_type_word() {
    const BbsType& t = bbs_type_of(session.bbs_type);
    return t.words[0] ? std::string("BBSTYPE ") + t.words[0] : std::string(t.name) + " (/S)";
}

// Whether a file name (upper case) is one a reader of this pattern reads:
// "DORINFOx.DEF" stands for DORINFO, a node number or one letter, .DEF.
bool drop_name_matches(const std::string& upper, std::string_view pattern) {
    std::size_t x = pattern.find('x');
    if (x == std::string_view::npos) return upper == text_upper(pattern);
    std::string_view pre = pattern.substr(0, x), post = pattern.substr(x + 1);
    if (upper.size() <= pre.size() + post.size() || upper.compare(0, pre.size(), pre) != 0 ||
        upper.compare(upper.size() - post.size(), post.size(), post) != 0)
        return false;
    std::string mid = upper.substr(pre.size(), upper.size() - pre.size() - post.size());
    return mid.find_first_not_of("0123456789") == std::string::npos ||
           (mid.size() == 1 && mid[0] >= 'A' && mid[0] <= 'Z');
}

bool is_drop_file_name(const std::string& upper) {
    for (const BbsType& t : BBS_TYPES)
        if (t.reader && !t.by_hand && drop_name_matches(upper, t.drop_file)) return true;
    return false;
}

// The drop files of every BBS type in a directory, but the one looked for.
std::vector<std::string> drop_files_in(const std::string& dir, const std::string& but) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string upper = text_upper(e->d_name);
            if (upper != but && is_drop_file_name(upper)) found.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// "a DOOR32.SYS lies there", "DOOR32.SYS and CHAIN.TXT lie there".
std::string lying_there(const std::vector<std::string>& names) {
    if (names.size() == 1) return "a " + names[0] + " lies there";
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i)
        all += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return all + " lie there";
}

// What reads the other files: the BBSTYPE words, or another /N for another
// node's DORINFO.
std::string fix_for(const std::vector<std::string>& others, const std::string& wanted) {
    std::vector<std::string> fixes;
    std::string other_nodes; // the other nodes' files of the type wanted
    for (const std::string& other : others) {
        std::string upper = text_upper(other);
        for (const BbsType& t : BBS_TYPES) {
            if (!t.reader || t.by_hand || !drop_name_matches(upper, t.drop_file)) continue;
            if (drop_name_matches(text_upper(wanted), t.drop_file)) {
                if (other_nodes.find(other) == std::string::npos)
                    other_nodes += (other_nodes.empty() ? "" : " or ") + other;
                continue;
            }
            std::string fix = t.words[0] ? std::string("set BBSTYPE ") + t.words[0] : "";
            if (!fix.empty() && std::find(fixes.begin(), fixes.end(), fix) == fixes.end())
                fixes.push_back(fix);
        }
    }
    if (!other_nodes.empty()) fixes.push_back("give /N the node of " + other_nodes);
    std::string all;
    for (const std::string& f : fixes)
        all += (all.empty() ? "" : ", or ") + f;
    return all;
}

// The host directory /P names (the start directory without one), or empty
// when it is not there.
std::string drop_dir_host() {
    std::string p = session.drop_path;
    if (p.empty()) {
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    if (p.size() > 1 && p.back() == '\\' && !(p.size() == 3 && p[1] == ':')) p.pop_back();
    std::string host;
    int err = p[0] == '/' ? dos_resolve_host(p, host) : dos_resolve(p, host, true);
    struct stat st {};
    return err == DOS_OK && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : "";
}

// The host path of a drop file as its reader finds it; empty when it is not.
std::string drop_file_host(const std::string& name) {
    std::string p = session.drop_path + name, host;
    int err = !p.empty() && p[0] == '/' ? dos_resolve_host(p, host) : dos_resolve(p, host, true);
    return err == DOS_OK ? host : "";
}

// Whether the reader can open the file as it does, and nothing keeps the
// door from reading it; the finding when not.
bool drop_file_openable(const std::string& host, bool for_writing) {
    int fd = ::open(host.c_str(), (for_writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        check_say(CHECK_ERROR,
                  host + " cannot be read" + (for_writing ? " and written" : "") + " (" +
                      check_errno_text() + "): let the door's user (" + check.user + ") " +
                      (for_writing ? "read and write it (the door opens PCBOARD.SYS so, as "
                                     "under DOS)"
                                   : "read it"));
        return false;
    }
    struct stat st {};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        check_say(CHECK_ERROR, host + " is not a regular file: the BBS writes its drop file there");
        return false;
    }
    if (st.st_nlink > 1) {
        check_say(CHECK_ERROR,
                  host + " has " + std::to_string(st.st_nlink) +
                      " names (hard links), and the door will not read it (a name inside a "
                      "drive would be open to callers' programs): remove the other name");
        return false;
    }
    return true;
}

// A socket the drop file names (DOOR32.SYS) becomes the port's line, as at
// a start. A check run by hand cannot have it; one the BBS handed over must
// be the caller's socket. Empty when it may be his; else what to tell.
std::string socket_note(int com, CheckLevel& level) {
    int handle = door_setup.socket_handle;
    if (session.local_mode || handle < 0 || com < 1 || com > COM_MAX) return {};
    std::string named = "DOOR32.SYS names the caller's socket " + std::to_string(handle);
    if (platform_settings.com_line_named[com - 1]) {
        level = CHECK_OK;
        return "its socket " + std::to_string(handle) +
               " is not used: the control file names "
               "COM" +
               std::to_string(com) + "'s line";
    }
    platform_default_line(com, "telnet:fd:" + std::to_string(handle));
    if (!check_fd_given(handle)) {
        level = CHECK_WARNING;
        check.socket_told = com;
        return named + ", which is not open here: the BBS hands it to the door it starts (run "
                       "the check from the door's wrapper under the BBS to see it)";
    }
    if (std::string why = platform_socket_refusal(handle); !why.empty()) {
        level = CHECK_ERROR;
        check.socket_told = com;
        return "DOOR32.SYS handle " + std::to_string(handle) + " " + why +
               ": the door ends at start; set the BBS's door to hand over the caller's "
               "connected socket (on WWIV 5 for Linux, read its CHAIN.TXT instead)";
    }
    return {};
}

// The caller's line as the session would have it.
std::string line_named(int com) {
    if (com < 1 || com > COM_MAX) return "COM" + std::to_string(com) + " (no such port)";
    return "COM" + std::to_string(com) + " (" + line_setting_of(com) + ")";
}

// Reads the drop file with the door's own reader once nothing keeps it from
// opening it, as the dispatch does, but for the ends it would make. The
// caller's port, 0 for a local session.
int read_drop_file(const std::string& host, const std::vector<std::string>& others) {
    uint8_t configured = session.com_port;
    session.baud_rate = 0;
    session.com_port = 0;
    door_setup.drop_node = session.node_number;
    bbs_type_of(session.bbs_type).reader();
    session.com_port =
        door_session_port(configured, door_setup.com_forced, session.com_port, session.local_mode);
    if (session.node_number == 0) session.node_number = 1;
    int com = session.local_mode ? 0 : session.com_port;
    CheckLevel socket_level = CHECK_OK;
    std::string socket = socket_note(com, socket_level);

    std::string caller =
        trimmed(text_upper(session.user_first_name) + " " + text_upper(session.user_last_name));
    int minutes = session.time_left;
    if (minutes > int(session.max_time)) minutes = session.max_time;
    std::string text = door_drop_file_shown() + " " + host + ": caller " +
                       (caller.empty() ? "(no name)" : caller) + ", " + std::to_string(minutes) +
                       " minutes left, " +
                       (com ? line_named(com) : "a local session (no caller's line)") + ", node " +
                       std::to_string(session.node_number);
    if (!others.empty()) text += " (" + lying_there(others) + " too)";
    if (socket_level == CHECK_OK && !socket.empty()) text += "; " + socket;
    check_say(CHECK_OK, text);
    if (socket_level != CHECK_OK) check_say(socket_level, socket);
    if (minutes <= 0)
        check_say(CHECK_WARNING, "the caller has no time left (" + std::to_string(minutes) +
                                     " minutes): a session would end at once (a drop file "
                                     "from an earlier call, or MAXTIME 0?)");
    return com;
}

int check_drop_file() {
    std::string dir = drop_dir_host();
    std::string wanted = door_drop_file_shown();
    if (dir.empty()) {
        // A common slip: /P naming the drop file itself.
        std::string p = session.drop_path.substr(0, session.drop_path.size() - 1), file;
        bool names_file = !p.empty() && p[0] == '/' && dos_resolve_host(p, file) == DOS_OK;
        check_say(CHECK_ERROR, "the drop file's directory " + session.drop_path + " (/P) " +
                                   (names_file ? "is a file" : "not found") +
                                   ": give /P the directory the BBS writes " + wanted + " in");
        return 0;
    }
    std::vector<std::string> names{wanted};
    // Nodes 10 to 35 may write DORINFOn.DEF with a letter for the node.
    int node = session.node_number;
    if (drop_name_matches(text_upper(wanted), "DORINFOx.DEF") && node >= 10 && node <= 35)
        names.push_back(std::string("DORINFO") + static_cast<char>('A' + node - 10) + ".DEF");
    std::string host, found;
    for (const std::string& n : names)
        if (host.empty() && !(host = drop_file_host(n)).empty()) found = n;
    std::vector<std::string> others =
        drop_files_in(dir, text_upper(host.substr(host.rfind('/') + 1)));
    if (host.empty()) {
        if (others.empty())
            check_say(CHECK_ERROR, wanted + " not found in " + dir +
                                       ", nor any other drop file: give /P the directory the "
                                       "BBS writes it in (and check while a caller's drop "
                                       "file is there)");
        else
            check_say(CHECK_ERROR, wanted + " not found in " + dir + " (" + lying_there(others) +
                                       "): " + fix_for(others, wanted) +
                                       ", or have the BBS write " + wanted);
        return 0;
    }
    bool for_writing = drop_name_matches(text_upper(found), "PCBOARD.SYS");
    if (!drop_file_openable(host, for_writing)) return 0;
    return read_drop_file(host, others);
}

} // namespace

int check_start() {
    if (control.load == CONTROL_INVALID_PARAMETER) return 0;
    if (control.load == CONTROL_NO_BBS_TYPE) {
        check_say(CHECK_ERROR,
                  "No BBSTYPE in " + control.name +
                      ", and /P or /N says a BBS started the "
                      "door (" +
                      switches_given() +
                      "): add the BBSTYPE line of your BBS's drop "
                      "file (DOORSYS for DOOR.SYS, DOOR32 for DOOR32.SYS, WWIV for CHAIN.TXT; "
                      "man zandrel.ctl), or start by hand with /L");
        return 0;
    }
    if (!door_parameters.empty() && (door_parameters[0] == "?" || door_parameters[0] == "/?")) {
        check_say(CHECK_OK, "started with " + door_parameters[0] +
                                ": the door shows the sysop's hot keys and ends");
        return 0;
    }
    const BbsType& t = bbs_type_of(session.bbs_type);
    if (door_started_by_hand()) {
        check_say(CHECK_OK, "started by hand (" + switches_given() + "): a " + t.name +
                                " logon, no drop file; the terminal the door runs on is the "
                                "sysop's");
        return 0;
    }
    check_say(CHECK_OK, "started by a BBS (" + switches_given() + "): " + bbs_type_word() +
                            ", node " +
                            std::to_string(session.node_number ? session.node_number : 1) +
                            ", drop file " + door_drop_file_shown());
    if (!t.reader) return 0;
    return check_drop_file();
}

namespace {

// Whatever ends the program before the check is done (a reader's report of
// a file that changed under the check) ends the check with that error.
void check_ended_early() {
    if (check.finished) return;
    check_say(CHECK_ERROR, "the check ended early: " + (session.end_reason.empty()
                                                            ? std::string("(no reason given)")
                                                            : session.end_reason));
    std::fflush(stdout);
    _exit(2);
}

void note_open_descriptors() {
    for (int fd = 0; fd < CheckState::FDS_SEEN; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) check.open_at_start.set(static_cast<std::size_t>(fd));
}

} // namespace

int check_node(int argc, char** argv) {
    check = CheckState{};
    control = ControlCheck{};
    note_open_descriptors();
    // The shell's own keys, so that the loader does not take them for unknown.
    door_program_keys = {"PASSWORD", "COMMAND"};
    platform_start(CONTROL_FILE_NAME);
    // A check is no session: the sysop's Ctrl-C ends it at once.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    exit_install(check_ended_early);
    door_set_command_line(argc, argv);

    check_user();
    check_program();
    if (check_control_file()) {
        int caller_com = check_start();
        check_lines(caller_com);
        check_drives();
        check_local_console();
        check_log_file();
    }
    check_confinement();
    check_transfer_programs();
    if (control.load != CONTROL_MISSING) check_commands();
    check.finished = true;
    bool written = std::fflush(stdout) == 0 && !check.write_failed;
    return !written || check.worst == CHECK_ERROR ? 2 : check.worst == CHECK_WARNING ? 1 : 0;
}
