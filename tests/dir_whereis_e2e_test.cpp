// DIR and WHEREIS on the real program, read on the sysop's screen: what
// each test proves is in its name.
#include <sys/stat.h>
#include <unistd.h>

#include "harness/door_fixture.h"
#include "harness/text_files.h"

namespace fs = std::filesystem;

class DirRun : public DoorRun {
  protected:
    // A screen row without its trailing blanks.
    std::string row(int y) const {
        std::string r = term->row(y);
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
    // Waits until the cursor stands after a fresh prompt: the command
    // before it has finished.
    void prompt(const std::string& p = "(ZD) C:\\>") {
        for (int i = 0; i < 200; ++i) {
            int x, y;
            term->cursor(x, y);
            if (row(y) == p && x == static_cast<int>(p.size()) + 1) return;
            term->pump(25);
        }
        FAIL() << "no prompt " << p << "\n" << term->screen();
    }
    // Waits for a text, answering every More prompt on the way.
    bool wait_through_more(const std::string& text) {
        std::size_t answered_at = 0; // how much had come when the last was answered
        for (int i = 0; i < 400; ++i) {
            if (term->contains(text)) return true;
            if (term->contains("<More>") && term->raw().size() != answered_at) {
                answered_at = term->raw().size();
                term->send(" ");
            }
            term->pump(25);
        }
        return false;
    }
    void leave() {
        type("exit");
        EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    }
};

TEST_F(DirRun, ListsSortedCellsThreeToALineThenCountBytesAndFreeSpace) {
    write_file("ZANDREL.CTL", "");
    write_file("A.TXT", std::string(2048, 'a'));
    write_file("b.dat", std::string(10, 'b'));
    write_file("my-long-file.tar.gz", "hi\n");
    write_file(".profile", "hidden");
    fs::create_directory(dir / "Sub");
    start_at_prompt();
    type("dir");
    ASSERT_TRUE(term->wait_for("bytes free")) << term->screen();
    EXPECT_EQ(row(1), "  Directory of C:\\");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3),
              "    A.TXT             2048    B.DAT               10    MY-LON~1.GZ          3");
    EXPECT_EQ(row(4), "    [SUB]              DIR");
    EXPECT_EQ(row(5), "");
    std::string totals = row(6);
    const std::string head = "  4 file(s)  2061 bytes        ";
    ASSERT_EQ(totals.compare(0, head.size(), head), 0) << totals;
    std::string free = totals.substr(head.size(), totals.size() - head.size() - 11);
    EXPECT_EQ(totals.substr(totals.size() - 11), " bytes free");
    ASSERT_FALSE(free.empty());
    EXPECT_EQ(free.find_first_not_of("0123456789"), std::string::npos) << "never negative";
    EXPECT_FALSE(term->contains("ZANDREL.CTL")) << "the control file never shows";
    EXPECT_FALSE(term->contains("PROFILE")) << "hidden files do not show";
    leave();
}

TEST_F(DirRun, PatternsWithADirectoryOrDriveAndADirectoryNameAsThePattern) {
    write_file("ZANDREL.CTL", "");
    write_file("Sub/one.txt", "1");
    write_file("Sub/two.doc", "22");
    write_file("Sub/Deeper/x.txt", "x");
    start_at_prompt();
    type("dir sub\\*.txt");
    ASSERT_TRUE(term->wait_for("bytes free")) << term->screen();
    EXPECT_EQ(row(1), "  Directory of C:\\") << "the header names the current directory";
    EXPECT_EQ(row(3), "    ONE.TXT              1");
    EXPECT_EQ(row(5).rfind("  1 file(s)  1 bytes", 0), 0u) << term->screen();

    type("dir c:\\sub\\*.*");
    ASSERT_TRUE(term->wait_for("  3 file(s)  3 bytes")) << term->screen();
    EXPECT_EQ(row(3),
              "    ONE.TXT              1    TWO.DOC              2    [DEEPER]           DIR")
        << "no cells for . and ..";

    type("dir sub");
    ASSERT_TRUE(term->wait_for("  1 file(s)  0 bytes")) << term->screen();
    EXPECT_EQ(row(3), "    [SUB]              DIR") << "the directory's own entry";

    type("cd sub");
    prompt("(ZD) C:\\SUB\\>");
    type("dir");
    ASSERT_TRUE(term->wait_for("  3 file(s)  3 bytes")) << term->screen();
    EXPECT_EQ(row(1), "  Directory of C:\\SUB\\");

    for (const char* bad : {"q:\\*.*", "nothing\\*.*", "..\\..\\..\\..\\etc\\*.*", "/etc/*"}) {
        type(std::string("dir ") + bad);
        ASSERT_TRUE(term->wait_for("  0 file(s)  0 bytes")) << bad << "\n" << term->screen();
        EXPECT_EQ(row(3), "") << bad;
    }
    leave();
}

