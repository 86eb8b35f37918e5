// What the door tells of its session on its node's socket (`zandrel
// --nodes`): who is on, what runs now, how long since a key was typed into
// the session, the time left, and a page that nobody watched for.
#include <signal.h>

#include <string>

#include "door/door.h"
#include "platform/node.h"
#include "platform/platform.h"
#include "session/session.h"

DoorActivity door_activity;

void door_activity_reset() {
    door_activity = DoorActivity{};
}

namespace {

// As much of a command line as --nodes shows.
constexpr std::size_t DOING_WIDTH = 40;

std::string caller_name() {
    std::string name = session.user_first_name;
    if (!session.user_last_name.empty()) name += (name.empty() ? "" : " ") + session.user_last_name;
    return name;
}

NodeReport report() {
    NodeReport r;
    r.caller = caller_name();
    r.bbs = bbs_type_of(session.bbs_type).name;
    // The status line's count, to the second: the sysop's adjustment in,
    // what has passed since the start out.
    r.timed = session.status_line;
    r.seconds_left = door_seconds_left();
    r.idle_s = static_cast<long>((clock_ms() - door_activity.last_key_ms) / 1000);
    r.doing = door_activity.doing;
    r.paging = door_activity.paging;
    return r;
}

void log_watch(std::string_view what) {
    door_log(what);
}

// A node nobody watched drew its status line only when its waits woke: a
// watcher's first screen has it as it stands now.
void before_watch() {
    if (session.status_line && door_status.drawn) door_status_update();
}

// The exit hook: a watcher learns how the session ended, as the log does.
void end_watch() {
    std::string why = session.end_reason;
    if (int sig = exit_signal_ending(); why.empty() && sig)
        why = sig == SIGHUP ? "carrier lost (hang-up)" : "ended by signal " + std::to_string(sig);
    node_end(why.empty() ? "exit" : why);
}

} // namespace

void door_watch_start() {
    door_activity.last_key_ms = clock_ms();
    // Installed after door_finish, so it runs before it: the socket is gone
    // and the watcher told while the door's last words still reach his
    // screen.
    exit_install(end_watch);
    std::string note = node_listen(session.node_number, NodeDoor{report, log_watch, before_watch});
    if (note.empty()) return;
    con_write_line(note);
    door_log_warning(note);
    if (!con_headless()) wait_delay_ms(1000);
}

void door_watch_doing(std::string_view what) {
    door_activity.doing = text_fit(what, DOING_WIDTH);
}

void door_watch_command(std::string_view upper_word, std::string_view argument) {
    if (upper_word.empty()) return; // an empty line is no command
    door_activity.paging = false;
    std::string line = upper_word == "SEND" || upper_word == "ZUP" ? "transfer: " : "";
    line += upper_word;
    if (!argument.empty()) line += " " + std::string(argument);
    door_watch_doing(line);
}

void door_watch_key() {
    door_activity.last_key_ms = clock_ms();
}

void door_page_sysop() {
    // A watcher hears the bells on his own terminal; the logs have the page
    // either way.
    if (!node_watched()) door_activity.paging = true;
}
