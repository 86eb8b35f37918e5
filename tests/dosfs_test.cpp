// The DOS view of a real temporary directory tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "harness/platform_reset.h"
#include "harness/text_files.h"
#include "platform/dos/private/dos.h"
#include "platform/dos/private/view_names.h"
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
        platform_reset_for_tests();
        dos_map_drive('D', d.string());
        dos_start_here();
        dos_hide_file((c / "ZANDREL.CTL").string());
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(top);
    }
    // Runs the checks as a user without root's power over files, in a child
    // that can reach the tree (root reads and writes whatever it likes, so a
    // read-only file or a locked directory only shows for others); true when
    // every check held. Without root they run here.
    template <class Checks> bool unprivileged(Checks checks) {
        if (geteuid() != 0) return checks();
        chmod(top.c_str(), 0755);
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            _exit(checks() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static void put(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }
    struct Resolves {
        const char* path;
        int error;
        const char* host; // below the top directory
    };
    void expect_resolves(const std::vector<Resolves>& cases) {
        for (const Resolves& k : cases) {
            std::string host;
            EXPECT_EQ(dos_resolve(k.path, host), k.error) << k.path;
            if (k.error == DOS_OK) {
                EXPECT_EQ(host, (top / k.host).string()) << k.path;
            }
        }
    }
};

TEST_F(DosView, ResolvesWithinTheDriveRootIgnoringCase) {
    expect_resolves({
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
    });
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
    fs::permissions(c / "Readme.txt", fs::perms::owner_read | fs::perms::others_read);
    EXPECT_TRUE(unprivileged([] { return !dos_file_rw("README.TXT"); }))
        << "read-only counts as absent";
    EXPECT_FALSE(dos_file_rw("BBS")) << "a directory is no file";
}

TEST_F(DosView, StartsInTheDirectoryBelowTheDriveRoot) {
    fs::current_path(c / "Bbs");
    platform_reset_for_tests();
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

TEST_F(DosView, TextReadsWholeWhateverTheBufferIsSizedTo) {
    // The buffer is sized to the file at its first read: a file larger than
    // the largest buffer, one that grew after that read, and a tail after a
    // Ctrl-Z beyond the buffer's edge all read whole, and a closed file
    // keeps no buffer.
    std::string big;
    for (int i = 0; big.size() < DOS_TEXT_BUFFER_MAX * 2 + 100; ++i)
        big += "line " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        std::string first, added; // added after the first read
    };
    const Case cases[] = {
        {"larger than the buffer", big, ""},
        {"just the buffer's size", big.substr(0, DOS_TEXT_BUFFER_MAX), ""},
        {"grew after the first read", "start\r\n", big},
    };
    for (const Case& k : cases) {
        put(c / "t.txt", k.first);
        DosTextFile f;
        ASSERT_TRUE(dos_text_open(f, "t.txt")) << k.name;
        std::string run, all;
        ASSERT_GT(dos_text_read_run(f, run, 256), 0u) << k.name;
        all += run;
        std::ofstream(c / "t.txt", std::ios::binary | std::ios::app) << k.added;
        while (dos_text_read_run(f, run, 256) > 0)
            all += run;
        EXPECT_EQ(all, k.first + k.added) << k.name;
        EXPECT_FALSE(f.read_error) << k.name;
        dos_text_close(f);
        EXPECT_EQ(f.buf, nullptr) << k.name;
    }
    const std::string tail = "\x1a" + big;
    put(c / "t.txt", "text\r\n" + tail);
    DosTextFile f;
    ASSERT_TRUE(dos_text_open(f, "t.txt"));
    std::string line, got;
    while (dos_text_read_line(f, line)) {
    }
    ASSERT_TRUE(dos_text_read_tail(f, got, tail.size()));
    EXPECT_EQ(got, tail);
    dos_text_close(f);
}

namespace {

// The DOS names of host names sorted byte by byte, those in kept given out
// before.
std::vector<std::string> names_of(const std::vector<std::string>& hosts,
                                  const std::map<std::string, std::string>& kept = {}) {
    std::vector<std::string_view> sorted(hosts.begin(), hosts.end());
    std::vector<DosName> dos(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        if (auto k = kept.find(hosts[i]); k != kept.end()) {
            std::memcpy(dos[i].text, k->second.data(), k->second.size());
            dos[i].size = static_cast<uint8_t>(k->second.size());
        }
    dos_name_directory(sorted, dos);
    std::vector<std::string> out;
    for (const DosName& d : dos)
        out.emplace_back(d.view());
    return out;
}

} // namespace

TEST(DosNames, HostNamesGetDosNamesAndUniqueAliases) {
    struct Case {
        const char* name;
        std::vector<std::string> hosts; // sorted byte by byte, as a directory gives them
        std::vector<std::string> dos;
    } cases[] = {
        {"valid names are upper-cased", {"A.TXT", "readme.txt", "x"}, {"A.TXT", "README.TXT", "X"}},
        {"the long-name manner", {"my-long-file.tar.gz"}, {"MY-LON~1.GZ"}},
        {"numbers make them unique",
         {"my-long-file.tar.gz", "my-long-other.gz"},
         {"MY-LON~1.GZ", "MY-LON~2.GZ"}},
        {"a clash of case: the second gets an alias",
         {"README.TXT", "Readme.txt"},
         {"README.TXT", "README~1.TXT"}},
        {"blanks and invalid characters are left out",
         {"My Long [Dir]", "a b.c d"},
         {"MYLONG~1", "AB~1.CD"}},
        {"a leading dot is no extension", {".bashrc", ".x.conf"}, {"BASHRC~1", "X~1.CON"}},
        {"several dots: the last extension", {"v1.2.3"}, {"V12~1.3"}},
        {"too long a name or extension", {"abcdefghi", "a.html"}, {"ABCDEF~1", "A~1.HTM"}},
        {"escape sequences never pass", {"e\x1b[2Jx.txt"}, {"E2JX~1.TXT"}},
        {"nothing valid at all", {"\xc3\xa9\xc3\xa9"}, {"_~1"}},
        {"an alias never takes a real name",
         {"my-lon~1.gz", "my-long-file.tar.gz"},
         {"MY-LON~1.GZ", "MY-LON~2.GZ"}},
        {"a trailing dot is not valid", {"abc."}, {"ABC~1"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(names_of(k.hosts), k.dos) << k.name;

    // Past nine the name shortens, so it stays 8 characters long.
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i)
        many.push_back("longname-" + std::to_string(100 + i) + ".text");
    std::vector<std::string> dos = names_of(many);
    EXPECT_EQ(dos[0], "LONGNA~1.TEX");
    EXPECT_EQ(dos[8], "LONGNA~9.TEX");
    EXPECT_EQ(dos[9], "LONGN~10.TEX");
    EXPECT_EQ(dos[11], "LONGN~12.TEX");

    // Names kept from earlier stay with their files when others come.
    EXPECT_EQ(names_of({"my-long-a.gz", "my-long-z.gz"}, {{"my-long-z.gz", "MY-LON~1.GZ"}}),
              (std::vector<std::string>{"MY-LON~2.GZ", "MY-LON~1.GZ"}));
}

// What the view remembers of a name is its number: the DOS name comes back
// from the host name and the number alone.
TEST(DosNames, ADosNameIsKnownByItsNumber) {
    struct Case {
        const char* host;
        const char* dos;
        unsigned number;
    } cases[] = {
        {"readme.txt", "README.TXT", 0},
        {"Readme.txt", "README~1.TXT", 1}, // a clash of case
        {"my-long-file.tar.gz", "MY-LON~1.GZ", 1},
        {"a~b~c-long-name", "A~B~C-~2", 2},
        {"longname-112.text", "LONGN~12.TEX", 12},
        {"x.tar", "X~123456.TAR", 123456},
        {"x.tar", "~12345678.TAR", 12345678},
        {"my-long-file.tar.gz", "README.TXT", DOS_NAME_UNNUMBERED}, // another's
        {"my-long-file.tar.gz", "MY-LON~X.GZ", DOS_NAME_UNNUMBERED},
        {"my-long-file.tar.gz", "MY-LON~0.GZ", DOS_NAME_UNNUMBERED},
    };
    for (const Case& k : cases) {
        DosName dos;
        std::memcpy(dos.text, k.dos, std::strlen(k.dos));
        dos.size = static_cast<uint8_t>(std::strlen(k.dos));
        EXPECT_EQ(dos_name_number(k.host, dos), k.number) << k.host << " " << k.dos;
        if (k.number != DOS_NAME_UNNUMBERED) {
            EXPECT_EQ(dos_name_numbered(k.host, k.number).view(), k.dos) << k.host;
        }
    }
    EXPECT_TRUE(dos_name_numbered("my-long-file.tar.gz", 0).empty()) << "no DOS name of its own";
}

TEST(DosNames, WildcardsMatchNameAndExtensionApartOrTheHostName) {
    struct Case {
        const char* pattern;
        const char* dos;
        const char* host;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", "readme.txt", true},
        {"*.*", "MAKEFILE", "Makefile", true},
        {"*", "MAKEFILE", "Makefile", true},
        {"*", "README.TXT", "readme.txt", false}, // no extension asked for
        {"*.TXT", "README.TXT", "readme.txt", true},
        {"*.txt", "A.DOC", "a.doc", false},
        {"?.TXT", "A.TXT", "a.txt", true},
        {"?.TXT", "AB.TXT", "ab.txt", false},
        {"A?.TXT", "A.TXT", "a.txt", true},            // "?" takes the blank after a name
        {"R*E.TXT", "README.TXT", "readme.txt", true}, // after "*" DOS looks no further
        {"readme.t*", "README.TXT", "readme.txt", true},
        {"LONGNAME1.TXT", "LONGNAME.TXT", "x", true}, // cut to 8 as DOS parses it
        {"*.gz", "MY-LON~1.GZ", "my-long-file.tar.gz", true},
        {"*.tar.gz", "MY-LON~1.GZ", "my-long-file.tar.gz", true}, // by the host name
        {"my-long-file.tar.gz", "MY-LON~1.GZ", "my-long-file.tar.gz", true},
        {"MY-LONG-FILE.TAR.GZ", "MY-LON~1.GZ", "my-long-file.tar.gz", true},
        {"*.tar.gz", "A.GZ", "a.gz", false},
        // Several dots: split at the last, which no DOS name's name holds.
        {"*.TAR.GZ", "A.TAR", "a.tar", false},
        {"*.TAR.GZ", "XTAR~1.GZ", "x.tar.gz", true},
        {"A.B.C", "A.B", "a.b", false},
        {"A.B.C", "AB~1.C", "a.b.c", true},
        {"V1.2.3", "V1.2", "v1.2", false},
        {"*.B.*", "AB~1.C", "a.b.c", true},
        {"*.B.*", "A.B", "a.b", false},
        {"*.*", ".", ".", true},
        {"*.TXT", "..", "..", false},
        {"", "A", "a", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dos_pattern_match(dos_pattern(k.pattern), k.dos, k.host), k.match)
            << k.pattern << " " << k.dos;
}

namespace {

struct Found {
    std::string name;
    uint8_t attr;
};

std::vector<Found> scan(const std::string& pattern, uint8_t attr, int* first_error = nullptr) {
    std::vector<Found> out;
    DosSearch s;
    DosFindEntry e;
    int err = dos_find_first(pattern, attr, s, e);
    if (first_error) *first_error = err;
    if (err != DOS_OK) return out;
    while (err == DOS_OK) {
        out.push_back({e.name, e.attr});
        err = dos_find_next(s, e);
    }
    EXPECT_EQ(err, DOS_NO_MORE_FILES) << pattern;
    return out;
}

std::vector<std::string> names(const std::vector<Found>& f) {
    std::vector<std::string> out;
    for (const Found& x : f)
        out.push_back(x.name);
    return out;
}

} // namespace

// The drop file is hidden as it was opened, by the file itself, beside the
// control file: under its name and a second name, from lookups, scans and
// a new file of its name.
TEST_F(DosView, AFileHiddenByItsOpenDescriptorStaysHiddenBesideTheControlFile) {
    put(c / "Bbs" / "DOOR.SYS", "COM1:\r\n");
    fs::create_hard_link(c / "Bbs" / "DOOR.SYS", c / "Bbs" / "door.bak");
    int err;
    int fd = dos_open_read("BBS\\DOOR.SYS", err);
    ASSERT_GE(fd, 0);
    dos_hide_open_file(fd);
    close(fd);
    expect_resolves({
        {"BBS\\DOOR.SYS", DOS_FILE_NOT_FOUND, ""},
        {"bbs\\door.bak", DOS_FILE_NOT_FOUND, ""},
        {"zandrel.ctl", DOS_FILE_NOT_FOUND, ""},
        {"BBS\\FILES\\A.TXT", DOS_OK, "c/Bbs/Files/a.txt"},
    });
    EXPECT_EQ(names(scan("BBS\\*.*", 0)), std::vector<std::string>{});
    EXPECT_EQ(dos_create_fresh("BBS\\door.sys", fd), DOS_ACCESS_DENIED);
    EXPECT_EQ(slurp(c / "Bbs" / "DOOR.SYS"), "COM1:\r\n");
    const std::vector<std::string> want = {fs::canonical(c / "ZANDREL.CTL").string(),
                                           fs::canonical(c / "Bbs" / "DOOR.SYS").string()};
    EXPECT_EQ(dos_hidden_files(), want) << "both are kept from confined programs";
}

TEST_F(DosView, ScansGiveDosNamesSortedWithTheAttributesAsked) {
    put(c / ".hidden", "h");
    put(c / "my-long-file.tar.gz", "long");
    put(c / "ro.txt", "r");
    fs::permissions(c / "ro.txt", fs::perms::owner_read);
    ASSERT_EQ(mkfifo((c / "pipe").c_str(), 0600), 0);
    using V = std::vector<std::string>;
    // The links that lead out, the control file and its second name never show.
    EXPECT_EQ(names(scan("*.*", 0)), (V{"MY-LON~1.GZ", "README.TXT", "RO.TXT"}));
    EXPECT_EQ(names(scan("*.*", DOS_ATTR_DIRECTORY)),
              (V{"BBS", "INSIDE", "MY-LON~1.GZ", "README.TXT", "RO.TXT"}));
    EXPECT_EQ(names(scan("*.*", DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM)),
              (V{"HIDDEN~1", "MY-LON~1.GZ", "PIPE", "README.TXT", "RO.TXT"}));
    for (const Found& f : scan("*.*", 0xff)) {
        uint8_t want = f.name == "BBS" || f.name == "INSIDE" ? DOS_ATTR_DIRECTORY
                       : f.name == "HIDDEN~1"                ? DOS_ATTR_ARCHIVE | DOS_ATTR_HIDDEN
                       : f.name == "PIPE"                    ? DOS_ATTR_SYSTEM
                                                             : DOS_ATTR_ARCHIVE;
        if (f.name == "RO.TXT" && geteuid() != 0) want |= DOS_ATTR_READONLY;
        EXPECT_EQ(f.attr, want) << f.name;
    }
    // A file the door may not write is read-only; one it may write is not.
    fs::permissions(c / "ro.txt", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(c / "Readme.txt", fs::perms::all);
    EXPECT_TRUE(unprivileged([] {
        bool ro = false, rw = false;
        for (const Found& f : scan("*.*", 0xff)) {
            if (f.name == "RO.TXT") ro = f.attr & DOS_ATTR_READONLY;
            if (f.name == "README.TXT") rw = !(f.attr & DOS_ATTR_READONLY);
        }
        return ro && rw;
    }));
    // Below the root "." and ".." come first, for directory scans only.
    EXPECT_EQ(names(scan("BBS\\*.*", DOS_ATTR_DIRECTORY)), (V{".", "..", "FILES"}));
    EXPECT_EQ(names(scan("BBS\\*.*", 0)), V{});
    EXPECT_EQ(names(scan("c:\\bbs\\files\\A.*", 0)), V{"A.TXT"});

    DosSearch s;
    DosFindEntry e;
    ASSERT_EQ(dos_find_first("MY-LON~1.GZ", 0, s, e), DOS_OK);
    EXPECT_EQ(e.size, 4u);
    EXPECT_EQ(e.name, "MY-LON~1.GZ");
}

TEST_F(DosView, ScansEndWithDosCodes) {
    fs::create_directories(c / "locked" / "in");
    struct Case {
        const char* pattern;
        int error;
    } cases[] = {
        {"*.XYZ", DOS_NO_MORE_FILES},
        {"NOTHING\\*.*", DOS_PATH_NOT_FOUND},
        {"README.TXT\\*.*", DOS_PATH_NOT_FOUND},
        {"E:\\*.*", DOS_PATH_NOT_FOUND},
        {"1:\\*.*", DOS_PATH_NOT_FOUND},
        {"OUT\\*.*", DOS_PATH_NOT_FOUND}, // a link that leads out
        {"..\\..\\outside\\*.*", DOS_PATH_NOT_FOUND},
        {"/tmp/*", DOS_PATH_NOT_FOUND},
        {"a\x1b[2J", DOS_FILE_NOT_FOUND},
        {"BBS\\", DOS_NO_MORE_FILES},
    };
    for (const Case& k : cases) {
        int err = -1;
        EXPECT_TRUE(scan(k.pattern, 0xff, &err).empty()) << k.pattern;
        EXPECT_EQ(err, k.error) << k.pattern;
    }
    std::string long_pattern(300, 'x');
    int err = -1;
    scan(long_pattern, 0xff, &err);
    EXPECT_EQ(err, DOS_NO_MORE_FILES);
    scan(std::string(100, '\\') + std::string(200, '.'), 0xff, &err);
    EXPECT_NE(err, DOS_OK);
    fs::permissions(c / "locked", fs::perms::none);
    EXPECT_TRUE(unprivileged([] {
        int e = -1;
        scan("LOCKED\\*.*", 0xff, &e);
        return e == DOS_ACCESS_DENIED;
    }));
    fs::permissions(c / "locked", fs::perms::owner_all);
}

TEST_F(DosView, EachScanIsItsOwnAndSkipsWhatVanished) {
    for (const char* n : {"b1", "b2", "b3"})
        put(c / "Bbs" / n, "x");
    DosSearch outer, inner;
    DosFindEntry e, f;
    ASSERT_EQ(dos_find_first("*.*", DOS_ATTR_DIRECTORY, outer, e), DOS_OK);
    EXPECT_EQ(e.name, "BBS");
    ASSERT_EQ(dos_find_first("BBS\\B*", 0, inner, f), DOS_OK);
    EXPECT_EQ(f.name, "B1");
    fs::remove(c / "Bbs" / "b2");
    ASSERT_EQ(dos_find_next(outer, e), DOS_OK);
    EXPECT_EQ(e.name, "INSIDE");
    ASSERT_EQ(dos_find_next(inner, f), DOS_OK);
    EXPECT_EQ(f.name, "B3") << "the vanished entry is skipped";
    EXPECT_EQ(dos_find_next(inner, f), DOS_NO_MORE_FILES);
    ASSERT_EQ(dos_find_next(outer, e), DOS_OK);
    EXPECT_EQ(e.name, "README.TXT");
}

TEST_F(DosView, LookupsTakeAliasesAndUnambiguousHostNames) {
    put(c / "my-long-file.tar.gz", "long");
    put(c / "Two Names", "1");
    put(c / "TWO NAMES", "2");
    fs::create_directories(c / "long-directory-name" / "sub");
    put(c / "long-directory-name" / "sub" / "deep.txt", "d");
    expect_resolves({
        {"MY-LON~1.GZ", DOS_OK, "c/my-long-file.tar.gz"},
        {"my-lon~1.gz", DOS_OK, "c/my-long-file.tar.gz"},
        {"My-Long-File.Tar.Gz", DOS_OK, "c/my-long-file.tar.gz"},
        {"two names", DOS_FILE_NOT_FOUND, ""}, // names two entries
        {"Two Names", DOS_OK, "c/Two Names"},  // the exact host name
        {"TWONAM~2", DOS_OK, "c/Two Names"},
        {"long-d~1\\SUB\\DEEP.TXT", DOS_OK, "c/long-directory-name/sub/deep.txt"},
        {"LONG-DIRECTORY-NAME\\sub\\deep.txt", DOS_OK, "c/long-directory-name/sub/deep.txt"},
    });
    EXPECT_EQ(dos_chdir("long-directory-name\\sub"), DOS_OK);
    EXPECT_EQ(dos_current_dir('C'), "LONG-D~1\\SUB");
    EXPECT_EQ(dos_full_path("..\\*.txt"), "C:\\LONG-D~1\\*.TXT");
    EXPECT_EQ(dos_chdir("\\"), DOS_OK);

    // A redirection to an alias writes that file, under its own name.
    int fd = -1;
    ASSERT_EQ(dos_create_fresh("MY-LON~1.GZ", fd), DOS_OK);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    std::ifstream in(c / "my-long-file.tar.gz");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(c / "MY-LON~1.GZ"));
}

TEST_F(DosView, AnAliasKeepsNamingItsFileWhenOthersArrive) {
    put(c / "my-long-z.gz", "z");
    EXPECT_EQ(names(scan("MY*.GZ", 0)), std::vector<std::string>{"MY-LON~1.GZ"});
    put(c / "my-long-a.gz", "a"); // sorts first, yet the alias stays
    std::string host;
    ASSERT_EQ(dos_resolve("MY-LON~1.GZ", host), DOS_OK);
    EXPECT_EQ(host, (c / "my-long-z.gz").string());
    EXPECT_EQ(names(scan("MY*.GZ", 0)), (std::vector<std::string>{"MY-LON~1.GZ", "MY-LON~2.GZ"}));
    ASSERT_EQ(dos_resolve("MY-LON~2.GZ", host), DOS_OK);
    EXPECT_EQ(host, (c / "my-long-a.gz").string());
}

// Of a table the cache lets go, what it gave out stays: an alias names
// its file when the directory, read again, has changed meanwhile.
TEST_F(DosView, AnAliasKeepsNamingItsFileAfterItsTableLeftTheCache) {
    using V = std::vector<std::string>;
    dos_tables_reset(4);
    put(c / "Bbs" / "my-long-z.gz", "z");
    EXPECT_EQ(names(scan("BBS\\MY*.GZ", 0)), V{"MY-LON~1.GZ"});
    for (int i = 0; i < 8; ++i)
        put(c / "Bbs" / "Files" / ("f" + std::to_string(i)), "x");
    EXPECT_EQ(names(scan("BBS\\FILES\\*.*", 0)).size(), 9u); // more names than the cache holds
    put(c / "Bbs" / "my-long-a.gz", "a");                    // sorts first
    std::string host;
    ASSERT_EQ(dos_resolve("BBS\\MY-LON~1.GZ", host), DOS_OK);
    EXPECT_EQ(host, (c / "Bbs" / "my-long-z.gz").string());
    EXPECT_EQ(names(scan("BBS\\MY*.GZ", 0)), (V{"MY-LON~1.GZ", "MY-LON~2.GZ"}));
    ASSERT_EQ(dos_resolve("BBS\\MY-LON~2.GZ", host), DOS_OK);
    EXPECT_EQ(host, (c / "Bbs" / "my-long-a.gz").string());
}

// Every change shows at the next scan, however soon after a read it comes.
TEST_F(DosView, AChangeRightAfterAReadShowsAtTheNextScan) {
    for (int i = 0; i < 100; ++i) {
        put(c / "Bbs" / ("f" + std::to_string(i)), "x");
        ASSERT_EQ(names(scan("BBS\\F*", 0)).size(), static_cast<std::size_t>(i + 1)) << i;
    }
    for (int i = 0; i < 100; ++i) {
        fs::rename(c / "Bbs" / ("f" + std::to_string(i)), c / "Bbs" / ("g" + std::to_string(i)));
        ASSERT_EQ(names(scan("BBS\\G*", 0)).size(), static_cast<std::size_t>(i + 1)) << i;
    }
}

// A table is trusted while its stamps stay only when no later change can
// carry the same stamp: the stamp lies before the read's coarse time cut to
// the file system's step (whole seconds are taken as FAT's two).
TEST(DosStamps, ATableIsTrustedOnlyWhenALaterChangeMovesTheStamp) {
    struct Case {
        timespec stamp, read_at;
        bool settled;
    } cases[] = {
        {{1000, 499999999}, {1000, 500000000}, true},  // a nanosecond before
        {{1000, 500000000}, {1000, 500000000}, false}, // the same instant
        {{1000, 500000001}, {1000, 500000000}, false}, // after: another clock
        {{999, 0}, {1000, 500000000}, true},           // whole seconds
        {{1000, 0}, {1001, 900000000}, false},         // the same two seconds
        {{1000, 0}, {1002, 1}, true},
        {{1000, 120000000}, {1000, 125000000}, false}, // hundredths: the same one
        {{1000, 120000000}, {1000, 130000000}, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dos_stamp_settled(k.stamp, k.read_at), k.settled)
            << k.stamp.tv_sec << "." << k.stamp.tv_nsec << " read at " << k.read_at.tv_sec << "."
            << k.read_at.tv_nsec;
}

// A listing writes nothing to the disk: a directory's access time stays.
TEST_F(DosView, ScansLeaveADirectorysAccessTimeAsItIs) {
    put(c / "Bbs" / "new", "x"); // changed after it was last read: relatime would stamp it
    const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, (c / "Bbs").c_str(), times, 0), 0);
    EXPECT_EQ(names(scan("BBS\\*.*", 0)).size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((c / "Bbs").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

TEST_F(DosView, FullPathsAndFreeSpace) {
    fs::create_directories(c / "long-directory-name");
    EXPECT_EQ(dos_chdir("bbs"), DOS_OK);
    struct Case {
        const char* path;
        const char* full;
    } cases[] = {
        {"", "C:\\BBS\\"},
        {"*.txt", "C:\\BBS\\*.TXT"},
        {"..\\x", "C:\\X"},
        {"..", "C:\\"},
        {"..\\..\\..\\*.*", "C:\\*.*"},
        {"\\long-directory-name\\*.txt", "C:\\LONG-D~1\\*.TXT"},
        {"\\long-directory-name\\", "C:\\LONG-D~1\\"},
        {"c:\\NOTHING\\long-directory-name", "C:\\NOTHING\\LONG-DIRECTORY-NAME"},
        {"/etc/passwd", "C:\\ETC\\PASSWD"},
        {"d:", "D:\\"},
        {"q:foo", "Q:\\FOO"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dos_full_path(k.path), k.full) << k.path;

    EXPECT_GE(dos_free_bytes(), 0);
    EXPECT_GE(dos_free_bytes('D'), 0);
    EXPECT_EQ(dos_free_bytes('Q'), -1);
}
