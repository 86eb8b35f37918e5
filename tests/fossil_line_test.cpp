// The FOSSIL stand-in on real host lines: socketpairs, ptys, TCP on
// 127.0.0.1 and lines that cannot be opened.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "harness/far_end.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/lines/private/lines.h"
#include "platform/platform.h"
#include "platform/private/process.h"
#include "platform/private/start.h"

namespace {

constexpr uint16_t INIT_OK = 0x1954;
constexpr uint16_t RDA = 0x0100, THRE = 0x2000, TSRE = 0x4000, ALWAYS = 0x0008, DCD = 0x0080;

Int14Regs int14(uint8_t ah, uint8_t al = 0, uint16_t dx = 0) {
    Int14Regs r;
    r.ax = static_cast<uint16_t>(ah << 8 | al);
    r.dx = dx;
    int14_interrupt(r);
    return r;
}

uint16_t status(uint16_t dx = 0) {
    return int14(0x03, 0, dx).ax;
}

void send(std::string_view bytes, uint16_t dx = 0) {
    for (char c : bytes)
        int14(0x01, static_cast<uint8_t>(c), dx);
}

// Takes what the door received, up to n bytes, polling the status word
// (never the waiting receive, so a missing byte fails instead of hanging).
std::string receive(std::size_t n, int timeout_ms = 5000, uint16_t dx = 0) {
    std::string got;
    uint64_t end = clock_ms() + static_cast<uint64_t>(timeout_ms);
    while (got.size() < n && clock_ms() < end) {
        if (status(dx) & RDA)
            got += static_cast<char>(int14(0x02, 0, dx).ax & 0xFF);
        else
            line_wait(dx + 1, false, 10);
    }
    return got;
}

// Waits for the carrier to go; false when it stays.
bool carrier_lost(int timeout_ms = 5000) {
    uint64_t end = clock_ms() + static_cast<uint64_t>(timeout_ms);
    while (clock_ms() < end) {
        if (!(status() & DCD)) return true;
        line_wait(1, false, 10);
    }
    return false;
}

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s;
}

class FossilLine : public ::testing::Test {
  protected:
    void SetUp() override { platform_reset_for_tests(); }
    void TearDown() override { platform_reset_for_tests(); }
    // Initialises FOSSIL port 0 on the far end's line.
    void init(FarEnd& far) {
        ASSERT_EQ(int14(0x04).ax, INIT_OK) << far.line;
        far.door_opened();
    }
};

const FarKind EVERY_KIND[] = {FarKind::Socket, FarKind::Pty, FarKind::Tcp};

TEST_F(FossilLine, AnyPortToCom99HasItsLine) {
    // BBSes that number their nodes' sockets name COM10 and up.
    for (int com : {5, 12, 99}) {
        SCOPED_TRACE(com);
        FarEnd far(FarKind::Socket, com);
        uint16_t dx = static_cast<uint16_t>(com - 1);
        ASSERT_EQ(int14(0x04, 0, dx).ax, INIT_OK);
        far.door_opened();
        send("hello", dx);
        int14(0x08, 0, dx);
        EXPECT_EQ(far.read(5), "hello");
        ASSERT_TRUE(far.write("back"));
        EXPECT_EQ(receive(4, 5000, dx), "back");
        int14(0x05, 0, dx);
    }
}

TEST_F(FossilLine, BytesBothWaysThenCarrierLostWhenTheCallerHangsUp) {
    for (FarKind kind : EVERY_KIND) {
        SCOPED_TRACE(far_kind_name(kind));
        {
            FarEnd far(kind, 1);
            init(far);
            int14(0x00, 0x03); // 19200 8N1
            EXPECT_TRUE(status() & DCD);

            send(all_bytes());
            int14(0x08);
            EXPECT_EQ(far.read(256), all_bytes());

            ASSERT_TRUE(far.write(all_bytes()));
            EXPECT_EQ(receive(256), all_bytes());

            ASSERT_TRUE(far.write("bye"));
            if (kind == FarKind::Pty) {
                // Closing a pty's master hangs the slave up, and the kernel
                // drops what the slave had not read: read it first.
                EXPECT_EQ(receive(3), "bye");
                far.hang_up();
            } else {
                // What the caller sent before closing is read before the
                // carrier drops.
                usleep(20000);
                far.hang_up();
                EXPECT_EQ(receive(3), "bye");
            }
            EXPECT_TRUE(carrier_lost());
            EXPECT_EQ(status() & (DCD | ALWAYS | RDA), ALWAYS);

            // A gone caller neither blocks nor breaks the calls.
            send("lost");
            int14(0x08);
            EXPECT_EQ(int14(0x02).ax, 0x8000);
        }
        platform_reset_for_tests();
    }
}

