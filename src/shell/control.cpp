// The shell's own reading of the control file: every line that begins with
// the key, written in upper case, gives one value.
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

ControlValues control_values;

void control_values_reset() {
    control_values = ControlValues{};
}

bool shell_read_key(std::string_view key) {
    control_values_reset();
    DosTextFile f;
    if (!dos_text_open_host(f, platform_settings.control_path)) return false;
    // A byte-order mark would hide a PASSWORD on the first line.
    dos_text_skip_bom(f);
    std::string line;
    while (dos_text_read_line(f, line)) {
        if (!line.empty() && line[0] == ';') continue;
        if (line.compare(0, key.size(), key) != 0) continue;
        // The table holds ten values; further lines are not kept.
        if (control_values.value_count == CONTROL_SLOTS) continue;
        std::string value = text_upper(line);
        value.erase(0, key.size() + 1);
        control_values.values[control_values.value_count++] = text_fit(value, CONTROL_VALUE_WIDTH);
    }
    dos_text_close(f);
    return true;
}

std::string shell_slot_word(int slot) {
    const std::string& v = control_values.values[slot];
    return v.substr(0, v.find(' '));
}
