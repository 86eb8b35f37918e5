// The captured output of the sysop's approved commands, on the real program
// with real callers: a line too long for its redirection runs nothing, two
// nodes in one directory never share a capture, and a caller's own file of
// the capture's name is left alone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "harness/remote_fixture.h"
#include "harness/text_files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";

} // namespace

// Nodes of one door, as a BBS runs them: one directory and one control
// file, each node with its own caller on its own COM port and its drop file
// in a directory of its own. The doors' temporary area is the test's.
class Capture : public ::testing::Test {
  protected:
    struct Node {
        std::unique_ptr<Caller> caller;
        std::unique_ptr<PtyTerm> term;
    };
    fs::path dir, tmp;
    std::vector<Node> nodes;

    void SetUp() override {
        char d[] = "/tmp/zandrel-test-XXXXXX";
        dir = mkdtemp(d);
        char t[] = "/tmp/zandrel-test-XXXXXX";
        tmp = mkdtemp(t);
    }
    void TearDown() override {
        nodes.clear();
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(tmp, ec);
    }
    void write_file(const std::string& name, const std::string& content) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    // Starts that many nodes with the control file's extra lines and takes
    // each caller to his first prompt.
    void start(int count, const std::string& extra, const std::vector<std::string>& env = {}) {
        nodes.resize(static_cast<std::size_t>(count));
        std::string control = "BBSTYPE DOORSYS\r\n" + extra;
        for (int n = 1; n <= count; ++n) {
            Node& node = nodes[static_cast<std::size_t>(n - 1)];
            node.caller = std::make_unique<Caller>(Caller::Kind::socket);
            ASSERT_TRUE(node.caller->ok());
            control += "COM" + std::to_string(n) + " " + node.caller->com_value() + "\r\n";
            DoorSysFile f;
            f.port = "COM" + std::to_string(n) + ":";
            write_file("NODE" + std::to_string(n) + "/DOOR.SYS", door_sys_text(f));
        }
        write_file("ZANDREL.CTL", control);
        std::vector<std::string> environment{"TMPDIR=" + tmp.string()};
        environment.insert(environment.end(), env.begin(), env.end());
        for (int n = 1; n <= count; ++n) {
            Node& node = nodes[static_cast<std::size_t>(n - 1)];
            node.term = std::make_unique<PtyTerm>(25, 80);
            std::vector<std::string> argv{ZANDREL_BINARY,
                                          "/P" + (dir / ("NODE" + std::to_string(n))).string(),
                                          "/N" + std::to_string(n)};
            ASSERT_TRUE(node.term->start(argv, dir.string(), environment, node.caller->door_fds()));
            node.caller->door_started();
        }
        for (Node& node : nodes)
            ASSERT_NO_FATAL_FAILURE(await_prompt(node, 0));
    }
    // Waits until a prompt has come after the first since bytes the caller
    // was sent, going on at a More prompt.
    void await_prompt(Node& node, std::size_t since) {
        for (int i = 0; i < 400; ++i) {
            if (node.caller->raw().find(PROMPT, since) != std::string::npos) return;
            if (node.caller->contains("<More>")) {
                node.caller->send(" ");
                ASSERT_TRUE(node.caller->wait_gone("<More>")) << node.caller->screen();
            }
            node.caller->pump(50);
        }
        FAIL() << node.caller->screen() << "\n---\n" << node.term->screen();
    }
    // Types a line and returns what the caller was shown up to the next prompt.
    std::string run(Node& node, const std::string& line) {
        std::size_t since = node.caller->raw().size();
        node.caller->type(line);
        await_prompt(node, since);
        return node.caller->raw().substr(since);
    }
    void exit_all() {
        for (Node& node : nodes) {
            node.caller->type("exit");
            EXPECT_EQ(node.term->wait_exit(), 0) << node.term->screen();
        }
    }
};

TEST_F(Capture, ALineTooLongForItsRedirectionRunsNothingAndWritesNoFile) {
    // The door's own program beside it: the cut redirection of a 114
    // character line once named it.
    const std::string program = "\x7f"
                                "ELF the door's own program\n";
    write_file("zandrel", program);
    fs::permissions(dir / "zandrel", fs::perms(0755));
    ASSERT_NO_FATAL_FAILURE(start(1, "COMMAND ECHO Says it again\r\n"));
    const std::set<std::string> before = names_in(dir);
    struct Case {
        int letters; // after "echo "
        bool runs;   // the line and " >zandrel.tmp" fit the 123 characters after "/C "
    } cases[] = {{105, true}, {107, false}, {109, false}, {110, false}, {113, false}};
    for (const Case& k : cases) {
        std::string shown = run(nodes[0], "echo " + std::string(k.letters, 'a'));
        // The echo of the typed line holds the letters once, the output again.
        EXPECT_EQ(count(shown, " WORKING..."), k.runs ? 1 : 0) << k.letters;
        EXPECT_EQ(count(shown, "a"), k.runs ? 2 * k.letters : k.letters) << k.letters;
        if (k.runs) {
            EXPECT_NE(shown.find(std::string(k.letters, 'a'), shown.find("WORKING")),
                      std::string::npos)
                << k.letters;
        }
    }
    EXPECT_EQ(names_in(dir), before);
    EXPECT_EQ(slurp(dir / "zandrel"), program);
    EXPECT_EQ(static_cast<int>(fs::status(dir / "zandrel").permissions()), 0755);
    exit_all();
}

