// Outside input of the door's start: any bytes as a drop file, read by its
// reader. The drop files are symbolic links to one input file in a temporary
// directory, so that one write serves every reader. (Not hard links: the
// readers refuse a drop file with a second name.)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

const char* const LINKS[] = {"DORINFO1.DEF", "PCBOARD.SYS",  "CHAIN.TXT",
                             "INFO.BBS",     "CALLINFO.BBS", "DOOR.SYS",
                             "SFDOORS.DAT",  "JUMPER.DAT",   "DOOR32.SYS"};

std::string work_dir, input_path;

void remove_work_dir() {
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
}

// True when a descriptor of this process still refers to a drop file. (The
// fuzzer's own descriptors come and go, so counting them would not do.)
bool drop_file_open() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) __builtin_trap();
    bool found = false;
    char target[4096];
    while (dirent* e = readdir(d)) {
        std::string link_path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link_path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string_view(target).starts_with(work_dir + "/")) found = true;
    }
    closedir(d);
    return found;
}

// A fresh view each run: a drop file once read stays hidden for the rest
// of the process, as it does in the door.
void map_drive() {
    dos_reset();
    if (!dos_map_drive('D', work_dir)) __builtin_trap();
}

void set_up() {
    // A memory file system where there is one: rewriting a file on a disk
    // file system costs a flush per run.
    char shm[] = "/dev/shm/zandrel-fuzz-drop-XXXXXX";
    char tmp[] = "/tmp/zandrel-fuzz-drop-XXXXXX";
    if (mkdtemp(shm))
        work_dir = shm;
    else if (mkdtemp(tmp))
        work_dir = tmp;
    else
        __builtin_trap();
    std::atexit(remove_work_dir);
    // The door's own directory is left alone (libFuzzer writes its findings
    // there); the drop files are reached through drive D.
    input_path = work_dir + "/input";
    if (FILE* f = std::fopen(input_path.c_str(), "wb"))
        std::fclose(f);
    else
        __builtin_trap();
    for (const char* name : LINKS)
        if (symlink("input", (work_dir + "/" + name).c_str()) != 0) __builtin_trap();
    con_reset(); // headless: the progress lines go to the virtual screen
}

void write_input(const uint8_t* data, size_t size) {
    int fd = ::open(input_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) __builtin_trap();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) __builtin_trap();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool has_lower(const std::string& s) {
    for (char c : s)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

bool has_blank(const std::string& s) {
    return s.find(' ') != std::string::npos;
}

bool plain_or_colour() {
    return session.graphics_level == 1 || session.graphics_level == 3;
}

void check_common() {
    check(session.user_first_name.size() <= NAME_WIDTH);
    check(session.user_last_name.size() <= NAME_WIDTH);
    check(session.sysop_first_name.size() <= NAME_WIDTH);
    check(session.sysop_last_name.size() <= NAME_WIDTH);
    check(session.bbs_name.size() <= BBS_NAME_WIDTH);
}

void check_upper_names() {
    check(!has_lower(session.user_first_name) && !has_lower(session.user_last_name));
}

// A PCBoard 14 name: trimmed of blanks and NULs at both ends, but never
// below one character.
bool pcb_trimmed(const std::string& s) {
    auto pad = [](char c) { return c == ' ' || c == '\0'; };
    return s.size() <= 1 || (!pad(s.front()) && !pad(s.back()));
}

void start(bool color1) {
    session_reset();
    session.drop_path = "D:\\";
    session.color1_graphics = color1;
    session.com_port = 7;
    session.access_level = 77;
}

void check_dorinfo() {
    check_upper_names();
    check(session.com_port <= 9);
    check(session.com_port != 0 || session.local_mode);
    check(session.baud_rate != 0 || session.local_mode);
}

void check_pcboard12() {
    check_upper_names();
    check(session.access_level == 0 && session.com_port == 7 && plain_or_colour());
    check(session.time_left >= 0 && session.time_left <= 255);
    check(session.user_first_name.size() + session.user_last_name.size() <= 25);
    check(!has_blank(session.user_first_name) && !has_blank(session.user_last_name));
    switch (session.baud_rate) {
    case 300:
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200: break;
    default: check(false);
    }
}

void check_pcboard14() {
    check_upper_names();
    check(session.access_level == 50 && plain_or_colour() && session.com_port <= 9);
    check(session.local_mode == (session.baud_rate == 0 || session.com_port == 0));
    check(session.user_first_name.size() <= 15 && session.user_last_name.size() <= 25);
    check(pcb_trimmed(session.user_first_name) && pcb_trimmed(session.user_last_name));
}

void check_wwiv() {
    check(plain_or_colour());
    check(session.time_left >= 0 && session.time_left <= (65535 + 30) / 60);
    check(!has_blank(session.user_first_name) && !has_blank(session.user_last_name));
    check(!has_blank(session.sysop_first_name) && !has_blank(session.sysop_last_name));
}

void check_phoenix() {
    check(plain_or_colour() && !has_blank(session.user_first_name));
}

void check_wildcat() {
    check(plain_or_colour() && session.com_port <= 9 && !has_blank(session.user_first_name));
}

void check_doorsys() {
    check_upper_names();
    check(plain_or_colour() && session.local_mode == (session.com_port == 0));
    check(!has_blank(session.user_first_name) && !has_blank(session.user_last_name));
}

void check_spitfire() {
    check_upper_names();
    check(plain_or_colour() && session.local_mode == (session.com_port == 0));
    check(!has_blank(session.user_first_name) && !has_blank(session.user_last_name));
}

void check_door32() {
    check(session.graphics_level == 1 || session.graphics_level == 3);
    check(session.com_port == 0);
    check(!session.local_mode || door_setup.socket_handle == -1);
}

void check_two_am() {
    check(session.access_level == 0);
    check(session.graphics_level >= 1 && session.graphics_level <= 3);
    check(session.local_mode == (session.com_port == 0 || session.baud_rate == 0));
}

struct Target {
    void (*read)();
    void (*check)(); // what must hold after the reader, whatever the bytes
};

const Target TARGETS[] = {
    {door_read_dorinfo, check_dorinfo},     {door_read_pcboard12, check_pcboard12},
    {door_read_pcboard14, check_pcboard14}, {door_read_wwiv, check_wwiv},
    {door_read_phoenix, check_phoenix},     {door_read_wildcat, check_wildcat},
    {door_read_doorsys, check_doorsys},     {door_read_spitfire, check_spitfire},
    {door_read_2am, check_two_am},          {door_read_door32, check_door32},
};
constexpr unsigned TARGET_COUNT = sizeof TARGETS / sizeof TARGETS[0];

} // namespace

// Byte 0 picks the reader and the COLOR1 setting; the rest is the file.
// (Every reader on every input would cost an open each through the DOS view
// per run (ten readers), too slow for the test run's fixed number of inputs.)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        set_up();
        ready = true;
    }
    if (size == 0) return 0;
    const Target& target = TARGETS[data[0] % TARGET_COUNT];
    bool color1 = (data[0] / TARGET_COUNT) & 1;
    write_input(data + 1, size - 1);

    map_drive();
    start(color1);
    target.read();
    check_common();
    target.check();
    check(!drop_file_open());
    check(dos_hidden_files().size() == 1);
    return 0;
}
