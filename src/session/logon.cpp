// The sessions without a drop file, run by hand at the PC, and the
// information screen. All of it is on the local screen only: the caller
// never sees these boxes, and the only input is the local keyboard.
#include <string>

#include "platform/platform.h"
#include "session/session.h"

namespace {

// A single-line box of code page 437 around one row of title.
void write_frame(std::string_view title) {
    std::string run(title.size(), '\xC4');
    con_write_line("\xDA" + run + "\xBF");
    con_write_line("\xB3" + std::string(title) + "\xB3");
    con_write_line("\xC0" + run + "\xD9");
}

void write_boxed(std::string_view title) {
    con_write_line("");
    write_frame(title);
    con_write_line("");
}

std::string read_answer() {
    con_write(">");
    return con_read_line(TEXT_MAX);
}

void sysop_is_user() {
    session.user_first_name = text_name(session.sysop_first_name);
    session.user_last_name = text_name(session.sysop_last_name);
}

void local_caller() {
    session.graphics_level = 3;
    session.time_left = 120;
    session.access_level = 255;
}

} // namespace

void door_logon_maint() {
    session.local_mode = true;
    session.user_first_name = "SYSTEM";
    session.user_last_name = "MAINT";
    session.time_left = 120;
    session.graphics_level = 3;
}

void door_logon_local() {
    // A local session may be started with its node number alone.
    if (!door_parameters.empty()) {
        int32_t node = text_number(door_parameters[0]);
        if (node > 0) session.node_number = static_cast<uint8_t>(node);
    }
    session.local_mode = true;
    write_boxed("          Local Logon          ");
    con_write_line("Please enter your name below (or leave blank for " + session.sysop_first_name +
                   " " + session.sysop_last_name + "):");
    std::string answer = read_answer();
    if (answer.empty()) {
        sysop_is_user();
    } else {
        // The first word is the first name; everything after the first
        // blank, blanks left out, runs together as the last name.
        std::size_t blank = answer.find(' ');
        std::string last;
        if (blank != std::string::npos)
            for (char c : answer.substr(blank))
                if (c != ' ') last += c;
        session.user_first_name = text_name(answer.substr(0, blank));
        session.user_last_name = text_name(last);
        if (session.user_last_name.empty()) {
            con_write_line("Please enter your last name:");
            session.user_last_name = text_name(read_answer());
        }
    }
    local_caller();
}

void door_logon_sysop() {
    sysop_is_user();
    write_boxed("        Sysop Fast Logon       ");
    con_write_line("Assuming user name of : " + session.user_first_name + " " +
                   session.user_last_name);
    local_caller();
    session.local_mode = true;
}

std::string door_drop_file_shown() {
    if (!door_setup.drop_file_read.empty()) return door_setup.drop_file_read;
    // The DORINFO reader names its file by the node it was run with, which
    // may be 0 or more than one digit: show that name, as it was looked for.
    int node = door_setup.drop_node >= 0 ? door_setup.drop_node : session.node_number;
    std::string shown;
    for (const char* p = bbs_type_of(session.bbs_type).drop_file; *p; ++p)
        shown += *p == 'x' ? std::to_string(node) : std::string(1, *p);
    return shown;
}

void door_info_screen() {
    con_write_line("");
    write_frame(" Current System Information ");
    con_write_line("");
    con_write_line("   Baud rate: " + std::to_string(session.baud_rate));
    con_write_line(std::string("       Local: ") + (session.local_mode ? "TRUE" : "FALSE"));
    con_write_line("    Graphics: " + std::to_string(session.graphics_level));
    con_write_line("   Time left: " + std::to_string(session.time_left));
    con_write_line("    Com Port: " + std::to_string(session.com_port));
    con_write_line("        User: " + session.user_first_name + " " + session.user_last_name);
    con_write_line("Access level: " + std::to_string(static_cast<uint16_t>(session.access_level)));
    con_write_line(" Node number: " + std::to_string(session.node_number));
    con_write_line("");
    con_write_line(std::string("Software....: ") + bbs_type_of(session.bbs_type).name);
    con_write_line("Drop file...: " + door_drop_file_shown());
    con_write_line("Drop Path...: " + session.drop_path);
    con_write_line("");
    wait_delay_ms(250);
}
