#include "session/session.h"

DoorSession session;
std::vector<std::string> door_parameters;

void session_reset() {
    session = DoorSession{};
}

const char* const BBS_DISPLAY_NAME[BBS_TYPE_COUNT] = {
    "Maint",    "Local",   "Sysop",   "QBBS",       "PCBoard 12", "WWIV",     "n/a",
    "RBBS 16+", "Phoenix", "Wildcat", "PCBoard 14", "DOORSYS",    "Spitfire", "2am-bbs",
};

const char* const BBS_DROP_FILE[BBS_TYPE_COUNT] = {
    "n/a",         "n/a",      "n/a",          "DORINFOx.DEF", "PCBOARD.SYS",
    "CHAIN.TXT",   "",         "DORINFOx.DEF", "INFO.BBS",     "CALLINFO.BBS",
    "PCBOARD.SYS", "DOOR.SYS", "SFDOORS.DAT",  "JUMPER.DAT",
};
