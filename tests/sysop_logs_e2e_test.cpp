// What the sysop is told of each mistake a new sysop makes, where he looks:
// the real program started as a BBS starts it (/P, /N; its standard input
// and output a pty of its own, the caller's), the sysop's screen on a
// terminal beside it, a test system log on a socket, standard error to a
// file the BBS keeps. The screen's words stay as they were; LOGFILE, the
// system log and standard error name the cause.
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "harness/far_program.h"
#include "harness/loopback.h"
#include "harness/remote_fixture.h"
#include "harness/test_syslog.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

std::string sh_quoted(const std::string& s) {
    return "'" + replaced(s, "'", "'\\''") + "'";
}

// DOOR32.SYS of a local session.
const char* const DOOR32_SYS = "0\r\n-1\r\n0\r\nThe Castle BBS\r\n17\r\nWalter Bishop\r\n"
                               "walterb\r\n100\r\n45\r\n1\r\n2\r\n";

} // namespace

class SysopLogs : public RemoteDoor {
  protected:
    std::unique_ptr<TestSyslog> syslog;
    fs::path err_file;                       // the door's standard error, where the BBS keeps it
    bool as_nobody = false;                  // run without root's power over files
    std::vector<int> held_fds;               // descriptors the test holds for the case (a listener)
    std::map<std::string, std::string> fill; // "{dir}", "{spy}", ... and their values

