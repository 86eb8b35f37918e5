; ZANDREL.CTL for Maximus NG: an xtern_door32 door on the caller's telnet
; socket.
; A line whose first or second character is ";" is a comment. Keys may be
; written in any case but PASSWORD and COMMAND, which must be in upper case;
; values keep their case. Every key: man zandrel.ctl.
;
; Set up: copy this file and the wrapper run into the door's directory, make
; the directory files/ beside them, and install the program. In a menu, add
; an xtern_door32 option whose arguments run the wrapper with the node's
; temp directory (where Maximus writes its drop files) and the node number:
;   /path/to/zandrel/run <the node's temp directory> <the node>
;
; Try it from a shell first, in this directory: `zandrel /L` logs you on
; locally at your terminal with this file's drives and commands.
;
; The drop file: DOOR32.SYS. It names the caller's socket, which is then the
; caller's line, spoken to as telnet, as long as no COM1 line names another.
BBSTYPE DOOR32
; (DOOR32.SYS line 2 is the socket.)
;
; The files the callers see: drive C is the directory files beside this file,
; so this file, the wrapper and the log stay outside every drive. More
; drives: DRIVE D /srv/files, one line each.
DRIVE C files
;
; How each session ended, one line a session, beside this file.
LOGFILE zandrel.log
;
; A caller who types nothing for this many minutes is warned, and let go
; a minute later unless he types (0: never). Programs and transfers that
; run meanwhile are no idle time.
IDLE 10
;
; The board and its sysop, as the door's screens name them.
;BBSNAME Your Board
;SYSOPFIRST Your
;SYSOPLAST Name
;
; The sysop's screen: under a BBS only a terminal of its own, named here,
; never the one the door runs on. A virtual console (/dev/tty9), or a window
; that ran `tty` (it prints the path) and then `exec sleep infinity`.
; Without one the door runs with no sysop screen. Nodes that share this
; file share its LOCALCONSOLE: to watch each node apart, give each its own
; start directory.
;LOCALCONSOLE /dev/tty9
;
; What each program a caller's command starts may use (0: no limit).
;CHILDCPU 60
;CHILDFILE 64
;CHILDMEMORY 1024
;CHILDPROCS 32
;
; The shell: a password asked before the prompt, and the DOS commands
; callers may run, each with its line for the help screen (at most ten).
; MEM and TYPE are the door's own; any other word is a program on PATH.
;PASSWORD SECRET
COMMAND MEM         Shows the free memory
COMMAND TYPE        Shows a text file      { TYPE FILENAME.TXT }
