// The node's socket as the door and the program's main procedure see it.
// Every running door listens on a Unix socket of its own, named by its node
// number, in a runtime directory: `zandrel --nodes` asks each door who is
// on and what runs, and `zandrel --watch N` hands node N's door the terminal
// it runs on, which the door then drives as its sysop's screen and keyboard
// until the watcher leaves. What only the node's own files share is in
// platform/node/private/node.h.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// node/place.cpp: where the sockets are, and what a door tells of itself

struct NodeSettings {
    std::string dir;   // NODEDIR, absolute; empty: the default place
    std::string group; // NODEGROUP: a group whose members may ask and watch too; empty: none
    gid_t gid = 0;     // the group's id, when group names one
    bool group_known = false;
};
extern NodeSettings node_settings;
void node_settings_reset();
// Takes NODEDIR (a relative one from base, the control file's directory,
// which ends in "/") and NODEGROUP (a group's name or number); false for any
// other key. A group that does not exist is said on problems.
bool node_read_setting(const std::string& key, const std::string& value, const std::string& base,
                       std::string& problems);
// NODEDIR, else $XDG_RUNTIME_DIR/zandrel, else /run/zandrel when the user
// may make it there (or it is his already), else /tmp/zandrel-<uid>.
std::string node_dir();
std::string node_default_dir();
// "node-N.sock".
std::string node_socket_name(int node);

// What a door tells `zandrel --nodes` of itself.
struct NodeReport {
    int node = 0;
    std::string caller;    // code page 437, as the session keeps the names
    std::string bbs;       // the BBS type's name
    bool timed = false;    // the status line runs, and with it the time limit
    long seconds_left = 0; // the caller's time, the sysop's adjustment counted
    long idle_s = 0;       // since the last key typed into the session
    std::string doing;     // what runs now: "prompt", "ED NOTES.TXT", ...
    bool paging = false;   // the caller paged and nobody watched
    bool watched = false;  // a watcher has the node's sysop screen
};
// One line of tab-separated fields, and back; a field loses its tabs and
// line ends on the way.
std::string node_report_text(const NodeReport& r);
bool node_report_parse(std::string_view text, NodeReport& r);

// ---------------------------------------------------------------------------
// node/server.cpp: the door's side

// What the door gives the node's socket: its report for --nodes, and its
// log, which hears each watch begin and end and each watch refused.
struct NodeDoor {
    NodeReport (*report)() = nullptr;
    void (*log)(std::string_view what) = nullptr;
    // Runs before a watcher's terminal is drawn on: the door brings its
    // screen up to date (the status line of a node nobody watched).
    void (*before_watch)() = nullptr;
};
// Listens as the node, in node_dir(): the directory made mode 0700 (0750
// with NODEGROUP) when missing, and refused when it is a link, not the
// door's user's own, or open to others; a socket a door that is gone left
// behind is replaced. Empty when the door listens; else what the sysop is
// told, and the door runs without a socket (a second door that claims the
// node, a directory refused). The door's waits serve the socket from then
// on.
std::string node_listen(int node, const NodeDoor& door);
// The door ends: the socket goes, nobody more is served, and a watcher is
// told why. Its terminal stays the console's until the console closes it
// (the last of the exit hooks); the watcher leaves once the process has
// gone.
void node_end(std::string_view why);
bool node_watched();
// Puts the node's state back as at program start, closing what it holds
// (tests).
void node_reset();

// ---------------------------------------------------------------------------
// node/client.cpp: `zandrel --nodes` and `zandrel --watch N`
//
// Both find NODEDIR in the ZANDREL.CTL of the current directory, when there
// is one, else take the default place; both trust a node's socket only when
// its door is the directory's owner or root.

// Prints a line for each running node; the exit status.
int node_list_main();
// Makes the terminal this runs on node N's sysop screen and keyboard until
// the watch ends (Ctrl-], another watcher, the door's end); the exit status.
int node_watch_main(std::string_view node_text);