    void SetUp() override {
        RemoteDoor::SetUp();
        // The door may run as nobody: it reads and writes here.
        fs::permissions(dir, fs::perms::all);
        syslog = std::make_unique<TestSyslog>((dir / "syslog.sock").string());
        ASSERT_TRUE(syslog->ok());
        chmod((dir / "syslog.sock").c_str(), 0777);
        err_file = dir / "stderr.txt";
        write_file("stderr.txt", "");
        chmod(err_file.c_str(), 0666);
        fill["{dir}"] = dir.string();
    }
    void TearDown() override {
        for (int fd : held_fds)
            close(fd);
        syslog.reset();
        RemoteDoor::TearDown();
    }
    std::string filled(std::string s) const {
        for (const auto& [from, to] : fill)
            s = replaced(s, from, to);
        return s;
    }
    // The sysop's terminal beside the door's own pty.
    void open_terminals() {
        term = std::make_unique<PtyTerm>(25, 80);
        ASSERT_TRUE(term->open_beside());
        fill["{spy}"] = term->path();
    }
    // Starts the door as a BBS does, through its wrapper: standard error to
    // err_file, or, with stderr_callers, left on the door's own pty.
    void run(const std::vector<std::string>& args, bool stderr_callers = false) {
        std::string door = program;
        std::vector<std::string> argv;
        if (as_nobody && geteuid() == 0) {
            fs::copy_file(program, dir / ".door", fs::copy_options::overwrite_existing);
            door = (dir / ".door").string();
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        if (stderr_callers) {
            argv.push_back(door);
        } else {
            argv.insert(
                argv.end(),
                {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>" + sh_quoted(err_file.string()), door});
        }
        for (const std::string& a : args)
            argv.push_back(filled(a));
        std::vector<int> keep = caller ? caller->door_fds() : std::vector<int>{};
        ASSERT_TRUE(term->start(argv, dir.string(), {syslog->env()}, keep));
        if (caller) caller->door_started();
    }
    std::string log() const { return slurp(dir / "sessions.log"); }
    std::string stderr_text() const { return slurp(err_file); }
    // The caller on the door's standard input and output to his prompt.
    bool stdio_to_prompt() {
        for (int i = 0; i < 200 && term->own_raw().find(PROMPT) == std::string::npos; ++i) {
            const std::string& raw = term->own_raw();
            if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "<More>") == 0)
                term->own_send(" ");
            term->pump(50);
        }
        return term->own_raw().find(PROMPT) != std::string::npos;
    }
};

// ---------------------------------------------------------------------------
// The mistakes, each with what the sysop's screen says (as it always said)
// and the cause the logs must name.

enum class Setup { none, unreadable_drop_file, port_in_use, locked_console, no_control_file };
enum class Then { ends, exit_at_prompt, command_then_exit };

struct Mistake {
    const char* label;
    std::string control; // "{dir}", "{spy}", "{port}" filled in
    std::string drop_name, drop_text;
    std::string drop_dir; // the /P directory; "{dir}" unless said
    Setup setup;
    Then then;
    std::string screen; // what the sysop's terminal shows; empty: nothing to look for
    std::string cause;  // what the logs name
    bool in_logfile;    // LOGFILE can hold it
};

void PrintTo(const Mistake& m, std::ostream* os) {
    *os << m.label;
}

namespace {

const std::string LOG = "LOGFILE sessions.log\r\nLOCALCONSOLE {spy}\r\nDRIVE C files\r\n";

const Mistake MISTAKES[] = {
    {"InvalidStatus", LOG + "BBSTYPE DOORSYS\r\nSTATUS YES\r\n", "DOOR.SYS", door_sys_text(),
     "{dir}", Setup::none, Then::ends, "ERROR: Invalid parameter",
     "invalid parameter in the configuration file: ZANDREL.CTL line 5: STATUS YES: not ON or OFF",
     true},
    {"MistypedBbsTypeValue", LOG + "BBSTYPE DOORSY\r\n", "DOOR.SYS", door_sys_text(), "{dir}",
     Setup::none, Then::ends, "ERROR: Invalid parameter",
     "invalid parameter in the configuration file: ZANDREL.CTL line 4: BBSTYPE DOORSY: not a "
     "BBS type (LOCAL, SYSOP, PCB12, WWIV, QUICK, RBBS, PHOENIX, WILDCAT, PCB14, DOORSYS, "
     "SPITFIRE, 2AM, DOOR32)",
     true},
    {"MissingDriveCDirectory",
     "LOGFILE sessions.log\r\nLOCALCONSOLE {spy}\r\nBBSTYPE DOORSYS\r\nDRIVE C {dir}/gone\r\n",
     "DOOR.SYS", door_sys_text(), "{dir}", Setup::none, Then::exit_at_prompt,
     "ERROR: DRIVE C {dir}/gone is not a directory",
     "ZANDREL.CTL line 4: DRIVE C {dir}/gone: No such file or directory, not mapped (drive C "
     "stays the start directory)",
     true},
    {"DropFileOfAnotherType", LOG + "BBSTYPE DOORSYS\r\n", "DOOR32.SYS", DOOR32_SYS, "{dir}",
     Setup::none, Then::ends, "ERROR: Cannot load DOOR.SYS",
     "drop-file error: Cannot load DOOR.SYS: no DOOR.SYS (in any letter case) in {dir}; there: "
     "DOOR32.SYS (BBSTYPE DOOR32)",
     true},
    {"WrongDropDirectory", LOG + "BBSTYPE DOORSYS\r\n", "DOOR.SYS", door_sys_text(), "{dir}/node2",
     Setup::none, Then::ends, "ERROR: Cannot load DOOR.SYS",
     "drop-file error: Cannot load DOOR.SYS: no directory {dir}/node2 (the /P switch)", true},
    {"UnreadableDropFile", LOG + "BBSTYPE DOORSYS\r\n", "door.sys", door_sys_text(), "{dir}",
     Setup::unreadable_drop_file, Then::ends, "ERROR: Cannot load DOOR.SYS",
     "drop-file error: Cannot load DOOR.SYS: {dir}/door.sys: Permission denied; no other drop "
     "file there",
     true},
    {"MissingSerialDevice", LOG + "BBSTYPE DOORSYS\r\nCOM1 /dev/ttyZANDRELGONE\r\n", "DOOR.SYS",
     door_sys_text(), "{dir}", Setup::none, Then::ends,
     "Fossil was not initialized properly! You should change to INTERNAL",
     "COM1 /dev/ttyZANDRELGONE cannot be opened: cannot open /dev/ttyZANDRELGONE: No such file "
     "or directory",
     true},
    {"TcpPortInUse", LOG + "BBSTYPE DOORSYS\r\nCOM1 tcp:127.0.0.1:{port}\r\n", "DOOR.SYS",
     door_sys_text(), "{dir}", Setup::port_in_use, Then::ends,
     "Fossil was not initialized properly! You should change to INTERNAL",
     "COM1 tcp:127.0.0.1:{port} cannot be opened: cannot listen on 127.0.0.1:{port}: Address "
     "already in use",
     true},
    {"LogInAMissingDirectory",
     "LOGFILE {dir}/logs/sessions.log\r\nLOCALCONSOLE {spy}\r\nDRIVE C files\r\nBBSTYPE "
     "DOORSYS\r\n",
     "DOOR.SYS", door_sys_text(), "{dir}", Setup::none, Then::exit_at_prompt,
     "LOGFILE {dir}/logs/sessions.log cannot be written",
     "LOGFILE {dir}/logs/sessions.log cannot be written: No such file or directory", false},
    {"LocalConsoleTheDoorCannotOpen", LOG + "BBSTYPE DOORSYS\r\n", "DOOR.SYS", door_sys_text(),
     "{dir}", Setup::locked_console, Then::exit_at_prompt, "",
     "LOCALCONSOLE {spy} cannot be opened: Permission denied: no sysop's screen", true},
    {"ApprovedProgramNotInstalled",
     LOG + "BBSTYPE DOORSYS\r\nCOMMAND ZNOSUCHTOOL Lists the files\r\n", "DOOR.SYS",
     door_sys_text(), "{dir}", Setup::none, Then::command_then_exit, "",
     "COMMAND ZNOSUCHTOOL: no program znosuchtool on the door's PATH (", true},
    {"NoControlFile", "", "DOOR.SYS", door_sys_text(), "{dir}", Setup::no_control_file, Then::ends,
     "", "configuration file missing: no ZANDREL.CTL (in any letter case) in {dir}", false},
    {"NoDropFile", "BBSTYPE DOORSYS\r\n", "", "", "{dir}", Setup::none, Then::ends, "",
     "drop-file error: Cannot load DOOR.SYS: no DOOR.SYS (in any letter case) in {dir}; no "
     "other drop file there",
     false},
};

} // namespace

class Mistaken : public SysopLogs, public ::testing::WithParamInterface<Mistake> {};

TEST_P(Mistaken, TheLogsNameTheCause) {
    const Mistake& m = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_terminals());
    fs::create_directories(dir / "files");
    if (m.setup == Setup::port_in_use) {
        int port = 0;
        held_fds.push_back(loopback_listener(port));
        ASSERT_GE(held_fds.back(), 0);
        fill["{port}"] = std::to_string(port);
    }
    if (m.setup != Setup::no_control_file) write_file("ZANDREL.CTL", filled(m.control));
    if (!m.drop_name.empty()) write_file(m.drop_name, m.drop_text);
    if (m.setup == Setup::unreadable_drop_file) {
        chmod((dir / m.drop_name).c_str(), 0);
        chmod(term->path().c_str(), 0666); // the sysop's terminal stays his
        as_nobody = true;
    }
    if (m.setup == Setup::locked_console) {
        chmod(term->path().c_str(), 0);
        as_nobody = true;
    }
    ASSERT_NO_FATAL_FAILURE(run({"/P" + m.drop_dir, "/N2"}));
    if (m.then != Then::ends) {
        ASSERT_TRUE(stdio_to_prompt()) << term->own_raw() << "\n---\n" << term->screen();
        if (m.then == Then::command_then_exit) {
            term->own_send("znosuchtool\r");
            for (int i = 0;
                 i < 100 && term->own_raw().find("Bad command or file name") == std::string::npos;
                 ++i)
                term->pump(50);
            EXPECT_NE(term->own_raw().find("Bad command or file name"), std::string::npos)
                << "the caller is told as before: " << term->own_raw();
        }
        term->own_send("exit\r");
    }
    EXPECT_EQ(term->wait_exit(15000), 0) << term->screen();
    if (!m.screen.empty()) {
        EXPECT_TRUE(term->ever_showed(filled(m.screen))) << filled(m.screen) << "\n"
                                                         << term->screen();
    }

