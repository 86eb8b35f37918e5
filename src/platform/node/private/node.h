// What the node's files share: the words of the socket's protocol, and the
// watcher's descriptors for the sysop's shell on his terminal.
#pragma once

#include <string>
#include <string_view>

#include "platform/node.h"

// The protocol, one message a packet (SOCK_SEQPACKET). The asker sends
// STATUS and gets a report (node_report_text), or WATCH with its terminal's
// descriptor (SCM_RIGHTS) and gets WATCHING or REFUSED and why. A watcher
// then hears DETACHED and why, the door closing the socket after it, or
// ENDED and why, the socket closing as the door's process goes.
inline constexpr std::string_view NODE_STATUS = "STATUS";
inline constexpr std::string_view NODE_WATCH = "WATCH";
inline constexpr std::string_view NODE_WATCHING = "WATCHING";
inline constexpr std::string_view NODE_REFUSED = "REFUSED ";
inline constexpr std::string_view NODE_DETACHED = "DETACHED ";
inline constexpr std::string_view NODE_ENDED = "ENDED ";
// The largest message either side sends.
constexpr std::size_t NODE_MESSAGE_MAX = 1024;

// The byte that ends a watch, read from the watcher's terminal with the
// sysop's keys: Ctrl-], as telnet leaves a session with it. No key of the
// door's sysop uses it.
constexpr char NODE_DETACH_KEY = 0x1D;

// Sends one message without waiting; false when it did not go.
bool node_send(int fd, std::string_view message, int pass_fd = -1);

// node/server.cpp: the watcher's connection and terminal (-1: none), and
// the end of a watch, the console going back to what it was before.
int node_watcher_socket();
int node_watcher_terminal();
void node_detach(std::string_view why);

// node/shell.cpp: the drop to a shell on a watcher's terminal.
bool node_sysop_shell();
