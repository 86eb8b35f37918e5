// Any node watched from any terminal: two doors run as a BBS starts them
// (each on a pty of its own, without a sysop screen, its caller on a
// socket), `zandrel --nodes` lists them, and `zandrel --watch 2` on a
// terminal of the test's makes that terminal node 2's sysop screen and
// keyboard until the watch ends, node 2 and its caller going on.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "harness/exec.h"
#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const ALT_C = "\x1b"
                          "c";
const char* const ALT_D = "\x1b"
                          "d";
const char* const ALT_H = "\x1b"
                          "h";
const char* const UP = "\x1b[A";
const char* const DOWN = "\x1b[B";
const char* const DETACH = "\x1d";
const char* const LEAVE_ALTERNATE_SCREEN = "\x1b[?1049l";

struct Node {
    fs::path dir;
    std::unique_ptr<PtyTerm> pty; // the door's own terminal, as the BBS gives it
    std::unique_ptr<Caller> caller;
};

// Runs argv in dir with its standard output kept; its exit status in status.
std::string run_program(const std::vector<std::string>& argv, const fs::path& dir, int& status) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_argv(argv);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return text;
}

// The times m:ss (or h:mm:ss) on a row of --nodes, in seconds: the time
// left, then the idle time.
std::vector<long> times_on(const std::string& row) {
    std::vector<long> out;
    std::istringstream words(row);
    std::string word;
    while (words >> word) {
        std::vector<std::string> parts;
        std::istringstream fields(word);
        for (std::string f; std::getline(fields, f, ':');)
            parts.push_back(f);
        bool time = (parts.size() == 2 || parts.size() == 3) && word.back() != ':';
        long value = 0;
        for (std::size_t i = 0; time && i < parts.size(); ++i) {
            const std::string& p = parts[i];
            time = !p.empty() && p.size() <= 3 && (i == 0 || p.size() == 2) &&
                   p.find_first_not_of("0123456789") == std::string::npos;
            if (time) value = value * 60 + std::stol(p);
        }
        if (time) out.push_back(value);
    }
    return out;
}

} // namespace

