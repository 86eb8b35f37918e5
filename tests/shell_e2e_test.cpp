// The shell on the real program, with the sysop's terminal on a pty.
#include "harness/door_fixture.h"

#include <signal.h>

using ShellRun = DoorRun;

TEST_F(ShellRun, StartsWithHelpAndPromptAndExits) {
    write_file("ZANDREL.CTL", "COMMAND MEM Shows memory\r\n");
    start_at_prompt();
    EXPECT_TRUE(term->contains("INTERNAL COMMANDS"));
    EXPECT_TRUE(term->contains(" MEM SHOWS MEMORY"));
    type("exit");
    EXPECT_EQ(term->wait_exit(), 0) << term->screen();
}
