// The DOS view of a real temporary directory tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

class DosView : public ::testing::Test {
  protected:
    fs::path top, c, d, outside;
    fs::path old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-dos-XXXXXX";
        top = mkdtemp(tmpl);
        c = top / "c";
        d = top / "d";
        outside = top / "outside";
        fs::create_directories(c / "Bbs" / "Files");
        fs::create_directories(d / "stuff");
        fs::create_directories(outside);
        put(c / "ZANDREL.CTL", "PASSWORD secret\r\n");
        put(c / "Readme.txt", "hello\r\n");
        put(c / "Bbs" / "Files" / "a.txt", "a\r\n");
        put(outside / "secret.txt", "no\r\n");
        fs::create_symlink(outside, c / "out");
        fs::create_symlink(outside / "secret.txt", c / "leak.txt");
        fs::create_symlink("Bbs/Files", c / "inside");
        fs::create_hard_link(c / "ZANDREL.CTL", c / "copy.ctl");
        fs::current_path(c);
        dos_reset();
        dos_map_drive('D', d.string());
        dos_start_here();
        dos_hide_control_file((c / "ZANDREL.CTL").string());
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(top);
    }
    static void put(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
};

TEST_F(DosView, ResolvesWithinTheDriveRootIgnoringCase) {
    struct Case {
        const char* path;
        int error;
        const char* host; // below the top directory
    } cases[] = {
        {"README.TXT", DOS_OK, "c/Readme.txt"},
        {"c:\\bbs\\files\\A.TXT", DOS_OK, "c/Bbs/Files/a.txt"},
        {"\\BBS\\.\\FILES\\..\\FILES\\a.txt", DOS_OK, "c/Bbs/Files/a.txt"},
        {"..\\..\\..\\README.TXT", DOS_OK, "c/Readme.txt"}, // ".." stops at the root
        {"..\\..\\outside\\secret.txt", DOS_PATH_NOT_FOUND, ""},
        {"OUT\\secret.txt", DOS_PATH_NOT_FOUND, ""}, // a link that leads out
        {"LEAK.TXT", DOS_FILE_NOT_FOUND, ""},
        {"inside\\a.txt", DOS_OK, "c/inside/a.txt"}, // a link that stays in
        {"zandrel.ctl", DOS_FILE_NOT_FOUND, ""},     // the control file is hidden
        {"copy.ctl", DOS_FILE_NOT_FOUND, ""},        // under any name
        {"nothing\\a.txt", DOS_PATH_NOT_FOUND, ""},
        {"D:\\STUFF", DOS_OK, "d/stuff"},
        {"E:\\x", DOS_PATH_NOT_FOUND, ""},
    };
    for (const Case& k : cases) {
        std::string host;
        EXPECT_EQ(dos_resolve(k.path, host), k.error) << k.path;
        if (k.error == DOS_OK) {
            EXPECT_EQ(host, (top / k.host).string()) << k.path;
        }
    }
    int err;
    EXPECT_LT(dos_open_read("zandrel.ctl", err), 0);
    EXPECT_FALSE(dos_file_rw("ZANDREL.CTL"));
    std::string host;
    EXPECT_NE(dos_resolve("ZANDREL.ctl", host, false), DOS_OK) << "nor created anew";
}

