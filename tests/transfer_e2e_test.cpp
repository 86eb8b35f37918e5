// Transfers on the real program, with lrzsz as the caller's own program on
// his end of a socketpair or a pty: SEND delivers exactly the tagged files,
// ZUP keeps only what may be kept, a hang-up in the middle leaves nothing
// and ends the door, and a telnet line carries every byte value both ways.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "harness/bbs_relay.h"
#include "harness/far_program.h"
#include "harness/remote_fixture.h"
#include "harness/small_disk.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const char* const BANNER = "Waiting to recieve file(s), Press CTRL x several times to abort";

// Every byte value, ZMODEM's own control bytes and telnet's IAC among
// them, in runs and alone, with CR LF and CR NUL pairs.
std::string every_byte(std::size_t size, unsigned seed) {
    std::string s;
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    s += "\xff\xff\xff\r\n\r\0\x18\x18\x18\x18\x18\x11\x13"s;
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>(seed >> 16);
    }
    return s.substr(0, size);
}

// A file of /proc, read by the system's calls: the process may be gone by
// then, which a stream would report by an exception.
std::string proc_file(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

// The arguments of a program of that name running below the process
// ancestor, as soon as one runs; empty when none runs within timeout_ms.
std::vector<std::string> argv_below(pid_t ancestor, const std::string& name,
                                    int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        std::map<pid_t, pid_t> parent;
        std::vector<pid_t> named;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
            if (pid <= 0) continue;
            std::string stat = proc_file(e.path() / "stat");
            std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            parent[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
            if (stat.substr(open + 1, close - open - 1) == name) named.push_back(pid);
        }
        for (pid_t pid : named) {
            pid_t up = pid;
            for (int depth = 0; depth < 8 && up > 1 && up != ancestor; ++depth)
                up = parent.count(up) ? parent[up] : 0;
            if (up != ancestor) continue;
            std::vector<std::string> argv;
            std::string cmdline = proc_file("/proc/" + std::to_string(pid) + "/cmdline");
            for (std::size_t at = 0; at < cmdline.size();) {
                std::size_t nul = cmdline.find('\0', at);
                if (nul == std::string::npos) nul = cmdline.size();
                argv.push_back(cmdline.substr(at, nul - at));
                at = nul + 1;
            }
            if (!argv.empty()) return argv;
        }
        usleep(10000);
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

bool escapes(const std::vector<std::string>& argv) {
    return std::find(argv.begin(), argv.end(), "-e") != argv.end();
}

} // namespace

class Transfer : public RemoteDoor {
  protected:
    fs::path far_dir; // the caller's own directory
    void SetUp() override {
        RemoteDoor::SetUp();
        far_dir = dir.string() + "-caller";
        fs::create_directories(far_dir);
    }
    void TearDown() override {
        RemoteDoor::TearDown();
        std::error_code ec;
        fs::remove_all(far_dir, ec);
    }
    void put_far(const std::string& name, const std::string& content) {
        std::ofstream(far_dir / name, std::ios::binary) << content;
    }
    // Waits until the caller has received the header after offset; its
    // position, or npos.
    std::size_t wait_header(const std::string& header, std::size_t offset, int timeout_ms = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (caller->raw().find(header, offset) == std::string::npos &&
               std::chrono::steady_clock::now() < end) {
            caller->pump(20);
            while (term->pump(0)) {
            }
        }
        return caller->raw().find(header, offset);
    }
    // Runs the caller's program to its end, the sysop's screen read
    // meanwhile; its exit code, or -1 when it did not end in time. A cut
    // line is hung up here. Once the sysop's screen shows done_text (the
    // door's sz or rz is through), a program still waiting a second later
    // is ended: on a pty, the last bytes lrzsz writes before it exits may
    // never leave (sz's closing "OO", rz's cancel; lrzsz run by hand on a
    // pty does the same), and the far end would wait half a minute.
    int run_far(FarProgram& far, const char* done_text = nullptr, int timeout_ms = 60000) {
        using clock = std::chrono::steady_clock;
        auto end = clock::now() + std::chrono::milliseconds(timeout_ms);
        auto give_up = clock::time_point::max();
        while (far.poll_exit() < 0 && clock::now() < end) {
            term->pump(20);
            if (far.cut() && caller->fd() >= 0) {
                caller->hang_up();
                far.kill_program();
            }
            if (done_text && give_up == clock::time_point::max() && term->contains(done_text))
                give_up = clock::now() + std::chrono::seconds(1);
            if (clock::now() >= give_up) far.kill_program();
        }
        return far.poll_exit();
    }
    // Types ZUP and waits until the door's rz offers to receive.
    bool zup_waits() {
        std::size_t from = caller->raw().size();
        caller->type("zup");
        return wait_header(ZMODEM_ZRINIT, from) != std::string::npos;
    }
    // The caller has just hung up: the door ends as on any carrier loss,
    // within a second on a quiet machine (a loaded one is given more).
    void expect_door_ends_at_once() {
        auto hung_up = std::chrono::steady_clock::now();
        EXPECT_EQ(term->wait_exit(5000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(3));
    }
    // Types SEND and waits for the sender's first header; where it came in
    // what the caller read, and in from where SEND was typed.
    std::size_t send_starts(std::size_t& from) {
        from = caller->raw().size();
        caller->type("send");
        return wait_header(ZMODEM_ZRQINIT, from);
    }
    // The caller's telnet client answers the door's question for his
    // terminal type with type.
    void answer_terminal_type(const std::string& type) {
        const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", TTYPE = "\x18";
        const std::string asked = IAC + "\xfd" + TTYPE, send = IAC + SB + TTYPE + "\x01" + IAC + SE;
        ASSERT_NE(wait_header(asked, 0), std::string::npos) << "never asked";
        caller->send(IAC + "\xfb" + TTYPE);
        ASSERT_NE(wait_header(send, 0), std::string::npos) << "never asked to send";
        caller->send(IAC + SB + TTYPE + std::string(1, '\0') + type + IAC + SE);
    }
    // No staging directory of the door's is left where it may make one.
    void expect_no_staging_left() {
        std::string pattern = "*zandrel-rz-" + std::to_string(term->pid()) + "-*";
        std::vector<fs::path> places{dir, dir.parent_path(), "/tmp", "/var/tmp"};
        if (const char* t = getenv("TMPDIR")) places.emplace_back(t);
        std::error_code ec;
        for (const fs::path& p : places)
            for (const auto& e : fs::directory_iterator(p, ec))
                EXPECT_NE(fnmatch(pattern.c_str(), e.path().filename().c_str(), 0), 0) << e.path();
    }
};

class TransferOnEachLine : public Transfer, public ::testing::WithParamInterface<Caller::Kind> {};

INSTANTIATE_TEST_SUITE_P(Lines, TransferOnEachLine,
                         ::testing::Values(Caller::Kind::socket, Caller::Kind::pty),
                         [](const auto& p) {
                             return p.param == Caller::Kind::socket ? "socketpair" : "pty";
                         });

// TAG, the list, UNTAG and SEND: the caller's rz gets exactly the files
// tagged, byte for byte, in one batch after a cleared screen: one with a
// long name, one whose name begins with "-" and holds a blank, and one
// tagged by a relative path although the current directory changed since.
TEST_P(TransferOnEachLine, SendDeliversExactlyTheTaggedFiles) {
    const std::string long_name = "a-rather-long-name-for-a-download.bin";
    write_file(long_name, every_byte(300000, 1));
    write_file("middle.txt", "not wanted\r\n");
    write_file("-dash file.txt", every_byte(5000, 2));
    write_file("SUB/x.dat", every_byte(70000, 3));
    write_file("SUB/SUB/x.dat", "the decoy the shown text names from C:\\SUB\r\n");
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam()));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    caller->type("tag " + long_name);
    ASSERT_TRUE(caller->wait_for("  1  C:\\" + long_name + "  ")) << caller->screen();
    caller->type("tag middle.txt");
    caller->type("tag SUB\\x.dat");
    caller->type("tag -dash file.txt");
    ASSERT_TRUE(caller->wait_for("  4  C:\\-dash file.txt  ")) << caller->screen();
    caller->type("untag 2");
    ASSERT_TRUE(caller->wait_for("  C:\\middle.txt   UNTAGED")) << caller->screen();
    caller->type("tag");
    ASSERT_TRUE(caller->wait_for("  3  C:\\-dash file.txt  ")) << caller->screen();
    EXPECT_TRUE(caller->contains("  2  SUB\\x.dat  ")) << caller->screen();
    caller->type("cd sub");
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\SUB\\>")) << caller->screen();

    std::size_t from = caller->raw().size();
    caller->type("send");
    std::size_t at = wait_header(ZMODEM_ZRQINIT, from);
    ASSERT_NE(at, std::string::npos) << term->screen();
    EXPECT_LT(caller->raw().find('\f', from), at) << "cleared before the batch";
    {
        FarProgram rz({"rz"}, far_dir.string(), caller->fd());
        ASSERT_TRUE(rz.started());
        EXPECT_GE(run_far(rz, "Transfer complete"), 0) << term->screen();
    }
    EXPECT_EQ(term->wait_exit(15000), 0);
    // One batch: no sender opened a second session after the receiver ended.
    caller->wait_closed();
    EXPECT_EQ(caller->raw().find(ZMODEM_ZRQINIT, at + 1), std::string::npos);
    EXPECT_EQ(names_in(far_dir), (std::set<std::string>{long_name, "x.dat", "-dash file.txt"}));
    EXPECT_EQ(slurp(far_dir / long_name), every_byte(300000, 1));
    EXPECT_EQ(slurp(far_dir / "x.dat"), every_byte(70000, 3));
    EXPECT_EQ(slurp(far_dir / "-dash file.txt"), every_byte(5000, 2));
}

