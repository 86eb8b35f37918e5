// Replacing a file of the DOS view: what stands under the name, and what the
// door may not replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness/platform_reset.h"
#include "harness/saved_files.h"
#include "harness/text_files.h"
#include "platform/dos/private/dos.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Builds a throwaway directory tree per test, makes its c directory the current one and saves
// through the DOS view by DOS names. The tests then read the real files back, so a returned code
// is checked against what is on disk. Targets outside c or hidden from the view must come back as
// not found, with their contents intact.
class SafeSave : public ::testing::Test {
  protected:
    fs::path top, c, outside;
    // Taken at construction, before SetUp changes directory, so TearDown can go back.
    fs::path old_cwd = fs::current_path();
    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-save-XXXXXX";
        top = mkdtemp(tmpl);
        c = top / "c";
        outside = top / "outside";
        fs::create_directories(c / "sub");
        fs::create_directories(outside);
        put(c / "ZANDREL.CTL", "PASSWORD secret\r\n");
        put(c / "sub" / "target.txt", "old\r\n");
        put(outside / "secret.txt", "no\r\n");
        // A relative target resolves from the link's own directory, so this one stays beneath c;
        // the next is absolute and leads out of it.
        fs::create_symlink("sub/target.txt", c / "link.txt");
        fs::create_symlink(outside / "secret.txt", c / "leak.txt");
        fs::current_path(c);
        platform_reset_for_tests();
        dos_start_here();
        dos_hide_file((c / "ZANDREL.CTL").string());
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        // With an error code, remove_all reports failure without throwing.
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

TEST_F(SafeSave, ALinkBeneathTheRootIsSavedThrough) {
    EXPECT_EQ(dos_save_file("LINK.TXT", "new\r\n"), DOS_OK);
    // Renaming a new file over the link's own name would leave a regular file here.
    EXPECT_TRUE(fs::is_symlink(c / "link.txt"));
    EXPECT_EQ(slurp(c / "sub" / "target.txt"), "new\r\n");
    EXPECT_EQ(save_leftovers(c / "sub"), 0);
}

TEST_F(SafeSave, WhatItMayNotReplaceIsLeftAlone) {
    fs::create_directory(c / "dir.txt");
    put(c / "ro.txt", "ro\r\n");
    // The directory stays writable, so a rename over this file could succeed; the refusal must
    // come from the file's own mode.
    fs::permissions(c / "ro.txt", fs::perms(0444));
    struct Case {
        const char* name;
        int error;
    } cases[] = {
        {"ZANDREL.CTL", DOS_FILE_NOT_FOUND}, // hidden by the view
        {"LEAK.TXT", DOS_FILE_NOT_FOUND},    // a link out of the drive
        {"DIR.TXT", DOS_ACCESS_DENIED},           {"RO.TXT", DOS_ACCESS_DENIED},
        {"NOWHERE\\NEW.TXT", DOS_PATH_NOT_FOUND}, {"Q:\\NEW.TXT", DOS_PATH_NOT_FOUND},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dos_save_file(k.name, "x"), k.error) << k.name;
    EXPECT_EQ(slurp(c / "ZANDREL.CTL"), "PASSWORD secret\r\n");
    EXPECT_EQ(slurp(outside / "secret.txt"), "no\r\n");
    EXPECT_EQ(slurp(c / "ro.txt"), "ro\r\n");
    EXPECT_EQ(save_leftovers(c), 0);
}

TEST_F(SafeSave, ANewFileTakesTheUsualPermissions) {
    // The umask belongs to the whole process, so it is fixed for the save and then put back: 0666
    // less 022 gives 0644.
    mode_t mask = umask(022);
    EXPECT_EQ(dos_save_file("SUB\\FRESH.TXT", "fresh"), DOS_OK);
    umask(mask);
    // A new name keeps the capitals it was given, while LINK.TXT above finds the lower-case
    // link.txt.
    EXPECT_EQ(slurp(c / "sub" / "FRESH.TXT"), "fresh");
    EXPECT_EQ(fs::status(c / "sub" / "FRESH.TXT").permissions(), fs::perms(0644));
}
