// The drop-file step: the reader for the BBS type, then the rules every
// type shares, so that the rest of the door sees one kind of session.
#include "session/session.h"

namespace {

using DropReader = void (*)();

// By bbs_type. Type 6 has no reader; nor has a type outside the table.
const DropReader DROP_READERS[BBS_TYPE_COUNT] = {
    door_logon_maint,    // 0 Maint
    door_logon_local,    // 1 Local
    door_logon_sysop,    // 2 Sysop
    door_read_dorinfo,   // 3 QBBS
    door_read_pcboard12, // 4 PCBoard 12
    door_read_wwiv,      // 5 WWIV
    nullptr,             // 6 n/a
    door_read_dorinfo,   // 7 RBBS 16+
    door_read_phoenix,   // 8 Phoenix
    door_read_wildcat,   // 9 Wildcat
    door_read_pcboard14, // 10 PCBoard 14
    door_read_doorsys,   // 11 DOORSYS
    door_read_spitfire,  // 12 Spitfire
    door_read_2am,       // 13 2am-bbs
};

} // namespace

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
    if (session.bbs_type < BBS_TYPE_COUNT && DROP_READERS[session.bbs_type])
        DROP_READERS[session.bbs_type]();
    session.com_port =
        door_session_port(configured, door_setup.com_forced, session.com_port, session.local_mode);

    session.user_first_name = text_fit(text_upper(session.user_first_name), NAME_WIDTH);
    session.user_last_name = text_fit(text_upper(session.user_last_name), NAME_WIDTH);
    if (session.node_number == 0) session.node_number = 1;
    session.ansi_enabled = session.graphics_level >= 3;
    // Signed minutes against an unsigned bound: a negative time stays.
    if (int32_t(session.time_left) > int32_t(session.max_time))
        session.time_left = static_cast<int16_t>(session.max_time);
}