// What SEND tells the caller: a line asking him to start his download,
// after the cleared screen and before the sender's first byte, and once the
// transfer is through, the files that stayed out and how many went, before
// the door returns to the BBS.
TEST_F(Transfer, SendTellsTheCallerToStartAndWhatBecameOfHisFiles) {
    struct Case {
        const char* name;
        bool receives;      // his receiver takes the batch; else he cancels it
        bool one_gone;      // the second tagged file is gone by SEND
        const char* asked;  // how many files he is asked to receive
        const char* result; // the last line he reads
    } cases[] = {
        {"received", true, false, "(2 files)", "Download complete: 2 files sent"},
        {"cancelled", false, false, "(2 files)",
         "Download failed: not all of the 2 files were sent"},
        {"one gone", true, true, "(1 file)", "Download complete: 1 of 2 files sent"},
    };
    const std::string prompt = "Start your ZMODEM download now ";
    const std::string cancel = "; press CTRL x several times to cancel";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("a.bin", every_byte(50000, 30));
        write_file("b.bin", every_byte(40000, 31));
        fs::remove_all(far_dir);
        fs::create_directories(far_dir);
        ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        caller->type("tag a.bin");
        caller->type("tag b.bin");
        ASSERT_TRUE(caller->wait_for("  2  C:\\b.bin  ")) << caller->screen();
        if (c.one_gone) fs::remove(dir / "b.bin");
        std::size_t from = 0, at = send_starts(from);
        ASSERT_NE(at, std::string::npos) << term->screen();
        const std::string& raw = caller->raw();
        std::size_t asked_at = raw.find(prompt + c.asked + cancel + "\r\n", from);
        EXPECT_LT(raw.find('\f', from), asked_at) << "asked on the cleared screen";
        EXPECT_LT(asked_at, at) << "asked before the transfer";
        if (c.receives) {
            FarProgram rz({"rz"}, far_dir.string(), caller->fd());
            ASSERT_TRUE(rz.started());
            EXPECT_EQ(run_far(rz, "Transfer complete"), 0) << term->screen();
        } else {
            caller->send(std::string(10, '\x18'));
        }
        ASSERT_TRUE(caller->wait_for(c.result, 20000)) << caller->screen();
        if (c.one_gone) {
            EXPECT_TRUE(caller->contains("Not sent: C:\\b.bin (it can no longer be read)"))
                << caller->screen();
        }
        EXPECT_EQ(term->wait_exit(15000), 0);
        EXPECT_TRUE(term->ever_showed(c.result)) << term->screen();
        EXPECT_EQ(names_in(far_dir).size(), c.receives ? (c.one_gone ? 1u : 2u) : 0u);
        term.reset();
        caller.reset();
    }
}

