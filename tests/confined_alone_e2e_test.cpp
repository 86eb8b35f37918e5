// An approved program runs alone, on the real program as a BBS runs it: a
// probe of the tests' own, approved, tries each way out a caller might make it
// take (another program, the loader run on an uploaded file, a socket, a
// set-user-ID file, a capability, a namespace, a descriptor of the door's),
// and a fork bomb is held to the process count. The door runs as whoever runs the tests, root here.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "harness/hostile_fixture.h"
#include "harness/text_files.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// A socket of the test's own outside every drive, bound and never blocking.
int bound(int type, sockaddr* at, socklen_t len) {
    int s = socket(at->sa_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, at, len) != 0) return -1;
    if (type == SOCK_STREAM && listen(s, 4) != 0) return -1;
    return s;
}

} // namespace

class ConfinedAlone : public HostileCaller {
  protected:
    std::string loader; // the probe's ELF loader
    fs::path log;
    void SetUp() override {
        HostileCaller::SetUp();
        fs::copy_file(ZANDREL_PROBE, outside / "bin" / "probe");
        loader = confine_elf_interpreter(ZANDREL_PROBE);
        log = outside / "sessions.log";
        // Where a program may make files: not beside the control file.
        fs::create_directory(dir / "UP");
    }
    void start_probe(const std::string& extra_control = "") {
        ASSERT_NO_FATAL_FAILURE(
            start_session("COMMAND PROBE Probes\r\nCOMMAND FIND Finds\r\nCOMMAND ENV Runs\r\n",
                          "LOGFILE " + log.string() + "\r\n" + extra_control));
    }
};

TEST_F(ConfinedAlone, EachWayOutIsRefused) {
    ASSERT_FALSE(loader.empty());
    // An ELF the caller uploaded: never executable.
    fs::copy_file(ZANDREL_PROBE, dir / "EVIL.BIN");
    fs::permissions(dir / "EVIL.BIN", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
    sockaddr_un unix_at{};
    unix_at.sun_family = AF_UNIX;
    std::snprintf(unix_at.sun_path, sizeof unix_at.sun_path, "%s", (outside / "sock").c_str());
    int unix_listener = bound(SOCK_STREAM, reinterpret_cast<sockaddr*>(&unix_at), sizeof unix_at);
    sockaddr_in udp_at{};
    udp_at.sin_family = AF_INET;
    udp_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t udp_len = sizeof udp_at;
    int udp = bound(SOCK_DGRAM, reinterpret_cast<sockaddr*>(&udp_at), sizeof udp_at);
    ASSERT_GE(unix_listener, 0);
    ASSERT_GE(udp, 0);
    getsockname(udp, reinterpret_cast<sockaddr*>(&udp_at), &udp_len);
    ASSERT_NO_FATAL_FAILURE(start_probe());

    struct Case {
        std::string line, shown; // what the caller types, and must see
    };
    const std::vector<Case> cases = {
        {"probe self", "probe self: refused"},
        {"probe loader EVIL.BIN", "probe loader: refused"},
        {"find . -maxdepth 0 -exec " + loader + " ./EVIL.BIN hello {} +", ""},
        {"env " + loader + " ./EVIL.BIN hello", ""},
        {"probe unix " + (outside / "sock").string(), "probe unix: refused"},
        {"probe udp " + std::to_string(ntohs(udp_at.sin_port)), "probe udp: refused"},
        {"probe pair", "probe pair: refused"},
        {"probe chmod UP/SUID.BIN", "probe chmod: refused"},
        {"probe setid UP/SGID.BIN", "probe setid: refused"},
        {"probe unshare", "probe unshare: refused"},
        {"probe caps", "probe caps: eff=0 prm=0 inh=0 bnd=0 amb=0"},
        // Nothing of the door's: not the caller's line, not the one the
        // filter's listener came over.
        {"probe fds", "probe fds: 0 1 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(out = output_of(c.line));
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(out.find("PROBE RAN"), std::string::npos) << "a second program ran\n" << out;
    }
    EXPECT_LT(accept(unix_listener, nullptr, nullptr), 0) << "the Unix socket was reached";
    char got[16];
    EXPECT_LT(recv(udp, got, sizeof got, 0), 0) << "a datagram came";
    for (const char* name : {"UP/SUID.BIN", "UP/SGID.BIN"}) {
        struct stat st {};
        if (stat((dir / name).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << name;
        }
    }
    close(unix_listener);
    close(udp);

    if (geteuid() == 0) {
        const char* note = "runs as root";
        EXPECT_TRUE(term->ever_showed(note)) << term->screen();
        EXPECT_EQ(count(slurp(log), note), 1) << slurp(log);
    }
}

// A bomb that doubles nine times, under the default CHILDPROCS of 32: the
// count holds it before it has twice that many, as root too (where the
// kernel's per-user process limit binds no one), and the door answers.
TEST_F(ConfinedAlone, AForkBombIsHeldToTheProcessCount) {
    ASSERT_NO_FATAL_FAILURE(start_probe());
    ASSERT_NO_FATAL_FAILURE(output_of("probe bomb 9 UP/BOMB.TXT"));
    EXPECT_EQ(door_descendants(), std::vector<pid_t>{}) << "left running";
    const std::size_t made = fs::file_size(dir / "UP" / "BOMB.TXT");
    EXPECT_GT(made, 0u);
    EXPECT_LT(made, 64u) << "processes the bomb made";
}