class WatchNodes : public ::testing::Test {
  protected:
    fs::path root;
    fs::path run_dir; // NODEDIR of every node
    Node nodes[2];    // nodes 1 and 2
    std::string program = ZANDREL_BINARY;

    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-watch-XXXXXX";
        root = mkdtemp(tmpl);
        run_dir = root / "run";
    }
    void TearDown() override {
        for (Node& n : nodes) {
            n.pty.reset();
            n.caller.reset();
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Node& node(int n) { return nodes[n - 1]; }
    void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Node n as a BBS starts it: its directory with ZANDREL.CTL and
    // DOOR.SYS, the door on a pty of its own with /P and /N, no sysop
    // screen, the caller on a socket.
    // With spy, pty is a spy terminal named in LOCALCONSOLE instead, beside
    // the door's own.
    // number: the /N it is started with, when not n.
    void start_node(int n, const std::string& name, const std::string& extra = "",
                    const std::vector<std::string>& env = {}, bool spy = false, int number = 0) {
        Node& d = node(n);
        d.dir = root / ("node" + std::to_string(n));
        fs::create_directories(d.dir);
        d.caller = std::make_unique<Caller>(Caller::Kind::socket);
        ASSERT_TRUE(d.caller->ok());
        d.pty = std::make_unique<PtyTerm>(25, 80);
        if (spy) {
            ASSERT_TRUE(d.pty->open_beside());
        }
        std::string console = spy ? d.pty->path() : "none";
        write(d.dir / "ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 " + d.caller->com_value() +
                                         "\r\nLOCALCONSOLE " + console + "\r\nNODEDIR " +
                                         run_dir.string() + "\r\n" + extra);
        DoorSysFile f;
        f.name = name;
        write(d.dir / "DOOR.SYS", door_sys_text(f));
        ASSERT_TRUE(d.pty->start(
            {program, "/P" + d.dir.string(), "/N" + std::to_string(number ? number : n)},
            d.dir.string(), env, d.caller->door_fds()));
        d.caller->door_started();
    }
    // The caller through the help screen's More prompt to the first prompt.
    void to_prompt(int n) {
        Caller& c = *node(n).caller;
        for (int i = 0; i < 200 && !c.contains(PROMPT); ++i) {
            const std::string& raw = c.raw();
            if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "<More>") == 0) c.send(" ");
            c.pump(50);
        }
        ASSERT_TRUE(c.contains(PROMPT)) << c.screen();
    }
    void start_both(const std::string& extra1 = "", const std::string& extra2 = "",
                    const std::vector<std::string>& env2 = {}) {
        ASSERT_NO_FATAL_FAILURE(start_node(1, "Joe Caller", extra1));
        ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other", extra2, env2));
        ASSERT_NO_FATAL_FAILURE(to_prompt(1));
        ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    }
    // `zandrel --nodes`, run where a node's ZANDREL.CTL names NODEDIR.
    std::string list() {
        int status = -1;
        const fs::path& where = node(1).dir.empty() ? node(2).dir : node(1).dir;
        std::string out = run_program({program, "--nodes"}, where, status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    // Node n's row of --nodes; empty when it has none.
    static std::string row_of(const std::string& listing, int n) {
        std::istringstream in(listing);
        std::string line, want = (n < 10 ? "   " : "  ") + std::to_string(n) + "  ";
        while (std::getline(in, line))
            if (line.compare(0, want.size(), want) == 0) return line;
        return {};
    }
    // Waits until node n's row of --nodes satisfies ok.
    bool row_until(int n, const std::function<bool(const std::string&)>& ok, std::string& last) {
        for (int i = 0; i < 100; ++i) {
            last = row_of(list(), n);
            if (ok(last)) return true;
            pump_callers(50);
        }
        return false;
    }
    // `zandrel --watch n` on a terminal of its own, in node n's directory.
    std::unique_ptr<PtyTerm> watch(int n, const std::vector<std::string>& before = {}) {
        auto w = std::make_unique<PtyTerm>(25, 80);
        std::vector<std::string> argv = before;
        argv.insert(argv.end(), {program, "--watch", std::to_string(n)});
        EXPECT_TRUE(w->start(argv, node(n).dir.string()));
        return w;
    }
    void pump_callers(int ms) {
        for (Node& n : nodes)
            if (n.caller) n.caller->pump(ms / 2);
    }
    // Waits until done holds, reading the callers and the terminal meanwhile.
    bool until(const std::function<bool()>& done, PtyTerm* t = nullptr, int timeout_ms = 5000) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (done()) return true;
            pump_callers(10);
            if (t) t->pump(10);
        }
        return done();
    }
    // Node 2's sysop screen is up on the watcher: its status line.
    void watching_node2(PtyTerm& w) {
        ASSERT_TRUE(w.wait_for("ANN OTHER")) << w.screen();
        ASSERT_TRUE(w.wait_for("Node 2")) << w.screen();
    }
    // Node n's LOGFILE, zandrel.log in its directory.
    std::string log_of(int n) {
        std::ifstream f(node(n).dir / "zandrel.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The caller of node n runs a command and is at the prompt again.
    void still_at_prompt(int n) {
        Caller& c = *node(n).caller;
        int prompts = count(c.raw(), PROMPT);
        c.type("cd zz");
        EXPECT_TRUE(until([&] { return count(c.raw(), PROMPT) > prompts; }))
            << "node " << n << " goes on\n"
            << c.screen();
    }
};

// --nodes lists every running node: its caller, the BBS type, the time left,
// the idle time and what runs now, and whether a sysop watches.
TEST_F(WatchNodes, NodesListsEveryRunningNodeWithItsCaller) {
    ASSERT_NO_FATAL_FAILURE(start_both());
    std::string listing = list();
    EXPECT_NE(listing.find("NODE"), std::string::npos) << listing;
    for (auto [n, name] : {std::pair{1, "JOE CALLER"}, std::pair{2, "ANN OTHER"}}) {
        std::string row = row_of(listing, n);
        SCOPED_TRACE(row);
        EXPECT_NE(row.find(name), std::string::npos);
        EXPECT_NE(row.find("DOORSYS"), std::string::npos);
        EXPECT_NE(row.find("prompt"), std::string::npos);
        EXPECT_EQ(row.find("watched"), std::string::npos);
        std::vector<long> times = times_on(row);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_GT(times[0], 55 * 60) << "an hour from DOOR.SYS, less what has passed";
        EXPECT_LE(times[0], 60 * 60);
        EXPECT_LT(times[1], 60) << "idle since the last key";
    }
    // What runs now follows the caller: the editor, then the prompt again.
    node(2).caller->type("ed notes.txt");
    std::string row;
    EXPECT_TRUE(row_until(
        2, [](const std::string& r) { return r.find("ED notes.txt") != std::string::npos; }, row))
        << row;
    EXPECT_NE(row_of(list(), 1).find("prompt"), std::string::npos);
}

// The watcher's terminal is node 2's sysop screen: the caller's screen cell
// for cell, the status line, the hot keys and the time keys for node 2
// alone; Ctrl-] gives the terminal back and node 2 goes on.
TEST_F(WatchNodes, AWatcherHasNodeTwosScreenAndKeysUntilHeLeaves) {
    ASSERT_NO_FATAL_FAILURE(start_both());
    write(node(2).dir / "notes.txt", "a note\r\n");
    auto w = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    std::string row;
    EXPECT_TRUE(row_until(
        2, [](const std::string& r) { return r.find("watched") != std::string::npos; }, row))
        << row;
    EXPECT_EQ(row_of(list(), 1).find("watched"), std::string::npos);

    // A fresh screen on node 2 shows alike on both sides, cell for cell.
    Caller& c2 = *node(2).caller;
    int prompts = count(c2.raw(), PROMPT);
    c2.type("cls");
    c2.type("dir");
    auto same = [&] {
        if (count(c2.raw(), PROMPT) < prompts + 2) return false;
        for (int y = 1; y <= 24; ++y)
            if (w->row(y) != c2.term().row(y)) return false;
        return true;
    };
    ASSERT_TRUE(until(same, w.get())) << "caller:\n"
                                      << c2.screen() << "\nwatcher:\n"
                                      << w->screen();
    EXPECT_NE(c2.screen().find("NOTES.TXT"), std::string::npos) << c2.screen();
    for (int y = 1; y <= 24; ++y)
        for (int x = 1; x <= 80; ++x) {
            int sysop = w->fg_index(x, y);
            EXPECT_EQ(sysop < 0 ? 7 : sysop, c2.term().fg_index(x, y))
                << "colour at " << x << "," << y;
        }

    // Alt-C: a chat with node 2's caller, none with node 1's; Escape ends it.
    w->send(ALT_C);
    ASSERT_TRUE(c2.wait_for("Chat mode enabled. ESC exits.")) << c2.screen();
    w->send("hello node two");
    EXPECT_TRUE(c2.wait_for("hello node two")) << c2.screen();
    std::size_t chatted = c2.raw().size();
    w->send("\x1b");
    // The Escape echoed, and the caller's colour back.
    ASSERT_TRUE(
        until([&] { return c2.raw().find("\x1b\x1b[0;37m", chatted) != std::string::npos; }));
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(2));
    node(1).caller->pump(100);
    EXPECT_EQ(node(1).caller->raw().find("Chat mode"), std::string::npos);

    // Up: two minutes more for node 2, on its status line and in --nodes.
    w->send(UP);
    EXPECT_TRUE(w->wait_for("61:")) << w->row(25);
    auto gap = [&](long& d) {
        std::string listing = list();
        std::vector<long> t1 = times_on(row_of(listing, 1)), t2 = times_on(row_of(listing, 2));
        if (t1.empty() || t2.empty()) return false;
        d = t2[0] - t1[0];
        return true;
    };
    long d = 0;
    ASSERT_TRUE(gap(d));
    EXPECT_GT(d, 100) << "node 2 has two minutes more than node 1";
    EXPECT_LT(d, 140);
    w->send(DOWN);
    w->send(DOWN);
    EXPECT_TRUE(w->wait_for("57:")) << w->row(25);
    ASSERT_TRUE(gap(d));
    EXPECT_LT(d, -100) << "and then two less";

    // Ctrl-] leaves: the terminal is put back, node 2 runs on unwatched.
    w->send(DETACH);
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_NE(w->raw().rfind(LEAVE_ALTERNATE_SCREEN), std::string::npos);
    EXPECT_TRUE(w->contains("watch of node 2 ended")) << w->screen();
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(2));
    EXPECT_TRUE(row_until(
        2, [](const std::string& r) { return r.find("watched") == std::string::npos; }, row))
        << row;
}

