// Any bytes as the door library's control file, through the loader that
// answers instead of ending the program; the first lines of the same bytes
// double as the command line, so the switches meet odd input too.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "session/session.h"

namespace {

unsigned handler_calls = 0;

bool has_lower_or_blank(const std::string& s) {
    for (char c : s)
        if (c == ' ' || c == '\t' || (c >= 'a' && c <= 'z')) return true;
    return false;
}

void check_other_key() {
    ++handler_calls;
    if (other_key.empty() || other_key.size() > CONTROL_WORD_WIDTH) __builtin_trap();
    if (other_arg.size() > CONTROL_WORD_WIDTH || other_rest.size() > CONTROL_WORD_WIDTH)
        __builtin_trap();
    if (has_lower_or_blank(other_key) || has_lower_or_blank(other_arg)) __builtin_trap();
    if (!other_rest.empty() && (other_rest.front() == ' ' || other_rest.front() == '\t'))
        __builtin_trap();
}

// Every field the loader and the switches own.
auto owned() {
    const DoorSession& s = session;
    return std::make_tuple(s.max_time, s.quiet, s.use_color, s.color1_graphics, s.sysop_first_name,
                           s.sysop_last_name, s.bbs_name, s.bbs_type, s.com_port, s.status_fg,
                           s.status_bg, s.status_line, s.lines_43, s.use_fossil, s.sound_blaster,
                           s.sb_irq, s.sb_port, s.drop_path, s.node_number, door_setup.com_forced);
}

// What an earlier reading might have left behind. The drop path is the
// command line's, which is applied only to a file read to its end.
void scramble(bool drop_path_too) {
    DoorSession& s = session;
    if (drop_path_too) s.drop_path = "stale";
    s.max_time = 1;
    s.quiet = s.color1_graphics = s.lines_43 = s.sound_blaster = true;
    s.use_color = s.status_line = s.use_fossil = false;
    s.sysop_first_name = s.sysop_last_name = s.bbs_name = "stale";
    s.bbs_type = 6;
    s.com_port = 9;
    s.status_fg = s.status_bg = 99;
    s.sb_irq = s.sb_port = 1;
    door_setup.com_forced = true;
}

int probe_fd() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The control file lives in memory: a file of the kernel's, opened by
    // path like any other, without a disk write per run.
    static const int file = memfd_create("ZANDREL.CTL", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != ssize_t(size)) __builtin_trap();
    const int free_fd = probe_fd();

    door_parameters.clear();
    for (std::size_t at = 0; door_parameters.size() < 4 && at < bytes.size();) {
        std::size_t nl = bytes.find('\n', at);
        if (nl == std::string_view::npos) nl = bytes.size();
        door_parameters.emplace_back(bytes.substr(at, nl - at));
        at = nl + 1;
    }

    session_reset();
    door_setup_reset();
    door_other_key_handler = check_other_key;
    handler_calls = 0;
    ControlLoad first = door_load_control_file(path);
    if (first == CONTROL_MISSING) __builtin_trap();
    // Read to its end: the switches were applied.
    const bool whole = first != CONTROL_INVALID_PARAMETER;
    std::size_t lines = 1;
    for (char c : bytes)
        lines += c == '\n' || c == '\r';
    if (handler_calls > lines) __builtin_trap();
    // Every key the sysop hears of went the other keys' way.
    if (door_setup.control_notes.size() > handler_calls) __builtin_trap();

    const DoorSession& s = session;
    if (s.bbs_name.size() > BBS_NAME_WIDTH || s.sysop_first_name.size() > NAME_WIDTH ||
        s.sysop_last_name.size() > NAME_WIDTH)
        __builtin_trap();
    if (whole) {
        if (s.bbs_type == 6 || s.bbs_type >= BBS_TYPE_COUNT) __builtin_trap();
        if (s.drop_path.size() > DROP_PATH_WIDTH) __builtin_trap();
        if (!s.drop_path.empty() && s.drop_path.back() != '\\') __builtin_trap();
        for (char c : s.drop_path)
            if (c >= 'a' && c <= 'z') __builtin_trap();
    }

    // The same file read again over a stale record gives the same record:
    // every field the loader owns starts from its default.
    auto once = owned();
    session_reset();
    door_setup_reset();
    scramble(whole);
    if (door_load_control_file(path) != first || owned() != once) __builtin_trap();

    if (probe_fd() != free_fd) __builtin_trap(); // the file was closed
    return 0;
}
