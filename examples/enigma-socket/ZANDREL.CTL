; ZANDREL.CTL for ENiGMA½, the door on a socket ENiGMA listens on (the
; abracadabra module with io: socket).
; A line whose first or second character is ";" is a comment. Keys may be
; written in any case but PASSWORD and COMMAND, which must be in upper case;
; values keep their case. Every key: man zandrel.ctl.
;
; ENiGMA listens on a new port for each session, so the wrapper run-socket
; gives each node a start directory of its own (node1/, node2/, ... beside
; this file) and writes that node's control file there: this file, less any
; COM1 line, and a COM1 line that connects to the port, marked escape
; (ENiGMA turns the door's LF into CR LF on this line too, and ZMODEM's
; escaping keeps its data free of LF). So the door never reads this file
; itself, and the paths below are taken from a node's directory: ../files is
; the directory files beside this file.
;
; Set up: copy this file and run-socket into the door's directory, say
; /home/enigma/doors/zandrel, make the directory files/ beside them, and
; install the program. Then add a door to a menu (menu.hjson):
;
;   doorZandrel: {
;     desc: Zandrel
;     module: abracadabra
;     config: {
;       name: Zandrel
;       dropFileType: DOOR
;       cmd: /home/enigma/doors/zandrel/run-socket
;       args: [ "{dropFileDir}", "{node}", "{srvPort}" ]
;       io: socket
;     }
;   }
;
; Try it from a shell first, in a node directory as the wrapper makes one:
; `mkdir -p node0 && cd node0 && cp ../ZANDREL.CTL . && zandrel /L` logs
; you on locally at your terminal with this file's drives and commands.
;
; The drop file: DOOR.SYS (dropFileType: DOOR); see the stdio example for
; DOOR32 and DORINFO.
BBSTYPE DOORSYS
;
; The files the callers see: drive C is the directory files beside the node
; directories, so the control files, the wrapper and the log stay outside
; every drive. More drives: DRIVE D /srv/files, one line each.
DRIVE C ../files
;
; How each session ended, one line a session, beside the node directories.
LOGFILE ../zandrel.log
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
; Without one the door runs with no sysop screen. Every node's control file
; is written from this one, so all nodes share its LOCALCONSOLE.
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