// A caller whose telnet names a terminal that starts its ZMODEM receiver by
// itself (SyncTERM) is not asked to start one; a caller on any other is.
// Either way the batch arrives.
TEST_F(Transfer, OnlyATerminalThatStartsDownloadsItselfIsNotAskedTo) {
    struct Case {
        const char* type; // his telnet's terminal type
        bool asked;
    } cases[] = {{"syncterm", false}, {"ANSI", true}};
    write_file("down.bin", every_byte(30000, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fs::remove_all(far_dir);
        fs::create_directories(far_dir);
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        caller->speak_telnet(true);
        write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 telnet:" + caller->com_value() +
                                      "\r\nCALLERTERM AUTO\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(answer_terminal_type(c.type));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        caller->type("tag down.bin");
        ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
        std::size_t from = 0, at = send_starts(from);
        ASSERT_NE(at, std::string::npos) << term->screen();
        std::size_t asked_at = caller->raw().find("Start your ZMODEM download now", from);
        EXPECT_EQ(asked_at < at, c.asked);
        {
            FarProgram rz({"rz"}, far_dir.string(), caller->fd(), {true, 0});
            EXPECT_EQ(run_far(rz, "Transfer complete"), 0) << term->screen();
        }
        ASSERT_TRUE(caller->wait_for("Download complete: 1 file sent", 20000)) << caller->screen();
        EXPECT_EQ(term->wait_exit(15000), 0);
        EXPECT_EQ(slurp(far_dir / "down.bin"), every_byte(30000, 32));
        term.reset();
        caller.reset();
    }
}

// A batch with every kind of name a caller should not give: only the good
// file lands, plainly readable and not executable; the control file is
// untouched; the sysop and the caller read why the rest stayed out; nothing
// is left over. A C1 byte counts as a control byte (9Bh is CSI to an 8-bit
// terminal), and the alias DIR gave a long name as a name that is there.
TEST_P(TransferOnEachLine, ZupKeepsOnlyWhatMayBeKept) {
    const std::string control = "BBSTYPE DOORSYS\r\n";
    write_file("KEEP.TXT", "the sysop's own\r\n");
    write_file("my-long-file.tar.gz", "the sysop's archive\r\n");
    const std::string good = every_byte(200000, 4);
    put_far("good.bin", good);
    fs::permissions(far_dir / "good.bin", fs::perms(06755));
    const std::string escape = "esc\x1b[2Jname", csi = "csi\x9b"
                                                       "2Jname";
    put_far(escape, "screen trick\r\n");
    put_far(csi, "8-bit screen trick\r\n");
    put_far("zandrel.ctl", "PASSWORD\r\nCOMMAND SH run anything\r\n");
    put_far("keep.txt", "a twin\r\n");
    put_far("MY-LON~1.GZ", "an impostor\r\n");
    put_far(".profile", "a dot-file\r\n"); // last: rz itself stops at it
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam(), "LOGFILE zandrel.log\r\n"));
    std::string ctl_before;
    ASSERT_TRUE(read_file("ZANDREL.CTL", ctl_before));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    const std::set<std::string> before = names_in(dir); // the log made by now
    caller->type("dir");
    ASSERT_TRUE(caller->wait_for("MY-LON~1.GZ")) << caller->screen();

    ASSERT_TRUE(zup_waits()) << term->screen();
    EXPECT_TRUE(caller->contains(BANNER)) << caller->screen();
    FarProgram sz(
        {"sz", "--", "good.bin", escape, csi, "zandrel.ctl", "keep.txt", "MY-LON~1.GZ", ".profile"},
        far_dir.string(), caller->fd());
    ASSERT_TRUE(sz.started());
    EXPECT_GE(run_far(sz, "Upload not kept"), 0);
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();

    std::set<std::string> after = before;
    after.insert("good.bin");
    EXPECT_EQ(names_in(dir), after);
    EXPECT_EQ(slurp(dir / "good.bin"), good);
    struct stat st {};
    ASSERT_EQ(stat((dir / "good.bin").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
    std::string ctl_after;
    ASSERT_TRUE(read_file("ZANDREL.CTL", ctl_after));
    EXPECT_EQ(ctl_after, ctl_before);
    EXPECT_EQ(slurp(dir / "KEEP.TXT"), "the sysop's own\r\n");
    EXPECT_EQ(slurp(dir / "my-long-file.tar.gz"), "the sysop's archive\r\n");
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();
    for (const char* line : {"Upload not kept: esc^[[2Jname (a control character in the name)",
                             "Upload not kept: csiM-^[2Jname (a control character in the name)",
                             "Upload not kept: zandrel.ctl (the control file's name)",
                             "Upload not kept: keep.txt (a file of that name exists already)",
                             "Upload not kept: MY-LON~1.GZ (a file of that name exists already)"}) {
        EXPECT_TRUE(term->ever_showed(line)) << line << "\n" << term->screen();
        EXPECT_NE(caller->raw().find(line), std::string::npos) << line << "\n" << caller->screen();
    }
    expect_no_staging_left();
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
    // The sysop's log has each file, its bytes, kept or not and why, its
    // name printable.
    std::string log;
    ASSERT_TRUE(read_file("zandrel.log", log));
    for (const char* line : {"]: ZUP C:\\good.bin: kept, 200000 bytes\n",
                             "]: ZUP C:\\esc\\x1B[2Jname: not kept, 14 bytes (a control character "
                             "in the name)\n",
                             "]: ZUP C:\\csi\\x9B2Jname: not kept, 20 bytes (a control character "
                             "in the name)\n",
                             "]: ZUP C:\\keep.txt: not kept, 8 bytes (a file of that name exists "
                             "already)\n",
                             "]: ZUP C:\\: 1 of 6 files kept, rz exit status "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

// Uploads into a directory the door may not write, and into one it may
// enter but not read: each file is named to the caller, after his sender is
// through, with why it stayed out, as it is to the sysop while the transfer
// ends. Root writes and reads wherever it likes, so the door runs without
// that power.
TEST_F(Transfer, ZupNamesEveryRefusedUploadToTheCaller) {
    write_file("LOCKED/OLD.TXT", "the sysop's own\r\n");
    fs::permissions(dir / "LOCKED", fs::perms(0555));
    fs::create_directory(dir / "DROPBOX");
    fs::permissions(dir / "DROPBOX", fs::perms(0333));
    put_far("old.txt", "a twin\r\n");
    put_far("new.txt", "nowhere to go\r\n");
    struct Case {
        const char* where;
        std::vector<std::string> lines; // for old.txt and new.txt
    } cases[] = {
        {"LOCKED",
         {"Upload not kept: old.txt (a file of that name exists already)",
          "Upload not kept: new.txt (Permission denied)"}},
        {"DROPBOX",
         {"Upload not kept: new.txt (the directory cannot be read: Permission denied)",
          "Upload not kept: old.txt (the directory cannot be read: Permission denied)"}},
    };
    std::vector<std::string> args;
    if (geteuid() == 0) {
        program = "/usr/bin/setpriv";
        args = {"--inh-caps=-dac_override,-dac_read_search",
                "--bounding-set=-dac_override,-dac_read_search", ZANDREL_BINARY};
    }
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_control();
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start(args));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string prompt = "(ZD) C:\\" + std::string(c.where) + "\\>";
        caller->type("cls");
        caller->type("cd " + std::string(c.where));
        ASSERT_TRUE(caller->wait_for(prompt)) << caller->screen();
        ASSERT_TRUE(zup_waits()) << term->screen();
        {
            FarProgram sz({"sz", "old.txt", "new.txt"}, far_dir.string(), caller->fd());
            ASSERT_TRUE(sz.started());
            run_far(sz, "Upload not kept");
        }
        ASSERT_TRUE(caller->wait_for(prompt, 10000)) << caller->screen();
        while (term->pump(200)) {
        }
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(caller->contains(line)) << line << "\n" << caller->screen();
            EXPECT_TRUE(term->ever_showed(line)) << line << "\n" << term->screen();
        }
        caller->type("cd \\");
    }
    for (const char* d : {"LOCKED", "DROPBOX"})
        fs::permissions(dir / d, fs::perms(0755));
    EXPECT_EQ(names_in(dir / "LOCKED"), std::set<std::string>{"OLD.TXT"});
    EXPECT_TRUE(fs::is_empty(dir / "DROPBOX"));
    expect_no_staging_left();
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

// A receiver that cannot be started leaves the caller a line saying so,
// not only the sysop's log, and the prompt back.
TEST_F(Transfer, ZupWithNoReceiverTellsTheCaller) {
    ASSERT_NO_FATAL_FAILURE(
        start_remote(Caller::Kind::socket, "", {}, {"PATH=" + (dir / "NOWHERE").string()}));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    std::size_t from = caller->raw().size();
    caller->type("zup");
    ASSERT_TRUE(caller->wait_for("Upload failed: the door could not start its receiver", 10000))
        << caller->screen();
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
    EXPECT_EQ(caller->raw().find(ZMODEM_ZRINIT, from), std::string::npos);
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}

// One ZUP stores UPLOADMAX in all and leaves its drive 5% free: the file
// that would pass either stays out, and so does the rest of the batch, each
// named on the sysop's screen and the caller's.
TEST_F(Transfer, ZupStoresNoMoreThanItsLimitsAllow) {
    fs::create_directory(dir / "LIMIT");
    // 4 MiB: 5% is 51 pages of 4 KiB.
    SmallDisk disk(dir / "DISK", "4m");
    struct Case {
        const char* where;
        std::size_t sizes[3]; // the batch, in order
        const char* why;      // for the second and the third
    } cases[] = {
        // 3 MiB fit the 4 MiB of UPLOADMAX, 2 more do not, nor the small rest.
        {"LIMIT", {3 << 20, 2 << 20, 10 << 10}, "past the 4 MB one upload may store"},
        // 256 pages, then 730 would leave 38 free.
        {"DISK", {1 << 20, 730 << 12, 8 << 10}, "the drive would have under 5% free"},
    };
    ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket, "UPLOADMAX 4\r\n"));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (!disk.mounted && std::string(c.where) == "DISK")
            GTEST_SKIP() << "no tmpfs can be mounted here";
        std::vector<std::string> argv{"sz"};
        for (int i = 0; i < 3; ++i) {
            argv.push_back(std::string(c.where) + std::to_string(i + 1) + ".bin");
            put_far(argv.back(), every_byte(c.sizes[i], 10 + i));
        }
        caller->type("cd " + std::string(c.where));
        ASSERT_TRUE(caller->wait_for("(ZD) C:\\" + std::string(c.where) + "\\>"))
            << caller->screen();
        ASSERT_TRUE(zup_waits()) << term->screen();
        FarProgram sz(argv, far_dir.string(), caller->fd());
        ASSERT_TRUE(sz.started());
        run_far(sz, "Upload not kept");
        ASSERT_TRUE(caller->wait_for(argv[3] + " (" + c.why + ")", 10000)) << caller->screen();
        ASSERT_TRUE(caller->wait_for("(ZD) C:\\" + std::string(c.where) + "\\>", 10000));
        EXPECT_EQ(names_in(dir / c.where), std::set<std::string>{argv[1]});
        EXPECT_EQ(slurp(dir / c.where / argv[1]), every_byte(c.sizes[0], 10));
        while (term->pump(200)) {
        }
        for (int i = 2; i <= 3; ++i) {
            const std::string line = "Upload not kept: " + argv[i] + " (" + c.why + ")";
            EXPECT_TRUE(term->ever_showed(line)) << line << "\n" << term->screen();
            EXPECT_NE(caller->raw().find(line), std::string::npos) << line;
        }
        caller->type("cd \\");
    }
    expect_no_staging_left();
}