TEST_F(DirRun, ALongHostNameIsListedAndTypedByItsAliasAndByItsOwnName) {
    write_file("ZANDREL.CTL", "COMMAND TYPE Shows a file\r\n");
    write_file("my-long-file.tar.gz", "the long one\r\n");
    write_file("long-directory-name/inner.txt", "inner text\r\n");
    start_at_prompt();
    type("dir");
    ASSERT_TRUE(term->wait_for("bytes free")) << term->screen();
    EXPECT_TRUE(term->contains("    MY-LON~1.GZ         14")) << term->screen();
    EXPECT_TRUE(term->contains("    [LONG-D~1]         DIR")) << term->screen();
    for (const char* name : {"my-lon~1.gz", "MY-LONG-FILE.TAR.GZ"}) {
        type("cls");
        ASSERT_TRUE(term->wait_gone("the long one"));
        prompt();
        type(std::string("type ") + name);
        ASSERT_TRUE(term->wait_for("the long one")) << name << "\n" << term->screen();
        prompt();
    }
    type("cd long-directory-name");
    prompt("(ZD) C:\\LONG-D~1\\>");
    type("type inner.txt");
    ASSERT_TRUE(term->wait_for("inner text")) << term->screen();
    prompt("(ZD) C:\\LONG-D~1\\>");
    type("cd \\");
    prompt();
    type("cd LONG-D~1");
    prompt("(ZD) C:\\LONG-D~1\\>");
    leave();
}

TEST_F(DirRun, WhereisWalksDepthFirstWithFullDosPaths) {
    write_file("ZANDREL.CTL", "");
    write_file("top.txt", "t");
    write_file("Alpha/a1.txt", "a");
    write_file("Alpha/Inner/i1.txt", "i");
    write_file("Beta/b1.txt", "b");
    write_file("Beta/b2.doc", "b");
    write_file("Beta/.secret.txt", "h");
    write_file(".git/hidden.txt", "h");
    fs::create_directory_symlink(".", dir / "Beta" / "loop1");
    fs::create_directory_symlink(".", dir / "Beta" / "loop2");
    fs::create_directory_symlink("..", dir / "Alpha" / "Inner" / "up");
    start_at_prompt();
    type("cls");
    type("whereis *.txt");
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>", 10000));
    ASSERT_TRUE(term->wait_for("C:\\BETA\\B1.TXT")) << term->screen();
    int y = 1;
    while (y < 24 && row(y) != "(ZD) C:\\>whereis *.txt")
        ++y;
    std::vector<std::string> got;
    for (int i = y + 1; i < 24 && row(i).rfind("(ZD)", 0) != 0; ++i)
        got.push_back(row(i));
    std::vector<std::string> want = {"",
                                     "       C:\\TOP.TXT",
                                     "       C:\\ALPHA\\A1.TXT",
                                     "       C:\\ALPHA\\INNER\\I1.TXT",
                                     "       C:\\BETA\\B1.TXT",
                                     ""};
    EXPECT_EQ(got, want) << term->screen();
    leave();
}

TEST_F(DirRun, WhereisReportsItsResultsAndNeverSendsANameRaw) {
    fs::create_directory(dir / "empty");
    write_file("ZANDREL.CTL", "DRIVE D " + (dir / "empty").string() + "\r\n");
    write_file(std::string("e\x1b[2Jx.txt"), "escape");
    write_file("Locked/inside.txt", "l");
    unprivileged = true; // a locked directory is locked to the door
    start_at_prompt();
    struct Case {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"q:\\*.*", "Path not found"},
        {"nothing\\*.*", "Path not found"},
        {"d:\\*.*", "No matching files."},
    };
    for (const Case& k : cases) {
        type("cls");
        type(std::string("whereis ") + k.pattern);
        ASSERT_TRUE(term->wait_for(k.message)) << k.pattern << "\n" << term->screen();
    }
    type("cls");
    type("whereis");
    ASSERT_TRUE(term->wait_for("       C:\\E2JX~1.TXT")) << term->screen();
    ASSERT_TRUE(term->wait_for("       C:\\LOCKED\\INSIDE.TXT")) << term->screen();
    EXPECT_EQ(term->raw().find("e\x1b[2Jx"), std::string::npos) << "a host name never goes raw";
    fs::permissions(dir / "Locked", fs::perms::none);
    type("cls");
    type("whereis locked\\*.*");
    ASSERT_TRUE(term->wait_for("File access denied")) << term->screen();
    type("cls");
    type("whereis *.txt");
    ASSERT_TRUE(term->wait_for("       C:\\E2JX~1.TXT")) << term->screen();
    prompt();
    EXPECT_FALSE(term->contains("denied")) << "quietly skipped below the start";
    EXPECT_FALSE(term->contains("INSIDE.TXT")) << term->screen();
    fs::permissions(dir / "Locked", fs::perms::owner_all);
    leave();
}

TEST_F(DirRun, SizesAndTotalsPastTwoGigabytesAreWholeAndTheListingStopsAt254) {
    write_file("ZANDREL.CTL", "");
    write_file("big/huge.bin", "");
    write_file("big/more.bin", "");
    fs::resize_file(dir / "big" / "huge.bin", 3221225472); // sparse: no disk is used
    fs::resize_file(dir / "big" / "more.bin", 2147483648);
    for (int i = 0; i < 300; ++i)
        write_file("many/f" + std::to_string(1000 + i) + ".txt", "x");
    start_at_prompt();
    type("dir big\\*.*");
    ASSERT_TRUE(term->wait_for("bytes free")) << term->screen();
    EXPECT_EQ(row(3), "    HUGE.BIN      3221225472    MORE.BIN      2147483648") << term->screen();
    EXPECT_EQ(row(5).rfind("  2 file(s)  5368709120 bytes", 0), 0u) << term->screen();
    prompt();
    type("cls");
    ASSERT_TRUE(term->wait_gone("bytes free"));
    prompt();
    type("dir many\\*.*");
    ASSERT_TRUE(wait_through_more("bytes free")) << term->screen();
    EXPECT_TRUE(term->contains("  254 file(s)  254 bytes")) << term->screen();
    prompt();
    leave();
}
