// The session watch: elapsed time, the status line's layout and the ends of
// a session from the key wait.
#include <gtest/gtest.h>

#include "harness/door_state.h"
#include "platform/console/private/console.h"
#include "platform/private/process.h"

TEST(Elapsed, CountsFromTheStartAndCrossesMidnightOnce) {
    struct Case {
        int now[3], start[3];
        DoorElapsed e;
    } cases[] = {
        {{10, 0, 0}, {10, 0, 0}, {0, 0, 0}},   {{10, 1, 10}, {10, 0, 0}, {0, 1, 10}},
        {{11, 0, 59}, {10, 0, 0}, {1, 0, 59}}, {{0, 0, 40}, {23, 59, 30}, {0, 1, 10}},
        {{1, 30, 0}, {22, 0, 0}, {3, 30, 0}},  {{10, 0, 59}, {10, 0, 0}, {0, 0, 59}},
    };
    for (const Case& c : cases) {
        DoorElapsed e =
            door_elapsed(c.now[0], c.now[1], c.now[2], c.start[0], c.start[1], c.start[2]);
        EXPECT_EQ(e.hours, c.e.hours);
        EXPECT_EQ(e.minutes, c.e.minutes);
        EXPECT_EQ(e.seconds, c.e.seconds);
    }
}

// The session's clock is a fixed time of day that each test sets, so no
// test depends on where the host's clock stands or waits for it to turn.
ClockTime fake_time{};

class Status : public DoorState {
  protected:
    void SetUp() override {
        DoorState::SetUp();
        clock_ops.now = [] { return fake_time; };
        session.status_line = true;
        door_status.drawn = false;
        session.user_first_name = "MARY";
        session.user_last_name = "ANNSMITH";
        con_window(1, 1, CON_COLS, 24);
        started_at({10, 0, 0});
    }
    void TearDown() override {
        clock_ops_reset();
        DoorState::TearDown();
    }
    static void started_at(ClockTime t) {
        session.start_hour = static_cast<uint16_t>(t.hour);
        session.start_minute = static_cast<uint16_t>(t.minute);
        session.start_second = static_cast<uint16_t>(t.second);
        fake_time = t;
    }
    std::string time_field() { return con_row_text(25).substr(69); }
};

TEST_F(Status, LineShowsNamesCentreAndTimeInTheStatusColoursOnly) {
    session.time_left = 30;
    con_goto(5, 7);
    con_set_attr(0x1E);
    door_status_update();
    std::string row = con_row_text(25);
    EXPECT_EQ(row.substr(0, 14), "MARY ANNSMITH ");
    EXPECT_EQ(row.substr(28, 23), "Your Door Name - Node 1");
    EXPECT_EQ(row.substr(69), "29:60      ");
    EXPECT_EQ(con_cell(1, 25).attr, 0x70); // black on light grey
    EXPECT_EQ(con_cell(80, 25).attr, 0x70);
    // Cursor, window and colours are given back; nothing went to the caller.
    EXPECT_EQ(con_where_x(), 5);
    EXPECT_EQ(con_where_y(), 7);
    EXPECT_EQ(con_window_bottom(), 24);
    EXPECT_TRUE(con_cursor_shown());
    EXPECT_EQ(recording_port.sent, "");

    // Later updates rewrite the time only.
    session.user_first_name = "OTHER";
    fake_time = {10, 1, 10};
    door_status_update();
    EXPECT_EQ(con_row_text(25).substr(0, 5), "MARY ");
    EXPECT_EQ(time_field(), "28:50      ");
}