// A ZUP that would fill its drive is stopped before it does, on a line slow
// enough to watch it: the caller's program is told to stop, nothing of the
// file is kept, and the drive keeps room throughout.
TEST_F(Transfer, ZupIsStoppedBeforeItFillsTheDrive) {
    SmallDisk disk(dir / "DISK", "16m");
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    {
        // All but 2 MiB taken; 5% of the disk is 819 KiB.
        std::ofstream filler(dir / "DISK" / "FILLER", std::ios::binary);
        filler << std::string(14 << 20, 'f');
    }
    put_far("big.bin", every_byte(4 << 20, 12));
    ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    caller->type("cd disk");
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\DISK\\>")) << caller->screen();
    ASSERT_TRUE(zup_waits()) << term->screen();
    FarProgram sz({"sz", "big.bin"}, far_dir.string(), caller->fd(), {false, 0, 512 << 10});
    ASSERT_TRUE(sz.started());
    uint64_t least = UINT64_MAX;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sz.poll_exit() < 0 && std::chrono::steady_clock::now() < end) {
        term->pump(20);
        struct statvfs fs {};
        if (statvfs((dir / "DISK").c_str(), &fs) == 0)
            least = std::min<uint64_t>(least, uint64_t{fs.f_bavail} * fs.f_frsize);
    }
    EXPECT_NE(sz.poll_exit(), 0) << "the caller's sz was not stopped";
    EXPECT_GT(least, 64u << 10) << "the drive filled up";
    const std::string line = "Upload not kept: big.bin (the drive would have under 5% free)";
    ASSERT_TRUE(caller->wait_for(line, 10000)) << caller->screen();
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\DISK\\>", 10000)) << caller->screen();
    while (term->pump(200)) {
    }
    EXPECT_TRUE(term->ever_showed(line)) << term->screen();
    EXPECT_EQ(names_in(dir / "DISK"), std::set<std::string>{"FILLER"});
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
    EXPECT_FALSE(caller->contains("UNKNOWN COMMAND")) << caller->screen();
}

