// The names a caller may not give a new file: a hidden dot-file, or one
// holding a control byte (C0, DEL, or C1 80h-9Fh, which an 8-bit terminal
// obeys). ZUP keeps no upload under such a name, ED opens no new file under
// it, and the save makes none.
#include <filesystem>
#include <fstream>

#include "editor/editor.h"
#include "harness/door_state.h"
#include "harness/platform_reset.h"
#include "platform/dos/private/dos.h"

namespace fs = std::filesystem;

class NewName : public DoorState {
  protected:
    fs::path root;
    void SetUp() override {
        DoorState::SetUp();
        remote_ansi();
        console.more_enabled = false;
        char tmpl[] = "/tmp/zandrel-name-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directory(root / "SUB");
        ASSERT_TRUE(dos_map_drive('C', root.string()));
        ASSERT_TRUE(dos_set_drive('C'));
    }
    void TearDown() override {
        platform_reset_for_tests();
        std::error_code ec;
        fs::remove_all(root, ec);
        edit_reset();
        DoorState::TearDown();
    }
    std::size_t entries() {
        std::size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it)
            ++n;
        return n;
    }
};

TEST_F(NewName, NeitherUploadNorEditorMakesOne) {
    const char* const CONTROL = "a control character in the name";
    const char* const DOT = "a name beginning with a dot";
    struct Case {
        std::string name; // as typed to ED (the last part is the file's name)
        std::string why;  // empty: may be made
    } cases[] = {
        {".profile", DOT},
        {"SUB\\.bashrc", DOT},
        {"C:.x", DOT},
        {"csi\x9b"
         "2Jname",
         CONTROL},
        {"\x80low.txt", CONTROL},
        {"high\x9f", CONTROL},
        {"\x82t\xe9.txt", CONTROL}, // 82h is a C1 control as well as a letter
        {"esc\x1b[2J", CONTROL},
        {"\xe9t\xe9.txt", ""},         // A0h-FFh are no controls
        {"\xc3\xa9t\xc3\xa9.txt", ""}, // nor is UTF-8 here
        {"SUB\\plain.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.name.substr(c.name.find_last_of("\\:") + 1);
        if (c.name.find_first_of("\\:") == std::string::npos) {
            EXPECT_EQ(dos_upload_refusal(c.name, {}, "ZANDREL.CTL"), c.why);
        }
        EXPECT_EQ(dos_new_name_refusal(file), c.why);

        recording_port.sent.clear();
        edit_reset();
        editor.buffer.file_name = c.name;
        EXPECT_EQ(edit_load(), c.why.empty());
        if (!c.why.empty()) {
            EXPECT_EQ(recording_port.sent, " Unable to create file: " + c.why + " \r\n");
        }

        std::size_t before = entries();
        int saved = dos_save_file(c.name, "text\r\n");
        if (c.why.empty()) {
            EXPECT_EQ(saved, DOS_OK);
        } else {
            EXPECT_EQ(saved, DOS_ACCESS_DENIED);
            EXPECT_EQ(entries(), before);
        }
    }
}

// A dot-file that is there already is the sysop's: ED opens and saves it.
TEST_F(NewName, AnExistingDotFileIsEditedAsAnyFile) {
    std::ofstream(root / ".plan") << "old\r\n";
    edit_reset();
    editor.buffer.file_name = ".plan";
    EXPECT_TRUE(edit_load());
    EXPECT_EQ(dos_save_file(".PLAN", "new\r\n"), DOS_OK);
    std::ifstream f(root / ".plan");
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "new\r");
}
