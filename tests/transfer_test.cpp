// TAG, UNTAG and the list on the line, as the caller receives them; the
// path each tag keeps for SEND; SEND and ZUP in a local session; the rules
// for the name of an uploaded file.
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"
#include "harness/platform_reset.h"
#include "platform/console/private/console.h"
#include "platform/dos/private/dos.h"

namespace fs = std::filesystem;

class Tagging : public DoorState {
  protected:
    fs::path root;
    fs::path was = fs::current_path();
    void SetUp() override {
        DoorState::SetUp();
        remote_ansi();
        console.more_enabled = false; // the tables write more than a page
        char tmpl[] = "/tmp/zandrel-tag-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "BBS" / "BBS");
        for (const char* f : {"A.TXT", "BBS/B.TXT", "BBS/BBS/B.TXT", "-X.TXT"})
            std::ofstream(root / f) << "x";
        ASSERT_TRUE(dos_map_drive('C', root.string()));
        ASSERT_TRUE(dos_map_drive('D', (root / "BBS").string()));
        ASSERT_TRUE(dos_set_drive('C'));
    }
    void TearDown() override {
        fs::current_path(was);
        platform_reset_for_tests();
        std::error_code ec;
        fs::remove_all(root, ec);
        DoorState::TearDown();
    }
    void tag(std::initializer_list<const char*> names) {
        for (const char* n : names)
            shell_tag_add(n);
        recording_port.sent.clear();
    }
};