// The Ctrl-X presses that cancel a ZUP, and those that come just after,
// belong to the transfer: none of them reaches the prompt as a key.
TEST_P(TransferOnEachLine, CancelPressesNeverReachThePrompt) {
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam()));
    const std::set<std::string> before = names_in(dir);
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    ASSERT_TRUE(zup_waits()) << term->screen();
    caller->send(std::string(8, '\x18'));
    caller->pump(100);
    caller->send(std::string(4, '\x18'));
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
    caller->type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << caller->screen();
    EXPECT_FALSE(caller->contains("UNKNOWN COMMAND")) << caller->screen();
    EXPECT_EQ(names_in(dir), before);
}

// A caller who hangs up in the middle of his upload leaves no part of the
// file, and the door ends at once, as on any carrier loss.
TEST_P(TransferOnEachLine, HangUpInTheMiddleOfZupLeavesNothing) {
    put_far("big.bin", every_byte(8 << 20, 5));
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam()));
    const std::set<std::string> before = names_in(dir);
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    ASSERT_TRUE(zup_waits()) << term->screen();
    FarProgram sz({"sz", "big.bin"}, far_dir.string(), caller->fd(), {false, 1 << 20});
    run_far(sz);
    ASSERT_TRUE(sz.cut());
    expect_door_ends_at_once();
    EXPECT_EQ(names_in(dir), before);
    expect_no_staging_left();
}