TEST_F(DosView, CurrentDriveAndDirectory) {
    EXPECT_EQ(dos_current_drive(), 'C');
    EXPECT_EQ(dos_current_dir('C'), "");
    EXPECT_EQ(dos_chdir("bbs\\files"), DOS_OK);
    EXPECT_EQ(dos_current_dir('C'), "BBS\\FILES");
    EXPECT_EQ(fs::current_path(), c / "Bbs" / "Files") << "the host directory follows";
    EXPECT_EQ(dos_chdir("README.TXT"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir("out"), DOS_PATH_NOT_FOUND);
    EXPECT_TRUE(dos_set_drive('d'));
    EXPECT_EQ(dos_current_drive(), 'D');
    EXPECT_EQ(fs::current_path(), d);
    EXPECT_FALSE(dos_set_drive('Q'));
    EXPECT_EQ(dos_chdir("C:\\"), DOS_OK) << "another drive's directory changes quietly";
    EXPECT_EQ(fs::current_path(), d);
    EXPECT_TRUE(dos_set_drive('C'));
    EXPECT_EQ(dos_current_dir('C'), "");
    EXPECT_TRUE(dos_file_rw("README.TXT"));
    fs::permissions(c / "Readme.txt", fs::perms::owner_read);
    if (geteuid() != 0) {
        EXPECT_FALSE(dos_file_rw("README.TXT")) << "read-only counts as absent";
    }
    EXPECT_FALSE(dos_file_rw("BBS")) << "a directory is no file";
}

TEST_F(DosView, StartsInTheDirectoryBelowTheDriveRoot) {
    fs::current_path(c / "Bbs");
    dos_reset();
    dos_map_drive('C', c.string());
    dos_start_here();
    EXPECT_EQ(dos_current_drive(), 'C');
    EXPECT_EQ(dos_current_dir('C'), "BBS");
}

TEST_F(DosView, TextLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF alone", "a\nb\n", {"a", "b"}},
        {"CR alone", "a\rb\r", {"a", "b"}},
        {"CR CR LF, CR LF written twice", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"CR CR is an empty line", "a\r\rb", {"a", "", "b"}},
        {"no final line end", "a\r\nb", {"a", "b"}},
        {"empty lines", "\r\n\n", {"", ""}},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1a"
         "c\r\n",
         {"a", "b"}},
        {"long line keeps 255", std::string(300, 'x') + "\r\ny", {std::string(255, 'x'), "y"}},
        {"binary bytes stay",
         std::string("\x00\xff\x01", 3) + "\n",
         {std::string("\x00\xff\x01", 3)}},
        {"empty file", "", {}},
    };
    for (const Case& k : cases) {
        put(c / "t.txt", k.bytes);
        DosTextFile f;
        ASSERT_TRUE(dos_text_open(f, "T.TXT")) << k.name;
        std::vector<std::string> got;
        std::string line;
        while (dos_text_read_line(f, line))
            got.push_back(line);
        dos_text_close(f);
        EXPECT_EQ(got, k.lines) << k.name;
    }
    // A line longer than the read buffer.
    put(c / "t.txt", std::string(10000, 'y') + "\r\nend\r\n");
    DosTextFile f;
    ASSERT_TRUE(dos_text_open(f, "t.txt"));
    std::string line;
    ASSERT_TRUE(dos_text_read_line(f, line));
    EXPECT_EQ(line.size(), 255u);
    ASSERT_TRUE(dos_text_read_line(f, line));
    EXPECT_EQ(line, "end");
    dos_text_close(f);
}

TEST_F(DosView, TextRunsEndAtLineEndsAtMostMaxAndAtCtrlZ) {
    // Runs read the same bytes as character reads would, across the read
    // buffer's edge too.
    std::string text = "ab\r\ncd\n" + std::string(5000, 'x') +
                       "\nlast\x1a"
                       "after";
    put(c / "t.txt", text);
    DosTextFile f;
    ASSERT_TRUE(dos_text_open(f, "t.txt"));
    std::string run, all;
    std::vector<std::size_t> sizes;
    while (dos_text_read_run(f, run, 256) > 0) {
        EXPECT_TRUE(run.back() == '\n' || run.size() == 256 || run == "last") << run;
        sizes.push_back(run.size());
        all += run;
    }
    dos_text_close(f);
    EXPECT_EQ(all, text.substr(0, text.find('\x1a')));
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], 4u); // "ab\r\n"
    EXPECT_EQ(sizes[1], 3u); // "cd\n"
    EXPECT_EQ(sizes[2], 256u);
}