TEST_F(FossilLine, SlowReaderGetsLargeOutputWhole) {
    for (FarKind kind : {FarKind::Socket, FarKind::Pty}) {
        SCOPED_TRACE(far_kind_name(kind));
        {
            FarEnd far(kind, 1);
            init(far);
            std::string text;
            for (int i = 0; i < 300000; ++i)
                text += static_cast<char>((i * 7 + i / 256) & 0xFF);
            std::string got;
            std::thread reader([&] {
                while (got.size() < text.size()) {
                    std::string part =
                        far.read(std::min<std::size_t>(1024, text.size() - got.size()), 10000);
                    if (part.empty()) break;
                    got += part;
                    usleep(200);
                }
            });
            send(text);
            // The flush returns once all of it is written: the reader gets the
            // rest with no further call from the door.
            int14(0x08);
            reader.join();
            EXPECT_EQ(got.size(), text.size());
            EXPECT_TRUE(got == text);
        }
        platform_reset_for_tests();
    }
}

// A caller who reads nothing: output to him fills the socket's buffer and
// then no more than a block or so of the door's own queue, however far the
// queue grew while the line took everything, so what he stops stops soon.
TEST_F(FossilLine, QueueBeyondAFullSocketStaysShort) {
    FarEnd far(FarKind::Socket, 1);
    init(far);
    std::string chunk(1000, 'x');
    std::size_t accepted = 0;
    for (int refused = 0; refused < 50;) {
        Int14Regs r;
        r.ax = 0x1900;
        r.cx = static_cast<uint16_t>(chunk.size());
        r.es_di = reinterpret_cast<const uint8_t*>(chunk.data());
        int14_interrupt(r);
        accepted += r.ax;
        refused = r.ax == 0 ? refused + 1 : 0;
        ASSERT_LT(accepted, 64u << 20) << "the queue never filled";
    }
    int in_line = 0;
    ASSERT_EQ(ioctl(far.fd, FIONREAD, &in_line), 0);
    EXPECT_GT(in_line, 8192) << "the socket's buffer took output";
    EXPECT_LE(accepted - static_cast<std::size_t>(in_line), 8192u);
}

TEST_F(FossilLine, StatusWord) {
    FarEnd far(FarKind::Socket, 1);
    EXPECT_EQ(status() & (DCD | RDA), 0) << "before initialise";
    init(far);
    EXPECT_EQ(status(), THRE | TSRE | DCD | ALWAYS);

    ASSERT_TRUE(far.write("xy"));
    uint64_t end = clock_ms() + 5000;
    while (!(status() & RDA) && clock_ms() < end)
        line_wait(1, false, 10);
    EXPECT_EQ(status(), RDA | THRE | TSRE | DCD | ALWAYS);

    send("q"); // queued: room left, buffer not empty
    EXPECT_EQ(status(), RDA | THRE | DCD | ALWAYS);
    int14(0x08);
    EXPECT_EQ(status() & (THRE | TSRE), THRE | TSRE);
    EXPECT_EQ(far.read(1), "q");

    EXPECT_EQ(receive(2), "xy");
    EXPECT_EQ(status() & RDA, 0);
    far.hang_up();
    EXPECT_TRUE(carrier_lost());
    EXPECT_EQ(status() & ALWAYS, ALWAYS);
}

TEST_F(FossilLine, PurgeDropsQueuedOutputAndFlushSendsTheRest) {
    FarEnd far(FarKind::Socket, 1);
    init(far);
    send("abc");
    int14(0x09);
    send("xyz");
    int14(0x08);
    EXPECT_EQ(far.read_for(200), "xyz");
}

