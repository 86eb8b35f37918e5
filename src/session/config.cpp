// The door library's control-file reading and its error reports.
#include <string>

#include "platform/platform.h"
#include "session/session.h"

void door_error_report(std::string_view message) {
    con_write("\a\a");
    con_write("ERROR: ");
    con_write_line(message);
    con_write("\a\a");
    clock_delay_ms(2000);
}
