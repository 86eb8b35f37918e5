// The logons without a drop file and the information screen, as the sysop
// sees them on the local screen.
#include <functional>

#include "harness/session_fixture.h"
#include "platform/console/private/console.h"

namespace {

const std::string RUN31(31, '\xC4');
const std::string RUN28(28, '\xC4');

} // namespace

using Logon = SessionSetup;

TEST_F(Logon, LocalLogonAnswers) {
    struct Case {
        std::vector<std::string> params;
        std::string keys;
        std::string first;
        std::string last;
        int node; // starting from node 2
    } cases[] = {
        {{}, "\r", "TAVIS", "ORLEN", 2},
        {{}, "mary ann smith\r", "MARY", "ANNSMITH", 2},
        {{}, "bob\rvan dyke\r", "BOB", "VAN DYKE", 2},
        {{}, "  bob\r", "", "BOB", 2},
        {{}, "bob   \r\r", "BOB", "", 2},
        {{}, "bobx\bby\r\r", "BOBBY", "", 2}, // the line's own editing
        {{},
         "a" + std::string(40, 'b') + " " + std::string(40, 'c') + "\r",
         ("A" + std::string(29, 'B')).c_str(),
         std::string(30, 'C').c_str(),
         2},
        {{"3", "/L"}, "\r", "TAVIS", "ORLEN", 3},
        {{"0"}, "\r", "TAVIS", "ORLEN", 2},
        {{"-4"}, "\r", "TAVIS", "ORLEN", 2},
        {{"x"}, "\r", "TAVIS", "ORLEN", 2},
        {{"/N5"}, "\r", "TAVIS", "ORLEN", 2},
        {{"300"}, "\r", "TAVIS", "ORLEN", 44},
    };
    for (const Case& c : cases) {
        SetUp();
        door_parameters = c.params;
        session.node_number = 2;
        con_feed_input(c.keys);
        door_logon_local();
        std::string label = testing::PrintToString(c.keys);
        EXPECT_EQ(session.user_first_name, c.first) << label;
        EXPECT_EQ(session.user_last_name, c.last) << label;
        EXPECT_EQ(session.node_number, c.node) << label;
        EXPECT_TRUE(session.local_mode) << label;
        EXPECT_EQ(session.graphics_level, 3) << label;
        EXPECT_EQ(session.time_left, 120) << label;
        EXPECT_EQ(session.access_level, 255) << label;
        EXPECT_FALSE(con_key_pressed()) << "every key typed was read: " << label;
        TearDown();
    }
}

TEST_F(Logon, LocalLogonScreen) {
    session.sysop_first_name = "Jane";
    session.sysop_last_name = "Doe";
    con_feed_input("bob\rvan dyke\r");
    door_logon_local();
    EXPECT_EQ(rows(1, 10), (std::vector<std::string>{
                               "",
                               "\xDA" + RUN31 + "\xBF",
                               "\xB3          Local Logon          \xB3",
                               "\xC0" + RUN31 + "\xD9",
                               "",
                               "Please enter your name below (or leave blank for Jane Doe):",
                               ">bob",
                               "Please enter your last name:",
                               ">van dyke",
                               "",
                           }));
    EXPECT_TRUE(recording_port.sent.empty());
}

TEST_F(Logon, SysopFastLogonScreen) {
    session.sysop_first_name = "Jane";
    session.sysop_last_name = "van Doe";
    door_logon_sysop();
    EXPECT_EQ(rows(1, 7), (std::vector<std::string>{
                              "",
                              "\xDA" + RUN31 + "\xBF",
                              "\xB3        Sysop Fast Logon       \xB3",
                              "\xC0" + RUN31 + "\xD9",
                              "",
                              "Assuming user name of : JANE VAN DOE",
                              "",
                          }));
    EXPECT_EQ(session.user_first_name, "JANE");
    EXPECT_EQ(session.user_last_name, "VAN DOE");
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.access_level, 255);
}

