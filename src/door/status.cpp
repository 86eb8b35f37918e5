// The status line on the local screen's bottom row, and how much of the
// caller's time is left. It draws on the local screen alone; ending the
// session when the time is up is the console's (door_watch_session).
#include <string>

#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"

DoorStatus door_status;

void door_status_reset() {
    door_status = DoorStatus{};
}

DoorElapsed door_elapsed(int now_hour, int now_minute, int now_second, int start_hour,
                         int start_minute, int start_second) {
    if (now_hour < start_hour) now_hour += 24; // past midnight, once
    int32_t d = (now_hour * 3600 + now_minute * 60 + now_second) -
                (start_hour * 3600 + start_minute * 60 + start_second);
    DoorElapsed e{};
    e.hours = d >= 3600 ? d / 3600 : 0;
    d -= e.hours * 3600;
    e.minutes = d >= 60 ? d / 60 : 0;
    d -= e.minutes * 60;
    e.seconds = d;
    return e;
}

namespace {

// The status colours, or the door's own back, as door_local_fg and
// door_local_bg set them on the local screen.
void local_colours(uint8_t fg, uint8_t bg) {
    if (!session.use_color) return;
    con_set_fg(fg);
    con_set_bg(bg);
}

DoorElapsed elapsed_now() {
    ClockTime t = clock_now();
    return door_elapsed(t.hour, t.minute, t.second, session.start_hour, session.start_minute,
                        session.start_second);
}

} // namespace

int16_t door_minutes_left() {
    DoorElapsed e = elapsed_now();
    return static_cast<int16_t>(session.time_left + session.time_adjust -
                                (e.hours * 60 + e.minutes));
}

bool door_time_up() {
    return door_minutes_left() < 1;
}

long door_seconds_left() {
    DoorElapsed e = elapsed_now();
    return (static_cast<long>(session.time_left) + session.time_adjust) * 60 -
           (e.hours * 3600L + e.minutes * 60L + e.seconds);
}

void door_status_update() {
    const int rows = console.screen_rows;
    int x = con_where_x();
    int y = con_where_y() + con_window_top() - 1;
    con_show_cursor(false);
    con_window(1, 1, CON_COLS, rows);
    local_colours(session.status_fg, session.status_bg);

    if (!door_status.drawn) {
        con_goto(1, rows);
        con_clear_eol();
        con_write(session.user_first_name + " " + session.user_last_name);
        std::string centre =
            door_status.door_name + " - Node " + std::to_string(session.node_number);
        int column = 40 - static_cast<int>(centre.size() / 2);
        con_goto(column < 1 ? 1 : column, rows);
        // Nothing may reach the last cell: writing it would scroll the screen.
        con_write(centre.substr(0, static_cast<std::size_t>(CON_COLS - (column < 1 ? 1 : column))));
        door_status.drawn = true;
    }

    DoorElapsed e = elapsed_now();
    int minutes = session.time_left - 1 + session.time_adjust - (e.hours * 60 + e.minutes);
    int seconds = 60 - e.seconds;
    std::string field =
        std::to_string(static_cast<int16_t>(minutes)) + ":" + std::to_string(seconds) + "   ";
    con_goto(70, rows);
    con_write(field.substr(0, CON_COLS - 70));

    local_colours(console.local_fg, console.local_bg);
    con_window(1, 1, CON_COLS, rows - 1);
    con_goto(x, y);
    con_show_cursor(true);
}