// A second watcher takes node 2 over, the first told and let go; a watcher
// killed outright leaves the node unwatched and running.
TEST_F(WatchNodes, ASecondWatcherTakesOverAndAKilledOneLetsGo) {
    ASSERT_NO_FATAL_FAILURE(start_both("", "LOGFILE zandrel.log\r\n"));
    auto first = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*first));
    auto second = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*second));
    EXPECT_EQ(first->wait_exit(), 0);
    EXPECT_TRUE(first->contains("another watcher took over")) << first->screen();
    EXPECT_NE(first->raw().rfind(LEAVE_ALTERNATE_SCREEN), std::string::npos);

    // The keys are the second watcher's now.
    second->send(ALT_H);
    ASSERT_TRUE(second->wait_for("Hot-Key Help")) << second->screen();
    EXPECT_TRUE(node(2).caller->wait_for("Sysop using system, please stand-by...."));
    second->send(" ");
    ASSERT_TRUE(second->wait_gone("Hot-Key Help")) << second->screen();

    std::size_t drawn = second->raw().size();
    kill(second->pid(), SIGKILL);
    EXPECT_EQ(second->wait_exit(), 128 + SIGKILL);
    std::string row;
    EXPECT_TRUE(row_until(
        2,
        [](const std::string& r) { return r.find("watched") == std::string::npos && !r.empty(); },
        row))
        << row;
    // The door put the terminal back as it let go.
    second->pump(200);
    EXPECT_NE(second->raw().find(LEAVE_ALTERNATE_SCREEN, drawn), std::string::npos);
    // The log tells who watched, and how each watch ended.
    std::string log = log_of(2);
    EXPECT_EQ(count(log, ": watch: begun by uid 0 (pid "), 2) << log;
    EXPECT_NE(log.find(") on /dev/pts/"), std::string::npos) << "the watcher's terminal by name";
    EXPECT_NE(log.find(": watch: ended: another watcher took over the node"), std::string::npos)
        << log;
    EXPECT_NE(log.find(": watch: ended: the watcher has gone"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(2));
}

