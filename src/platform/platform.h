// The PC platform the door is written for, stood in for on Linux: the local
// text console and keyboard, the clock, the exit-hook chain and the DOS view
// of the file system. The door's own code calls only what is declared here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The local console: screen, terminal, keyboard, speaker.
#include "platform/console.h"

// The lower floor: the clock, the waits, the end of the program.
#include "platform/clock.h"
#include "platform/process.h"

// The DOS machine: the file view, text files, host paths, the command
// interpreter, child programs, their confinement, the protocol driver.
#include "platform/dos.h"

// The caller's lines as the door sees them (interrupt 14h), and the PC beneath
// the door's own UART driver: ports, vectors, the interrupt flag.
#include "platform/lines.h"
#include "platform/pc.h"

// The upper floor: the platform's start and its keys of the control file.
#include "platform/start.h"

// ---------------------------------------------------------------------------
// console/speaker.cpp: the PC speaker, in platform/console.h (included above)
