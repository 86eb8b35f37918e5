#include "session/session.h"

DoorSession session;
std::vector<std::string> door_parameters;

void session_reset() {
    session = DoorSession{};
}

const BbsType BBS_TYPES[BBS_TYPE_COUNT] = {
    {{}, "Maint", "n/a", door_logon_maint, true},                              // 0, /M
    {{"LOCAL"}, "Local", "n/a", door_logon_local, true},                       // 1, /L
    {{"SYSOP"}, "Sysop", "n/a", door_logon_sysop, true},                       // 2
    {{}, "QBBS", "DORINFOx.DEF", door_read_dorinfo, false},                    // 3, /S
    {{"PCB12"}, "PCBoard 12", "PCBOARD.SYS", door_read_pcboard12, false},      // 4
    {{"WWIV"}, "WWIV", "CHAIN.TXT", door_read_wwiv, false},                    // 5
    {{}, "n/a", "", nullptr, false},                                           // 6
    {{"QUICK", "RBBS"}, "RBBS 16+", "DORINFOx.DEF", door_read_dorinfo, false}, // 7
    {{"PHOENIX"}, "Phoenix", "INFO.BBS", door_read_phoenix, false},            // 8
    {{"WILDCAT"}, "Wildcat", "CALLINFO.BBS", door_read_wildcat, false},        // 9
    {{"PCB14"}, "PCBoard 14", "PCBOARD.SYS", door_read_pcboard14, false},      // 10
    {{"DOORSYS"}, "DOORSYS", "DOOR.SYS", door_read_doorsys, false},            // 11
    {{"SPITFIRE"}, "Spitfire", "SFDOORS.DAT", door_read_spitfire, false},      // 12
    {{"2AM"}, "2am-bbs", "JUMPER.DAT", door_read_2am, false},                  // 13
    {{"DOOR32"}, "DOOR32", "DOOR32.SYS", door_read_door32, false},             // 14
};

const BbsType& bbs_type_of(uint8_t bbs_type) {
    return BBS_TYPES[bbs_type < BBS_TYPE_COUNT ? bbs_type : 6];
}
