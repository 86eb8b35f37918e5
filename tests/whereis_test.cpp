// The file search's walk over a real tree, with a visitor that records.
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> visited;

void record(const DosFindEntry& e, const std::string& dir) {
    visited.push_back(dir + e.name);
}

} // namespace

class Walk : public DoorState {
  protected:
    fs::path top, old_cwd = fs::current_path();
    void SetUp() override {
        DoorState::SetUp();
        char tmpl[] = "/tmp/zandrel-walk-XXXXXX";
        top = mkdtemp(tmpl);
        fs::current_path(top);
        dos_reset();
        dos_start_here();
        visited.clear();
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(top);
        DoorState::TearDown();
    }
    void put(const fs::path& p) {
        fs::create_directories((top / p).parent_path());
        std::ofstream(top / p) << "x";
    }
};

TEST_F(Walk, PathsPastSeventyNineCharactersAreSkippedQuietly) {
    // Each level adds 9 characters: from the eighth level on, the path
    // scanned for files ("C:\" and the levels, then "*.TXT") passes 79.
    fs::path deep;
    for (int i = 1; i <= 9; ++i) {
        deep /= "LEVEL" + std::to_string(i) + "AB";
        put(deep / "F.TXT");
    }
    EXPECT_EQ(shell_search_tree("C:\\*.TXT", DOS_ATTR_ARCHIVE, record), DOS_OK);
    ASSERT_EQ(visited.size(), 7u);
    EXPECT_EQ(visited[0], "C:\\LEVEL1AB\\F.TXT");
    for (const std::string& v : visited)
        EXPECT_LE(v.size(), 79u) << v;
}

TEST_F(Walk, LinksBackUpAreNotFollowedAndLinksElsewhereAreWalkedOnce) {
    put("A/X.TXT");
    put("B/Y.TXT");
    fs::create_directory_symlink("..", top / "A" / "UP");
    fs::create_directory_symlink(".", top / "A" / "SELF");
    fs::create_directory_symlink("../B", top / "A" / "TOB");
    EXPECT_EQ(shell_search_tree("C:\\*.TXT", DOS_ATTR_ARCHIVE, record), DOS_OK);
    EXPECT_EQ(visited,
              (std::vector<std::string>{"C:\\A\\X.TXT", "C:\\A\\TOB\\Y.TXT", "C:\\B\\Y.TXT"}));
}

TEST(WhereisMessages, EachResultHasItsMessage) {
    struct Case {
        int result;
        const char* message;
    } cases[] = {
        {0, ""},
        {1, "Invalid function number"},
        {2, "File not found"},
        {3, "Path not found"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {6, "Invalid file handle"},
        {12, "Invalid file access code"},
        {18, "No matching files."},
        {7, "Error number 7"},
        {255, "Error number 255"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(shell_whereis_message(k.result), k.message) << k.result;
}
