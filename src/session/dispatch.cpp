// The drop-file step: the reader for the BBS type (BBS_TYPES), then the
// rules every type shares, so that the rest of the door sees one kind of
// session.
#include <string>

#include "platform/platform.h"
#include "session/session.h"

uint8_t door_session_port(uint8_t configured, bool forced, uint8_t reader_port, bool local) {
    // A local session never touches the port: it shows what the reader left.
    if (local) return reader_port;
    // FORCECOM is the sysop's word against the drop file's; a drop file
    // without a port (PCBoard 12) keeps the configured one. A caller on the
    // line always has a port: where neither names one, COM1.
    uint8_t first = forced ? configured : reader_port;
    uint8_t second = forced ? reader_port : configured;
    return first ? first : second ? second : 1;
}

void door_read_drop_file() {
    uint8_t configured = session.com_port;
    session.baud_rate = 0;
    session.com_port = 0;
    door_setup.drop_node = session.node_number;
    door_setup.drop_names_tried.clear();
    if (void (*reader)() = bbs_type_of(session.bbs_type).reader) reader();
    session.com_port =
        door_session_port(configured, door_setup.com_forced, session.com_port, session.local_mode);
    // A socket the drop file hands over is the port's line, unless the
    // control file names one. It is the caller's raw telnet connection, so
    // it must be a socket, and never the sysop's terminal, whose keys would
    // then be the caller's.
    int com = session.com_port;
    int handle = door_setup.socket_handle;
    if (!session.local_mode && handle >= 0 && com >= 1 && com <= COM_MAX &&
        !platform_settings.com_line_named[com - 1]) {
        if (std::string why = platform_socket_refusal(handle); !why.empty())
            door_drop_file_error("DOOR32.SYS handle " + std::to_string(handle) + " " + why);
        platform_default_line(com, "telnet:fd:" + std::to_string(handle));
    }

    session.user_first_name = text_name(session.user_first_name);
    session.user_last_name = text_name(session.user_last_name);
    if (session.node_number == 0) session.node_number = 1;
    session.ansi_enabled = session.graphics_level >= 3;
    // Signed minutes against an unsigned bound: a negative time stays.
    if (int32_t(session.time_left) > int32_t(session.max_time))
        session.time_left = static_cast<int16_t>(session.max_time);
}
