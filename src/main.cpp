#include "ansi/ansi.h"
#include "comm/comm.h"
#include "door/door.h"
#include "platform/platform.h"
#include "session/session.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    platform_start(CONTROL_FILE_NAME);
    port_layer_init();
    ansi_init();
    door_set_command_line(argc, argv);
    shell_main();
}
