// TEMPORARY, deleted at merge: stand-ins for the drop-file readers and their
// error end, which are written in dropfiles*.cpp on another branch. They
// exist only so that this branch links; each reader reads nothing.
#include "platform/platform.h"
#include "session/session.h"

void door_drop_file_error(std::string_view message) {
    door_error_report(message);
    exit_program(0);
}

void door_read_dorinfo() {}
void door_read_pcboard12() {}
void door_read_pcboard14() {}
void door_read_wwiv() {}
void door_read_phoenix() {}
void door_read_wildcat() {}
void door_read_doorsys() {}
void door_read_spitfire() {}
void door_read_2am() {}