// The field counts the seconds of the current minute down to 1 and turns
// to the next minute at 60; minutes left ignore the seconds, also past
// midnight.
TEST_F(Status, TimeFieldAndMinutesLeftFollowTheClock) {
    struct Case {
        ClockTime start, now;
        const char* field;
        int16_t minutes_left;
    } cases[] = {
        {{10, 0, 0}, {10, 0, 0}, "29:60      ", 30},
        {{10, 0, 0}, {10, 0, 1}, "29:59      ", 30},
        {{10, 0, 0}, {10, 0, 59}, "29:1       ", 30},
        {{10, 0, 0}, {10, 1, 0}, "28:60      ", 29},
        {{10, 0, 0}, {11, 2, 3}, "-33:57     ", -32},
        {{23, 59, 30}, {23, 59, 59}, "29:31      ", 30},
        {{23, 59, 30}, {0, 0, 29}, "29:1       ", 30},
        {{23, 59, 30}, {0, 0, 30}, "28:60      ", 29},
    };
    session.time_left = 30;
    for (const Case& c : cases) {
        started_at(c.start);
        fake_time = c.now;
        door_status_update();
        EXPECT_EQ(time_field(), c.field)
            << c.now.hour << ":" << c.now.minute << ":" << c.now.second;
        EXPECT_EQ(door_minutes_left(), c.minutes_left) << c.now.hour << ":" << c.now.minute;
    }
}

TEST_F(Status, SysopArrowsMoveTheTimeByTwoMinutes) {
    session.time_left = 30;
    session.local_mode = true;
    con_feed_input("\x1b[A\x1b[A\x1b[B"
                   "x");
    EXPECT_EQ(door_wait_key(), 'x');
    EXPECT_EQ(session.time_adjust, 2);
    EXPECT_EQ(time_field(), "31:60      ");
}

TEST_F(Status, TimeUsedUpEndsTheSessionOnBothSidesAtTheMinute) {
    remote_ansi();
    session.time_left = 1;
    // A second before the minute the key wait still answers.
    fake_time = {10, 0, 59};
    caller_types("k");
    EXPECT_EQ(door_wait_key(), 'k');
    EXPECT_EQ(time_field(), "0:1        ");
    recording_port.sent.clear();

    struct Case {
        ClockTime start, now;
    } cases[] = {{{10, 0, 0}, {10, 1, 0}}, {{23, 59, 30}, {0, 0, 30}}};
    for (const Case& c : cases) {
        started_at(c.start);
        fake_time = c.now;
        EXPECT_EXIT(
            {
                exit_install([] { fprintf(stderr, "[%s]", recording_port.sent.c_str()); });
                door_wait_key();
            },
            ::testing::ExitedWithCode(0),
            "\\(\\*\\*\\* Time limit exceeded \\*\\*\\*\\)\r\n\r\n\\]")
            << c.now.hour << ":" << c.now.minute;
    }
    // Two Down arrows take a 3-minute session below one minute at once.
    session.time_left = 3;
    started_at({10, 0, 0});
    EXPECT_EXIT(
        {
            exit_install([] { fprintf(stderr, "[%s]", recording_port.sent.c_str()); });
            con_feed_input("\x1b[B\x1b[B");
            door_wait_key();
        },
        ::testing::ExitedWithCode(0), "Time limit exceeded");
}

// The program's wait calls the same watch: the ending is written over the
// status row in its colours (the centre's first letter goes) and scrolls
// the whole screen, status row included.
TEST_F(Status, WatchWhileAProgramRunsEndsOnTheStatusRow) {
    session.time_left = 1;
    session.local_mode = true;
    fake_time = {10, 1, 0};
    EXPECT_EXIT(
        {
            exit_install([] {
                fprintf(stderr, "[%s|%02X|%d]", con_row_text(23).substr(0, 51).c_str(),
                        con_cell(1, 23).attr, con_row_text(24) == std::string(80, ' '));
            });
            door_watch_session();
        },
        ::testing::ExitedWithCode(0),
        "\\[\\(\\*\\*\\* Time limit exceeded \\*\\*\\*\\)our Door Name - Node 1\\|70\\|1\\]");
}

TEST_F(Status, WithTheStatusLineOffNothingIsDrawnAndTimeIsNotWatched) {
    session.status_line = false;
    session.time_left = 0;
    session.local_mode = true;
    con_feed_input("k");
    EXPECT_EQ(door_wait_key(), 'k');
    EXPECT_EQ(con_row_text(25), std::string(80, ' '));
}