// A watcher of another uid gets nothing: the runtime directory keeps him
// out, and so does the door's look at his uid when the modes are opened;
// one of NODEGROUP is let in.
TEST_F(WatchNodes, AWatcherOfAnotherUidIsRefusedUnlessOfNodeGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as nobody";
    // What nobody can reach: the program, and the nodes' directories.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(program, root / "zandrel");
    program = (root / "zandrel").string();
    ASSERT_NO_FATAL_FAILURE(start_both("", "LOGFILE zandrel.log\r\n"));
    const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534",
                                                "--regid=65534", "--clear-groups"};
    auto w = watch(2, as_nobody);
    EXPECT_EQ(w->wait_exit(), 1);
    EXPECT_TRUE(w->contains("Permission denied")) << w->screen();

    ASSERT_TRUE(fs::exists(run_dir / "node-2.sock"));
    chmod(run_dir.c_str(), 0711);
    chmod((run_dir / "node-2.sock").c_str(), 0666);
    w = watch(2, as_nobody);
    EXPECT_EQ(w->wait_exit(), 1);
    EXPECT_TRUE(w->contains("refused the watch: uid 65534 may not use node 2")) << w->screen();
    EXPECT_EQ(w->raw().find("\x1b[?1049h"), std::string::npos) << "the door never drew there";
    EXPECT_EQ(row_of(list(), 2).find("watched"), std::string::npos);
    EXPECT_NE(log_of(2).find(": watch refused: uid 65534 may not use node 2"), std::string::npos)
        << log_of(2);
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(2));
}