    const std::string cause = filled(m.cause);
    const std::string pid = std::to_string(term->pid());
    const std::string system_log = syslog->text();
    EXPECT_NE(system_log.find(" zandrel[" + pid + "]: node 2"), std::string::npos) << system_log;
    EXPECT_NE(system_log.find(cause), std::string::npos) << cause << "\nin:\n" << system_log;
    const std::string err = stderr_text();
    EXPECT_NE(err.find("zandrel[" + pid + "]: node 2"), std::string::npos) << err;
    EXPECT_NE(err.find(cause), std::string::npos) << cause << "\nin:\n" << err;
    if (m.in_logfile) {
        EXPECT_NE(log().find(" node 2 [" + pid + "]"), std::string::npos) << log();
        EXPECT_NE(log().find(cause), std::string::npos) << cause << "\nin:\n" << log();
    }
    EXPECT_EQ(term->own_raw().find(cause), std::string::npos)
        << "the caller's side never reads it: " << term->own_raw();
}

INSTANTIATE_TEST_SUITE_P(SysopLogs, Mistaken, ::testing::ValuesIn(MISTAKES),
                         [](const auto& p) { return std::string(p.param.label); });

// Under a BBS that leaves standard error on the door's own pty, which is
// the caller's, nothing goes there: the system log has the cause.
TEST_F(SysopLogs, StandardErrorOnTheCallersLineGetsNothing) {
    ASSERT_NO_FATAL_FAILURE(open_terminals());
    write_file("ZANDREL.CTL", filled(LOG + "BBSTYPE DOORSYS\r\nSTATUS YES\r\nQUIETT\r\n"));
    write_file("DOOR.SYS", door_sys_text());
    ASSERT_NO_FATAL_FAILURE(run({"/P{dir}", "/N2"}, true));
    EXPECT_EQ(term->wait_exit(15000), 0) << term->screen();
    EXPECT_EQ(term->own_raw(), "") << "the door's own pty is the caller's";
    EXPECT_NE(syslog->text().find("ZANDREL.CTL line 5: STATUS YES: not ON or OFF"),
              std::string::npos)
        << syslog->text();
}