TEST_F(Logon, MaintenanceLogonIsSilent) {
    door_logon_maint();
    EXPECT_EQ(rows(1, 3), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(session.user_first_name, "SYSTEM");
    EXPECT_EQ(session.user_last_name, "MAINT");
    EXPECT_EQ(session.time_left, 120);
    EXPECT_EQ(session.access_level, 0);
}

TEST_F(Logon, InformationScreen) {
    session.bbs_type = 7;
    session.baud_rate = 38400;
    session.local_mode = false;
    session.graphics_level = 3;
    session.time_left = -2;
    session.time_adjust = 10; // not shown
    session.com_port = 2;
    session.user_first_name = "MARY";
    session.user_last_name = "SMITH";
    session.access_level = -1;
    session.node_number = 4;
    session.drop_path = "C:\\BBS\\";
    door_info_screen();
    EXPECT_EQ(rows(1, 19), (std::vector<std::string>{
                               "",
                               "\xDA" + RUN28 + "\xBF",
                               "\xB3 Current System Information \xB3",
                               "\xC0" + RUN28 + "\xD9",
                               "",
                               "   Baud rate: 38400",
                               "       Local: FALSE",
                               "    Graphics: 3",
                               "   Time left: -2",
                               "    Com Port: 2",
                               "        User: MARY SMITH",
                               "Access level: 65535",
                               " Node number: 4",
                               "",
                               "Software....: RBBS 16+",
                               "Drop file...: DORINFO4.DEF",
                               "Drop Path...: C:\\BBS\\",
                               "",
                               "",
                           }));
    EXPECT_TRUE(recording_port.sent.empty());
}

// The lines that change with the session; rows 6-17 of the screen above.
TEST_F(Logon, InformationScreenNamesWhatWasRead) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::pair<int, std::string>> want;
    } cases[] = {
        {"node 10 reads DORINFO10.DEF",
         [] {
             session.bbs_type = 3;
             session.node_number = 10;
             door_setup.drop_node = 10;
         },
         {{13, " Node number: 10"},
          {15, "Software....: QBBS"},
          {16, "Drop file...: DORINFO10.DEF"}}},
        {"/N 0 read DORINFO0.DEF, the node is then 1",
         [] {
             session.bbs_type = 3;
             session.node_number = 1;
             door_setup.drop_node = 0;
         },
         {{13, " Node number: 1"}, {16, "Drop file...: DORINFO0.DEF"}}},
        {"type 6",
         [] { session.bbs_type = 6; },
         {{15, "Software....: n/a"}, {16, "Drop file...:"}}},
        {"outside the table",
         [] { session.bbs_type = 200; },
         {{15, "Software....: n/a"}, {16, "Drop file...:"}}},
        {"a local logon",
         [] {
             session.bbs_type = 1;
             door_parameters = {"5"};
             con_feed_input("\r");
             door_read_drop_file();
             con_reset();
             con_window(1, 1, CON_COLS, 24);
         },
         {{6, "   Baud rate: 0"},
          {7, "       Local: TRUE"},
          {11, "        User: TAVIS ORLEN"},
          {12, "Access level: 255"},
          {13, " Node number: 5"},
          {15, "Software....: Local"},
          {16, "Drop file...: n/a"},
          {17, "Drop Path...:"}}},
        {"PCBoard 14", [] { session.bbs_type = 10; }, {{16, "Drop file...: PCBOARD.SYS"}}},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setup();
        door_info_screen();
        for (const auto& [y, text] : c.want)
            EXPECT_EQ(row(y), text) << c.name;
        TearDown();
    }
}

TEST_F(Logon, LocalLogonWithoutAKeyboardTakesTheSysop) {
    // Headless and nothing typed: no one can answer, so the door does not
    // wait for ever; the empty answer's rule gives the sysop's names.
    door_logon_local();
    EXPECT_EQ(session.user_first_name, "TAVIS");
    EXPECT_EQ(session.user_last_name, "ORLEN");
    EXPECT_TRUE(session.local_mode);
}
