// What the platform's upper floor shows the platform's other files and the
// tests beyond what the door uses (platform/start.h): the settings' reader
// and reset, and the installing of the platform's exit hooks.
#pragma once

#include <string>

#include "platform/start.h"

// ---------------------------------------------------------------------------
// settings.cpp

void platform_settings_reset();
// Reads DRIVE, COMn, LOCALCONSOLE, the CHILD* limits and UPLOADMAX from the
// control file and maps the drives, noting the lines that held them in
// key_lines. A COMn value may end in "escape" or "noescape"; a value of that
// word alone sets it and leaves the port's line as it is. Other keys are left
// to their readers. A missing file changes nothing; a DRIVE line naming no
// directory, or a limit that is not a number, is reported on the returned
// text.
std::string platform_read_settings(const std::string& host_path);

// ---------------------------------------------------------------------------
// start.cpp

// Installs the platform's exit hooks, once, in the order they run at every
// end (platform/private/process.h): before the door's hooks the capture
// file, a save's temporary file, a running program, a transfer (its line
// taken back, its staging directory removed) and the speaker; after them
// the UART's interrupt thread and, last, the sysop's terminal, which is
// also what a crash signal puts back. platform_start calls it.
void platform_install_exit_hooks();
