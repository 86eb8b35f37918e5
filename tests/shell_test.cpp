// The shell's control-file reader, line splitting and the unknown-command
// rule.
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"

namespace fs = std::filesystem;

// Lets each test set up the shell's global state, call one shell function and compare what it left
// behind. For the reader tests a control file is written under the temporary directory, its path
// goes into the platform settings, and the values read from it land in the shared control slots.
// The other tests fill those slots and the command words directly and need no file. The process id
// in the file's name keeps test programs running side by side apart.
class Shell : public DoorState {
  protected:
    fs::path file = fs::temp_directory_path() / ("zandrel-ctl-" + std::to_string(getpid()));
    void TearDown() override {
        // Removing a file that was never written is no error, so tests without a control file pass
        // here too. The base class is called by hand because this override replaces its TearDown.
        fs::remove(file);
        DoorState::TearDown();
    }
    void control_file(const std::string& bytes) {
        // Binary mode keeps CR, LF and NUL as given. The unnamed stream is destroyed at the end of
        // the statement, so the file is written out and closed before it is read.
        std::ofstream(file, std::ios::binary) << bytes;
        platform_settings.control_path = file.string();
    }
    std::vector<std::string> values() {
        std::vector<std::string> v;
        // Copies only the slots counted as filled, so text left in later ones cannot disturb a
        // comparison.
        for (int i = 0; i < control_values.value_count; ++i)
            v.push_back(control_values.values[i]);
        return v;
    }
};

TEST_F(Shell, ReadsOneKeysValues) {
    // The key must match in case and exactly one character after it is cut, so "PASSWORD  pw"
    // gives " PW". A line is first cut to 255 bytes, then its value to 80, and the rest of a long
    // line is dropped and not read as a new one. In the binary case the length 13 is 8 for the key
    // and blank, 4 for the value and 1 for the CR; without it the NUL would end the string.
    struct Case {
        const char* name;
        std::string file;
        const char* key;
        std::vector<std::string> values;
    } cases[] = {
        {"value upper-cased, key and separator cut", "PASSWORD secret\r\n", "PASSWORD", {"SECRET"}},
        {"two lines, both kept in order",
         "PASSWORD one\r\nPASSWORD two\r\n",
         "PASSWORD",
         {"ONE", "TWO"}},
        {"key in lower case does not count", "password x\r\n", "PASSWORD", {}},
        {"two blanks keep one", "PASSWORD  pw\r\n", "PASSWORD", {" PW"}},
        {"comment skipped", ";PASSWORD x\r\nCOMMAND mem  Memory\r\n", "COMMAND", {"MEM  MEMORY"}},
        {"other keys ignored", "BBSTYPE WWIV\r\nQUIET\r\n", "COMMAND", {}},
        {"value cut to 80",
         "COMMAND " + std::string(100, 'a') + "\r\n",
         "COMMAND",
         {std::string(80, 'A')}},
        {"LF ends, CR ends, last line unended",
         "COMMAND a\nCOMMAND b\rCOMMAND c",
         "COMMAND",
         {"A", "B", "C"}},
        {"a long line keeps its first 255",
         "COMMAND " + std::string(400, 'z') + "\r\nCOMMAND y\r\n",
         "COMMAND",
         {std::string(80, 'Z'), "Y"}},
        {"binary bytes are kept",
         std::string("COMMAND \x01\xff\x00q\r\n", 13),
         "COMMAND",
         {std::string("\x01\xff\x00Q", 4)}},
        {"bare key gives an empty value", "PASSWORD\r\n", "PASSWORD", {""}},
    };
    for (const Case& c : cases) {
        control_file(c.file);
        ASSERT_TRUE(shell_read_key(c.key)) << c.name;
        EXPECT_EQ(values(), c.values) << c.name;
    }
    std::string many;
    // Twelve lines give C0 to C11. The last two are dropped without an error, and the call still
    // returns true.
    for (int i = 0; i < 12; ++i)
        many += "COMMAND C" + std::to_string(i) + "\r\n";
    control_file(many);
    ASSERT_TRUE(shell_read_key("COMMAND"));
    EXPECT_EQ(control_values.value_count, 10) << "the first ten are kept";
    EXPECT_EQ(control_values.values[9], "C9");

    // Ten values are left from the call before, so the zero below shows that a failed open empties
    // the list.
    platform_settings.control_path = "/nonexistent/ZANDREL.CTL";
    EXPECT_FALSE(shell_read_key("COMMAND"));
    EXPECT_EQ(control_values.value_count, 0);
}

TEST_F(Shell, SplitsALine) {
    // Blanks before the word are skipped and the first blank after it is dropped; everything else
    // stays in the argument. "   cd  \bbs " therefore gives "cd" and " \bbs ", with one blank kept
    // on each side.
    struct Case {
        const char* line;
        const char* word;
        const char* arg;
    } cases[] = {
        {"dir", "dir", ""}, {"   cd  \\bbs ", "cd", " \\bbs "}, {"tag ", "tag", ""}, {"", "", ""},
        {"     ", "", ""},  {"type a b", "type", "a b"},
    };
    for (const Case& c : cases) {
        shell_split_line(c.line);
        EXPECT_EQ(shell.command_word, c.word) << c.line;
        EXPECT_EQ(shell.argument, c.arg) << c.line;
    }
}

