// Remote sessions on the real program: the caller on a socket the door
// inherits or on a pty device, the sysop's console on a pty of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <cctype>
#include <chrono>
#include <cstring>

#include "harness/capture_area.h"
#include "harness/loopback.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const CARRIER_LOST = "Carrier Dropped, returning to BBS.";

// Approves commands that make the help screen long enough for a More prompt
// and one that runs until it is ended.
const char* const COMMANDS = "COMMAND MEM  Shows the free memory\r\n"
                             "COMMAND TYPE Shows a text file\r\n"
                             "COMMAND SLEEP Waits a while\r\n";

// The caller's line, and the driver the door reaches it through: the FOSSIL
// or, with INTERNAL, the door's own UART driver. It reads as the line's kind.
struct RemoteLine {
    Caller::Kind kind;
    bool internal = false;
    operator Caller::Kind() const { return kind; }
};

void PrintTo(const RemoteLine& l, std::ostream* os) {
    *os << (l.kind == Caller::Kind::socket ? "socket" : "pty") << (l.internal ? ", INTERNAL" : "");
}

} // namespace

class Remote : public RemoteDoor, public ::testing::WithParamInterface<RemoteLine> {
  protected:
    // The control-file lines of the session, with the driver's.
    std::string control(const std::string& extra) const {
        return GetParam().internal ? "INTERNAL\r\n" + extra : extra;
    }
    void start_remote(Caller::Kind kind, const std::string& extra_control = "",
                      const DoorSysFile& f = {}, const std::vector<std::string>& env = {}) {
        RemoteDoor::start_remote(kind, control(extra_control), f, env);
    }
    // Starts a session and takes the caller to the first prompt, through
    // the More prompt the long help screen brings.
    void to_prompt(const std::string& extra = COMMANDS, const DoorSysFile& f = {},
                   const std::vector<std::string>& env = {}) {
        ASSERT_NO_FATAL_FAILURE(start_remote(GetParam(), extra, f, env));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    }
    // Hangs up and checks the door's end: within a second, exit code 0, the
    // message on the sysop's screen, nothing left behind.
    void hang_up_ends_the_door() {
        auto t0 = std::chrono::steady_clock::now();
        caller->hang_up();
        int code = term->wait_exit(3000);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_EQ(code, 0) << term->screen();
        EXPECT_LT(ms, 1000);
        EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
        EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
        EXPECT_TRUE(door_capture_dirs(term->pid()).empty());
    }
};

TEST_P(Remote, CallerSeesTitleColoursHelpAndPromptAndTheSysopTheSameWithStatus) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    const std::string& raw = caller->raw();
    EXPECT_NE(raw.find("\x1b[0;37m\x1b[40m\r\nBRAMBLEWAY Door Library V5.00 (8-20-90)\r\n"),
              std::string::npos)
        << raw.substr(0, 200);
    EXPECT_NE(raw.find('\f'), std::string::npos);
    EXPECT_TRUE(caller->contains("INTERNAL COMMANDS"));
    EXPECT_EQ(count(raw, "<More>"), 1);
    // A command, its echo on both sides and its effect.
    caller->type("cd nowhere-at-all");
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>cd nowhere-at-all")) << caller->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>cd nowhere-at-all")) << term->screen();
    caller->type("cls");
    ASSERT_TRUE(caller->wait_gone("INTERNAL COMMANDS")) << caller->screen();
    // The sysop's bottom row: the caller, the door and node, the time left.
    ASSERT_TRUE(term->wait_for("Your Door Name - Node 1")) << term->screen();
    EXPECT_EQ(term->row(25).substr(0, 11), "JOE CALLER ");
    EXPECT_EQ(term->row(25).substr(69, 3), "59:");
    EXPECT_FALSE(caller->contains("Your Door Name"));
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
    EXPECT_TRUE(term->ever_showed("De-initializing fossil."));
}

TEST_P(Remote, HangingUpAtThePromptEndsTheDoor) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    hang_up_ends_the_door();
}

TEST_P(Remote, HangingUpAtTheMorePromptEndsTheDoor) {
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam(), COMMANDS));
    ASSERT_TRUE(caller->wait_for("<More>")) << caller->screen();
    hang_up_ends_the_door();
}

