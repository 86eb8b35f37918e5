// The drop-file readers: the file a BBS writes for the door, describing the
// caller, read into the session record. The BBS writes it; the door only
// reads it, and no drop file stays open after its reader.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "session/session.h"

namespace {

// drop_path followed by a file name. The drop path is empty (the current
// directory), a path of the DOS view, or a host path beginning with "/".
std::string drop_file_path(std::string_view name) {
    return session.drop_path + std::string(name);
}

bool drop_is_host(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// A drop file's name as a reader looks for it, and whether it opened: the
// log says why one could not be read.
void note_drop_try(std::string_view name) {
    std::vector<std::string>& tried = door_setup.drop_names_tried;
    if (std::find(tried.begin(), tried.end(), name) == tried.end()) tried.emplace_back(name);
    door_setup.drop_opened = false;
}

bool drop_text_open(DosTextFile& f, std::string_view name) {
    note_drop_try(name);
    std::string path = drop_file_path(name);
    if (!drop_is_host(path)) return dos_text_open(f, path);
    dos_text_reset(f);
    std::string host;
    int err;
    if (dos_resolve_host(path, host) != DOS_OK) return false;
    f.fd = dos_open_read_host(host, err);
    return f.fd >= 0;
}

// The caller's drop file holds what a caller must not read or change (his
// password, his security level, what a BBS may read back): once open, the
// view hides it like the control file. The view hides it by its name and
// itself, but a second name in a drive (a hard link) would be open to the
// programs a caller runs, which are kept out by path: the door will not
// run on such a file.
void hide_drop_file(int fd, std::string_view name) {
    if (unsigned links = dos_open_links(fd); links > 1) {
        ::close(fd);
        door_drop_file_error(text_upper(name) + " has " + std::to_string(links) +
                             " names (hard links)!");
    }
    dos_hide_open_file(fd);
}

bool drop_text_open_hidden(DosTextFile& f, std::string_view name) {
    if (!drop_text_open(f, name)) return false;
    door_setup.drop_opened = true;
    hide_drop_file(f.fd, name);
    return true;
}

// A drop file read line by line, from line 1. Lines missing at its end read
// as empty.
struct DropText {
    DosTextFile file;
    int lines_read = 0;

    // Reads on up to line n (counting from 1) and gives it. Lines are asked
    // for in rising order, never two in one call's arguments, whose order of
    // evaluation is not fixed.
    std::string line(int n) {
        std::string s;
        while (lines_read < n) {
            dos_text_read_line(file, s); // empty at the end of the file
            ++lines_read;
        }
        return s;
    }
};

// Writes the progress line and opens the file; a file that cannot be opened
// ends the program with the reader's message.
void drop_text_start(DropText& t, std::string_view name, std::string_view progress,
                     std::string_view failure) {
    if (!progress.empty()) con_write_line(progress);
    if (!drop_text_open_hidden(t.file, name)) door_drop_file_error(failure);
}

int16_t number16(std::string_view s) {
    return static_cast<int16_t>(text_number(s));
}
uint16_t unumber16(std::string_view s) {
    return static_cast<uint16_t>(text_number(s));
}
// A speed is kept whole: 57600 and 115200 do not fit 16 bits.
uint32_t speed_number(std::string_view s) {
    return static_cast<uint32_t>(text_number(s));
}
uint8_t number8(std::string_view s) {
    return static_cast<uint8_t>(text_number(s));
}

// One character read as a number: a digit gives its value, anything else 0.
uint8_t digit_at(const std::string& s, std::size_t i) {
    return i < s.size() ? number8(s.substr(i, 1)) : 0;
}

std::string_view trim_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

void set_user_name(std::string_view first, std::string_view last) {
    session.user_first_name = text_fit(first, NAME_WIDTH);
    session.user_last_name = text_fit(last, NAME_WIDTH);
}

// Split-and-join: the text before the first blank is the first name; every
// later character but the blanks, run together, is the last name.
void split_and_join(std::string_view line, std::string& first, std::string& last) {
    first.clear();
    last.clear();
    bool in_last = false;
    for (char c : line) {
        if (c == ' ')
            in_last = true;
        else
            (in_last ? last : first) += c;
    }
    first = text_fit(first, NAME_WIDTH);
    last = text_fit(last, NAME_WIDTH);
}

// Split-at-first-blank: the first name ends at the first blank; the last
// name is everything after it, further blanks included.
void split_at_first_blank(std::string_view line) {
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        set_user_name(line, "");
    else
        set_user_name(line.substr(0, blank), line.substr(blank + 1));
}

void upper_user_names() {
    session.user_first_name = text_upper(session.user_first_name);
    session.user_last_name = text_upper(session.user_last_name);
}

// PCBOARD.SYS: a binary record of 128 bytes.
constexpr std::size_t PCB_RECORD = 128;

// Opens PCBOARD.SYS as DOS open mode 2 (read and write) requires: a file that
// cannot be opened for writing counts as missing. Bytes the file lacks read as
// zero. False when the file cannot be opened.
bool pcb_read_record(std::string_view name, uint8_t record[PCB_RECORD]) {
    std::memset(record, 0, PCB_RECORD);
    note_drop_try(name);
    std::string path = drop_file_path(name);
    int fd, err;
    if (drop_is_host(path)) {
        std::string host;
        if (dos_resolve_host(path, host) != DOS_OK || !dos_file_rw_host(host)) return false;
        fd = dos_open_read_host(host, err);
    } else {
        if (!dos_file_rw(path)) return false;
        fd = dos_open_read(path, err);
    }
    if (fd < 0) return false;
    door_setup.drop_opened = true;
    hide_drop_file(fd, name);
    std::size_t got = 0;
    while (got < PCB_RECORD) {
        ssize_t n = ::read(fd, record + got, PCB_RECORD - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a short record: the rest stays zero
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

std::string pcb_text(const uint8_t* record, std::size_t offset, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(record + offset), length);
}

// 2 to the power e, for e from -1022 to 1023, and x rounded to the nearest
// whole number, halves away from zero: as ldexp and round would, but here,
// so the door maps no maths library for two calls (each library a node
// maps costs it pages of its own).
double power_of_two(int e) {
    return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

double round_half_away(double x) {
    double whole = std::trunc(x);
    if (std::fabs(x - whole) >= 0.5) whole += std::copysign(1.0, x);
    return whole;
}

// Microsoft Binary Format single precision: a 23-bit mantissa, least
// significant byte first, with the sign in the top bit of byte 2 and an
// implied leading 1; byte 3 the exponent biased by 129, 0 meaning zero.
double mbf_single(const uint8_t* b) {
    if (b[3] == 0) return 0.0;
    uint32_t fraction = b[0] | (b[1] << 8) | ((b[2] & 0x7Fu) << 16);
    double mantissa = 1.0 + fraction / 8388608.0; // 2^23
    double value = mantissa * power_of_two(int(b[3]) - 129);
    return (b[2] & 0x80) ? -value : value;
}

// Removes blanks and NULs from both ends, always keeping one character.
std::string pcb_trim(std::string s) {
    auto pad = [](char c) { return c == ' ' || c == '\0'; };
    std::size_t start = 0;
    while (s.size() - start > 1 && pad(s[start]))
        ++start;
    s.erase(0, start);
    while (s.size() > 1 && pad(s.back()))
        s.pop_back();
    return s;
}

// The host directory of the drop path (the start directory when /P gave
// none); empty when there is no such directory.
std::string drop_host_dir() {
    std::string host;
    const std::string& dir = session.drop_path;
    int err = drop_is_host(dir) ? dos_resolve_host(dir, host)
                                : dos_resolve(dir.empty() ? "." : dir, host, true);
    struct stat st {};
    return err == DOS_OK && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : "";
}

// The BBSTYPE that reads a drop file of this name (upper case); empty for
// a name that is none.
std::string bbs_type_reading(const std::string& upper) {
    if (upper.compare(0, 7, "DORINFO") == 0 && upper.size() > 11 &&
        upper.compare(upper.size() - 4, 4, ".DEF") == 0)
        return "QUICK or /S";
    if (upper == "PCBOARD.SYS") return "PCB12 or PCB14";
    for (const BbsType& t : BBS_TYPES)
        if (t.words[0] && upper == t.drop_file) return t.words[0];
    return {};
}

// The other drop files a directory holds, with the type that reads each.
std::string other_drop_files_in(const std::string& host_dir) {
    std::vector<std::string> found;
    const std::vector<std::string>& tried = door_setup.drop_names_tried;
    if (DIR* d = opendir(host_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string upper = text_upper(e->d_name);
            bool was_tried = std::any_of(tried.begin(), tried.end(), [&](const std::string& t) {
                return text_upper(t) == upper;
            });
            std::string type = bbs_type_reading(upper);
            if (!type.empty() && !was_tried)
                found.push_back(std::string(e->d_name) + " (BBSTYPE " + type + ")");
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string& f : found)
        text += (text.empty() ? "" : ", ") + f;
    return text.empty() ? "no other drop file there" : "there: " + text;
}

// Why the reader's drop file could not be read, as the system says it, and
// what lies there instead.
std::string drop_failure_cause() {
    std::string dir = drop_host_dir();
    std::string given = door_drop_dir_given();
    if (dir.empty())
        return "no directory " + (given.empty() ? session.drop_path : given) + " (the /P switch)";
    const std::vector<std::string>& names = door_setup.drop_names_tried;
    std::string cause;
    for (const std::string& name : names) {
        std::string host;
        if (dos_resolve_host(dir + "/" + name, host) != DOS_OK) continue;
        // DOS opens PCBOARD.SYS for reading and writing.
        int flags = text_upper(name) == "PCBOARD.SYS" ? O_RDWR : O_RDONLY;
        int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0)
            cause = host + ": " + std::strerror(errno);
        else if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
            cause = host + " is not a file";
        if (fd >= 0) ::close(fd);
        if (!cause.empty()) break;
    }
    if (cause.empty()) {
        std::string wanted;
        for (const std::string& name : names)
            wanted += (wanted.empty() ? "" : " or ") + name;
        cause = "no " + wanted + " (in any letter case) in " + dir;
    }
    return cause + "; " + other_drop_files_in(dir);
}

} // namespace

void door_drop_file_error(std::string_view message) {
    door_error_report(message);
    session.end_reason = "drop-file error: " + std::string(message);
    if (!door_setup.drop_opened && !door_setup.drop_names_tried.empty())
        session.end_reason += ": " + drop_failure_cause();
    session.end_is_error = true;
    exit_program(0);
}

// ---------------------------------------------------------------------------
// DORINFOn.DEF (QBBS, RBBS): n is the node number, written as it stands.
// Nodes 10 to 35 may also be written as one letter, A to Z, as the BBSes
// that keep the name to 8.3 do (DORINFOA.DEF for node 10). Never another
// node's file: on a board with one drop directory that is another caller.

void door_read_dorinfo() {
    std::string node = std::to_string(session.node_number);
    DropText t;
    int number = session.node_number;
    if (!drop_text_open_hidden(t.file, "DORINFO" + node + ".DEF") && number >= 10 && number <= 35) {
        std::string letter = std::string("DORINFO") + static_cast<char>('A' + number - 10) + ".DEF";
        if (drop_text_open_hidden(t.file, letter)) door_setup.drop_file_read = letter;
    }
    if (t.file.fd < 0) door_drop_file_error("Can't open DORINFO" + node + ".DEF");
    session.local_mode = false;

    session.com_port = digit_at(t.line(4), 3); // "COM" and a digit
    if (session.com_port == 0) session.local_mode = true;

    // "2400 BAUD,N,8,1": the speed is what stands before the character that
    // precedes "BAUD" (so "2400BAUD" loses its last digit).
    std::string speed_line = text_upper(t.line(5));
    std::size_t baud = speed_line.find("BAUD");
    std::string speed;
    if (baud != std::string::npos && baud >= 2) speed = speed_line.substr(0, baud - 1);
    // Linux BBSes write the bare number ("57600"); read as above it would be
    // no speed at all, and a caller on the line a local session.
    if (baud == std::string::npos) speed = std::string(trim_trailing_blanks(speed_line));
    if (!speed.empty() && speed[0] == ' ') speed.erase(0, 1);
    session.baud_rate = speed_number(speed);
    if (speed == "LOCA" || speed == "LOCAL" || session.baud_rate == 0) session.local_mode = true;

    std::string first = t.line(7);
    set_user_name(first, t.line(8));

    // The numbers are written with a leading blank and maybe trailing ones.
    auto number_line = [&](int n) {
        std::string s = t.line(n);
        if (!s.empty() && s[0] == ' ') s.erase(0, 1);
        return std::string(trim_trailing_blanks(s));
    };
    session.graphics_level = static_cast<uint8_t>(number8(number_line(10)) + 1);
    if (session.color1_graphics) ++session.graphics_level;
    session.access_level = number16(number_line(11));
    session.time_left = number16(number_line(12));
    dos_text_close(t.file);
    upper_user_names();
}

// ---------------------------------------------------------------------------
// PCBOARD.SYS, PCBoard 12 layout.

void door_read_pcboard12() {
    session.access_level = 0;
    session.local_mode = false;
    uint8_t r[PCB_RECORD];
    if (!pcb_read_record("PCBOARD.SYS", r))
        door_drop_file_error("Can't read system file PCBOARD.SYS");

    // The name field: first name up to the first blank or NUL; the rest, run
    // together without blanks and NULs, is the last name.
    std::string first, last;
    bool in_last = false;
    for (std::size_t i = 14; i < 14 + 25; ++i) {
        char c = static_cast<char>(r[i]);
        bool pad = c == ' ' || c == '\0';
        if (pad)
            in_last = true;
        else
            (in_last ? last : first) += c;
    }
    set_user_name(first, last);

    // The speed by the first two characters of its text.
    session.baud_rate = 300;
    if (r[10] == '1' && r[11] == '2') session.baud_rate = 1200;
    if (r[10] == '2') session.baud_rate = 2400;
    if (r[10] == '4') session.baud_rate = 4800;
    if (r[10] == '9') session.baud_rate = 9600;
    if (r[10] == '1' && r[11] == '9') session.baud_rate = 19200;
    if (r[10] == 'L') session.local_mode = true;
    session.graphics_level = r[57] == '0' ? 1 : 3;

    // Seconds: C allowed, less what has gone by since A, until B.
    double a = std::trunc(mbf_single(r + 72));
    double c = std::trunc(mbf_single(r + 76));
    double b = std::trunc(mbf_single(r + 80));
    // A call that began before midnight and goes on after it: the clock went
    // round once, as the status line counts it.
    if (b >= 0 && b < a) b += 24 * 60 * 60;
    double minutes = round_half_away((c - (b - a)) / 60.0);
    // A negative remainder is no time at all, not the 255 that its low
    // byte would give.
    if (minutes > 255) minutes = 255;
    if (minutes < 0) minutes = 0;
    session.time_left = static_cast<int16_t>(minutes);
    upper_user_names();
}

// ---------------------------------------------------------------------------
// PCBOARD.SYS, PCBoard 14 layout.

void door_read_pcboard14() {
    uint8_t r[PCB_RECORD];
    if (!pcb_read_record("PCBoard.Sys", r))
        door_drop_file_error("... Unable to open pcboard.sys file...");

    std::string first = pcb_text(r, 25, 15);
    std::string full = pcb_text(r, 84, 25);
    std::size_t blank = full.find(' ');
    std::string last = blank == std::string::npos ? full : full.substr(blank + 1);

    session.com_port = digit_at(pcb_text(r, 125, 1), 0);
    session.baud_rate = speed_number(trim_trailing_blanks(pcb_text(r, 13, 5))); // "Local" reads 0
    if (session.baud_rate == 0) session.com_port = 0;
    // "Y" is colour; "N", "7" and anything unknown plain text.
    session.graphics_level = r[11] == 'Y' ? 3 : 1;
    session.time_left = static_cast<int16_t>(r[109] | (r[110] << 8));

    set_user_name(pcb_trim(first), pcb_trim(last));
    upper_user_names();
    session.access_level = 50;
    session.local_mode = session.baud_rate == 0 || session.com_port == 0;
}

// ---------------------------------------------------------------------------
// CHAIN.TXT (WWIV).

void door_read_wwiv() {
    DropText t;
    drop_text_start(t, "chain.txt", "Opening file \"Chain.txt\"", "Error in opening \"Chain.txt\"");
    split_and_join(t.line(2), session.user_first_name, session.user_last_name);
    session.access_level = number16(t.line(11));
    session.graphics_level = t.line(14) == "0" ? 1 : 3;
    session.local_mode = t.line(15) == "0";

    // Seconds left, such as "  1800.00": the whole seconds, in 16 bits,
    // rounded to minutes.
    std::string seconds = t.line(16);
    std::size_t start = seconds.find_first_not_of(' ');
    seconds.erase(0, start == std::string::npos ? seconds.size() : start);
    std::size_t point = seconds.find('.');
    if (point != std::string::npos) seconds.resize(point);
    session.time_left = static_cast<int16_t>((unumber16(seconds) + 30) / 60);

    session.baud_rate = speed_number(t.line(20));
    session.com_port = number8(t.line(21));
    session.bbs_name = text_fit(t.line(22), BBS_NAME_WIDTH);
    split_and_join(t.line(23), session.sysop_first_name, session.sysop_last_name);
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// INFO.BBS (Phoenix).

void door_read_phoenix() {
    DropText t;
    drop_text_start(t, "info.bbs", "Opening file \"info.bbs\"", "Error in opening \"info.bbs\"");
    split_at_first_blank(t.line(1));
    session.baud_rate = speed_number(t.line(2));
    session.com_port = number8(t.line(3));
    session.access_level = number16(t.line(4));
    session.local_mode = text_upper(t.line(5)) == "TRUE";
    session.time_left = number16(t.line(7));
    session.graphics_level = t.line(8) == "TRUE" ? 3 : 1; // case counts here
    t.line(9);
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// CALLINFO.BBS (Wildcat).

void door_read_wildcat() {
    DropText t;
    drop_text_start(t, "callinfo.bbs", "Opening file \"Callinfo.bbs\".",
                    "Error in opening \"Callinfo.bbs\"");
    split_at_first_blank(t.line(1));
    session.access_level = number16(t.line(4));
    session.time_left = number16(t.line(5));
    session.graphics_level = text_upper(t.line(6)) == "COLOR" ? 3 : 1;
    session.local_mode = text_upper(t.line(28)) != "REMOTE";
    session.com_port = digit_at(t.line(29), 3); // "COM" and a digit
    t.line(30);
    session.baud_rate = speed_number(t.line(31));
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// DOOR.SYS.

void door_read_doorsys() {
    DropText t;
    drop_text_start(t, "DOOR.SYS", "Opening \"DOOR.SYS\".", "Cannot load DOOR.SYS");
    // "COM1:": the digits after "COM", without the colon that follows them;
    // BBSes that number their nodes' sockets write two (COM10: ... COM99:).
    std::string port = t.line(1);
    port.erase(0, std::min<std::size_t>(3, port.size()));
    port = port.substr(0, port.find_first_not_of("0123456789"));
    session.com_port = number8(port);
    session.local_mode = session.com_port == 0;
    session.baud_rate = speed_number(t.line(5));
    split_and_join(text_upper(t.line(10)), session.user_first_name, session.user_last_name);
    session.access_level = number16(t.line(15));
    session.time_left = number16(t.line(19));
    session.graphics_level = t.line(20) == "GR" ? 3 : 1;
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// SFDOORS.DAT (Spitfire).

void door_read_spitfire() {
    DropText t;
    drop_text_start(t, "SFDOORS.DAT", "Opening \"SFDOORS.DAT\".", "Cannot load SFDOORS.DAT");
    split_and_join(text_upper(t.line(2)), session.user_first_name, session.user_last_name);
    session.baud_rate = speed_number(t.line(5));
    session.com_port = number8(t.line(6));
    session.local_mode = session.com_port == 0;
    session.time_left = number16(t.line(7));
    session.graphics_level = text_upper(t.line(10)) == "TRUE" ? 3 : 1;
    session.access_level = number16(t.line(11));
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// JUMPER.DAT (2am-bbs). The format carries no security level.

void door_read_2am() {
    session.local_mode = false;
    session.access_level = 0;
    DropText t;
    drop_text_start(t, "JUMPER.DAT", "Opening JUMPER.DAT", "Cannot open JUMPER.DAT");
    std::string first = t.line(5);
    set_user_name(first, t.line(6));
    session.time_left = number16(t.line(8));
    session.com_port = number8(t.line(9));
    session.baud_rate = speed_number(t.line(10));
    if (session.com_port == 0 || session.baud_rate == 0) session.local_mode = true;
    std::string extended = t.line(15), colour = t.line(16);
    session.graphics_level = 1;
    if (extended == "TRUE" && colour == "FALSE") session.graphics_level = 2;
    if (colour == "TRUE") session.graphics_level = 3;
    dos_text_close(t.file);
}

// ---------------------------------------------------------------------------
// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 the comm or
// socket handle, 3 speed, 4 BBS name, 5 user record, 6 real name, 7 alias,
// 8 security level, 9 minutes left, 10 emulation (0 ASCII, 1 and up ANSI),
// 11 node. On Linux a telnet session's handle is the socket descriptor the
// door inherited; a serial one uses the configured line.

void door_read_door32() {
    DropText t;
    drop_text_start(t, "DOOR32.SYS", "Opening \"DOOR32.SYS\".", "Cannot load DOOR32.SYS");
    int comm = number8(t.line(1));
    session.local_mode = comm == 0;
    session.com_port = 0; // none named: the configured port
    door_setup.socket_handle = comm == 2 ? number16(t.line(2)) : -1;
    session.baud_rate = speed_number(t.line(3));
    split_and_join(text_upper(t.line(6)), session.user_first_name, session.user_last_name);
    session.access_level = number16(t.line(8));
    session.time_left = number16(t.line(9));
    session.graphics_level = number8(t.line(10)) >= 1 ? 3 : 1;
    if (uint8_t node = number8(t.line(11))) session.node_number = node;
    dos_text_close(t.file);
}
