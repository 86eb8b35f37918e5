// What a hostile caller types at the prompt, on the real program with a
// realistic set of approved programs: nothing he types runs a program the
// sysop did not approve, writes outside the drives, or reaches the sysop's
// terminal as anything but the door's own drawing.
#include "harness/hostile_fixture.h"

namespace fs = std::filesystem;

using CallerAttack = HostileCaller;

TEST_F(CallerAttack, NothingTypedRunsWritesOutsideOrReachesTheSysopRaw) {
    ASSERT_NO_FATAL_FAILURE(start_session("COMMAND CAT Shows a file\r\nCOMMAND LS Lists\r\n"
                                          "COMMAND SORT Sorts\r\nCOMMAND FIND Finds\r\n"));
    const std::vector<std::string> before = outside_entries();
    const std::string o = outside.string();
    const std::vector<std::string> lines = {
        // Metacharacters of a shell, which the interpreter gives no meaning.
        "evil",
        "EVIL",
        "echo a;evil",
        "echo $(evil)",
        "echo `evil`",
        "echo a | evil",
        "echo a && evil",
        "echo a || evil",
        "echo a > " + o + "/out",
        "echo a >> out",
        "cat < /etc/hostname",
        "echo a & evil",
        // A program by path, relative or absolute, never runs.
        o + "/bin/evil",
        "../bin/evil",
        "C:..\\..\\bin\\evil",
        "./evil",
        // Option injection into approved programs.
        "find . -exec " + o + "/bin/evil ;",
        "find . -exec evil {} +",
        "find . -fprintf " + o + "/found %p",
        "sort -o " + o + "/sorted notes.txt",
        "sort --compress-program=evil "
        "-S 1 notes.txt",
        "ls -- -la",
        "echo --help",
        // Traversal, absolute paths, unmapped drives.
        "cd ..",
        "cd \\..\\..\\..",
        "cd /",
        "cd " + o,
        "Q:",
        "cd Q:\\",
        "z:",
        "cat ../../etc/hostname",
        // Control bytes and escape sequences typed and shown.
        "echo \x1b]0;pwned\x07 x",
        "echo \x1b[2J\x1b[?1049l",
        std::string("echo a\0b", 8),
        "cat esc.txt",
        // A megabyte line and thousands of separators.
        std::string(1 << 20, 'a'),
        std::string(5000, ';'),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 60));
        ASSERT_NO_FATAL_FAILURE(run(line));
    }
    EXPECT_EQ(outside_entries(), before) << "a program ran, or something was written outside";
    EXPECT_FALSE(fs::exists(outside / "ran-evil"));
    term->pump(100);
    EXPECT_EQ(hostile::foreign_control(term->raw()), "") << "reached the sysop's terminal raw";
    EXPECT_FALSE(term->ever_showed("Hot-Key Help"));
    EXPECT_TRUE(term->running()) << "the door still runs";
}