TEST_P(Remote, HangingUpDuringAPagedDisplayEndsTheDoor) {
    std::string text;
    for (int i = 1; i <= 100; ++i)
        text += "Line " + std::to_string(i) + " of a long file.\r\n";
    write_file("LONG.TXT", text);
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    caller->type("type long.txt");
    ASSERT_TRUE(caller->wait_for("Continue,Stop,Non-stop ? ")) << caller->screen();
    hang_up_ends_the_door();
}

TEST_P(Remote, HangingUpWhileACommandRunsEndsCommandAndDoor) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    // Each line kind sleeps for its own time, so the check below finds only
    // this door's child when both run at once.
    const bool socket = GetParam() == Caller::Kind::socket;
    const std::string seconds = GetParam().internal ? (socket ? "30.25" : "30.625")
                                                    : (socket ? "30.5" : "30.75");
    caller->type("sleep " + seconds);
    ASSERT_TRUE(caller->wait_for("WORKING...")) << caller->screen();
    for (int i = 0; i < 100 && !door_capture_exists(term->pid()); ++i)
        caller->pump(20);
    ASSERT_TRUE(door_capture_exists(term->pid()));
    hang_up_ends_the_door();
    std::string probe = "pgrep -f 'slee[p] " + seconds + "$' >/dev/null";
    EXPECT_EQ(WEXITSTATUS(system(probe.c_str())), 1) << "the child runs";
}

// A long display through an approved TYPE reaches the caller, and the
// sysop's screen, byte for byte as it did when it went out a run at a time:
// the figures are that build's, on every line and both drivers.
TEST_P(Remote, ALongDisplayReachesBothScreensAsBefore) {
    write_file("LONG.TXT", long_display_text());
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    const std::size_t mark = caller->raw().size();
    caller->type("type long.txt");
    // Enter at the first page prompt, Non-stop at the second, then the
    // prompt's return.
    const std::string page = "Continue,Stop,Non-stop ? ";
    auto sent = [&] { return std::string_view(caller->raw()).substr(mark); };
    const char* answers[] = {"\r", "n"};
    std::size_t answered = 0, end = std::string::npos;
    for (int i = 0; i < 3000 && end == std::string::npos; ++i) {
        caller->pump(10);
        while (term->pump(0)) {
        }
        if (answered < 2 && count(std::string(sent()), page) > static_cast<int>(answered))
            caller->send(answers[answered++]);
        if (answered == 2) end = sent().find(PROMPT);
    }
    ASSERT_NE(end, std::string::npos) << caller->screen();
    const std::string_view shown = sent().substr(0, end + std::strlen(PROMPT));
    ASSERT_TRUE(term->wait_for(PROMPT)) << term->screen();
    while (term->pump(50)) { // the rest of the frame, its cursor last
    }
    // The sysop's window: every cell's glyph and colours, and the cursor.
    std::string window;
    for (int y = 1; y <= 24; ++y) {
        window += term->row(y);
        for (int x = 1; x <= 80; ++x)
            window +=
                {static_cast<char>(term->fg_index(x, y)), static_cast<char>(term->bg_index(x, y))};
    }
    int x, y;
    term->cursor(x, y);
    window += std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(shown.size(), 1578053u);
    EXPECT_EQ(fnv1a(shown), 0x79f3509c32cdfd88u);
    EXPECT_EQ(fnv1a(window), 0xabf213a8aaba6e34u) << term->screen();
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

// A BBS that sees the hang-up first ends the door by SIGHUP, before the
// door's own watch sees the carrier go.
TEST_P(Remote, TheBbsHangingUpBySighupEndsTheDoorAsALostCarrier) {
    ASSERT_NO_FATAL_FAILURE(to_prompt(std::string(COMMANDS) + "LOGFILE sessions.log\r\n"));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(term->pid(), SIGHUP), 0);
    EXPECT_EQ(term->wait_exit(3000), 0) << term->screen();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
    EXPECT_NE(slurp(dir / "sessions.log").find(": carrier lost (hang-up)\n"), std::string::npos)
        << slurp(dir / "sessions.log");
    EXPECT_TRUE(door_capture_dirs(term->pid()).empty());
}