TEST_F(Capture, TwoNodesInOneDirectoryEachSeeOnlyTheirOwnOutput) {
    // Each run says it has begun and ends only once the other has begun too,
    // so the two commands certainly run at the same time (both in C:\, the
    // door's directory, where the flags are).
    // A program of its own that starts no other: a caller's command runs
    // confined, and could not start sleep.
    write_file("BIN/meet", "#!/usr/bin/perl\n"
                           "my ($me, $other) = @ARGV;\n"
                           "$| = 1;\n"
                           "print \"$me has begun\\n\";\n"
                           "open(my $flag, '>', \"FLAGS/$me\") or die;\n"
                           "close $flag;\n"
                           "for (1 .. 400) {\n"
                           "    if (-e \"FLAGS/$other\") { print \"$me has ended\\n\"; exit 0 }\n"
                           "    select(undef, undef, undef, 0.025);\n"
                           "}\n"
                           "print \"$me met nobody\\n\";\n"
                           "exit 1;\n");
    fs::permissions(dir / "BIN/meet", fs::perms(0755));
    fs::create_directory(dir / "FLAGS");
    const char* path = getenv("PATH");
    ASSERT_NO_FATAL_FAILURE(
        start(2, "COMMAND MEET Meets the other node\r\n",
              {"PATH=" + (dir / "BIN").string() + ":" + (path ? path : "/usr/bin:/bin")}));
    const char* const self[2] = {"north", "south"};
    std::size_t since[2];
    for (int n = 0; n < 2; ++n) {
        since[n] = nodes[n].caller->raw().size();
        nodes[n].caller->type(std::string("meet ") + self[n] + " " + self[1 - n]);
    }
    for (int n = 0; n < 2; ++n) {
        ASSERT_NO_FATAL_FAILURE(await_prompt(nodes[n], since[n]));
        std::string shown = nodes[n].caller->raw().substr(since[n]);
        EXPECT_NE(shown.find(std::string(self[n]) + " has begun"), std::string::npos) << shown;
        EXPECT_NE(shown.find(std::string(self[n]) + " has ended"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(std::string(self[1 - n]) + " has"), std::string::npos) << shown;
    }
    exit_all();
    for (const std::string& name : names_in(dir))
        EXPECT_NE(dos_upper(name), "ZANDREL.TMP");
    EXPECT_TRUE(names_in(tmp).empty());
}

TEST_F(Capture, ACallersOwnZandrelTmpIsNeitherReplacedShownNorDeleted) {
    const std::string notes = "the caller's own notes\r\n";
    write_file("zandrel.tmp", notes);
    struct stat was {};
    ASSERT_EQ(stat((dir / "zandrel.tmp").c_str(), &was), 0);
    ASSERT_NO_FATAL_FAILURE(start(1, "COMMAND ECHO Says it again\r\n"));
    std::string shown = run(nodes[0], "echo fresh output");
    EXPECT_NE(shown.find("fresh output", shown.find("WORKING")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("the caller's own"), std::string::npos) << shown;
    exit_all();
    struct stat is {};
    ASSERT_EQ(stat((dir / "zandrel.tmp").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(slurp(dir / "zandrel.tmp"), notes);
    EXPECT_TRUE(names_in(tmp).empty());
}

// A door killed outright leaves its capture directory; the next door's first
// command clears those of doors that are gone, and nothing else: not one of
// a door still running, not another user's, not a link of that name.
TEST_F(Capture, TheFirstCommandClearsCapturesLeftByDoorsThatAreGone) {
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string running = std::to_string(getpid()); // this test: alive
    auto left = [&](const std::string& name) {
        fs::create_directory(tmp / name);
        std::ofstream(tmp / name / "zandrel.tmp") << "output of a door long gone\r\n";
        chmod((tmp / name).c_str(), 0700);
    };
    const std::string dead = "zandrel-" + std::to_string(gone) + "-AbC123";
    left(dead);
    left("zandrel-" + running + "-DeF456");
    left("zandrel-" + std::to_string(gone) + "-xyz789");
    const bool root = geteuid() == 0;
    if (root) { // another user's, as root can make it
        ASSERT_EQ(chown((tmp / ("zandrel-" + std::to_string(gone) + "-xyz789")).c_str(), 65534, 65534), 0);
    }
    fs::create_directory(tmp / "kept");
    std::ofstream(tmp / "kept" / "precious") << "not the door's\n";
    fs::create_directory_symlink(tmp / "kept", tmp / ("zandrel-" + std::to_string(gone) + "-LnK000"));

    ASSERT_NO_FATAL_FAILURE(start(1, "COMMAND ECHO Says it again\r\n"));
    std::string shown = run(nodes[0], "echo after the sweep");
    EXPECT_NE(shown.find("after the sweep", shown.find("WORKING")), std::string::npos) << shown;
    exit_all();

    EXPECT_FALSE(fs::exists(tmp / dead));
    EXPECT_TRUE(fs::exists(tmp / ("zandrel-" + running + "-DeF456" + "/zandrel.tmp")));
    if (root) {
        EXPECT_TRUE(fs::exists(tmp / ("zandrel-" + std::to_string(gone) + "-xyz789")));
    }
    EXPECT_TRUE(fs::is_symlink(tmp / ("zandrel-" + std::to_string(gone) + "-LnK000")));
    EXPECT_EQ(slurp(tmp / "kept" / "precious"), "not the door's\n");
}