TEST_F(Tagging, ListLinesAndWhatEachTagKeeps) {
    struct Case {
        const char* name;
        const char* cd; // before the TAG; nullptr: none
        const char* typed;
        const char* line;      // the list line, as sent
        const char* full_path; // what SEND is given
    } cases[] = {
        {"a bare name", nullptr, "a.txt", "  1  C:\\a.txt  \r\n", "C:\\A.TXT"},
        {"a name in a directory", "BBS", "b.txt", "  1  C:\\BBS\\b.txt  \r\n", "C:\\BBS\\B.TXT"},
        {"a relative path kept as typed", nullptr, "BBS\\B.TXT", "  1  BBS\\B.TXT  \r\n",
         "C:\\BBS\\B.TXT"},
        {"relative from a directory", "BBS", "BBS\\B.TXT", "  1  BBS\\B.TXT  \r\n",
         "C:\\BBS\\BBS\\B.TXT"},
        {"a drive-relative name", nullptr, "D:B.TXT", "  1  C:\\D:B.TXT  \r\n", "D:\\B.TXT"},
        {"dots taken away", "BBS", "..\\.\\a.txt", "  1  ..\\.\\a.txt  \r\n", "C:\\A.TXT"},
        {"a name beginning with a dash", nullptr, "-x.txt", "  1  C:\\-x.txt  \r\n", "C:\\-X.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tag_list = TagList{};
        ASSERT_TRUE(dos_set_drive('C'));
        ASSERT_EQ(dos_chdir("\\"), DOS_OK);
        if (c.cd) {
            ASSERT_EQ(dos_chdir(c.cd), DOS_OK);
        }
        recording_port.sent.clear();
        shell_tag_add(c.typed);
        ASSERT_EQ(tag_list.count, 1);
        EXPECT_EQ(recording_port.sent, c.line);
        EXPECT_EQ(tag_list.full_paths[0], c.full_path);
        // What SEND is given names the file tagged from any directory.
        ASSERT_EQ(dos_chdir("\\BBS\\BBS"), DOS_OK);
        EXPECT_TRUE(dos_file_readable(tag_list.full_paths[0]));
    }
}

// Two host files that differ only in case: the tag keeps the one typed, by
// the DOS name that is its alone.
TEST_F(Tagging, ATwinInCaseIsKeptByItsOwnName) {
    std::ofstream(root / "Twin.txt") << "upper";
    std::ofstream(root / "twin.txt") << "lower";
    for (const char* typed : {"twin.txt", "Twin.txt"}) {
        SCOPED_TRACE(typed);
        tag_list = TagList{};
        shell_tag_add(typed);
        ASSERT_EQ(tag_list.count, 1);
        std::string host;
        ASSERT_EQ(dos_resolve(tag_list.full_paths[0], host), DOS_OK);
        EXPECT_EQ(fs::path(host).filename(), typed) << tag_list.full_paths[0];
    }
}

TEST_F(Tagging, NotFoundOnTheLocalScreenOnly) {
    shell_tag_add("nothere.txt");
    shell_tag_add("BBS"); // a directory is no file to send
    EXPECT_EQ(tag_list.count, 0);
    EXPECT_EQ(recording_port.sent, "");
    EXPECT_EQ(con_row_text(1).substr(0, 21), "nothere.txt NOT FOUND");
    EXPECT_EQ(con_row_text(2).substr(0, 13), "BBS NOT FOUND");
}

TEST_F(Tagging, AFileTheDoorMayOnlyReadIsTagged) {
    fs::permissions(root / "A.TXT", fs::perms::owner_read);
    shell_tag_add("A.TXT");
    EXPECT_EQ(tag_list.count, 1);
}

TEST_F(Tagging, EmptyList) {
    shell_tag_list();
    EXPECT_EQ(recording_port.sent, " No files taged\r\n");
}

TEST_F(Tagging, UntagArgumentForms) {
    const std::string supply = "  YOU MUST SUPPLY A TAGED FILE NUMBER\r\n\r\n";
    const std::string none = "  NO FILES UNTAGED\r\n";
    struct Case {
        const char* arg;
        std::string sent;
        int left; // tags after it
    } cases[] = {
        {"2", "  C:\\BBS\\B.TXT   UNTAGED\r\n\r\n", 2},
        {"  3", "  C:\\-X.TXT   UNTAGED\r\n\r\n", 2},
        {"+1", "  C:\\A.TXT   UNTAGED\r\n\r\n", 2},
        {"$2", "  C:\\BBS\\B.TXT   UNTAGED\r\n\r\n", 2},
        {"$0003", "  C:\\-X.TXT   UNTAGED\r\n\r\n", 2},
        {"0", none, 3},
        {"-1", none, 3},
        {"4", none, 3},
        {"65537", none, 3}, // not its low 16 bits
        {"$10001", none, 3},
        {"99999999999999999999999", none, 3},
        {"", supply, 3},
        {"   ", supply, 3},
        {"x", supply, 3},
        {"2x", supply, 3},
        {"1 ", supply, 3},
        {"$", supply, 3},
        {"-", supply, 3},
        {"$g", supply, 3},
        {"1.0", supply, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("UNTAG \"") + c.arg + "\"");
        tag_list = TagList{};
        tag({"A.TXT", "BBS\\B.TXT", "-X.TXT"});
        tag_list.paths[1] = "C:\\BBS\\B.TXT";
        shell_untag(c.arg);
        EXPECT_EQ(recording_port.sent, c.sent);
        EXPECT_EQ(tag_list.count, c.left);
    }
}

TEST_F(Tagging, UntagRenumbersTheRest) {
    tag({"A.TXT", "BBS\\B.TXT", "-X.TXT"});
    shell_untag("2");
    recording_port.sent.clear();
    shell_tag_list();
    EXPECT_EQ(recording_port.sent, "  1  C:\\A.TXT  \r\n  2  C:\\-X.TXT  \r\n");
    EXPECT_EQ(tag_list.full_paths[1], "C:\\-X.TXT");
}

TEST_F(Tagging, TwelveAtMostThroughTheDispatch) {
    for (int i = 0; i < 13; ++i) {
        shell.upper_word = "TAG";
        shell.argument = "a.txt";
        shell_dispatch();
    }
    EXPECT_EQ(tag_list.count, 12);
}

TEST_F(Tagging, ZupInALocalSessionShowsItsMessageAndReturns) {
    session.local_mode = true;
    shell_receive();
    EXPECT_EQ(recording_port.sent, "");
    EXPECT_EQ(con_row_text(2).substr(0, 64),
              "Waiting to recieve file(s), Press CTRL x several times to abort ");
}

TEST_F(Tagging, SendInALocalSessionEndsAtOnce) {
    tag({"A.TXT"});
    session.local_mode = true;
    EXPECT_EXIT(shell_send(), ::testing::ExitedWithCode(0), "");
}

TEST(UploadName, WhatMayNotBeKept) {
    const std::vector<std::string> here = {"KEEP.TXT", "readme"};
    struct Case {
        std::string name;
        const char* why; // empty: kept
    } cases[] = {
        {"good.bin", ""},
        {"GOOD", ""},
        {"with blank.txt", ""},
        {"\xe9t\xe9.txt", ""},
        {".profile", "a name beginning with a dot"},
        {"..", "no name"},
        {"esc\x1b[2Jname", "a control character in the name"},
        {"tab\tname", "a control character in the name"},
        {"del\x7f", "a control character in the name"},
        {"sub\\file", "a path, not a name"},
        {"sub/file", "a path, not a name"},
        {"zandrel.ctl", "the control file's name"},
        {"ZANDREL.CTL", "the control file's name"},
        {"keep.txt", "a file of that name exists already"},
        {"README", "a file of that name exists already"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_upload_refusal(c.name, here, "ZANDREL.CTL"), c.why) << c.name;
}
