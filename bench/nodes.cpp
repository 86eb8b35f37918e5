// Many nodes at once, as a large board runs them: N headless doors, each
// with its caller on TCP over loopback (its descriptor 3), all started in
// one directory with one ZANDREL.CTL and one DOOR.SYS, /N naming the node.
//   1. CPU of the N nodes idle at the prompt, from the scheduler's own count
//      (schedstat), beside N bare loops waking once a second, over the same
//      window;
//   2. memory per node, PSS and RSS, at the prompt and again after every
//      node has shown a file to its caller;
//   3. key to echo under load: every caller typing at a steady pace, each
//      key as soon as its last echo came and its time is due, median and
//      p99, beside as many C echo servers typed to alike, the two taking
//      turns round by round;
//   4. the hang-up of every caller at once: the time until the last door
//      has ended, and that nothing is left (each door ended as on a lost
//      carrier and logged it, no process of its session is left, no
//      capture directory), beside the C echo servers hung up alike.
// Usage: bench_nodes [nodes] [idle seconds] [echo seconds a round] [rounds]
//                    [keys a second per caller]
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "caller_line.h"
#include "harness/remote_fixture.h" // door_sys_text: DOOR.SYS as the tests write it
#include "measure.h"
#include "rows.h"

namespace fs = std::filesystem;

