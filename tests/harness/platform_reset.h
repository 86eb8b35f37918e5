// The whole platform put back as at program start, in one place: every test
// that touches the platform's state starts (and ends) with it, whatever
// part it tests.
#pragma once

// The platform's own headers, private parts included, so a test that
// resets the platform can also reach into the parts it tests.
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/lines/private/lines.h"
#include "platform/node.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/private/start.h"
#include "platform/uart/private/pc.h"

// The machine and the FOSSIL's ports let go of their lines, and the lines
// are closed; a running program and a transfer are ended, the DOS view has
// drive C on the current directory and nothing hidden; no node socket and
// no watcher; no wait hook or wake source, the host's clock and speaker, no
// sysop terminal, a blank screen and no key; the settings as the control
// file's defaults; no exit hook installed. The signal handlers, once set,
// stay.
void platform_reset_for_tests();
