// A caller's command on the real program, whose sysop terminal is a pty:
// the program cannot reach that terminal, so reading it neither stops the
// command nor holds the door.
#include <filesystem>

#include "harness/door_fixture.h"

namespace fs = std::filesystem;

class ChildSession : public DoorRun {
  protected:
    void SetUp() override {
        DoorRun::SetUp();
        fs::copy(ZANDREL_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
        std::ofstream(dir / "ZANDREL.CTL", std::ios::app) << "COMMAND CAT Shows a file\r\n";
        local_logon = false; // the demo logs the sysop on
    }
};

TEST_F(ChildSession, ReadingTheTerminalFailsAndTheDoorGoesOn) {
    start_at_prompt();
    type("cat /dev/tty");
    ASSERT_TRUE(term->wait_for("WORKING...")) << term->screen();
    // The command ends, its capture is shown, and the prompt is back.
    ASSERT_TRUE(term->wait_gone("WORKING...")) << term->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>")) << term->screen();
    // Its error went to the sysop's screen before that: confined, the
    // program may not open the device at all (without Landlock it finds no
    // terminal: "No such device or address").
    EXPECT_TRUE(term->ever_showed("cat: /dev/tty: Permission denied") ||
                term->ever_showed("cat: /dev/tty: No such device or address"))
        << term->raw();
    EXPECT_FALSE(fs::exists(dir / "zandrel.tmp"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0);
}