TEST_P(Remote, AOneMinuteSessionEndsOnBothSidesAndTheSysopMovesTheTime) {
    DoorSysFile f;
    f.minutes_left = 1;
    // The clock runs twenty times as fast: a minute takes three seconds.
    std::vector<std::string> env = faketime_env("+0 x20");
    ASSERT_FALSE(env.empty()) << "libfaketime is needed";
    ASSERT_NO_FATAL_FAILURE(to_prompt("LOGFILE sessions.log\r\n", f, env));
    ASSERT_TRUE(term->wait_for("Your Door Name - Node 1")) << term->screen();
    EXPECT_EQ(term->row(25).substr(69, 2), "0:");
    term->send("\x1b[A"); // Up: two minutes more
    ASSERT_TRUE(term->wait_for("2:", 3000)) << term->row(25);
    EXPECT_EQ(term->row(25).substr(69, 2), "2:");
    term->send("\x1b[B"); // Down: back to the one minute
    ASSERT_TRUE(caller->wait_for("(*** Time limit exceeded ***)", 10000)) << caller->screen();
    EXPECT_EQ(term->wait_exit(5000), 0);
    EXPECT_TRUE(term->ever_showed("(*** Time limit exceeded ***)"));
    EXPECT_NE(slurp(dir / "sessions.log").find(": time limit\n"), std::string::npos)
        << slurp(dir / "sessions.log");
}

INSTANTIATE_TEST_SUITE_P(Lines, Remote,
                         ::testing::Values(RemoteLine{Caller::Kind::socket},
                                           RemoteLine{Caller::Kind::pty},
                                           RemoteLine{Caller::Kind::socket, true},
                                           RemoteLine{Caller::Kind::pty, true}),
                         [](const auto& p) {
                             std::string name =
                                 p.param.kind == Caller::Kind::socket ? "Socket" : "Pty";
                             return p.param.internal ? name + "Internal" : name;
                         });

TEST_F(RemoteDoor, AMissingDeviceGivesTheFossilWarningAndEndsAsALostCarrier) {
    write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 /dev/no-such-serial-port\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(
        term->wait_for("Fossil was not initialized properly! You should change to INTERNAL"))
        << term->screen();
    EXPECT_TRUE(term->contains("communications routines."));
    EXPECT_EQ(term->wait_exit(5000), 0);
    EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
    // The end closes the port the start tried to open, as after a good open.
    EXPECT_TRUE(term->ever_showed("De-initializing fossil.")) << term->screen();
}

// A serial device keeps the rate the BBS locked it at, whatever the drop
// file gives as the caller's speed; a rate named in COMn locks it there.
TEST_F(RemoteDoor, ADeviceKeepsItsLockedSpeedWhateverTheDropFileSays) {
    struct Case {
        const char* speed; // DOOR.SYS lines 2 and 5
        const char* com1;  // what follows the device's path in COM1
        speed_t expected;
    } cases[] = {
        {"38400", "", B38400}, {"57600", "", B38400}, {"115200", "", B38400},
        {" N", "", B38400},    {"2400", "", B38400},  {"2400", " 57600", B57600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " with COM1 '" + c.com1 + "'");
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::pty));
        int view = open(caller->com_value().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(view, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(view, &t), 0);
        cfsetspeed(&t, B38400);
        ASSERT_EQ(tcsetattr(view, TCSANOW, &t), 0);
        write_file("ZANDREL.CTL",
                   "BBSTYPE DOORSYS\r\nCOM1 " + caller->com_value() + c.com1 + "\r\n");
        std::string text = door_sys_text();
        for (int line : {2, 5}) {
            std::size_t at = 0;
            for (int i = 1; i < line; ++i)
                at = text.find("\r\n", at) + 2;
            text.replace(at, text.find("\r\n", at) - at, c.speed);
        }
        write_file("DOOR.SYS", text);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
        ASSERT_EQ(tcgetattr(view, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.expected);
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(), 0);
        close(view);
        term.reset();
        caller.reset();
    }
}