TEST_F(Shell, UnknownCommandRule) {
    // A slot holds the name and its description, and only the first word counts. It must match
    // whole: MEMO is unknown although it begins with MEM.
    control_values.values[0] = "MEM SHOWS MEMORY";
    control_values.value_count = 1;
    // Any word ending in a colon passes as a drive, even FOO:. The empty word is known only
    // because it equals an empty slot.
    struct Case {
        const char* word;
        bool unknown;
    } cases[] = {
        {"MEM", false}, {"MEMO", true},  {"CLS", false},   {"UNTAG", false}, {"ZUP", false},
        {"D:", false},  {"FOO:", false}, {"FORMAT", true}, {"", false}, // nine slots are empty
    };
    for (const Case& c : cases) {
        shell.upper_word = c.word;
        EXPECT_EQ(shell_unknown_command(), c.unknown) << c.word;
    }
    // The count stays at 1 while all slots are filled. The changed answer for the empty word shows
    // that the rule looks at every slot, whatever the count says.
    for (int i = 0; i < CONTROL_SLOTS; ++i)
        control_values.values[i] = "X" + std::to_string(i);
    shell.upper_word = "";
    EXPECT_TRUE(shell_unknown_command()) << "an empty line is unknown when every slot holds a word";
}

TEST_F(Shell, ExitWithTagsAsksUntilYOrN) {
    session.local_mode = false;
    tag_list.count = 2;
    shell.upper_word = "EXIT";
    // The first two keys are neither Y nor N, so the question goes on waiting until it gets the n.
    caller_types("zqn");
    shell_dispatch();
    EXPECT_EQ(tag_list.count, 2) << "N keeps the tags";
    EXPECT_NE(recording_port.sent.find(" You have files taged do you still want to exit? (Y/N)"),
              std::string::npos);
    // The question itself contains neither letter, so finding one could only mean an echoed key.
    EXPECT_EQ(recording_port.sent.find_first_of("zq"), std::string::npos) << "nothing is echoed";
    // The word is still EXIT from above, so the same question is asked again; Y drops the tags.
    caller_types("Y");
    shell_dispatch();
    EXPECT_EQ(tag_list.count, 0);
}

TEST_F(Shell, HelpScreenIsExactToTheBlank) {
    session.local_mode = false;
    control_values.values[0] = "MEM         SHOWS THE FREE MEMORY";
    control_values.value_count = 1;
    // With the pause left on, its prompt could end up among the lines compared below.
    console.more_enabled = false;
    shell_help();
    const std::string& sent = recording_port.sent;
    ASSERT_EQ(sent[0], '\x0c') << "the screen is cleared first";
    std::vector<std::string> lines;
    // Starts behind the form feed. Each line ends at its CR LF, and anything after the last one is
    // not collected.
    std::size_t at = 1;
    for (std::size_t e; (e = sent.find("\r\n", at)) != std::string::npos; at = e + 2)
        lines.push_back(sent.substr(at, e - at));
    // Stops the test on a wrong count, because the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 22u);
    // Line, its length, and the blanks at its end.
    struct Shape {
        int line;
        std::size_t length, trailing;
    } shapes[] = {{4, 75, 0},   {6, 75, 9},  {7, 75, 0},  {9, 75, 0},   {10, 75, 0},
                  {11, 75, 11}, {12, 75, 0}, {13, 75, 1}, {14, 75, 43}, {16, 75, 18},
                  {17, 75, 0},  {18, 75, 0}, {20, 74, 0}};
    for (const Shape& s : shapes) {
        // The table counts lines from 1, the vector from 0.
        const std::string& l = lines[s.line - 1];
        EXPECT_EQ(l.size(), s.length) << s.line;
        EXPECT_EQ(l.size() - l.find_last_not_of(' ') - 1, s.trailing) << s.line;
    }
    for (int empty : {1, 3, 5, 19, 21})
        EXPECT_EQ(lines[empty - 1], "") << empty;
    // 26 blanks and 7 letters make the 33 characters compared; what follows the name is left open.
    EXPECT_EQ(lines[1].substr(0, 33), std::string(26, ' ') + "ZANDREL");
    EXPECT_EQ(lines[3],
              "------------------------------ INTERNAL COMMANDS --------------------------");
    EXPECT_EQ(lines[6],
              " CD      Changes to the directory specified.           { CD \\DIRNAME      }");
    EXPECT_EQ(lines[7], " CLS     Clears the screen.");
    EXPECT_EQ(lines[10],
              "           TAG alone displays the list of files all ready taged.           ");
    EXPECT_EQ(lines[14], " HELP    -- This screen --");
    EXPECT_EQ(lines[16],
              " WHEREIS Searches for a file on the current drive.     { Whereis c:\\*.*   }");
    EXPECT_EQ(lines[19],
              "------------------------------ EXTERNAL COMMANDS -------------------------");
    // External commands are printed from their slot as they stand, blanks included, with one blank
    // in front.
    EXPECT_EQ(lines[21], " MEM         SHOWS THE FREE MEMORY");
}
