// The shell's control-file reader, line splitting and the unknown-command
// rule.
#include <filesystem>
#include <fstream>

#include "harness/door_state.h"

namespace fs = std::filesystem;

class Shell : public DoorState {
  protected:
    fs::path file = fs::temp_directory_path() / ("zandrel-ctl-" + std::to_string(getpid()));
    void TearDown() override {
        fs::remove(file);
        DoorState::TearDown();
    }
    void control_file(const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
        platform_settings.control_path = file.string();
    }
    std::vector<std::string> values() {
        std::vector<std::string> v;
        for (int i = 0; i < control_values.value_count; ++i) v.push_back(control_values.values[i]);
        return v;
    }
};

TEST_F(Shell, ReadsOneKeysValues) {
    struct Case {
        const char* name;
        std::string file;
        const char* key;
        std::vector<std::string> values;
    } cases[] = {
        {"value upper-cased, key and separator cut", "PASSWORD secret\r\n", "PASSWORD", {"SECRET"}},
        {"two lines, both kept in order", "PASSWORD one\r\nPASSWORD two\r\n", "PASSWORD", {"ONE", "TWO"}},
        {"key in lower case does not count", "password x\r\n", "PASSWORD", {}},
        {"two blanks keep one", "PASSWORD  pw\r\n", "PASSWORD", {" PW"}},
        {"comment skipped", ";PASSWORD x\r\nCOMMAND mem  Memory\r\n", "COMMAND", {"MEM  MEMORY"}},
        {"other keys ignored", "BBSTYPE WWIV\r\nQUIET\r\n", "COMMAND", {}},
        {"value cut to 80", "COMMAND " + std::string(100, 'a') + "\r\n", "COMMAND",
         {std::string(80, 'A')}},
        {"LF ends, CR ends, last line unended", "COMMAND a\nCOMMAND b\rCOMMAND c", "COMMAND",
         {"A", "B", "C"}},
        {"a long line keeps its first 255", "COMMAND " + std::string(400, 'z') + "\r\nCOMMAND y\r\n",
         "COMMAND", {std::string(80, 'Z'), "Y"}},
        {"binary bytes are kept", std::string("COMMAND \x01\xff\x00q\r\n", 13), "COMMAND",
         {std::string("\x01\xff\x00Q", 4)}},
        {"bare key gives an empty value", "PASSWORD\r\n", "PASSWORD", {""}},
    };
    for (const Case& c : cases) {
        control_file(c.file);
        ASSERT_TRUE(shell_read_key(c.key)) << c.name;
        EXPECT_EQ(values(), c.values) << c.name;
    }
    std::string many;
    for (int i = 0; i < 12; ++i) many += "COMMAND C" + std::to_string(i) + "\r\n";
    control_file(many);
    ASSERT_TRUE(shell_read_key("COMMAND"));
    EXPECT_EQ(control_values.value_count, 10) << "the first ten are kept";
    EXPECT_EQ(control_values.values[9], "C9");

    platform_settings.control_path = "/nonexistent/ZANDREL.CTL";
    EXPECT_FALSE(shell_read_key("COMMAND"));
    EXPECT_EQ(control_values.value_count, 0);
}

TEST_F(Shell, SplitsALine) {
    struct Case {
        const char* line;
        const char* word;
        const char* arg;
    } cases[] = {
        {"dir", "dir", ""},
        {"   cd  \\bbs ", "cd", " \\bbs "},
        {"tag ", "tag", ""},
        {"", "", ""},
        {"     ", "", ""},
        {"type a b", "type", "a b"},
    };
    for (const Case& c : cases) {
        shell_split_line(c.line);
        EXPECT_EQ(shell.command_word, c.word) << c.line;
        EXPECT_EQ(shell.argument, c.arg) << c.line;
    }
}

TEST_F(Shell, UnknownCommandRule) {
    control_values.values[0] = "MEM SHOWS MEMORY";
    control_values.value_count = 1;
    struct Case {
        const char* word;
        bool unknown;
    } cases[] = {
        {"MEM", false}, {"MEMO", true}, {"CLS", false}, {"UNTAG", false}, {"ZUP", false},
        {"D:", false},  {"FOO:", false}, {"FORMAT", true}, {"", false}, // nine slots are empty
    };
    for (const Case& c : cases) {
        shell.upper_word = c.word;
        EXPECT_EQ(shell_unknown_command(), c.unknown) << c.word;
    }
    for (int i = 0; i < CONTROL_SLOTS; ++i) control_values.values[i] = "X" + std::to_string(i);
    shell.upper_word = "";
    EXPECT_TRUE(shell_unknown_command()) << "an empty line is unknown when every slot holds a word";
}

TEST_F(Shell, ExitWithTagsAsksUntilYOrN) {
    session.local_mode = false;
    tag_list.count = 2;
    shell.upper_word = "EXIT";
    caller_types("zqn");
    shell_dispatch();
    EXPECT_EQ(tag_list.count, 2) << "N keeps the tags";
    EXPECT_NE(recording_port.sent.find(" You have files taged do you still want to exit? (Y/N)"),
              std::string::npos);
    EXPECT_EQ(recording_port.sent.find_first_of("zq"), std::string::npos) << "nothing is echoed";
    caller_types("Y");
    shell_dispatch();
    EXPECT_EQ(tag_list.count, 0);
}