// A connect-back door: the BBS listens, the door connects out to it at start;
// the connection is the caller's line.
TEST_F(RemoteDoor, AConnectLineReachesTheListeningBbs) {
    int port = 0;
    int listener = loopback_listener(port);
    ASSERT_GE(listener, 0);
    write_file("ZANDREL.CTL",
               "BBSTYPE DOORSYS\r\nCOM1 connect:127.0.0.1:" + std::to_string(port) + "\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    RawCaller line(accept_within(listener, 5000));
    close(listener);
    ASSERT_GE(line.fd, 0) << "the door never connected";
    ASSERT_TRUE(line.read_until("(ZD) C:\\>")) << line.got;
    ASSERT_TRUE(line.send("cls"));
    EXPECT_TRUE(line.read_until("(ZD) C:\\>cls")) << "the caller's keys echo";
    auto t0 = std::chrono::steady_clock::now();
    line.hang_up();
    EXPECT_EQ(term->wait_exit(3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
}

// DOOR32.SYS of a telnet BBS names the inherited socket; with no COM1 line
// in the control file that socket is the caller's line, spoken to as telnet.
TEST_F(RemoteDoor, Door32NamesTheCallersSocket) {
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    std::string fd = caller->com_value().substr(3); // "fd:N"
    write_file("ZANDREL.CTL", "BBSTYPE DOOR32\r\n");
    write_file("door32.sys", "2\r\n" + fd +
                                 "\r\n115200\r\nThe Castle BBS\r\n17\r\nWalter Bishop\r\n"
                                 "walterb\r\n100\r\n45\r\n1\r\n1\r\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    EXPECT_TRUE(term->ever_showed("Drop file...: DOOR32.SYS")) << term->screen();
    EXPECT_TRUE(term->ever_showed("Baud rate: 115200")) << term->screen();
    // IAC WILL ECHO first: the door offers its telnet options.
    EXPECT_EQ(caller->raw().substr(0, 3), "\xff\xfb\x01") << caller->raw().substr(0, 12);
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

// LOGFILE: every end writes one line, appended, never through a link, and
// names the session by its node and the door's pid.
TEST_F(RemoteDoor, EachEndOfASessionWritesOneLogLine) {
    struct Case {
        const char* name;
        const char* extra;  // more control-file lines
        bool drop_file;     // DOOR.SYS is there
        const char* ending; // what the caller does at the prompt ("" hangs up)
        const char* logged; // the line's end
    } cases[] = {
        {"exit", "", true, "exit\r", "] JOE CALLER: exit"},
        {"carrier lost", "", true, "", "] JOE CALLER: carrier lost"},
        {"wrong password", "PASSWORD opensesame\r\n", true, "guess\r",
         "] JOE CALLER: wrong password"},
        {"drop-file error", "", false, nullptr, "] -: drop-file error: Cannot load DOOR.SYS"},
    };
    std::string log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        write_control(std::string("LOGFILE sessions.log\r\n") + c.extra);
        if (c.drop_file)
            write_door_sys();
        else
            std::filesystem::remove(dir / "DOOR.SYS");
        ASSERT_NO_FATAL_FAILURE(start());
        if (c.ending) {
            const char* wait = *c.extra ? "Enter Password:" : "(ZD) C:\\>";
            for (int i = 0; i < 200 && !caller->contains(wait); ++i) {
                if (caller->contains("<More>")) caller->send(" ");
                caller->pump(50);
            }
            ASSERT_TRUE(caller->contains(wait)) << caller->screen();
            if (*c.ending)
                caller->send(c.ending);
            else
                caller->hang_up();
        }
        EXPECT_GE(term->wait_exit(8000), 0);
        const std::string session_id = " node 1 [" + std::to_string(term->pid()) + "]";
        term.reset();
        caller.reset();
        log = slurp(dir / "sessions.log");
        std::string last = log.substr(0, log.size() - 1);
        last = last.substr(last.rfind('\n') + 1);
        EXPECT_NE(last.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(last.find(session_id), 19u) << log;
        // It begins with the date and time: "YYYY-MM-DD HH:MM:SS ".
        ASSERT_GE(last.size(), 20u) << log;
        for (std::size_t i = 0; i < 19; ++i)
            EXPECT_TRUE(i == 4 || i == 7     ? last[i] == '-'
                        : i == 10            ? last[i] == ' '
                        : i == 13 || i == 16 ? last[i] == ':'
                                             : std::isdigit(static_cast<unsigned char>(last[i])))
                << last;
    }
    // Besides its end, a session's log has its start, and a door run as
    // root says so.
    EXPECT_EQ(count(log, "\n") - count(log, "]: start: ") - count(log, "The door runs as root"), 4)
        << "one end line a session, appended";

    // A link at the log's name is not written through.
    std::filesystem::remove(dir / "sessions.log");
    write_file("elsewhere.txt", "kept\n");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "sessions.log");
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_control("LOGFILE sessions.log\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000) || caller->contains("<More>"));
    caller->hang_up();
    EXPECT_EQ(term->wait_exit(5000), 0);
    EXPECT_EQ(slurp(dir / "elsewhere.txt"), "kept\n");
}
