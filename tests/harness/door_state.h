// Puts every process-wide record the door keeps back as at program start,
// the whole platform's too (drive C on the current directory), with a
// headless local console and the recording port.
#pragma once

#include <gtest/gtest.h>

#include "ansi/ansi.h"
#include "door/door.h"
#include "harness/platform_reset.h"
#include "harness/recording_port.h"
#include "session/session.h"
#include "shell/shell.h"

class DoorState : public ::testing::Test {
  protected:
    void SetUp() override {
        session_reset();
        door_setup_reset();
        door_log_reset();
        door_parameters.clear();
        console_reset();
        door_hot_keys_reset();
        shell_reset();
        door_status_reset();
        door_key_wait_reset();
        door_deadlines_reset();
        platform_reset_for_tests();
        con_window(1, 1, CON_COLS, 24);
        ansi_reset();
        recording_port_install();
        // The status line has tests of its own; elsewhere it would end the
        // session at once, as no time is left.
        session.status_line = false;
    }
    void TearDown() override { port_reset(); }
    // A remote session with ANSI, as a caller on the line would have it.
    void remote_ansi() {
        session.local_mode = false;
        session.graphics_level = 3;
        session.ansi_enabled = true;
    }
    void caller_types(const std::string& s) {
        for (char c : s)
            recording_port.incoming.push_back(static_cast<unsigned char>(c));
    }
};
