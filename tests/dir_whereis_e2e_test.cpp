// DIR and WHEREIS on the real program, read on the sysop's screen: what
// each test proves is in its name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness/door_fixture.h"
#include "harness/remote_fixture.h"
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

// WHEREIS, DIR and TAG read on a caller's line, where a path longer than a
// screen row is still one line.
class SearchLine : public RemoteDoor {
  protected:
    void SetUp() override {
        RemoteDoor::SetUp();
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        write_control();
        write_door_sys();
    }
    void begin() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    }
    // Makes a directory whose DOS text ("C:\", its names, each with its
    // backslash) is length characters long: names of 8 and a last one of
    // Z's (or Y's and Z's). Returns its path as typed, host names joined by backslashes.
    std::string deep_dir(std::size_t length) {
        std::string typed;
        std::size_t text = 3;
        for (int i = 1; text + 10 < length; ++i, text += 9)
            typed += "LEVEL" + std::to_string(100 + i) + "\\";
        if (text + 10 == length) { // no room for a name of 9
            typed += "YYYY\\";
            text += 5;
        }
        typed += std::string(length - text - 1, 'Z');
        std::string host = typed;
        std::replace(host.begin(), host.end(), '\\', '/');
        std::filesystem::create_directories(dir / host);
        return typed;
    }
    // What a command wrote to the caller: the lines after its echo up to
    // the next prompt, without colour sequences or the screen clear.
    std::vector<std::string> run(const std::string& command,
                                 const std::string& prompt = "(ZD) C:\\>") {
        std::size_t mark = caller->raw().size();
        caller->type(command);
        std::size_t end = std::string::npos;
        for (int i = 0; i < 400 && end == std::string::npos; ++i) {
            caller->pump(25);
            while (term->pump(0)) {
            }
            end = caller->raw().find(prompt, mark + command.size());
        }
        EXPECT_NE(end, std::string::npos) << command << "\n" << caller->screen();
        std::string text = caller->raw().substr(mark, end - mark), plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
                for (i += 2; i < text.size() && !(text[i] >= '@' && text[i] <= '~'); ++i) {
                }
                continue;
            }
            if (text[i] != '\f') plain += text[i];
        }
        std::vector<std::string> lines;
        for (std::size_t at = 0, e; (e = plain.find("\r\n", at)) != std::string::npos; at = e + 2)
            lines.push_back(plain.substr(at, e - at));
        if (!lines.empty()) lines.erase(lines.begin()); // the echo
        return lines;
    }
    void leave() {
        caller->type("exit");
        EXPECT_EQ(term->wait_exit(), 0) << term->screen();
    }
};

// The name typed is looked for in every directory: not the alias that
// the name has in the current directory.
TEST_F(SearchLine, WhereisLooksForTheNameTypedInEveryDirectory) {
    write_file("README.TXT", "upper");
    write_file("readme.txt", "lower"); // README~1.TXT beside the other
    write_file("SUB/README.TXT", "sub");
    write_file("my-long-file.tar.gz", "top");     // MY-LON~1.GZ
    write_file("SUB/my-long-a.gz", "a");          // MY-LON~1.GZ in SUB
    write_file("SUB/my-long-file.tar.gz", "sub"); // MY-LON~2.GZ in SUB
    write_file("Long-Directory/readme.txt", "l");
    ASSERT_NO_FATAL_FAILURE(begin());
    const std::string all_three[] = {"       C:\\README.TXT", "       C:\\README~1.TXT",
                                     "       C:\\LONG-D~1\\README.TXT",
                                     "       C:\\SUB\\README.TXT"};
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    } cases[] = {
        {"readme.txt", {all_three, all_three + 4}},
        {"README.TXT", {all_three, all_three + 4}},
        {"Readme.Txt", {all_three, all_three + 4}},
        {"readme~1.txt", {"       C:\\README~1.TXT"}},
        {"my-long-file.tar.gz", {"       C:\\MY-LON~1.GZ", "       C:\\SUB\\MY-LON~2.GZ"}},
        {"sub\\readme.txt", {"       C:\\SUB\\README.TXT"}},
        {"long-directory\\*.txt", {"       C:\\LONG-D~1\\README.TXT"}},
        {"c:long-directory\\readme.txt", {"       C:\\LONG-D~1\\README.TXT"}},
    };
    for (const Case& k : cases) {
        std::vector<std::string> want{""};
        want.insert(want.end(), k.found.begin(), k.found.end());
        want.push_back("");
        EXPECT_EQ(run(std::string("whereis ") + k.pattern), want) << k.pattern;
    }
    leave();
}

