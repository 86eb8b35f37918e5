// Text file display: a file shown to both sides a line at a time, with
// its own page prompt and the caller's keys to pause, stop and abort.
#include <unistd.h>

#include <string>

#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

// The display file's variant by graphics level: music, ANSI, IBM characters,
// then the bare name. A level above 4 tries the music variant first.
const char* const VARIANT_EXT[5] = {"", "", ".ASC", ".ANS", ".MUS"};

constexpr uint8_t CTRL_C = 3, CTRL_K = 11, CTRL_S = 19;
constexpr std::size_t RUN_MAX = 256;

bool can_open(const std::string& name) {
    int err;
    int fd = dos_open_read(name, err);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

void door_display_file(std::string_view name) {
    bool saved_more = console.more_enabled, saved_ansi = console.local_ansi;
    auto restore = [&] {
        console.more_enabled = saved_more;
        console.local_ansi = saved_ansi;
    };
    console.more_enabled = false;
    console.local_ansi = true;

    std::string chosen(name);
    bool non_stop = false;
    if (name.find('.') == std::string_view::npos) {
        int level = session.graphics_level > 4 ? 4 : session.graphics_level;
        for (; level >= 0; --level) {
            std::string candidate = std::string(name) + VARIANT_EXT[level];
            if (can_open(candidate)) {
                chosen = candidate;
                non_stop = level == 3 || level == 2;
                break;
            }
        }
    }
    DosTextFile file;
    if (!dos_text_open(file, chosen)) {
        door_put_line("File " + std::string(name) + " missing - please inform sysop");
        restore();
        return;
    }

    int line = 1;
    bool stop = false;
    std::string run;
    int last_shown = -1;
    uint8_t last_key = ' ';
    while (dos_text_peek(file) >= 0 && !stop) {
        if (last_shown == '\n') ++line;
        if (line == 24 && !non_stop) {
            line = 1;
            door_put("Continue,Stop,Non-stop ? ");
            uint8_t k = door_get_key();
            door_put(std::string(26, '\b'));
            con_clear_eol();
            if (k == 'S' || k == 's') stop = true;
            if (k == 'N' || k == 'n') non_stop = true;
        }
        // The file goes out in runs up to a line end: the caller's keys are
        // looked at before each run, the page count stays by the line, and
        // both sides take a run at a time instead of a character.
        dos_text_read_run(file, run, RUN_MAX);
        if (door_key_waiting()) {
            last_key = door_get_key();
            if (last_key == CTRL_S) last_key = door_get_key();
        }
        if (last_key == CTRL_K || last_key == CTRL_C) {
            dos_text_close(file);
            port_purge_output();
            door_put_line("");
            restore();
            return;
        }
        if (!stop && !run.empty()) {
            // On this host a lone LF ends a line (a program's output, a file
            // written on Linux): it goes out as CR LF, so neither side shows
            // a staircase. CR LF, and every other byte, pass as they are.
            if (run.back() == '\n' &&
                (run.size() > 1 ? run[run.size() - 2] != '\r' : last_shown != '\r'))
                run.insert(run.size() - 1, 1, '\r');
            door_put(run);
            last_shown = static_cast<uint8_t>(run.back());
        }
    }
    dos_text_close(file);
    restore();
    door_set_fg(console.default_fg);
}