// By hand, standard error is the sysop's own terminal, which the door draws
// its screen on: what went wrong is written there once the terminal is put
// back, where it stays.
TEST_F(SysopLogs, ByHandTheWarningsFollowTheRestoredTerminal) {
    write_file("ZANDREL.CTL", "QUIETT\r\n");
    term = std::make_unique<PtyTerm>(25, 80);
    ASSERT_TRUE(term->start({program, "/L"}, dir.string(), {syslog->env()}));
    ASSERT_TRUE(term->wait_for("Please enter your name below")) << term->screen();
    term->send("\r");
    for (int i = 0; i < 100 && !term->contains(PROMPT); ++i) {
        if (term->contains("<More>")) term->send(" ");
        term->pump(50);
    }
    ASSERT_TRUE(term->contains(PROMPT)) << term->screen();
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(), 0);
    const std::string warning = "zandrel[" + std::to_string(term->pid()) +
                                "]: node 1: ZANDREL.CTL line 1: unknown key QUIETT, ignored";
    const std::string& raw = term->raw();
    std::size_t restored = raw.rfind("\x1b[?1049l");
    ASSERT_NE(restored, std::string::npos) << "the terminal is put back";
    EXPECT_NE(raw.find(warning, restored), std::string::npos) << raw.substr(restored);
    EXPECT_EQ(raw.substr(0, restored).find(warning), std::string::npos)
        << "nothing written over the sysop's screen";
    EXPECT_TRUE(term->contains("unknown key QUIETT")) << term->screen();
}

// ---------------------------------------------------------------------------
// A session's own lines: its start, PAGE, a chat, the drop to a shell, a
// SEND and its end, all under the session's node and pid, in LOGFILE and the
// system log alike; a caller's name with an escape sequence in it is written
// printable.