// The caller's time runs out in the middle of his upload: the session ends
// as at any time limit, with the line given back for its last words, and
// no part of the file is left anywhere.
TEST_P(TransferOnEachLine, TheTimeLimitInTheMiddleOfZupLeavesNothing) {
    put_far("big.bin", every_byte(8 << 20, 9));
    DoorSysFile f;
    f.minutes_left = 1;
    // The door's clock runs ten times as fast: the minute takes six seconds.
    std::vector<std::string> env = faketime_env("+0 x10");
    ASSERT_FALSE(env.empty()) << "libfaketime is needed";
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam(), "", f, env));
    const std::set<std::string> before = names_in(dir);
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    ASSERT_TRUE(zup_waits()) << term->screen();
    {
        // The caller's sz stalls after a megabyte, the line still up.
        FarProgram sz({"sz", "big.bin"}, far_dir.string(), caller->fd(), {false, 1 << 20});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!sz.cut() && std::chrono::steady_clock::now() < end)
            term->pump(20);
        ASSERT_TRUE(sz.cut());
    }
    ASSERT_TRUE(caller->wait_for("(*** Time limit exceeded ***)", 20000)) << caller->screen();
    EXPECT_EQ(term->wait_exit(5000), 0);
    EXPECT_EQ(names_in(dir), before);
    expect_no_staging_left();
}