// Each mark (5, 2, 1 minutes left) is told once as the time runs down to
// it, by the clock or by the sysop's Down, in one warning naming the
// minutes really left however many marks a Down passes; time the sysop
// gives back above a mark makes it due again.
TEST_F(Status, TimeWarningsComeOnceAtEachMarkWhateverTheSysopDoes) {
    struct Step {
        ClockTime now;
        int16_t adjust;
        const char* warning;
    };
    struct Case {
        int16_t minutes;
        std::vector<Step> steps;
    } cases[] = {
        {10,
         {{{10, 4, 59}, 0, ""},
          {{10, 5, 0}, 0, "You have 5 minutes left."},
          {{10, 5, 30}, 0, ""},
          {{10, 6, 0}, 0, ""},
          {{10, 6, 0}, -2, "You have 2 minutes left."}, // Down from 4 to 2
          {{10, 6, 0}, 0, ""},                          // Up: 4 left, the mark 2 is due again
          {{10, 8, 0}, 0, "You have 2 minutes left."},
          {{10, 9, 0}, 0, "You have 1 minute left."},
          {{10, 9, 59}, 0, ""},
          {{10, 10, 0}, 0, ""}}}, // the time limit's, not a warning's
        {3,
         {{{10, 0, 0}, 0, "You have 3 minutes left."}, // a short session is told at once
          {{10, 0, 0}, -2, "You have 1 minute left."}, // one Down past two marks
          {{10, 0, 30}, -2, ""}}},
        {8,
         {{{10, 3, 0}, 0, "You have 5 minutes left."},
          {{10, 3, 0}, 2, ""},                           // Up to 7: above every mark
          {{10, 3, 0}, 0, "You have 5 minutes left."}}}, // Down to 5 again: told again
    };
    for (const Case& c : cases) {
        door_deadlines_reset();
        session.time_left = c.minutes;
        for (const Step& s : c.steps) {
            fake_time = s.now;
            session.time_adjust = s.adjust;
            EXPECT_EQ(door_time_warning(), s.warning)
                << c.minutes << " minutes, " << s.now.minute << ":" << s.now.second << ", adjust "
                << s.adjust;
        }
    }
}

// A wait with nobody to see it sleeps until the next mark, the time limit,
// the idle warning or the end of its grace, whichever is first.
TEST_F(Status, TheNextDeadlineIsTheNearestWarningLimitOrIdleEnd) {
    struct Case {
        int16_t minutes;
        ClockTime now;
        int told;
        uint16_t idle_minutes;
        uint64_t idle_ms;
        bool idle_warned;
        int64_t next_ms;
    } cases[] = {
        {10, {10, 0, 0}, 0, 0, 0, false, 300000},     // to 5 minutes left
        {10, {10, 5, 10}, 5, 0, 0, false, 170000},    // to 2 left
        {10, {10, 9, 30}, 1, 0, 0, false, 30000},     // to the limit
        {10, {10, 0, 0}, 0, 3, 60000, false, 120000}, // the idle warning first
        {10, {10, 0, 0}, 0, 3, 200000, true, 40000},  // the end of the grace
        {60, {10, 0, 0}, 0, 0, 0, false, 3300000},
    };
    for (const Case& c : cases) {
        door_deadlines_reset();
        session.time_left = c.minutes;
        fake_time = c.now;
        door_deadlines.time_mark = c.told;
        session.idle_minutes = c.idle_minutes;
        door_deadlines.idle_ms = c.idle_ms;
        door_deadlines.idle_warned = c.idle_warned;
        EXPECT_EQ(door_next_deadline_ms(), c.next_ms) << c.minutes << " " << c.now.minute;
    }
    session.status_line = false;
    session.idle_minutes = 0;
    EXPECT_EQ(door_next_deadline_ms(), -1);
}
