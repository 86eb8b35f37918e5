// Where a door listens as its node: the runtime directory it makes or
// refuses, the socket a gone door left (replaced) or a live one holds (left
// to it), and the wait that answers who asks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "harness/platform_reset.h"
#include "platform/node/private/node.h"

namespace fs = std::filesystem;

namespace {

int live_socket = -1; // a live door's, for as long as the case runs

// A Unix socket bound at path; listening when live, else closed again so
// only its file is left, as a door killed outright leaves it.
int bind_at(const fs::path& path, bool live) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (live) {
        listen(fd, 4);
        return fd;
    }
    close(fd);
    return -2;
}

NodeReport sample_report() {
    NodeReport r;
    r.caller = "ANN \tOTHER";
    r.bbs = "DOORSYS";
    r.timed = true;
    r.seconds_left = 3540;
    r.doing = "prompt";
    return r;
}

struct PlaceCase {
    const char* name;
    std::function<void(const fs::path& dir)> prepare; // made before the door listens
    const char* refusal;                              // in the note; nullptr: it listens
};

const PlaceCase PLACE_CASES[] = {
    {"MissingIsMadePrivate", [](const fs::path&) {}, nullptr},
    {"PrivateIsTaken", [](const fs::path& d) { mkdir(d.c_str(), 0700); }, nullptr},
    {"OpenToOthersIsRefused",
     [](const fs::path& d) {
         mkdir(d.c_str(), 0700);
         chmod(d.c_str(), 0755);
     },
     "is open to others (mode 0755)"},
    {"ALinkIsRefused",
     [](const fs::path& d) {
         fs::create_directory(d.string() + "-real");
         fs::create_directory_symlink(d.string() + "-real", d);
     },
     "is a link or no directory"},
    {"AnotherUsersIsRefused",
     [](const fs::path& d) {
         mkdir(d.c_str(), 0700);
         if (chown(d.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "only root can give it away";
     },
     "belongs to uid 65534"},
    {"AStaleSocketIsReplaced",
     [](const fs::path& d) {
         mkdir(d.c_str(), 0700);
         bind_at(d / "node-3.sock", false);
     },
     nullptr},
    {"ALiveOneIsLeftToItsDoor",
     [](const fs::path& d) {
         mkdir(d.c_str(), 0700);
         live_socket = bind_at(d / "node-3.sock", true);
     },
     "another door runs as this node"},
    {"AFileInTheWayIsKept",
     [](const fs::path& d) {
         mkdir(d.c_str(), 0700);
         std::ofstream(d / "node-3.sock") << "mine";
     },
     "node-3.sock is in the way"},
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class NodePlace : public ::testing::TestWithParam<PlaceCase> {
  protected:
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-node-XXXXXX";
        root = mkdtemp(tmpl);
        platform_reset_for_tests();
    }
    void TearDown() override {
        if (live_socket >= 0) close(live_socket);
        live_socket = -1;
        platform_reset_for_tests();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

} // namespace

TEST_P(NodePlace, TheDoorListensOnlyWhereItMay) {
    const PlaceCase& c = GetParam();
    if (geteuid() != 0 && std::strcmp(c.name, "AnotherUsersIsRefused") == 0)
        GTEST_SKIP() << "needs root to give a directory away";
    const fs::path dir = root / "run";
    c.prepare(dir);
    std::string problems;
    ASSERT_TRUE(node_read_setting("NODEDIR", dir.string(), "/", problems));
    std::string note = node_listen(3, NodeDoor{sample_report, nullptr});
    struct stat st {};
    if (c.refusal) {
        EXPECT_NE(note.find("Node 3 cannot be watched: "), std::string::npos) << note;
        EXPECT_NE(note.find(c.refusal), std::string::npos) << note;
        EXPECT_LT(wait_node().fd, 0) << "nothing to serve";
        if (std::strcmp(c.name, "AFileInTheWayIsKept") == 0) {
            std::ifstream f(dir / "node-3.sock");
            std::string kept;
            f >> kept;
            EXPECT_EQ(kept, "mine");
        }
        return;
    }
    ASSERT_EQ(note, "");
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat((dir / "node-3.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(wait_node().fd, 0);
    node_end("exit");
    EXPECT_FALSE(fs::exists(dir / "node-3.sock")) << "the door's end takes its socket away";
}

INSTANTIATE_TEST_SUITE_P(Places, NodePlace, ::testing::ValuesIn(PLACE_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

// Asked over the socket, the door's waits answer with its report.
TEST_F(NodePlace, TheWaitAnswersWhoAsks) {
    std::string problems;
    node_read_setting("NODEDIR", (root / "run").string(), "/", problems);
    ASSERT_EQ(node_listen(3, NodeDoor{sample_report, nullptr}), "");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (root / "run" / "node-3.sock").c_str(), sizeof addr.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(node_send(fd, NODE_STATUS));
    char buf[NODE_MESSAGE_MAX];
    ssize_t n = -1;
    for (int i = 0; i < 10 && n < 0; ++i) {
        wait_delay_ms(20);
        n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    }
    close(fd);
    ASSERT_GT(n, 0);
    NodeReport r;
    ASSERT_TRUE(node_report_parse(std::string_view(buf, static_cast<std::size_t>(n)), r));
    EXPECT_EQ(r.node, 3);
    EXPECT_EQ(r.caller, "ANN  OTHER") << "a tab frames the fields";
    EXPECT_EQ(r.seconds_left, 3540);
    EXPECT_EQ(r.doing, "prompt");
    EXPECT_FALSE(r.watched);
}

// A NODEGROUP that names no group is said, and lets nobody more in.
TEST_F(NodePlace, ANodeGroupThatIsNoGroupIsSaid) {
    std::string problems;
    EXPECT_TRUE(node_read_setting("NODEGROUP", "no-such-group-here", "/", problems));
    EXPECT_EQ(problems, "NODEGROUP no-such-group-here is no group");
    EXPECT_FALSE(node_settings.group_known);
    EXPECT_TRUE(node_read_setting("NODEDIR", "run", "/srv/door/", problems));
    EXPECT_EQ(node_dir(), "/srv/door/run") << "a relative one from the control file's directory";
    EXPECT_FALSE(node_read_setting("NODEDIRS", "x", "/", problems));
}