TEST_F(WatchNodes, AMemberOfNodeGroupMayWatch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a watcher as nobody";
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(program, root / "zandrel");
    program = (root / "zandrel").string();
    ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other", "NODEGROUP 65534\r\n"));
    ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    struct stat st {};
    ASSERT_EQ(stat(run_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_gid, 65534u);
    auto w = watch(2, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    w->send(DETACH);
    EXPECT_EQ(w->wait_exit(), 0);
}

// A hang-up while node 2 is watched ends the door as ever, and the watcher
// is told; once both doors have ended nothing is left in the runtime
// directory.
TEST_F(WatchNodes, AHangUpWhileWatchedEndsTheDoorAndTellsTheWatcher) {
    ASSERT_NO_FATAL_FAILURE(start_both());
    auto w = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    node(2).caller->hang_up();
    EXPECT_EQ(node(2).pty->wait_exit(), 0);
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_TRUE(w->ever_showed("Carrier Dropped, returning to BBS.")) << w->screen();
    EXPECT_TRUE(w->contains("node 2 has ended: carrier lost")) << w->screen();
    EXPECT_NE(w->raw().rfind(LEAVE_ALTERNATE_SCREEN), std::string::npos);

    node(1).caller->type("exit");
    EXPECT_EQ(node(1).pty->wait_exit(), 0);
    EXPECT_TRUE(fs::is_empty(run_dir));
    EXPECT_NE(list().find("No node is running"), std::string::npos);
}

// PAGE with nobody watching goes to the log, and --nodes shows the node as
// paging until the caller's next command; a watcher hears the bells, unless
// QUIET.
TEST_F(WatchNodes, APageReachesTheWatcherOrTheLogAndTheList) {
    ASSERT_NO_FATAL_FAILURE(start_both("QUIET\r\nLOGFILE zandrel.log\r\n"));
    Caller& c1 = *node(1).caller;
    c1.type("page");
    std::string row;
    EXPECT_TRUE(row_until(
        1, [](const std::string& r) { return r.find("paging") != std::string::npos; }, row))
        << row;
    std::string log;
    EXPECT_TRUE(until([&] {
        std::ifstream f(node(1).dir / "zandrel.log");
        log.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return log.find(": PAGE: the caller paged the sysop") != std::string::npos;
    })) << log;
    EXPECT_EQ(row_of(list(), 2).find("paging"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(1));
    EXPECT_TRUE(row_until(
        1, [](const std::string& r) { return r.find("paging") == std::string::npos; }, row))
        << row;

    // Watched, node 2's page rings on the watcher's terminal; QUIET node 1's does not.
    for (int n : {2, 1}) {
        SCOPED_TRACE("node " + std::to_string(n));
        auto w = watch(n);
        ASSERT_TRUE(w->wait_for("Node " + std::to_string(n))) << w->screen();
        std::size_t before = w->raw().size();
        node(n).caller->type("page");
        ASSERT_NO_FATAL_FAILURE(still_at_prompt(n));
        w->pump(200);
        EXPECT_EQ(w->raw().find('\a', before) != std::string::npos, n == 2);
        EXPECT_EQ(row_of(list(), n).find("paging"), std::string::npos);
        w->send(DETACH);
        EXPECT_EQ(w->wait_exit(), 0);
    }
}

// Alt-D on the watcher's terminal: the door's shell runs there on a
// terminal of its own, and the node's screen comes back when it ends.
TEST_F(WatchNodes, TheDropToAShellRunsOnTheWatchersTerminal) {
    ASSERT_NO_FATAL_FAILURE(start_both("", "", {"COMSPEC=/bin/sh", "PS1=sysop-shell> "}));
    auto w = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    w->send(ALT_D);
    EXPECT_TRUE(node(2).caller->wait_for("Sysop dropping to Dos, please stand-by...."));
    ASSERT_TRUE(w->wait_for("sysop-shell> ")) << w->screen();
    w->send("echo relay-$((6*7)); tty\r");
    ASSERT_TRUE(w->wait_for("relay-42")) << w->screen();
    EXPECT_TRUE(w->wait_for("/dev/pts/")) << "a terminal of its own\n" << w->screen();
    w->send("exit\r");
    ASSERT_TRUE(w->wait_for("ANN OTHER")) << w->screen();
    ASSERT_NO_FATAL_FAILURE(still_at_prompt(2));
    w->send(DETACH);
    EXPECT_EQ(w->wait_exit(), 0);
}

// A door killed outright cannot put the watcher's terminal back: the
// watcher does, and the socket it left is replaced by the node's next door.
TEST_F(WatchNodes, ADoorKilledOutrightLeavesTheWatcherToPutItsTerminalBack) {
    ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other"));
    ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    auto w = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    std::size_t drawn = w->raw().size();
    kill(node(2).pty->pid(), SIGKILL);
    EXPECT_EQ(w->wait_exit(), 0);
    EXPECT_TRUE(w->contains("node 2 went without a word")) << w->screen();
    EXPECT_NE(w->raw().find(LEAVE_ALTERNATE_SCREEN, drawn), std::string::npos);
    EXPECT_TRUE(fs::exists(run_dir / "node-2.sock")) << "left behind";

    node(2) = Node{};
    ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other"));
    ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    EXPECT_NE(row_of(list(), 2).find("ANN OTHER"), std::string::npos);
}

// A node with a LOCALCONSOLE terminal lends it to a watcher: that terminal
// is put back as the watch begins and is the sysop's screen again once the
// watch has ended.
TEST_F(WatchNodes, AWatchBorrowsTheLocalConsoleAndGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other", "", {}, true));
    ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    PtyTerm& spy = *node(2).pty;
    ASSERT_NO_FATAL_FAILURE(watching_node2(spy));
    std::size_t before = spy.raw().size();
    auto w = watch(2);
    ASSERT_NO_FATAL_FAILURE(watching_node2(*w));
    EXPECT_TRUE(until(
        [&] { return spy.raw().find(LEAVE_ALTERNATE_SCREEN, before) != std::string::npos; }, &spy))
        << "the spy terminal is put back";
    spy.send(ALT_H);
    node(2).caller->pump(200);
    EXPECT_EQ(node(2).caller->raw().find("stand-by"), std::string::npos)
        << "its keys are nobody's meanwhile";

    w->send(DETACH);
    EXPECT_EQ(w->wait_exit(), 0);
    ASSERT_TRUE(spy.wait_for("ANN OTHER")) << "drawn again\n" << spy.screen();
    spy.send(ALT_H);
    EXPECT_TRUE(spy.wait_for("Hot-Key Help")) << spy.screen();
    EXPECT_TRUE(node(2).caller->wait_for("Sysop using system, please stand-by...."));
    spy.send(" ");
    EXPECT_TRUE(spy.wait_gone("Hot-Key Help")) << spy.screen();
}

// A second door started as a node that runs already says so and runs
// without a socket; the first keeps its own, also after the second ends.
TEST_F(WatchNodes, ASecondDoorOfARunningNodeRunsUnwatchable) {
    ASSERT_NO_FATAL_FAILURE(start_node(2, "Ann Other"));
    ASSERT_NO_FATAL_FAILURE(to_prompt(2));
    ASSERT_NO_FATAL_FAILURE(start_node(1, "Joe Caller", "LOGFILE zandrel.log\r\n", {}, false, 2));
    ASSERT_NO_FATAL_FAILURE(to_prompt(1));
    std::ifstream f(node(1).dir / "zandrel.log");
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(": Node 2 cannot be watched: another door runs as this node"),
              std::string::npos)
        << log;
    node(1).caller->type("exit");
    EXPECT_EQ(node(1).pty->wait_exit(), 0);
    std::string listing = list();
    EXPECT_NE(row_of(listing, 2).find("ANN OTHER"), std::string::npos) << listing;
}
