// ZMODEM through the door beside lrzsz run directly, on the same kind of
// socket (a socketpair) in the same run:
//   1. SEND of a file to the caller's rz, beside sz sending it straight to rz;
//   2. ZUP of a file from the caller's sz, beside rz taking it straight.
// Each figure is the transfer itself, from the start of the caller's
// program to its end; the door's own steps around it (the screen clear, the
// waits of two seconds) are not counted. Best of a dozen runs each, door and
// baseline taking turns: on a shared machine a single run of either may be
// a third slower than the next.
//
// The program on the door's side writes its progress (some 55 bytes a KB,
// a write each) where it is shown: the door reads it from a pipe of 1 MB
// every 20 ms for the local screen, as a sysop who runs lrzsz by hand sees
// it on his terminal. The baseline's program does the same work, its
// progress read from a pipe of the same size at the same pace; with it
// thrown away into /dev/null, lrzsz was 3-10% faster on this machine than
// it is when anyone can see what it does (that figure is printed too). The
// caller's programs on both sides throw theirs away alike.
// Usage: bench_transfer [file MB] [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/far_program.h"
#include "harness/pty_term.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"
#include "rows.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// Reads the caller's end until a marker has come; false on time-out.
bool read_until(int fd, const std::string& marker, int timeout_ms) {
    std::string tail;
    double end = now_us() + timeout_ms * 1e3;
    while (tail.find(marker) == std::string::npos) {
        int left = static_cast<int>((end - now_us()) / 1e3);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        tail.append(buf, static_cast<std::size_t>(n));
        if (tail.size() > 8192) tail.erase(0, tail.size() - 64);
    }
    return true;
}

// Seconds from the start of the caller's program to its end; -1 when it failed.
double timed_run(const std::vector<std::string>& argv, int fd, const fs::path& dir) {
    double start = now_us();
    FarProgram program(argv, dir.string(), fd);
    int code = program.wait();
    double s = (now_us() - start) / 1e6;
    return code == 0 ? s : -1;
}

struct Pair {
    int caller = -1, far = -1;
    Pair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            caller = sv[0];
            far = sv[1];
        }
    }
    ~Pair() {
        for (int fd : {caller, far})
            if (fd >= 0) close(fd);
    }
};

// The door in a directory of its own with a caller on a socketpair, taken
// to its prompt.
struct Door {
    fs::path dir;
    Pair line;
    std::unique_ptr<PtyTerm> term;
    explicit Door(const fs::path& d) : dir(d) {
        fs::create_directories(dir);
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
        std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
            << "BBSTYPE DOORSYS\r\nCOM1 fd:" << line.far << "\r\nLOCALCONSOLE none\r\n";
    }
    ~Door() {
        if (term && term->running()) kill(term->pid(), SIGTERM);
        term.reset();
    }
    bool start() {
        term = std::make_unique<PtyTerm>(25, 80);
        term->keep_screens(false);
        if (!term->start({ZANDREL_BINARY}, dir.string(), {}, {line.far})) return false;
        close(line.far);
        line.far = -1;
        // The help screen stops at a More prompt on the way.
        for (int i = 0; i < 5; ++i) {
            if (read_until(line.caller, PROMPT, 1000)) return true;
            send(line.caller, " ", 1, MSG_NOSIGNAL);
        }
        return false;
    }
    void type(const std::string& text) {
        std::string line_text = text + "\r";
        send(line.caller, line_text.data(), line_text.size(), MSG_NOSIGNAL);
    }
};

double door_send_s(const fs::path& work, const fs::path& file) {
    Door door(work / "door");
    fs::copy_file(file, door.dir / "BIG.BIN");
    fs::path got = work / "got-door";
    fs::create_directories(got);
    if (!door.start()) return -1;
    door.type("tag big.bin");
    door.type("send");
    if (!read_until(door.line.caller, ZMODEM_ZRQINIT, 10000)) return -1;
    double s = timed_run({"rz", "-y"}, door.line.caller, got);
    door.term->wait_exit(10000);
    bool whole =
        fs::exists(got / "BIG.BIN") && fs::file_size(got / "BIG.BIN") == fs::file_size(file);
    fs::remove_all(work / "door");
    fs::remove_all(got);
    return whole ? s : -1;
}

