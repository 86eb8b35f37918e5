; Demonstration control file: a local session in this directory, the sysop
; at the keyboard (a line whose first or second character is ";" is a comment).
;
; The door library's keys. A BBS names its drop file with BBSTYPE (DOORSYS,
; PCB14, WWIV, ...) and the caller's line with COM1; SYSOP logs the sysop on
; without a drop file.
BBSTYPE SYSOP
SYSOPFIRST Tavis
SYSOPLAST Orlen
BBSNAME The Demonstration Board
MAXTIME 60
;
; The shell's keys. PASSWORD guards the shell (leave it out for no gate);
; each COMMAND line approves one DOS command for callers: its word, then a
; description for the help screen.
COMMAND MEM         Shows the free memory
COMMAND TYPE        Shows a text file      { TYPE FILENAME.TXT }
;
; The platform's keys.
DRIVE D FILES
; (DRIVE maps a drive letter onto a host directory, here FILES beside this file)
; LOCALCONSOLE tty       the sysop's screen: tty, none, or a terminal device
; COM1 stdio             the caller's line: stdio, fd:N, tcp:HOST:PORT or a device