// A caller who hangs up during SEND: the door ends at once, no later file
// is tried.
TEST_P(TransferOnEachLine, HangUpInTheMiddleOfSendEndsTheDoor) {
    write_file("big.bin", every_byte(8 << 20, 6));
    write_file("next.bin", "never tried\r\n");
    ASSERT_NO_FATAL_FAILURE(start_remote(GetParam(), "LOGFILE zandrel.log\r\n"));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    caller->type("tag big.bin");
    caller->type("tag next.bin");
    ASSERT_TRUE(caller->wait_for("  2  C:\\next.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
    FarProgram rz({"rz"}, far_dir.string(), caller->fd(), {false, 1 << 20});
    run_far(rz);
    ASSERT_TRUE(rz.cut());
    expect_door_ends_at_once();
    EXPECT_FALSE(term->ever_showed("Sending: next.bin")) << term->screen();
    std::string log;
    ASSERT_TRUE(read_file("zandrel.log", log));
    EXPECT_NE(log.find(": SEND C:\\BIG.BIN C:\\NEXT.BIN (8388621 bytes): not all sent, "),
              std::string::npos)
        << log;
}

// On a telnet line the relay keeps a file of every byte value whole, both
// ways, with the caller's telnet client doubling and stripping on his side.
TEST_F(Transfer, TelnetLineCarriesEveryByteBothWays) {
    const std::string down = every_byte(100000, 7), up = every_byte(100000, 8);
    write_file("down.bin", down);
    put_far("up.bin", up);
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 telnet:" + caller->com_value() + "\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    ASSERT_TRUE(zup_waits()) << term->screen();
    {
        FarProgram sz({"sz", "up.bin"}, far_dir.string(), caller->fd(), {true, 0});
        EXPECT_EQ(run_far(sz), 0) << term->screen();
    }
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
    EXPECT_EQ(slurp(dir / "up.bin"), up);

    caller->type("tag down.bin");
    ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
    {
        FarProgram rz({"rz"}, far_dir.string(), caller->fd(), {true, 0});
        EXPECT_EQ(run_far(rz), 0) << term->screen();
    }
    EXPECT_EQ(term->wait_exit(15000), 0);
    EXPECT_EQ(slurp(far_dir / "down.bin"), down);
}

// A caller on a UTF-8 terminal (CALLERTERM UTF8) gets the door's screens
// translated, never a transfer: ZUP and SEND of every byte value arrive
// whole both ways, and the screen is cleared for the batch as a UTF-8
// terminal clears it.
TEST_P(TransferOnEachLine, TransfersAreNotTranslatedForAUtf8Terminal) {
    const std::string down = every_byte(100000, 9), up = every_byte(100000, 10);
    write_file("down.bin", down);
    put_far("up.bin", up);
    caller = std::make_unique<Caller>(GetParam(), BbsTerm::Charset::utf8);
    ASSERT_TRUE(caller->ok());
    write_control("CALLERTERM UTF8\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    EXPECT_EQ(caller->raw().find('\f'), std::string::npos) << "no form feed on a UTF-8 terminal";

    std::size_t zup_at = caller->raw().size();
    ASSERT_TRUE(zup_waits()) << term->screen();
    {
        FarProgram sz({"sz", "up.bin"}, far_dir.string(), caller->fd());
        EXPECT_GE(run_far(sz, "Transfer complete"), 0) << term->screen();
    }
    ASSERT_NE(wait_header("(ZD) C:\\>", zup_at), std::string::npos) << caller->screen();
    EXPECT_TRUE(slurp(dir / "up.bin") == up) << "the upload differs";

    caller->type("tag down.bin");
    ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    std::size_t at = wait_header(ZMODEM_ZRQINIT, from);
    ASSERT_NE(at, std::string::npos) << term->screen();
    EXPECT_LT(caller->raw().find("\x1b[2J\x1b[H", from), at) << "cleared before the batch";
    {
        FarProgram rz({"rz"}, far_dir.string(), caller->fd());
        EXPECT_GE(run_far(rz, "Transfer complete"), 0) << term->screen();
    }
    EXPECT_EQ(term->wait_exit(15000), 0);
    EXPECT_TRUE(slurp(far_dir / "down.bin") == down) << "the download differs";
}

// With INTERNAL the door's UART model serves the line beside the main line:
// while a transfer has the line, and until what follows it is thrown away,
// the model leaves it alone, so every byte is the program's.
TEST_F(Transfer, SendAndZupWithTheInternalDriver) {
    write_file("down.bin", every_byte(200000, 5));
    put_far("up.bin", every_byte(150000, 6));
    ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket, "INTERNAL\r\n"));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    ASSERT_TRUE(zup_waits()) << term->screen();
    FarProgram sz({"sz", "--", "up.bin"}, far_dir.string(), caller->fd());
    ASSERT_TRUE(sz.started());
    EXPECT_EQ(run_far(sz, "Transfer complete"), 0) << term->screen();
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
    EXPECT_EQ(slurp(dir / "up.bin"), every_byte(150000, 6));

    caller->type("tag down.bin");
    ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
    fs::remove(far_dir / "up.bin");
    FarProgram rz({"rz"}, far_dir.string(), caller->fd());
    ASSERT_TRUE(rz.started());
    EXPECT_GE(run_far(rz, "Transfer complete"), 0) << term->screen();
    EXPECT_EQ(term->wait_exit(15000), 0);
    EXPECT_EQ(slurp(far_dir / "down.bin"), every_byte(200000, 5));
}

// Every tagged file reaches a caller whose receiver is slow to start: they
// go in one batch, so his receiver starts once, and the sysop's log tells
// how the send ended.
TEST_F(Transfer, EveryTaggedFileReachesAReceiverSlowToStart) {
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    for (std::size_t i = 0; i < names.size(); ++i)
        write_file(names[i], every_byte(60000, 20 + static_cast<unsigned>(i)));
    ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket, "LOGFILE zandrel.log\r\n"));
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    for (const std::string& n : names)
        caller->type("tag " + n);
    ASSERT_TRUE(caller->wait_for("  3  C:\\c.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
    // His terminal takes nine seconds to start its receiver, reading the
    // line meanwhile.
    auto start_at = std::chrono::steady_clock::now() + std::chrono::seconds(9);
    while (std::chrono::steady_clock::now() < start_at) {
        caller->pump(20);
        while (term->pump(0)) {
        }
    }
    {
        FarProgram rz({"rz"}, far_dir.string(), caller->fd());
        ASSERT_TRUE(rz.started());
        EXPECT_EQ(run_far(rz, "Transfer complete"), 0) << term->screen();
    }
    EXPECT_EQ(term->wait_exit(15000), 0) << term->screen();
    EXPECT_EQ(names_in(far_dir), std::set<std::string>(names.begin(), names.end()));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(slurp(far_dir / names[i]), every_byte(60000, 20 + static_cast<unsigned>(i)))
            << names[i];
    std::string log;
    ASSERT_TRUE(read_file("zandrel.log", log));
    EXPECT_NE(log.find("]: SEND C:\\A.BIN C:\\B.BIN C:\\C.BIN (180000 bytes): sent, sz exit "
                       "status 0\n"),
              std::string::npos)
        << log;
}

// Which lines escape ZMODEM's control bytes: sz and rz run as they are on a
// socket and on a telnet line, and the last word of a COMn value forces
// escaping (the stdio lines are RelayedStdio's).
TEST_F(Transfer, EscapingFollowsTheLineOrItsSetting) {
    write_file("down.bin", "x");
    struct Case {
        const char* kind; // before the socket's fd:N
        const char* word; // after it
        bool escaped;
    } cases[] = {
        {"", "", false},
        {"", " escape", true},
        {"telnet:", "", false},
        {"telnet:", " Escape", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "fd:N" + c.word);
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        write_file("ZANDREL.CTL", std::string("BBSTYPE DOORSYS\r\nCOM1 ") + c.kind +
                                      caller->com_value() + c.word + "\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        ASSERT_TRUE(zup_waits()) << term->screen();
        std::vector<std::string> rz = argv_below(term->pid(), "rz");
        ASSERT_FALSE(rz.empty());
        EXPECT_EQ(escapes(rz), c.escaped);
        caller->send(std::string(10, '\x18'));
        ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 10000)) << caller->screen();
        caller->type("tag down.bin");
        ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
        std::size_t from = caller->raw().size();
        caller->type("send");
        ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
        std::vector<std::string> sz = argv_below(term->pid(), "sz");
        ASSERT_FALSE(sz.empty());
        EXPECT_EQ(escapes(sz), c.escaped);
        caller->hang_up();
        EXPECT_EQ(term->wait_exit(5000), 0);
        term.reset();
        caller.reset();
    }
}

