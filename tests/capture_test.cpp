// The capture of an external command in the DOS view, on a real temporary
// tree: the bare name reaches a file of the door's own in a private
// directory, the caller's file of that name is left alone, and the end
// leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"

#include "harness/text_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> entries(const fs::path& d, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(d))
        if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    return found;
}

} // namespace

class CaptureView : public ::testing::Test {
  protected:
    fs::path top, c, area;
    fs::path old_cwd = fs::current_path();
    std::string old_tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    const std::string mine = "zandrel-" + std::to_string(getpid()) + "-";

    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-cap-XXXXXX";
        top = mkdtemp(tmpl);
        c = top / "c";
        area = top / "area";
        fs::create_directories(c);
        fs::create_directories(area);
        std::ofstream(c / "notes.txt", std::ios::binary) << "captured text\r\n";
        std::ofstream(c / "ZANDREL.TMP", std::ios::binary) << "the caller's own\r\n";
        fs::current_path(c);
        platform_reset_for_tests();
        dos_start_here();
    }
    void TearDown() override {
        dos_capture_end();
        if (old_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmpdir.c_str(), 1);
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

TEST_F(CaptureView, TheBareNameReachesAPrivateFileUntilTheEnd) {
    setenv("TMPDIR", area.c_str(), 1);
    dos_capture_begin("zandrel.tmp");
    std::vector<fs::path> dirs = entries(area, mine);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(fs::status(dirs[0]).permissions(), fs::perms::owner_all);

    EXPECT_TRUE(dos_run_command("TYPE notes.txt >zandrel.tmp"));
    EXPECT_EQ(slurp(dirs[0] / "zandrel.tmp"), "captured text\r\n");
    EXPECT_EQ(slurp(c / "ZANDREL.TMP"), "the caller's own\r\n");
    DosTextFile f;
    std::string line;
    ASSERT_TRUE(dos_text_open(f, "ZANDREL.TMP"));
    ASSERT_TRUE(dos_text_read_line(f, line));
    EXPECT_EQ(line, "captured text");
    dos_text_close(f);
    // A path with a directory in it is the caller's, as any other path.
    ASSERT_TRUE(dos_text_open(f, ".\\zandrel.tmp"));
    ASSERT_TRUE(dos_text_read_line(f, line));
    EXPECT_EQ(line, "the caller's own");
    dos_text_close(f);

    EXPECT_TRUE(dos_run_command("del zandrel.tmp"));
    EXPECT_FALSE(fs::exists(dirs[0] / "zandrel.tmp"));
    EXPECT_FALSE(dos_file_rw("zandrel.tmp"));
    EXPECT_EQ(slurp(c / "ZANDREL.TMP"), "the caller's own\r\n");

    dos_capture_end();
    EXPECT_TRUE(entries(area, mine).empty());
    EXPECT_TRUE(dos_file_rw("zandrel.tmp")); // the caller's file again
}

TEST_F(CaptureView, EndingWithTheFileStillThereRemovesBothAndAMissingTmpdirGivesWayToTmp) {
    setenv("TMPDIR", (top / "not-there").c_str(), 1);
    dos_capture_begin("zandrel.tmp");
    std::vector<fs::path> dirs = entries("/tmp", mine);
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_TRUE(dos_run_command("echo left over >zandrel.tmp"));
    EXPECT_TRUE(fs::exists(dirs[0] / "zandrel.tmp"));
    dos_capture_end(); // as the exit hook does when the door ends before the DEL
    EXPECT_FALSE(fs::exists(dirs[0]));
    EXPECT_EQ(slurp(c / "ZANDREL.TMP"), "the caller's own\r\n");
}