// lrzsz's program on the door's side of a baseline, on line as its standard
// input and output, run from dir. shown: its progress (standard error) goes
// into a pipe of 1 MB read every 20 ms, as the door reads it for the local
// screen; otherwise into /dev/null.
class SideProgram {
  public:
    SideProgram(const std::vector<std::string>& argv, const fs::path& dir, int line, bool shown) {
        int progress[2] = {-1, -1};
        if (shown) {
            if (pipe2(progress, O_CLOEXEC) != 0) return;
            fcntl(progress[0], F_SETPIPE_SZ, 1 << 20);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(line, 0);
            dup2(line, 1);
            int err = shown ? progress[1] : open("/dev/null", O_WRONLY);
            dup2(err, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (!shown) return;
        close(progress[1]);
        reader_ = std::thread([fd = progress[0]] {
            static char sink[1 << 20];
            for (;;) {
                poll(nullptr, 0, 20);
                if (read(fd, sink, sizeof sink) <= 0) break;
            }
            close(fd);
        });
    }
    ~SideProgram() { wait(); }
    SideProgram(const SideProgram&) = delete;
    SideProgram& operator=(const SideProgram&) = delete;
    void wait() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
    }

  private:
    pid_t pid_ = -1;
    std::thread reader_;
};

double direct_send_s(const fs::path& work, const fs::path& file, bool shown) {
    Pair p;
    fs::path got = work / "got-direct";
    fs::create_directories(got);
    SideProgram sz({"sz", "--", file.string()}, work, p.far, shown);
    double s = -1;
    if (read_until(p.caller, ZMODEM_ZRQINIT, 10000)) s = timed_run({"rz", "-y"}, p.caller, got);
    sz.wait();
    fs::remove_all(got);
    return s;
}

double direct_receive_s(const fs::path& work, const fs::path& file, bool shown) {
    Pair p;
    fs::path got = work / "got-direct";
    fs::create_directories(got);
    SideProgram rz({"rz", "-R"}, got, p.far, shown);
    double s = -1;
    if (read_until(p.caller, ZMODEM_ZRINIT, 10000))
        s = timed_run({"sz", "--", file.string()}, p.caller, work);
    rz.wait();
    fs::remove_all(got);
    return s;
}

// One ZUP in a door already at its prompt, under a name of its own.
double door_receive_s(Door& door, const fs::path& work, const fs::path& file, int run) {
    fs::path name = work / ("up" + std::to_string(run) + ".bin");
    fs::copy_file(file, name);
    door.type("zup");
    double s = -1;
    if (read_until(door.line.caller, ZMODEM_ZRINIT, 10000))
        s = timed_run({"sz", "--", name.string()}, door.line.caller, work);
    if (!read_until(door.line.caller, PROMPT, 20000)) s = -1;
    fs::path kept = door.dir / name.filename();
    if (!fs::exists(kept) || fs::file_size(kept) != fs::file_size(file)) s = -1;
    fs::remove(name);
    return s;
}

void best(double& b, double s) {
    if (s > 0 && (b < 0 || s < b)) b = s;
}

} // namespace

int main(int argc, char** argv) {
    int mb = argc > 1 ? std::atoi(argv[1]) : 10;
    int runs = argc > 2 ? std::atoi(argv[2]) : 12;
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zandrel-bench-xfer-XXXXXX";
    fs::path work = mkdtemp(tmpl);
    fs::path file = work / "big.bin";
    {
        std::string data(static_cast<std::size_t>(mb) << 20, '\0');
        unsigned seed = 12345;
        for (char& c : data) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 16);
        }
        std::ofstream(file, std::ios::binary) << data;
    }

    double send_door = -1, send_direct = -1, zup_door = -1, zup_direct = -1;
    double send_unseen = -1, zup_unseen = -1; // the baselines' progress into /dev/null
    for (int r = 0; r < runs; ++r) {
        best(send_door, door_send_s(work, file));
        best(send_direct, direct_send_s(work, file, true));
        best(send_unseen, direct_send_s(work, file, false));
    }
    {
        Door door(work / "zup");
        if (door.start())
            for (int r = 0; r < runs; ++r) {
                best(zup_door, door_receive_s(door, work, file, r));
                best(zup_direct, direct_receive_s(work, file, true));
                best(zup_unseen, direct_receive_s(work, file, false));
            }
        door.type("exit");
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    bool ok = true;
    Rows rows("transfer");
    auto row = [&](const std::string& what, double door_s, double direct_s) {
        if (door_s < 0 || direct_s < 0) {
            std::printf("%s failed\n", what.c_str());
            ok = false;
            return;
        }
        double ratio = direct_s / door_s;
        rows.add({what, fmt("%.1f MB/s (%.3f s)", mb / door_s, door_s),
                  fmt("lrzsz %.1f MB/s (%.3f s)", mb / direct_s, direct_s),
                  fmt(">= 0.95x (%.2fx)", ratio), ratio >= 0.95});
    };
    row("SEND of " + std::to_string(mb) + " MB to rz", send_door, send_direct);
    row("ZUP of " + std::to_string(mb) + " MB from sz", zup_door, zup_direct);
    std::printf("best of %d runs each; baselines: sz to rz, and sz to rz -R, on a socketpair, "
                "the door's side showing its progress as the door does\n",
                runs);
    auto unseen = [&](const char* what, double door_s, double unseen_s) {
        if (door_s > 0 && unseen_s > 0)
            std::printf("  %s: lrzsz with its progress into /dev/null %.1f MB/s, the door %.2fx of "
                        "it\n",
                        what, mb / unseen_s, unseen_s / door_s);
    };
    unseen("SEND", send_door, send_unseen);
    unseen("ZUP", zup_door, zup_unseen);
    int verdict = rows.finish();
    return ok ? verdict : BENCH_FAILED;
}
