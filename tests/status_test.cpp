// The session watch: elapsed time, the status line's layout and the ends of
// a session from the key wait.
#include <gtest/gtest.h>

#include "harness/door_state.h"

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

class Status : public DoorState {
  protected:
    void SetUp() override {
        DoorState::SetUp();
        session.status_line = true;
        status_drawn = false;
        session.user_first_name = "MARY";
        session.user_last_name = "ANNSMITH";
        con_window(1, 1, CON_COLS, 24);
    }
    // Starts the session seconds_ago before now; false when the clock's
    // second turned meanwhile (the caller tries again).
    bool started(int seconds_ago, const std::function<void()>& then) {
        ClockTime t0 = clock_now();
        int s = t0.hour * 3600 + t0.minute * 60 + t0.second - seconds_ago;
        s = (s + 86400) % 86400;
        session.start_hour = static_cast<uint16_t>(s / 3600);
        session.start_minute = static_cast<uint16_t>(s / 60 % 60);
        session.start_second = static_cast<uint16_t>(s % 60);
        then();
        ClockTime t1 = clock_now();
        return t0.hour == t1.hour && t0.minute == t1.minute && t0.second == t1.second;
    }
    std::string time_field() { return con_row_text(25).substr(69); }
};

TEST_F(Status, LineShowsNamesCentreAndTimeInTheStatusColoursOnly) {
    session.time_left = 30;
    con_goto(5, 7);
    con_set_attr(0x1E);
    for (int i = 0; i < 3 && !started(0, door_status_update); ++i) {
    }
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
    for (int i = 0; i < 3 && !started(70, door_status_update); ++i) {
    }
    EXPECT_EQ(con_row_text(25).substr(0, 5), "MARY ");
    EXPECT_EQ(time_field(), "28:50      ");
}

TEST_F(Status, SysopArrowsMoveTheTimeByTwoMinutes) {
    session.time_left = 30;
    session.local_mode = true;
    for (int i = 0; i < 3 && !started(0,
                                      [] {
                                          con_feed_input("\x1b[A\x1b[A\x1b[B"
                                                         "x");
                                          EXPECT_EQ(door_wait_key(), 'x');
                                      });
         ++i)
        session.time_adjust = 0;
    EXPECT_EQ(session.time_adjust, 2);
    EXPECT_EQ(time_field(), "31:60      ");
}

TEST_F(Status, TimeUsedUpEndsTheSessionOnBothSides) {
    remote_ansi();
    session.time_left = 1;
    EXPECT_EXIT(
        {
            exit_install([] { fprintf(stderr, "[%s]", recording_port.sent.c_str()); });
            started(60, [] { door_wait_key(); });
        },
        ::testing::ExitedWithCode(0), "\\(\\*\\*\\* Time limit exceeded \\*\\*\\*\\)\r\n\r\n\\]");
    // Two Down arrows take a 3-minute session below one minute at once.
    session.time_left = 3;
    EXPECT_EXIT(
        {
            exit_install([] { fprintf(stderr, "[%s]", recording_port.sent.c_str()); });
            con_feed_input("\x1b[B\x1b[B");
            started(0, [] { door_wait_key(); });
        },
        ::testing::ExitedWithCode(0), "Time limit exceeded");
}

TEST_F(Status, WithTheStatusLineOffNothingIsDrawnAndTimeIsNotWatched) {
    session.status_line = false;
    session.time_left = 0;
    session.local_mode = true;
    con_feed_input("k");
    EXPECT_EQ(door_wait_key(), 'k');
    EXPECT_EQ(con_row_text(25), std::string(80, ' '));
}

TEST_F(Status, MinutesLeftIgnoresSeconds) {
    session.time_left = 1;
    int16_t left = 0;
    for (int i = 0; i < 3 && !started(59, [&] { left = door_minutes_left(); }); ++i) {
    }
    EXPECT_EQ(left, 1);
}