// WHEREIS alone is WHEREIS *.*, also in a directory whose text leaves no
// room for the pattern within 79 characters.
TEST_F(SearchLine, WhereisAloneAgreesWithStarDotStarInALongDirectory) {
    ASSERT_NO_FATAL_FAILURE(begin());
    for (std::size_t length : {76, 77, 78}) {
        std::string typed = deep_dir(length);
        std::string host = typed;
        std::replace(host.begin(), host.end(), '\\', '/');
        write_file(host + "/a.txt", "a");
        write_file(host + "/README", "r");
        std::string text = "C:\\" + typed + "\\";
        ASSERT_EQ(text.size(), length);
        std::string prompt = "(ZD) " + text + ">";
        run("cd \\" + typed, prompt);
        std::vector<std::string> alone = run("whereis", prompt);
        EXPECT_EQ(alone, run("whereis *.*", prompt)) << length;
        if (length == 76)
            EXPECT_EQ(alone, (std::vector<std::string>{"", "       " + text + "A.TXT",
                                                       "       " + text + "README", ""}));
        else
            EXPECT_EQ(alone, (std::vector<std::string>{"", "Path not found", ""})) << length;
        run("cd \\");
        std::filesystem::remove_all(dir / "LEVEL101");
    }
    leave();
}

// A directory whose path with the pattern would pass 79 characters is left
// out: the pattern is never cut into another one.
TEST_F(SearchLine, WhereisLeavesOutADirectoryWhosePathWouldPassSeventyNine) {
    std::string fits = deep_dir(74); // with "*.TXT": 79
    std::string past = deep_dir(78); // once cut to "*"
    for (const std::string& d : {fits, past}) {
        std::string host = d;
        std::replace(host.begin(), host.end(), '\\', '/');
        write_file(host + "/A.TXT", "a");
        write_file(host + "/README", "r");
    }
    ASSERT_NO_FATAL_FAILURE(begin());
    EXPECT_EQ(run("whereis *.txt"),
              (std::vector<std::string>{"", "       C:\\" + fits + "\\A.TXT", ""}));
    leave();
}

// A pattern with several dots is split at its last dot, as a name is: DIR,
// WHEREIS and TAG find the same file by it.
TEST_F(SearchLine, PatternsWithSeveralDotsSplitAtTheLastDot) {
    write_file("a.b", "1");
    write_file("a.b.c", "22"); // AB~1.C
    write_file("a.tar", "333");
    write_file("foo.gz", "4444");
    write_file("x.tar.gz", "55555"); // XTAR~1.GZ
    write_file("SUB/y.tar.gz", "6"); // YTAR~1.GZ
    ASSERT_NO_FATAL_FAILURE(begin());
    struct Case {
        const char* pattern;
        const char* cell;
        const char* count;
    } dirs[] = {
        {"a.b.c", "    AB~1.C               2", "  1 file(s)  2 bytes"},
        {"*.tar.gz", "    XTAR~1.GZ            5", "  1 file(s)  5 bytes"},
        {"*.b.*", "    AB~1.C               2", "  1 file(s)  2 bytes"},
        {"a.b", "    A.B                  1", "  1 file(s)  1 bytes"},
    };
    for (const Case& k : dirs) {
        std::vector<std::string> lines = run(std::string("dir ") + k.pattern);
        ASSERT_GE(lines.size(), 5u) << k.pattern;
        EXPECT_EQ(lines[2], k.cell) << k.pattern;
        EXPECT_EQ(lines[4].rfind(k.count, 0), 0u) << k.pattern << ": " << lines[4];
    }
    EXPECT_EQ(run("whereis a.b.c"), (std::vector<std::string>{"", "       C:\\AB~1.C", ""}));
    EXPECT_EQ(run("whereis *.tar.gz"), (std::vector<std::string>{"", "       C:\\XTAR~1.GZ",
                                                                 "       C:\\SUB\\YTAR~1.GZ", ""}));
    EXPECT_EQ(run("tag a.b.c"), (std::vector<std::string>{"  1  C:\\a.b.c  ", ""}));
    EXPECT_EQ(run("tag ab~1.c"),
              (std::vector<std::string>{"  1  C:\\a.b.c  ", "  2  C:\\ab~1.c  ", ""}));
    caller->type("exit");
    ASSERT_TRUE(caller->wait_for("still want to exit?")) << caller->screen();
    caller->send("Y");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}
