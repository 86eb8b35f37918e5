// The file search's walk over a real tree, with a visitor that records.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"
#include "platform/dos/private/dos.h"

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
        char tmpl[] = "/tmp/zandrel-walk-XXXXXX";
        top = mkdtemp(tmpl);
        fs::current_path(top);
        DoorState::SetUp(); // drive C on top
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
    // Makes a directory whose DOS text ("C:\" and its names, each ending
    // in "\") is exactly length characters long; returns its host path
    // below the top.
    fs::path deep_dir(std::size_t length) {
        fs::path p;
        std::size_t text = 3;
        for (int i = 1; text + 10 < length; ++i, text += 9)
            p /= "LEVEL" + std::to_string(100 + i);
        if (text + 10 == length) { // no room for a name of 9
            p /= "YYYY";
            text += 5;
        }
        p /= std::string(length - text - 1, 'Z');
        fs::create_directories(top / p);
        return p;
    }
    static std::string dos_text(const fs::path& p) {
        std::string t = "C:\\";
        for (const auto& c : p)
            t += c.string() + "\\";
        return t;
    }
    // The lines WHEREIS writes to the caller.
    std::vector<std::string> whereis(const std::string& pattern) {
        remote_ansi();
        console.more_enabled = false;
        recording_port.sent.clear();
        shell_whereis(pattern);
        std::vector<std::string> lines;
        const std::string& sent = recording_port.sent;
        for (std::size_t at = 0, e; (e = sent.find("\r\n", at)) != std::string::npos; at = e + 2)
            lines.push_back(sent.substr(at, e - at));
        return lines;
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

// A directory is searched only while the path of the search, its text and
// the pattern, fits in 79 characters: a longer one is never cut into
// another pattern, and the branch is left out without a word.
TEST_F(Walk, ABranchWhosePathWouldPassSeventyNineIsLeftOutNotCut) {
    struct Case {
        std::size_t dir_text; // the deep directory's text, with its backslash
        const char* pattern;
        std::vector<std::string> found; // what is listed of the deep directory
    } cases[] = {
        {74, "*.TXT", {"A.TXT"}},                  // 79 with the pattern: searched
        {75, "*.TXT", {}},                         // 80: once cut to "*.T"
        {78, "*.TXT", {}},                         // once cut to "*", which took READM(E)
        {79, "*.TXT", {}},                         // once cut to the directory itself
        {76, "*.*", {"A.TXT", "READM", "README"}}, // 79
        {77, "*.*", {}},                           // once cut to "*."
        {73, "README", {"README"}},                // 79
        {74, "README", {}},                        // once cut to "READM"
    };
    for (const Case& k : cases) {
        fs::remove_all(top / "LEVEL101");
        fs::path d = deep_dir(k.dir_text);
        ASSERT_EQ(dos_text(d).size(), k.dir_text);
        for (const char* name : {"A.TXT", "READM", "README"})
            put(d / name);
        std::vector<std::string> want{""};
        for (const std::string& name : k.found)
            want.push_back("       " + dos_text(d) + name);
        EXPECT_EQ(whereis(std::string("C:\\") + k.pattern), want) << k.dir_text << " " << k.pattern;
    }
}

// A directory whose own text is 79 characters once took the cut pattern for
// its own name: the scan for its files found the directory again.
TEST_F(Walk, ADirectoryOfSeventyNineCharactersIsFoundOnceAndNotEntered) {
    fs::path d = deep_dir(80);
    put(d / "F.TXT");
    EXPECT_EQ(shell_search_tree("C:\\*.*", DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, record), DOS_OK);
    std::string last = dos_text(d);
    last.pop_back();
    ASSERT_EQ(last.size(), 79u);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), last), 1) << last;
    EXPECT_EQ(std::count_if(visited.begin(), visited.end(),
                            [](const std::string& v) { return v.find("F.TXT") != v.npos; }),
              0);
}

// WHEREIS alone searches for every file as WHEREIS *.* does, also where
// the current directory's text leaves the pattern no room.
TEST_F(Walk, WhereisAloneIsWhereisStarDotStarAtEveryLength) {
    for (std::size_t length : {70, 76, 77, 78, 79, 80, 85}) {
        fs::remove_all(top / "LEVEL101");
        fs::path d = deep_dir(length);
        put(d / "A.TXT");
        put(d / "README");
        ASSERT_EQ(dos_chdir(dos_text(d)), DOS_OK) << length;
        std::vector<std::string> alone = whereis("");
        EXPECT_EQ(alone, whereis("*.*")) << length;
        if (length + 3 <= 79)
            EXPECT_EQ(alone.size(), 3u) << length;
        else
            EXPECT_EQ(alone, (std::vector<std::string>{"", "Path not found"})) << length;
        ASSERT_EQ(dos_chdir("C:\\"), DOS_OK);
    }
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

// With a cache of a few names a walk reads each directory again as it
// enters it, and names it as it did: what the walk showed keeps naming the
// same files and directories when names that sort before them arrive.
TEST_F(Walk, AWalkPastTheCacheKeepsTheAliasesItShowed) {
    dos_tables_reset(4);
    put("Long Directory A/long file name b.txt");
    put("Long Directory A/long file name c.txt");
    put("Long Directory B/long file name b.txt");
    EXPECT_EQ(whereis("C:\\*.TXT"), (std::vector<std::string>{
                                        "",
                                        "       C:\\LONGDI~1\\LONGFI~1.TXT",
                                        "       C:\\LONGDI~1\\LONGFI~2.TXT",
                                        "       C:\\LONGDI~2\\LONGFI~1.TXT",
                                    }));
    put("Long Directory 0/x.txt");
    put("Long Directory A/long file name a.txt");
    put("Long Directory B/long file name a.txt");
    EXPECT_EQ(whereis("C:\\*.TXT"), (std::vector<std::string>{
                                        "",
                                        "       C:\\LONGDI~1\\LONGFI~1.TXT",
                                        "       C:\\LONGDI~1\\LONGFI~2.TXT",
                                        "       C:\\LONGDI~1\\LONGFI~3.TXT",
                                        "       C:\\LONGDI~2\\LONGFI~1.TXT",
                                        "       C:\\LONGDI~2\\LONGFI~2.TXT",
                                        "       C:\\LONGDI~3\\X.TXT",
                                    }));
    std::string host;
    ASSERT_EQ(dos_resolve("C:\\LONGDI~1\\LONGFI~3.TXT", host), DOS_OK);
    EXPECT_EQ(host, (top / "Long Directory A" / "long file name a.txt").string());
    ASSERT_EQ(dos_resolve("C:\\LONGDI~2\\LONGFI~1.TXT", host), DOS_OK);
    EXPECT_EQ(host, (top / "Long Directory B" / "long file name b.txt").string());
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
