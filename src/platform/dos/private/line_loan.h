// What a protocol driver may do with the caller's line. The ZMODEM driver
// (transfer.cpp) runs sz or rz on the caller's line itself, as a DOS
// protocol driver is handed the port: the lines (lines/line.cpp,
// lines/int14.cpp) lend it for the run and take it back. These calls are
// the DOS machine's only ones into the lines, and the driver makes no
// other:
//
//   int14_interrupt       the FOSSIL's flush (function 08h) first, so what the
//                         door sent reaches the caller before the program's bytes
//   line_escapes_control  whether sz and rz escape every control character on it
//   line_lend             its descriptors (or a telnet relay's pipes) as the
//                         program's standard input and output
//   line_read_fd          what the child wait polls for the caller's hang-up
//   line_lent_alive       whether the caller is still there, asked without
//                         reading the line (the program's watch)
//   line_take_back        the line back to the door once the program has ended,
//                         and from the exit hook should the door end meanwhile
//   line_discard_input    the transfer's tail the caller sends after the run,
//                         dropped so it is not taken for keys
//
// Their declarations are the lines' own; this header brings them in.
#pragma once

#include "platform/lines/private/lines.h" // lines/line.cpp, lines/int14.cpp
