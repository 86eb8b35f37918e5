#include "harness/platform_reset.h"

void platform_reset_for_tests() {
    // The drivers' stand-ins first: they hold lines.
    int14_ops_reset();
    int14_driver_reset();
    pc_reset();
    // A transfer's line comes back before the lines close.
    dos_transfer_reset();
    child_reset();
    line_reset();
    dos_reset();
    // A watcher's terminal goes back before the console closes.
    node_reset();
    // The terminal closes while the wait still has its hooks to take away.
    con_close_terminal();
    con_reset();
    con_keys_reset();
    wait_reset();
    clock_ops_reset();
    speaker_ops_reset();
    platform_settings_reset();
    exit_reset();
}
