// The switches of the door's command line. Nothing here is ever rejected:
// other letters, stray words and malformed numbers are passed over or read
// as 0.
#include "session/session.h"

DoorMode door_apply_switches() {
    DoorMode mode = DOOR_MODE_NONE;
    // A drop path comes from the command line only.
    session.drop_path.clear();
    for (const std::string& parameter : door_parameters) {
        std::string p = text_upper(parameter);
        if (p.size() < 2 || p[0] != '/') continue;
        std::string_view value = std::string_view(p).substr(2);
        switch (p[1]) {
        case 'L': mode = DOOR_MODE_L; break;
        case 'M': mode = DOOR_MODE_M; break;
        case 'S': mode = DOOR_MODE_S; break;
        case 'N': session.node_number = static_cast<uint8_t>(text_number(value)); break;
        case 'P': {
            // Room is kept for the closing backslash, so the path never
            // loses it to the field's width.
            std::string dir = text_fit(value, DROP_PATH_WIDTH - 1);
            if (dir.empty() || dir.back() != '\\') dir += '\\';
            session.drop_path = dir;
            break;
        }
        default: break;
        }
    }
    return mode;
}

std::string door_drop_dir_given() {
    std::string given;
    for (const std::string& parameter : door_parameters)
        if (parameter.size() >= 2 && parameter[0] == '/' &&
            (parameter[1] == 'P' || parameter[1] == 'p'))
            given = parameter.substr(2);
    return given;
}
