; Demonstration control file: a local session in this directory.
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