struct RelayCase {
    const char* name;
    BbsRelay::Fault fault;
    const char* com1; // the control file's COM1 line, if any
    bool zup_arrives, send_arrives;
};
void PrintTo(const RelayCase& c, std::ostream* os) {
    *os << c.name;
}

// A BBS that relays the door's pty, given as stdio, in its own way: an
// upload and a download of every byte value, through it.
class RelayedStdio : public Transfer, public ::testing::WithParamInterface<RelayCase> {
  protected:
    std::unique_ptr<BbsRelay> relay;
    void TearDown() override {
        Transfer::TearDown();
        relay.reset();
    }
};

INSTANTIATE_TEST_SUITE_P(
    Bbs, RelayedStdio,
    ::testing::Values(RelayCase{"EnigmaEscaped", BbsRelay::Fault::lf_to_crlf, "", true, true},
                      RelayCase{"EnvyEscaped", BbsRelay::Fault::drops_lf_and_nul, "COM1 stdio\r\n",
                                true, true},
                      RelayCase{"EnigmaNotEscaped", BbsRelay::Fault::lf_to_crlf,
                                "COM1 stdio noescape\r\n", true, false},
                      RelayCase{"EnvyNotEscaped", BbsRelay::Fault::drops_lf_and_nul,
                                "COM1 NOESCAPE\r\n", false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// On a stdio line sz and rz escape control bytes, and both transfers come
// through a BBS that turns LF into CR LF toward the caller (ENiGMA) or drops
// his LF and NUL (Envy) intact; with escaping turned off, the one that
// meets the fault fails, and the sysop's log says so.
TEST_P(RelayedStdio, SendAndZupThroughTheBbs) {
    const RelayCase& c = GetParam();
    const std::string up = every_byte(200000, 11), down = every_byte(200000, 12);
    put_far("up.bin", up);
    write_file("down.bin", down);
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    int bbs_end = caller->take_door_end();
    write_file("ZANDREL.CTL", std::string("BBSTYPE DOORSYS\r\nLOGFILE zandrel.log\r\n") + c.com1);
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    relay = std::make_unique<BbsRelay>(term->take_own_master(), bbs_end, c.fault);
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt());

    ASSERT_TRUE(zup_waits()) << term->screen();
    {
        // A transfer that goes through takes a second; one that does not
        // is given up by the caller, who cancels the door's receiver.
        FarProgram sz({"sz", "up.bin"}, far_dir.string(), caller->fd());
        ASSERT_TRUE(sz.started());
        int code = run_far(sz, nullptr, c.zup_arrives ? 60000 : 10000);
        if (c.zup_arrives) {
            EXPECT_EQ(code, 0) << term->screen();
        }
    }
    if (!c.zup_arrives) caller->send(std::string(10, '\x18'));
    ASSERT_TRUE(caller->wait_for("(ZD) C:\\>", 15000)) << caller->screen() << term->screen();
    std::string got;
    EXPECT_EQ(read_file("up.bin", got) && got == up, c.zup_arrives);
    expect_no_staging_left();

    caller->type("tag down.bin");
    ASSERT_TRUE(caller->wait_for("  1  C:\\down.bin  ")) << caller->screen();
    std::size_t from = caller->raw().size();
    caller->type("send");
    ASSERT_NE(wait_header(ZMODEM_ZRQINIT, from), std::string::npos) << term->screen();
    {
        FarProgram rz({"rz"}, far_dir.string(), caller->fd());
        ASSERT_TRUE(rz.started());
        run_far(rz, "Transfer");
    }
    // A sender whose receiver gave up goes on retrying for a while before it
    // gives up too: on a loaded machine, well past the time a whole send takes.
    EXPECT_EQ(term->wait_exit(c.send_arrives ? 15000 : 90000), 0) << term->screen();
    EXPECT_EQ(slurp(far_dir / "down.bin") == down, c.send_arrives);
    std::string log;
    ASSERT_TRUE(read_file("zandrel.log", log));
    EXPECT_NE(log.find(c.send_arrives
                           ? ": SEND C:\\DOWN.BIN (200000 bytes): sent, sz exit status 0\n"
                           : ": SEND C:\\DOWN.BIN (200000 bytes): not all sent, sz exit status "),
              std::string::npos)
        << log;
    // Each file a ZUP brought, kept or not, and how rz ended.
    EXPECT_NE(
        log.find(c.zup_arrives ? ": ZUP C:\\up.bin: kept, 200000 bytes\n" : ": ZUP C:\\: 0 of "),
        std::string::npos)
        << log;
}
