#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "ansi/ansi.h"
#include "check/check.h"
#include "comm/comm.h"
#include "door/door.h"
#include "platform/node.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

namespace {

const char HELP[] = "\
Usage: zandrel [/P<dir>] [/N<node>] [/L | /M | /S]\n\
       zandrel ? | /?\n\
       zandrel --check [/P<dir>] [/N<node>] [/L | /M | /S]\n\
       zandrel --nodes | --watch <node>\n\
       zandrel --help | --version\n\
\n\
A BBS door: a restricted DOS-like shell for one caller. The BBS starts it in\n\
the node's start directory, whose ZANDREL.CTL names the BBS type, the\n\
caller's line and the drives the caller sees.\n\
\n\
  /P<dir>      the drop file's directory: a Linux path, or a DOS path of the\n\
               door's drives (matched without regard to case)\n\
  /N<node>     the node number\n\
  /L           a local logon: the sysop at this terminal gives a name\n\
  /M           a maintenance logon\n\
  /S           read DORINFOn.DEF, n the node\n\
  ?, /?        (first) show the sysop's hot keys and end\n\
  <number>     (first) the node of a local logon\n\
  --check      (first) check the node: read what a start with the switches\n\
               after it would read, in this directory, without a session;\n\
               print one finding a line (ok, warning or error, each error\n\
               with its fix) and end with status 0 (all ok), 1 or 2\n\
  --nodes      (first) list the running nodes: caller, BBS type, time left,\n\
               idle time, what runs, whether a sysop watches or is paged\n\
  --watch N    (first) make this terminal node N's sysop screen and keyboard,\n\
               as a LOCALCONSOLE terminal is; Ctrl-] leaves it\n\
  -h, --help   (first) show this help and end\n\
  --version    (first) show the version and end\n\
\n\
Switches are read in any case; a later one of a kind wins.\n\
\n\
Exit status: 0 when the caller leaves, hangs up or runs out of time, and\n\
after every start-up error; 1 after a wrong password; 128+N after signal N\n\
(SIGTERM, SIGINT). --check ends with 0 when all is ok, 1 after a warning,\n\
2 after an error.\n\
\n\
The manual: man zandrel; every key of ZANDREL.CTL: man zandrel.ctl\n";

const char VERSION[] = "zandrel " ZANDREL_VERSION "\n";

// The switches a Linux user tries first, answered before the door reads its
// control file or touches a terminal: the exit code, or -1 for none given.
int answer_linux_switch(int argc, char** argv) {
    if (argc < 2) return -1;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
        text = HELP;
    else if (std::strcmp(argv[1], "--version") == 0)
        text = VERSION;
    else
        return -1;
    // Text that never reached its reader (a full disk, a closed pipe) fails.
    bool written = std::fputs(text, stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// The sysop's look at the running nodes, answered without starting a door.
int answer_node_switch(int argc, char** argv) {
    if (argc < 2) return -1;
    if (std::strcmp(argv[1], "--nodes") == 0) return node_list_main();
    if (std::strcmp(argv[1], "--watch") == 0) return node_watch_main(argc > 2 ? argv[2] : "");
    return -1;
}

// A node's heap gives back what a command took once it is done: a block of
// 64 KiB or more (a file's read buffer, a long listing's text) is mapped on
// its own and returned whole when freed, and free memory at the top of the
// heap beyond 128 KiB is returned too. Without this, glibc raises both
// limits to the largest block freed so far, and each node keeps the pages
// of the largest display it has shown for the rest of its session.
void bound_the_heap() {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    bound_the_heap();
    if (int code = answer_linux_switch(argc, argv); code >= 0) return code;
    if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return check_node(argc - 1, argv + 1);
    if (int code = answer_node_switch(argc, argv); code >= 0) return code;
    platform_start(CONTROL_FILE_NAME);
    port_layer_init();
    ansi_init();
    door_set_command_line(argc, argv);
    shell_main();
}
