// Host paths that the BBS writes, looked up without regard to letter case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

class HostPath : public ::testing::Test {
  protected:
    fs::path top;
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-host-XXXXXX";
        top = mkdtemp(tmpl);
        fs::create_directories(top / "Sbbs" / "node1");
        put(top / "Sbbs" / "node1" / "door.sys", "COM1:\n");
        put(top / "Sbbs" / "x.txt", "lower\n");
        put(top / "Sbbs" / "X.TXT", "upper\n");
    }
    void TearDown() override { fs::remove_all(top); }
    static void put(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
};

TEST_F(HostPath, MatchesEachComponentWithoutRegardToCase) {
    std::string up = dos_upper(top.string()); // as the door upper-cases /P
    struct Case {
        std::string path;
        int error;
        fs::path host;
    } cases[] = {
        {up + "/SBBS/NODE1\\DOOR.SYS", DOS_OK, top / "Sbbs" / "node1" / "door.sys"},
        {up + "\\sbbs\\Node1\\Door.Sys", DOS_OK, top / "Sbbs" / "node1" / "door.sys"},
        {up + "/SBBS//./NODE1/", DOS_OK, top / "Sbbs" / "node1"},
        // Where names differ only in case, the exact one wins.
        {top.string() + "/Sbbs/x.txt", DOS_OK, top / "Sbbs" / "x.txt"},
        {top.string() + "/Sbbs/X.TXT", DOS_OK, top / "Sbbs" / "X.TXT"},
        {up + "/SBBS/NODE1/CHAIN.TXT", DOS_FILE_NOT_FOUND, {}},
        {up + "/SBBS/NODE2/DOOR.SYS", DOS_PATH_NOT_FOUND, {}},
        {up + "/SBBS/NODE1/DOOR.SYS/X", DOS_PATH_NOT_FOUND, {}}, // a file is no directory
        {"SBBS/NODE1/DOOR.SYS", DOS_PATH_NOT_FOUND, {}},         // not a host path
        {"", DOS_PATH_NOT_FOUND, {}},
        {up + std::string("/SBBS\0/NODE1", 12), DOS_PATH_NOT_FOUND, {}},
    };
    for (const Case& k : cases) {
        std::string host = "unchanged";
        EXPECT_EQ(dos_resolve_host(k.path, host), k.error) << k.path;
        if (k.error == DOS_OK)
            EXPECT_EQ(fs::path(host), k.host) << k.path;
        else
            EXPECT_EQ(host, "unchanged") << k.path;
    }
}

TEST_F(HostPath, OpensRegularFilesOnly) {
    int err;
    int fd = dos_open_read_host((top / "Sbbs" / "x.txt").string(), err);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, 5), 5);
    EXPECT_STREQ(buf, "lower");
    close(fd);
    EXPECT_TRUE(dos_file_rw_host((top / "Sbbs" / "x.txt").string()));

    EXPECT_LT(dos_open_read_host((top / "Sbbs").string(), err), 0) << "a directory";
    EXPECT_EQ(err, DOS_ACCESS_DENIED);
    EXPECT_FALSE(dos_file_rw_host((top / "Sbbs").string()));
    EXPECT_LT(dos_open_read_host((top / "none").string(), err), 0);
    EXPECT_EQ(err, DOS_FILE_NOT_FOUND);
    // A FIFO would block an ordinary open until a writer came.
    ASSERT_EQ(mkfifo((top / "fifo").c_str(), 0600), 0);
    EXPECT_LT(dos_open_read_host((top / "fifo").string(), err), 0);
    EXPECT_FALSE(dos_file_rw_host((top / "fifo").string()));
}