TEST_F(FossilLine, DeinitWritesPendingOutputAndKeepsTheConnection) {
    // A drop to DOS closes and reopens the port: the caller stays connected.
    for (FarKind kind : EVERY_KIND) {
        SCOPED_TRACE(far_kind_name(kind));
        {
            FarEnd far(kind, 1);
            init(far);
            int fd = line_read_fd(1);
            EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
            send("before");
            int14(0x05);
            EXPECT_EQ(far.read(6), "before");
            EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "handed back blocking";
            EXPECT_EQ(status() & DCD, 0) << "not initialised";

            ASSERT_EQ(int14(0x04).ax, INIT_OK);
            ASSERT_TRUE(far.write("typed"));
            EXPECT_EQ(receive(5), "typed");
            send("after");
            int14(0x08);
            EXPECT_EQ(far.read(5), "after");
        }
        platform_reset_for_tests();
    }
}

TEST_F(FossilLine, TcpTakesOneCallerAndClosesTheListener) {
    FarEnd far(FarKind::Tcp, 1);
    init(far);
    ASSERT_GE(far.fd, 0);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(far.port));
    EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
}

TEST_F(FossilLine, InitDoesNotAnswerOnALineThatCannotBeUsed) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    char plain_file[] = "/tmp/zandrel-line-XXXXXX";
    int plain = mkstemp(plain_file);
    constexpr int closed = 1000;
    ASSERT_LT(fcntl(closed, F_GETFD), 0);
    struct Case {
        std::string line;
        uint16_t port;
    } cases[] = {
        {"/nonexistent/ttyZ9", 0},
        {plain_file, 0},                          // not a terminal
        {"fd:" + std::to_string(closed), 0},      // no such descriptor
        {"fd:" + std::to_string(pipe_fds[0]), 0}, // read-only
        {"fd:x1", 0},
        {"tcp:127.0.0.1:notaport", 0},
        {"tcp:no-colon", 0},
        {"stdio", 99}, // no hundredth port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        platform_settings.com_line[0] = c.line;
        Int14Regs r = int14(0x04, 0, c.port);
        EXPECT_NE(r.ax, INIT_OK);
        EXPECT_EQ(status(c.port) & (DCD | RDA), 0);
        send("dropped", c.port);
        int14(0x08, 0, c.port);
        EXPECT_EQ(int14(0x02, 0, c.port).ax, 0x8000);
        EXPECT_EQ(int14_wait_fd(c.port), -1);
    }
    close(plain);
    unlink(plain_file);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(FossilLine, SerialDeviceIsRawKeepsItsLockedSpeedAndTakesTheFormat) {
    FarEnd far(FarKind::Pty, 1);
    // The test's own descriptor of the same terminal reads its settings. The
    // BBS left the device at 38400, its locked rate.
    int view = open(far.line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(view, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(view, &t), 0);
    cfsetspeed(&t, B38400);
    ASSERT_EQ(tcsetattr(view, TCSANOW, &t), 0);
    init(far);
    ASSERT_EQ(tcgetattr(view, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | HUPCL), static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_EQ(cfgetospeed(&t), B38400);

    // The set-speed call takes the format (a pty keeps the stop bits it is
    // given; it forces 8 data bits without parity) but never the speed: the
    // drop file's connect rate is not the device's.
    struct Case {
        uint8_t al;
        bool two_stop_bits;
    } cases[] = {{0x43, false}, {0xA3, false}, {0x03, false}, {0x23, false}, {0xE7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "AL " << std::hex << int(c.al));
        int14(0x00, c.al);
        ASSERT_EQ(tcgetattr(view, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), B38400);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    }
    int14(0x05);
    ASSERT_EQ(tcgetattr(view, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON)) << "handed back";
    close(view);
}

TEST_F(FossilLine, ASpeedNamedInComnLocksTheDeviceAtIt) {
    struct Case {
        const char* speed;
        bool opens;
        speed_t locked;
    } cases[] = {{" 57600", true, B57600}, {"  115200", true, B115200}, {" 12345", false, B0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        FarEnd far(FarKind::Pty, 1);
        std::string path = far.line;
        platform_settings.com_line[0] = path + c.speed;
        int view = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(view, 0);
        if (!c.opens) {
            EXPECT_NE(int14(0x04).ax, INIT_OK) << "a speed the device cannot take";
        } else {
            init(far);
            int14(0x00, 0x43); // 300 baud asked for
            termios t{};
            ASSERT_EQ(tcgetattr(view, &t), 0);
            EXPECT_EQ(cfgetospeed(&t), c.locked);
        }
        close(view);
        platform_reset_for_tests();
    }
}

TEST_F(FossilLine, WatchdogLetsTheChildWaitSeeTheCarrierGo) {
    FarEnd far(FarKind::Socket, 1);
    init(far);
    int14(0x14, 1);
    ASSERT_EQ(wait_watch().fd, line_read_fd(1));
    ASSERT_NE(wait_watch().line_alive, nullptr);
    EXPECT_TRUE(wait_watch().line_alive());

    // The caller types more than the buffer holds while a child runs. Each
    // look keeps the descriptor from staying readable, so a wait on it ends
    // instead of spinning, and what fits is kept for the door.
    std::string typed;
    for (int i = 0; i < 10000; ++i)
        typed += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(far.write(typed));
    bool quiet = false;
    for (int i = 0; i < 200 && !quiet; ++i) {
        EXPECT_TRUE(wait_watch().line_alive());
        pollfd p{wait_watch().fd, POLLIN, 0};
        quiet = poll(&p, 1, 0) == 0;
    }
    EXPECT_TRUE(quiet);

    far.hang_up();
    EXPECT_FALSE(wait_watch().line_alive());
    int14(0x14, 0);
    EXPECT_EQ(wait_watch().fd, -1);
    EXPECT_EQ(wait_watch().line_alive, nullptr);
    EXPECT_EQ(receive(100), typed.substr(0, 100));

    // De-initialising with the watchdog on takes the watch away too.
    platform_reset_for_tests();
    FarEnd again(FarKind::Socket, 1);
    init(again);
    int14(0x14, 1);
    int14(0x05);
    EXPECT_EQ(wait_watch().fd, -1);
}

TEST_F(FossilLine, WaitDescriptorComesAfterPendingOutputIsWritten) {
    FarEnd far(FarKind::Socket, 1);
    init(far);
    send("prompt> ");
    EXPECT_EQ(int14_wait_fd(0), line_read_fd(1));
    EXPECT_EQ(far.read_for(100), "prompt> ");
    int14_driver_reset();
    EXPECT_EQ(int14_wait_fd(0), -1);
}

TEST_F(FossilLine, LentDescriptorsBlockForTheChildAndComeBack) {
    FarEnd far(FarKind::Socket, 1);
    fcntl(far.door_fd, F_SETFD, 0); // inherited from the BBS as it would be
    init(far);
    EXPECT_TRUE(fcntl(far.door_fd, F_GETFD) & FD_CLOEXEC) << "other children do not inherit it";
    int in = -1, out = -1;
    ASSERT_TRUE(line_lend(1, in, out));
    EXPECT_EQ(in, far.door_fd);
    EXPECT_FALSE(fcntl(in, F_GETFL) & O_NONBLOCK);
    line_take_back(1);
    EXPECT_TRUE(fcntl(in, F_GETFL) & O_NONBLOCK);
}

// A pty handed over as stdio that is also the controlling terminal: the
// console gives it up before the line opens, the line is raw (no double echo), and it is handed
// back cooked. Runs in a child, which gets the pty as its terminal.
TEST(StdioLine, PtyOnStdioIsRawTakesTheConsoleAndIsRestored) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        if (slave > 1) close(slave);
        signal(SIGHUP, SIG_IGN);
        platform_settings_reset();
        con_reset();
        con_open_terminal("tty");
        if (con_headless()) _exit(10);
        if (!line_shares_terminal(1, con_key_fd())) _exit(11);
        platform_settings.com_line[0] = "Telnet:stdio"; // the same terminal, carrying telnet
        if (!line_shares_terminal(1, con_key_fd())) _exit(19);
        platform_settings.com_line[0].clear();
        platform_caller_line(1); // as the door does before it opens the line
        if (!con_headless()) _exit(13);
        if (int14(0x04).ax != INIT_OK) _exit(12);
        termios t{};
        tcgetattr(0, &t);
        if (t.c_lflag & (ECHO | ICANON)) _exit(14);
        send("ready");
        int14(0x08);
        std::string got;
        while (got.size() < 4) {
            Int14Regs r = int14(0x02);
            if (r.ax & 0x8000) _exit(15);
            got += static_cast<char>(r.ax & 0xFF);
        }
        if (got != "ping") _exit(16);
        send("pong");
        int14(0x05);
        tcgetattr(0, &t);
        if ((t.c_lflag & (ECHO | ICANON)) != (ECHO | ICANON)) _exit(17);
        if (fcntl(0, F_GETFL) & O_NONBLOCK) _exit(18);
        _exit(0);
    }
    close(slave);
    auto read_until = [&](const std::string& want, std::string& seen) {
        uint64_t end = clock_ms() + 5000;
        while (seen.find(want) == std::string::npos && clock_ms() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(want) != std::string::npos;
    };
    std::string seen;
    EXPECT_TRUE(read_until("ready", seen));
    std::string after_ready;
    ASSERT_EQ(write(master, "ping", 4), 4);
    EXPECT_TRUE(read_until("pong", after_ready));
    EXPECT_EQ(after_ready.find("ping"), std::string::npos) << "echoed by the line";
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

} // namespace

using namespace std::string_literals;

// A telnet caller's bytes, in the notation of RFC 854.
const std::string T_IAC = "\xff", T_WILL = "\xfb", T_DO = "\xfd", T_DONT = "\xfe";
const std::string T_OFFER = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00"s;

// Marks the far end's line as telnet (the prefix in any case).
void mark_telnet(FarEnd& far, const char* prefix = "telnet:") {
    far.line = prefix + far.line;
    platform_settings.com_line[0] = far.line;
}

TEST_F(FossilLine, TelnetLineOffersStripsCommandsAndDoubles255) {
    for (FarKind kind : {FarKind::Socket, FarKind::Tcp}) {
        SCOPED_TRACE(far_kind_name(kind));
        {
            FarEnd far(kind, 1);
            mark_telnet(far, kind == FarKind::Tcp ? "TelNet:" : "telnet:");
            init(far);
            // The offer leaves with the door's first output.
            send("hi");
            int14(0x08);
            EXPECT_EQ(far.read(T_OFFER.size() + 2), T_OFFER + "hi");

            // Typed with commands split across writes: the agreement to the
            // offer goes unanswered, a WILL of another option is refused.
            const std::string typed = "d" + T_IAC + T_DO + "\x01" + "i" + T_IAC + "\xfa\x1f" +
                                      "\x00\x50"s + T_IAC + T_IAC + T_IAC + "\xf0" + "r" + T_IAC +
                                      T_WILL + "\x1f" + "\r\n" + T_IAC + T_IAC;
            for (std::size_t at = 0; at < typed.size(); at += 2) {
                ASSERT_TRUE(far.write(typed.substr(at, 2)));
                usleep(1000);
            }
            EXPECT_EQ(receive(5), "dir\r\xff");
            EXPECT_EQ(receive(1, 200), "") << "nothing beyond the data";
            // The refusal goes out without the door sending anything of its own.
            EXPECT_EQ(far.read(3), T_IAC + T_DONT + "\x1f");

            send(all_bytes());
            int14(0x08);
            EXPECT_EQ(far.read(257), all_bytes() + "\xff");
            EXPECT_EQ(far.read_for(100), "");
        }
        platform_reset_for_tests();
    }
}

TEST_F(FossilLine, TelnetLineOnAFullSocketNeitherLosesNorRepeats255) {
    // A short write can end between the two halves of a doubled 255.
    FarEnd far(FarKind::Socket, 1);
    mark_telnet(far);
    int small = 4096;
    setsockopt(far.door_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(far.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    init(far);
    // The kernel parts writes at even counts: an odd byte first puts the
    // cut inside a pair.
    std::string text = "a" + std::string(30000, '\xff') + "b";
    std::string wire;
    std::thread reader([&] {
        // Every 255 goes twice.
        std::size_t want =
            T_OFFER.size() + text.size() + std::count(text.begin(), text.end(), '\xff');
        while (wire.size() < want) {
            std::string part = far.read(std::min<std::size_t>(777, want - wire.size()), 3000);
            if (part.empty()) break;
            wire += part;
        }
    });
    send(text);
    int14(0x08);
    reader.join();
    ASSERT_EQ(wire.substr(0, T_OFFER.size()), T_OFFER);
    std::string undoubled;
    for (std::size_t i = T_OFFER.size(); i < wire.size(); ++i) {
        undoubled += wire[i];
        if (wire[i] == '\xff') {
            ASSERT_LT(i + 1, wire.size());
            ASSERT_EQ(wire[++i], '\xff') << "at " << i;
        }
    }
    EXPECT_EQ(undoubled.size(), text.size());
    EXPECT_TRUE(undoubled == text);
}
