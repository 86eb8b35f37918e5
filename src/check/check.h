// The node check: everything a start would read, looked at and told to the
// sysop, without a caller or a session.
#pragma once

// ---------------------------------------------------------------------------
// check.cpp: zandrel --check

// Run in the node's start directory with the switches the BBS passes
// (argv[0] is the word "--check" itself): reads the control file, the
// switches, the drop file, the lines, the drives, LOCALCONSOLE, LOGFILE and
// the approved commands as a start would, without taking the caller's line,
// drawing on a terminal or writing a file, and prints one finding a line:
// "ok", "warning" or "error" padded to eight columns, then what it is about
// and, for an error, its fix. The exit status: 0 all ok, 1 a warning at
// worst, 2 an error.
int check_node(int argc, char** argv);
