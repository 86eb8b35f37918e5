// The session layer's start-up steps over a real temporary directory: a
// control file written there, the command line set, the local screen read
// back row by row.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/door_state.h"
#include "platform/console/private/console.h"

class SessionSetup : public DoorState {
  protected:
    std::filesystem::path dir;

    void SetUp() override {
        DoorState::SetUp();
        door_setup_reset();
        door_parameters.clear();
        // The loader opens the console; the test's own terminal is left alone.
        platform_settings.local_console = "none";
        char tmpl[] = "/tmp/zandrel-session-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        DoorState::TearDown();
        door_parameters.clear();
        door_setup_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string ctl_path() const { return (dir / "ZANDREL.CTL").string(); }
    // Writes the control file and runs the loader on it.
    ControlLoad load(const std::string& content) {
        std::ofstream(ctl_path(), std::ios::binary) << content;
        return door_load_control_file(ctl_path());
    }
    // A local screen row without its trailing blanks.
    static std::string row(int y) {
        std::string r = con_row_text(y);
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
    static std::vector<std::string> rows(int from, int to) {
        std::vector<std::string> out;
        for (int y = from; y <= to; ++y)
            out.push_back(row(y));
        return out;
    }
    // For the program's ends: an exit hook that writes the local screen to
    // stderr, where a death test's regex can read the exact message.
    static void dump_screen() {
        for (int y = 1; y <= 24; ++y)
            std::fprintf(stderr, "[%s]\n", row(y).c_str());
    }
};