class SessionLog : public SysopLogs {
  protected:
    // Waits until LOGFILE holds the text, reading both terminals meanwhile.
    bool wait_logged(const std::string& text) {
        for (int i = 0; i < 250 && log().find(text) == std::string::npos; ++i) {
            term->pump(20);
            caller->pump(0);
        }
        return log().find(text) != std::string::npos;
    }
};

TEST_F(SessionLog, EachEventHasItsLineUnderTheSessionsId) {
    write_file("hello.txt", "hello\r\n");
    fs::create_directories(dir / "far");
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_control("LOGFILE sessions.log\r\n");
    DoorSysFile f;
    f.name = "Joe \x1b[31mCaller";
    write_door_sys(f);
    const std::string line = "COM1 " + caller->com_value();
    ASSERT_NO_FATAL_FAILURE(start({}, {syslog->env(), "COMSPEC=/bin/true"}));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    caller->type("page");
    ASSERT_TRUE(wait_logged("PAGE")) << log();
    term->send("\x1b"
               "c"); // Alt-C
    ASSERT_TRUE(term->wait_for("Chat mode enabled")) << term->screen();
    term->send("\x1b"); // Escape ends it
    ASSERT_TRUE(wait_logged("chat: ended")) << log();
    term->send("\x1b"
               "d"); // Alt-D, a shell that ends at once
    ASSERT_TRUE(wait_logged("the sysop's shell ended")) << log();

    caller->type("tag hello.txt");
    ASSERT_TRUE(caller->wait_for("  1  C:\\hello.txt")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    for (int i = 0; i < 250 && caller->raw().find(ZMODEM_ZRQINIT, from) == std::string::npos; ++i)
        caller->pump(20);
    {
        FarProgram rz({"rz"}, (dir / "far").string(), caller->fd());
        ASSERT_TRUE(rz.started());
        for (int i = 0; i < 1500 && rz.poll_exit() < 0; ++i)
            term->pump(20);
        EXPECT_EQ(rz.poll_exit(), 0) << term->screen();
    }
    EXPECT_EQ(term->wait_exit(10000), 0) << term->screen();
    EXPECT_EQ(slurp(dir / "far" / "hello.txt"), "hello\r\n");

    const std::string id = " node 1 [" + std::to_string(term->pid()) + "]";
    const std::string name = "JOE \\x1B[31MCALLER";
    const std::vector<std::string> events = {
        id + ": start: " + name + ", BBS type DOORSYS (DOOR.SYS in the start directory), " + line +
            ", 60 minutes left\n",
        id + ": PAGE: the caller paged the sysop\n",
        id + ": chat: begun by the sysop\n",
        id + ": chat: ended\n",
        id + ": drop to a shell: the sysop's shell begins\n",
        id + ": drop to a shell: the sysop's shell ended\n",
        id + ": SEND C:\\HELLO.TXT (7 bytes): sent, sz exit status 0\n",
        id + " " + name + ": exit\n",
    };
    const std::string logged = log();
    std::size_t at = 0;
    for (const std::string& e : events) {
        std::size_t found = logged.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << "\nin order in:\n" << logged;
        if (found != std::string::npos) at = found + e.size();
    }
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << "no raw escape: " << logged;
    const std::string system_log = syslog->text();
    const std::string tag = " zandrel[" + std::to_string(term->pid()) + "]: node 1";
    for (const char* e : {": start: JOE \\x1B[31MCALLER", ": PAGE: the caller paged the sysop",
                          ": chat: begun by the sysop", ": chat: ended",
                          ": drop to a shell: the sysop's shell ended",
                          ": SEND C:\\HELLO.TXT (7 bytes): sent", " JOE \\x1B[31MCALLER: exit"})
        EXPECT_NE(system_log.find(tag + e), std::string::npos) << e << "\nin:\n" << system_log;
    EXPECT_EQ(system_log.find('\x1b'), std::string::npos) << system_log;
}
