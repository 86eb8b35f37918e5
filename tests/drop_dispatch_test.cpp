// The drop-file step's own rules, run through the types that read no file:
// the local logons, type 6 and types outside the table.
#include <functional>

#include "harness/session_fixture.h"
#include "platform/console/private/console.h"

using DropDispatch = SessionSetup;

TEST_F(DropDispatch, CommonRules) {
    const std::string long_name(40, 'q');
    struct Case {
        const char* name;
        uint8_t bbs_type;
        std::function<void()> before;
        std::function<void()> check;
    } cases[] = {
        {"names are upper-cased and cut", 6,
         [&] {
             session.user_first_name = "mary";
             session.user_last_name = "van Dyke" + long_name;
         },
         [] {
             EXPECT_EQ(session.user_first_name, "MARY");
             EXPECT_EQ(session.user_last_name, "VAN DYKE" + std::string(22, 'Q'));
         }},
        {"node 0 becomes 1, the reader was run with 0", 6, [] { session.node_number = 0; },
         [] {
             EXPECT_EQ(session.node_number, 1);
             EXPECT_EQ(door_setup.drop_node, 0);
         }},
        {"node 7 stays", 99, [] { session.node_number = 7; },
         [] { EXPECT_EQ(session.node_number, 7); }},
        {"graphics 3 is ANSI", 6, [] { session.graphics_level = 3; },
         [] { EXPECT_TRUE(session.ansi_enabled); }},
        {"graphics 2 is not", 6,
         [] {
             session.graphics_level = 2;
             session.ansi_enabled = true;
         },
         [] { EXPECT_FALSE(session.ansi_enabled); }},
        {"graphics 4 is ANSI", 255, [] { session.graphics_level = 4; },
         [] { EXPECT_TRUE(session.ansi_enabled); }},
        {"500 minutes under the default 999", 6, [] { session.time_left = 500; },
         [] { EXPECT_EQ(session.time_left, 500); }},
        {"500 minutes capped at 90", 6,
         [] {
             session.time_left = 500;
             session.max_time = 90;
         },
         [] { EXPECT_EQ(session.time_left, 90); }},
        {"negative minutes stay", 6,
         [] {
             session.time_left = -5;
             session.max_time = 0;
         },
         [] { EXPECT_EQ(session.time_left, -5); }},
        {"the bound is unsigned", 6,
         [] {
             session.time_left = 32767;
             session.max_time = 40000;
         },
         [] { EXPECT_EQ(session.time_left, 32767); }},
        {"speed is cleared, fields kept", 6,
         [] {
             session.baud_rate = 2400;
             session.access_level = 77;
         },
         [] {
             EXPECT_EQ(session.baud_rate, 0);
             EXPECT_EQ(session.access_level, 77);
             EXPECT_EQ(session.bbs_type, 6);
         }},
        {"maintenance logon, capped", 0, [] { session.max_time = 60; },
         [] {
             EXPECT_TRUE(session.local_mode);
             EXPECT_EQ(session.user_first_name, "SYSTEM");
             EXPECT_EQ(session.user_last_name, "MAINT");
             EXPECT_EQ(session.time_left, 60);
             EXPECT_EQ(session.graphics_level, 3);
             EXPECT_TRUE(session.ansi_enabled);
         }},
        {"maintenance logon keeps the access level", 0, [] { session.access_level = -3; },
         [] { EXPECT_EQ(session.access_level, -3); }},
        {"sysop logon", 2,
         [] {
             session.sysop_first_name = "jane";
             session.max_time = 100;
         },
         [] {
             EXPECT_EQ(session.user_first_name, "JANE");
             EXPECT_EQ(session.user_last_name, "ORLEN");
             EXPECT_EQ(session.time_left, 100);
             EXPECT_EQ(session.access_level, 255);
             EXPECT_TRUE(session.ansi_enabled);
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        session.bbs_type = c.bbs_type;
        c.before();
        door_read_drop_file();
        SCOPED_TRACE(c.name);
        c.check();
        TearDown();
    }
}

TEST_F(DropDispatch, LocalLogonRunsAtTheKeyboard) {
    door_parameters = {"3", "/L"};
    session.bbs_type = 1;
    session.max_time = 30;
    con_feed_input("mary smith\r");
    door_read_drop_file();
    EXPECT_EQ(session.user_first_name, "MARY");
    EXPECT_EQ(session.user_last_name, "SMITH");
    EXPECT_EQ(session.node_number, 3);
    EXPECT_EQ(session.time_left, 30);
    EXPECT_TRUE(session.local_mode);
    EXPECT_EQ(session.com_port, 0) << "a local session has no port";
    EXPECT_TRUE(recording_port.sent.empty()) << "nothing goes to the caller";
}

// Which port a session keeps: what the reader gave, the configured one, and
// what FORCECOM overrides.
TEST_F(DropDispatch, PortRule) {
    struct Case {
        uint8_t configured;
        bool forced;
        uint8_t reader_port;
        bool local;
        uint8_t port;
    } cases[] = {
        {1, false, 0, false, 1}, // PCBoard 12: no port in the file, COMPORT's default
        {3, false, 0, false, 3}, // ... or the one COMPORT names
        {3, false, 2, false, 2}, // the drop file's port wins over COMPORT
        {3, true, 2, false, 3},  // FORCECOM wins over the drop file
        {3, true, 0, false, 3},  {0, false, 0, false, 1}, // a caller on the line is never on port 0
        {0, false, 4, false, 4}, {0, true, 4, false, 4},
        {0, true, 0, false, 1},  {1, false, 0, true, 0}, // local: the port is never touched
        {3, true, 0, true, 0},   {3, false, 2, true, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(door_session_port(c.configured, c.forced, c.reader_port, c.local), c.port)
            << int(c.configured) << (c.forced ? " forced" : "") << ", reader " << int(c.reader_port)
            << (c.local ? ", local" : "");
}

TEST_F(DropDispatch, ConfiguredPortReachesARemoteSession) {
    // Type 6 reads nothing and leaves the session remote: the port the
    // control file set is what it keeps.
    std::ofstream(ctl_path(), std::ios::binary) << "COMPORT 3\r\n";
    ASSERT_EQ(door_load_control_file(ctl_path()), CONTROL_LOADED);
    session.bbs_type = 6;
    door_read_drop_file();
    EXPECT_FALSE(session.local_mode);
    EXPECT_EQ(session.com_port, 3);
}