namespace {

// Every process this benchmark started, ended with it however it ends: a
// thousand doors must not outlive a benchmark stopped halfway.
std::vector<pid_t> started;

void end_started() {
    for (pid_t pid : started)
        if (pid > 0) kill(pid, SIGKILL);
    for (pid_t pid : started)
        if (pid > 0) waitpid(pid, nullptr, 0);
    started.clear();
}

void on_signal(int sig) {
    for (pid_t pid : started)
        if (pid > 0) kill(pid, SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

void forget(pid_t pid) {
    auto at = std::find(started.begin(), started.end(), pid);
    if (at != started.end()) *at = -1;
}

// One program with a caller: the caller's end and what came on it lately.
struct Node {
    pid_t pid = -1;
    int fd = -1;
    std::string tail;
    int stage = 0;
    bool done = false;
    // Typing: the key outstanding and when it went, or when the next is due.
    bool waiting = false, back = false;
    double sent_us = 0, due_us = 0;
    std::string echo;
    // Ending.
    bool ended = false;
    int status = 0;
};

// The callers' ends, watched in one epoll set; a node's index is its tag.
class Callers {
  public:
    explicit Callers(std::vector<Node>& nodes) : nodes_(nodes) {
        ep_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = i;
            epoll_ctl(ep_, EPOLL_CTL_ADD, nodes[i].fd, &e);
        }
    }
    ~Callers() { close(ep_); }
    // Waits up to timeout_ms for what the programs send; each node that
    // sent something has it appended to its tail and is handed to seen.
    // False when a caller's end saw its program close.
    bool pump(int timeout_ms, const std::function<void(Node&)>& seen) {
        epoll_event ev[256];
        int n = epoll_wait(ep_, ev, 256, timeout_ms);
        for (int k = 0; k < n; ++k) {
            Node& node = nodes_[ev[k].data.u64];
            ssize_t got = read(node.fd, buf_, sizeof buf_);
            if (got <= 0) {
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return false;
            }
            node.tail.append(buf_, static_cast<std::size_t>(got));
            seen(node);
        }
        return true;
    }

  private:
    std::vector<Node>& nodes_;
    int ep_ = -1;
    char buf_[1 << 16];
};

// Whether the node's tail holds the marker; what came up to its end is
// dropped. Without it only a short tail stays, where a marker split over
// two reads can still be found.
bool met(Node& node, const std::string& marker) {
    std::size_t at = node.tail.find(marker);
    if (at != std::string::npos) {
        node.tail.erase(0, at + marker.size());
        return true;
    }
    if (node.tail.size() > 64) node.tail.erase(0, node.tail.size() - 64);
    return false;
}

bool send_to(Node& node, const std::string& bytes) {
    return ::send(node.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// Drives every node through steps until each is done or the time is up:
// begin(node) starts a node (at most lanes at once; 0: all), step(node)
// looks at what came and says when the node is done.
bool drive(std::vector<Node>& nodes, std::size_t lanes, int timeout_ms,
           const std::function<void(Node&)>& begin, const std::function<bool(Node&)>& step) {
    Callers callers(nodes);
    std::size_t next = 0, busy = 0, finished = 0;
    if (lanes == 0) lanes = nodes.size();
    for (Node& n : nodes)
        n.done = false;
    const double end = now_us() + timeout_ms * 1e3;
    while (finished < nodes.size()) {
        while (busy < lanes && next < nodes.size()) {
            begin(nodes[next++]);
            ++busy;
        }
        if (now_us() > end) return false;
        bool open = callers.pump(100, [&](Node& n) {
            if (!n.done && step(n)) {
                n.done = true;
                --busy;
                ++finished;
            }
        });
        if (!open) return false;
    }
    return true;
}

// Takes every door from its start to the prompt, answering More prompts.
bool all_to_prompt(std::vector<Node>& doors) {
    return drive(
        doors, 0, 120000, [](Node& n) { n.stage = 0; },
        [](Node& n) {
            for (;;) {
                std::size_t more = n.tail.find("<More>"), prompt = n.tail.find(DOOR_PROMPT);
                if (prompt != std::string::npos && (more == std::string::npos || prompt < more)) {
                    n.tail.clear();
                    return true;
                }
                if (more == std::string::npos) {
                    if (n.tail.size() > 64) n.tail.erase(0, n.tail.size() - 64);
                    return false;
                }
                n.tail.erase(0, more + 6);
                send_to(n, " ");
            }
        });
}

// Every door shows the file to its caller, Non-stop at the first page, a
// few at a time.
bool all_show(std::vector<Node>& doors, const std::string& file, std::size_t lanes) {
    return drive(
        doors, lanes, 300000,
        [&](Node& n) {
            n.stage = 0;
            n.tail.clear();
            send_to(n, "type " + file + "\r");
        },
        [](Node& n) {
            if (n.stage == 0 && met(n, PAGE_PROMPT)) {
                send_to(n, "N");
                n.stage = 1;
            }
            return n.stage == 1 && met(n, DOOR_PROMPT);
        });
}

struct CpuWindow {
    double ms = 0;
    long wakes = 0;
};

CpuWindow total_use(const std::vector<pid_t>& pids) {
    CpuWindow w;
    for (pid_t pid : pids) {
        CpuUse u = cpu_use(pid);
        w.ms += u.ms;
        w.wakes += u.wakes;
    }
    return w;
}

struct Memory {
    double mean_pss_kb = 0;
    double mean_anon_kb = 0; // the node's own pages: its heap, stack and written data
    long max_rss_kb = 0, median_rss_kb = 0;
};

Memory memory_of(const std::vector<Node>& doors) {
    Memory m;
    std::vector<double> rss;
    for (const Node& n : doors) {
        m.mean_pss_kb += static_cast<double>(pss_kb(n.pid));
        m.mean_anon_kb += static_cast<double>(proc_kb(n.pid, "smaps_rollup", "Anonymous"));
        long r = rss_kb(n.pid);
        rss.push_back(static_cast<double>(r));
        m.max_rss_kb = std::max(m.max_rss_kb, r);
    }
    m.mean_pss_kb /= static_cast<double>(doors.size());
    m.mean_anon_kb /= static_cast<double>(doors.size());
    m.median_rss_kb = static_cast<long>(median(rss));
    return m;
}

// Every caller types at the pace given for a while: a letter, then the
// Backspace that takes it back, each as soon as the last echo came and its
// time is due. The microseconds from each key to the whole of its echo;
// false when a key got no echo within two seconds.
bool type_for(std::vector<Node>& nodes, bool doors, double seconds, double keys_per_s,
              std::vector<double>& us) {
    const double every_us = 1e6 / keys_per_s;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> phase(0, every_us);
    using Due = std::pair<double, std::size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    const double start = now_us(), end = start + seconds * 1e6;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Node& n = nodes[i];
        n.tail.clear();
        n.waiting = false;
        n.back = false;
        n.due_us = start + phase(rng);
        due.push({n.due_us, i});
    }
    Callers callers(nodes);
    std::size_t outstanding = 0;
    double checked = start;
    for (;;) {
        double now = now_us();
        while (now < end && !due.empty() && due.top().first <= now) {
            Node& n = nodes[due.top().second];
            due.pop();
            n.echo = n.back ? (doors ? "\b \b" : "\b") : "a";
            n.waiting = true;
            ++outstanding;
            n.sent_us = now_us();
            if (!send_to(n, n.back ? "\b" : "a")) return false;
        }
        if (now >= end && outstanding == 0) return true;
        if (now > checked + 1e5) {
            checked = now;
            for (const Node& n : nodes)
                if (n.waiting && now - n.sent_us > 2e6) return false;
        }
        int wait_ms = 1;
        if (!due.empty() && now < end)
            wait_ms = std::clamp(static_cast<int>((due.top().first - now) / 1e3), 0, 1);
        bool open = callers.pump(wait_ms, [&](Node& n) {
            if (!n.waiting || !met(n, n.echo)) return;
            double t = now_us();
            us.push_back(t - n.sent_us);
            n.waiting = false;
            --outstanding;
            n.back = !n.back;
            n.due_us = std::max(t, n.sent_us + every_us);
            due.push({n.due_us, static_cast<std::size_t>(&n - nodes.data())});
        });
        if (!open) return false;
    }
}

// Starts one program per node on a fresh connection; false when one did
// not start.
bool start_nodes(Loopback& net, std::vector<Node>& nodes, std::size_t count,
                 const std::function<pid_t(std::size_t, int)>& start) {
    for (std::size_t i = 0; i < count; ++i) {
        Node n;
        int far;
        if (!net.connect(n.fd, far)) return false;
        n.pid = start(i, far);
        close(far);
        if (n.pid < 0) return false;
        started.push_back(n.pid);
        nodes.push_back(std::move(n));
    }
    return true;
}

struct HangUp {
    double ms = -1;  // from the first close to the last end
    int unclean = 0; // programs that did not end with exit code 0
};

// Closes every caller's end at once and waits for each program to end.
HangUp hang_up_all(std::vector<Node>& nodes, int timeout_ms) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    HangUp h;
    const double t0 = now_us();
    for (Node& n : nodes) {
        close(n.fd);
        n.fd = -1;
    }
    std::size_t left = nodes.size();
    double last = t0;
    while (left > 0 && now_us() < t0 + timeout_ms * 1e3) {
        int status;
        pid_t pid;
        while (left > 0 && (pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (Node& n : nodes)
                if (n.pid == pid && !n.ended) {
                    n.ended = true;
                    n.status = status;
                    --left;
                    last = now_us();
                    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++h.unclean;
                    forget(pid);
                }
        }
        if (left == 0) break;
        timespec ts{0, 5000000};
        sigtimedwait(&chld, nullptr, &ts);
    }
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    if (left == 0) h.ms = (last - t0) / 1e3;
    return h;
}

// Processes whose session is one of the doors': what a door left running.
int left_in_sessions(const std::vector<Node>& doors) {
    int left = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::size_t paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        char state;
        long ppid, pgrp, session;
        if (std::sscanf(line.c_str() + paren + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp,
                        &session) != 4)
            continue;
        for (const Node& n : doors)
            if (session == n.pid) ++left;
    }
    return left;
}

std::size_t lines_with(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

void end_nodes(std::vector<Node>& nodes) {
    for (Node& n : nodes) {
        if (n.fd >= 0) close(n.fd);
        n.fd = -1;
        if (n.pid > 0 && !n.ended) {
            kill(n.pid, SIGKILL);
            waitpid(n.pid, nullptr, 0);
            forget(n.pid);
        }
        n.ended = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    auto arg = [&](int at, double otherwise) {
        return argc > at ? std::atof(argv[at]) : otherwise;
    };
    const std::size_t count = static_cast<std::size_t>(std::max(1.0, arg(1, 1000)));
    const double idle_s = arg(2, 30), echo_s = arg(3, 2.5), keys_per_s = arg(5, 10);
    const int rounds = static_cast<int>(std::max(1.0, arg(4, 6)));
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    std::atexit(end_started);
    Rows rows("nodes");

    // Two descriptors a node (the doors' callers, then the echo servers').
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * count + 64) {
        std::fprintf(stderr, "%zu nodes need %zu descriptors; the limit is %llu\n", count,
                     2 * count + 64, static_cast<unsigned long long>(files.rlim_cur));
        return BENCH_FAILED;
    }

    char tmpl[] = "/tmp/zandrel-bench-nodes-XXXXXX";
    const fs::path top = mkdtemp(tmpl);
    struct Cleanup {
        fs::path top;
        ~Cleanup() {
            end_started();
            std::error_code ec;
            fs::remove_all(top, ec);
        }
    } cleanup{top};
    const fs::path dir = top / "bbs", tmp = top / "tmp";
    fs::create_directories(dir);
    fs::create_directories(tmp);
    std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys_text();
    std::ofstream(dir / "ZANDREL.CTL", std::ios::binary)
        << "BBSTYPE DOORSYS\r\nCOM1 fd:3\r\nLOCALCONSOLE none\r\nCOMMAND TYPE Shows a text "
           "file\r\nLOGFILE nodes.log\r\n";
    {
        std::ofstream text(dir / "SHOW.TXT", std::ios::binary);
        for (long line = 1, size = 0; size < (1 << 20); ++line) {
            std::string s = "Line " + std::to_string(line) + " of a text file a caller reads.\r\n";
            text << s;
            size += static_cast<long>(s.size());
        }
    }
    const std::string tmpdir = "TMPDIR=" + tmp.string();

    Loopback net;
    std::vector<Node> doors, echoes;
    double t_start = now_us();
    if (!net.open() ||
        !start_nodes(net, doors, count,
                     [&](std::size_t i, int far) {
                         return start_program({ZANDREL_BINARY, "/N" + std::to_string(i + 1)},
                                              dir.string(), far, -1, {tmpdir});
                     }) ||
        !all_to_prompt(doors)) {
        std::fprintf(stderr, "not every door came to its prompt\n");
        return BENCH_FAILED;
    }
    std::printf("%zu doors at their prompts in %.1f s\n", count, (now_us() - t_start) / 1e6);
    std::fflush(stdout);

    // 1: idle, beside loops waking once a second, spread over the second.
    std::vector<pid_t> door_pids, tick_pids;
    for (const Node& n : doors)
        door_pids.push_back(n.pid);
    for (std::size_t i = 0; i < count; ++i) {
        std::string delay = std::to_string(i * 1000 / count);
        pid_t pid = start_program({BASELINE_TICK, delay}, {}, -1);
        if (pid < 0) return BENCH_FAILED;
        started.push_back(pid);
        tick_pids.push_back(pid);
    }
    poll(nullptr, 0, 2500); // every loop in its stride, every door asleep
    CpuWindow d0 = total_use(door_pids), t0 = total_use(tick_pids);
    poll(nullptr, 0, static_cast<int>(idle_s * 1000));
    CpuWindow d1 = total_use(door_pids), t1 = total_use(tick_pids);
    for (pid_t pid : tick_pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        forget(pid);
    }
    const double window_ms = idle_s * 1000;
    const double door_cpu = 100 * (d1.ms - d0.ms) / window_ms;
    const double tick_cpu = 100 * (t1.ms - t0.ms) / window_ms;
    const double door_wakes = static_cast<double>(d1.wakes - d0.wakes) / idle_s / count;
    const double cpu_goal = 1.0 * static_cast<double>(count) / 1000;
    rows.add(
        {fmt("%zu idle headless nodes, CPU", count),
         fmt("%.2f%% of a CPU, %.2f wake-ups/s a node", door_cpu, door_wakes),
         fmt("%zu loops waking 1/s: %.2f%%", count, tick_cpu),
         count == 1000 ? std::string("< 1% of a CPU") : fmt("< %.3g%% (1%% for 1,000)", cpu_goal),
         door_cpu < cpu_goal});

    // 2: memory at the prompt, then after a display on every node.
    Memory at_prompt = memory_of(doors);
    if (!all_show(doors, "show.txt", 16)) {
        std::fprintf(stderr, "not every display came back to the prompt\n");
        return BENCH_FAILED;
    }
    Memory after = memory_of(doors);
    std::printf("memory per node: %.0f kB of its own (anonymous, mean) at the prompt, %.0f kB "
                "after the display; the rest of its PSS is its share of the program's and the "
                "libraries' pages\n",
                at_prompt.mean_anon_kb, after.mean_anon_kb);
    rows.add({fmt("memory per node at the prompt, %zu nodes: PSS", count),
              fmt("%.0f kB (mean)", at_prompt.mean_pss_kb), "-", "< 400 kB",
              at_prompt.mean_pss_kb < 400});
    rows.add({"  RSS at the prompt",
              fmt("%.2f MiB (largest; median %.2f)", at_prompt.max_rss_kb / 1024.0,
                  at_prompt.median_rss_kb / 1024.0),
              "-", "< 4 MiB", at_prompt.max_rss_kb < 4096});
    rows.add({"  PSS after a 1 MiB display on every node", fmt("%.0f kB (mean)", after.mean_pss_kb),
              "-", "< 400 kB", after.mean_pss_kb < 400});
    rows.add({"  RSS after it",
              fmt("%.2f MiB (largest; median %.2f)", after.max_rss_kb / 1024.0,
                  after.median_rss_kb / 1024.0),
              "-", "< 4 MiB", after.max_rss_kb < 4096});

    // 3: echo under load, beside C echo servers, round by round.
    if (!start_nodes(net, echoes, count, [](std::size_t, int far) {
            return start_program({BASELINE_ECHO}, {}, far);
        })) {
        std::fprintf(stderr, "an echo server did not start\n");
        return BENCH_FAILED;
    }
    std::vector<double> door_us, echo_us;
    for (int r = 0; r < rounds; ++r)
        if (!type_for(doors, true, echo_s, keys_per_s, door_us) ||
            !type_for(echoes, false, echo_s, keys_per_s, echo_us)) {
            std::fprintf(stderr, "a key got no echo\n");
            return BENCH_FAILED;
        }
    const double dp = quantile(door_us, 0.99), ep = quantile(echo_us, 0.99);
    rows.add({fmt("key to echo, %zu callers typing %.0f keys/s each: p99", count, keys_per_s),
              fmt("%.0f us (median %.0f)", dp, median(door_us)),
              fmt("C echo servers %.0f us (median %.0f)", ep, median(echo_us)),
              fmt("<= 1.2x (%.2fx)", dp / ep), dp <= 1.2 * ep});

    // 4: every caller hangs up at once. Before, each door is the one
    // process of its session: the count of what is left sees them.
    if (left_in_sessions(doors) != static_cast<int>(count)) {
        std::fprintf(stderr, "the doors' sessions are not as they were started\n");
        return BENCH_FAILED;
    }
    HangUp door_end = hang_up_all(doors, 10000);
    std::size_t logged = lines_with(dir / "nodes.log", "carrier lost");
    int left = left_in_sessions(doors);
    std::size_t capture = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(tmp, ec); !ec && it != fs::directory_iterator(); ++it)
        ++capture;
    end_nodes(doors);
    HangUp echo_end = hang_up_all(echoes, 10000);
    end_nodes(echoes);
    std::string what = door_end.ms < 0 ? "not all ended in 10 s" : fmt("%.0f ms", door_end.ms);
    std::string leftover;
    if (door_end.unclean) leftover += fmt(", %d not exit 0", door_end.unclean);
    if (logged != count) leftover += fmt(", %zu of %zu logged", logged, count);
    if (left) leftover += fmt(", %d processes left", left);
    if (capture) leftover += fmt(", %zu entries left in TMPDIR", capture);
    rows.add({fmt("hang-up of all %zu callers at once", count),
              what + (leftover.empty() ? ", nothing left" : leftover),
              fmt("C echo servers %.0f ms", echo_end.ms), "<= 250 ms, nothing left",
              door_end.ms >= 0 && door_end.ms <= 250 && leftover.empty()});
    std::printf("echo: %zu keys to the doors, %zu to the echo servers, in %d rounds of %.1f s "
                "each, taking turns\n",
                door_us.size(), echo_us.size(), rounds, echo_s);
    for (auto [who, us] : {std::pair{"doors", &door_us}, std::pair{"C echo servers", &echo_us}})
        std::printf("  %-15s median %6.0f us, p90 %6.0f, p99 %6.0f, p99.9 %6.0f, most %6.0f\n", who,
                    median(*us), quantile(*us, 0.9), quantile(*us, 0.99), quantile(*us, 0.999),
                    quantile(*us, 1));
    return rows.finish();
}
