// A door run for a remote caller: a temporary directory with the control
// file and DOOR.SYS, the program on an 80 by 25 pty of its own, the sysop's
// console on a second pty, and a Caller on COM1, over a socket the door
// inherits or over a pty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness/caller.h"
#include "harness/pty_term.h"

// The caller as the BBS describes him in DOOR.SYS.
struct DoorSysFile {
    std::string port = "COM1:";      // line 1
    long speed = 19200;              // lines 2 and 5
    std::string name = "Joe Caller"; // line 10
    int security = 110;              // line 15
    int minutes_left = 60;           // line 19 (line 18 in seconds)
    std::string graphics = "GR";     // line 20: GR, NG or 7E
    std::string line_end = "\r\n";   // DOS BBSes write CR LF, Linux ones LF
};

// All 52 lines of DOOR.SYS, as a BBS writes them.
inline std::string door_sys_text(const DoorSysFile& f = {}) {
    const std::string speed = std::to_string(f.speed);
    const std::vector<std::string> lines = {
        f.port,                              // 1 port
        speed,                               // 2 connect speed
        "8",                                 // 3 data bits
        "1",                                 // 4 node
        speed,                               // 5 speed the port is locked at
        "Y",                                 // 6 screen display
        "N",                                 // 7 printer
        "Y",                                 // 8 page bell
        "Y",                                 // 9 caller alarm
        f.name,                              // 10 caller's full name
        "Springfield, OR",                   // 11 calling from
        "503-555-0142",                      // 12 home phone
        "503-555-0143",                      // 13 data phone
        "NOTREAL",                           // 14 the caller's password
        std::to_string(f.security),          // 15 security level
        "42",                                // 16 times on
        "03/14/94",                          // 17 last date called
        std::to_string(f.minutes_left * 60), // 18 seconds left
        std::to_string(f.minutes_left),      // 19 minutes left
        f.graphics,                          // 20 graphics mode
        "24",                                // 21 page length
        "N",                                 // 22 expert mode
        "1,2,3",                             // 23 conferences
        "1",                                 // 24 conference exited from
        "12/31/99",                          // 25 expiration date
        "17",                                // 26 user record number
        "Z",                                 // 27 default protocol
        "3",                                 // 28 uploads
        "11",                                // 29 downloads
        "0",                                 // 30 K downloaded today
        "2048",                              // 31 daily K limit
        "07/04/70",                          // 32 birth date
        "C:\\BBS\\MAIN\\",                   // 33 main directory
        "C:\\BBS\\GEN\\",                    // 34 gen directory
        "Tavis Orlen",                       // 35 sysop
        "JOEC",                              // 36 alias
        "02:00",                             // 37 event time
        "Y",                                 // 38 error-correcting connection
        "N",                                 // 39 ANSI in NG mode
        "Y",                                 // 40 record locking
        "7",                                 // 41 default colour
        "0",                                 // 42 time credits
        "03/14/94",                          // 43 last new-files scan
        "14:32",                             // 44 time of this call
        "09:10",                             // 45 time of last call
        "999",                               // 46 daily file limit
        "0",                                 // 47 files downloaded today
        "120",                               // 48 K uploaded
        "860",                               // 49 K downloaded
        "Testing the door",                  // 50 comment
        "5",                                 // 51 doors opened
        "2",                                 // 52 messages left
    };
    std::string out;
    for (const std::string& l : lines)
        out += l + f.line_end;
    return out;
}

// Where libfaketime's preload library is on this machine, or empty.
inline std::string faketime_library() {
    std::vector<std::filesystem::path> dirs{"/usr/lib/faketime", "/usr/local/lib/faketime"};
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib", ec))
        dirs.push_back(e.path() / "faketime"); // the multiarch directories
    for (const auto& d : dirs)
        if (std::filesystem::exists(d / "libfaketime.so.1", ec))
            return (d / "libfaketime.so.1").string();
    return "";
}

// Environment entries that run a program under libfaketime with the given
// FAKETIME value ("@2024-01-31 23:59:00", "+2d", ...); empty when the
// library is missing. An AddressSanitizer build would refuse a preloaded
// library ahead of its runtime, so that check is turned off.
inline std::vector<std::string> faketime_env(const std::string& faketime) {
    std::string lib = faketime_library();
    if (lib.empty()) return {};
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asan_options = asan && *asan ? std::string(asan) + ":" : "";
    return {"LD_PRELOAD=" + lib, "FAKETIME=" + faketime,
            "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0"};
}

class RemoteDoor : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::unique_ptr<PtyTerm> term;  // the sysop's console
    std::unique_ptr<Caller> caller; // the caller on COM1
    std::string program = ZANDREL_BINARY;

    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        term.reset();
        caller.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write_file(const std::string& name, const std::string& content) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    bool read_file(const std::string& name, std::string& content) const {
        std::ifstream f(dir / name, std::ios::binary);
        if (!f) return false;
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    void open_line(Caller::Kind kind) {
        caller = std::make_unique<Caller>(kind);
        ASSERT_TRUE(caller->ok());
    }
    // The control-file line that puts COM1 on the caller's line.
    std::string com1_line() const { return "COM1 " + caller->com_value() + "\r\n"; }
    // ZANDREL.CTL for a DOOR.SYS BBS with COM1 on the caller's line, then
    // the extra lines as given (each ended with CR LF).
    void write_control(const std::string& extra = "") {
        write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\n" + com1_line() + extra);
    }
    void write_door_sys(const DoorSysFile& f = {}) { write_file("DOOR.SYS", door_sys_text(f)); }
    // Starts the program in the directory; env as from faketime_env(). As
    // under a BBS, the program runs on a pty of its own, and the sysop
    // watches on a second terminal (term) that start() names in the control
    // file's LOCALCONSOLE, unless the test names one itself or there is no
    // control file.
    void start(const std::vector<std::string>& args = {},
               const std::vector<std::string>& env = {}) {
        term = std::make_unique<PtyTerm>(25, 80);
        std::string ctl;
        if (read_file("ZANDREL.CTL", ctl) && ctl.find("LOCALCONSOLE") == std::string::npos) {
            ASSERT_TRUE(term->open_beside());
            write_file("ZANDREL.CTL", ctl + "LOCALCONSOLE " + term->path() + "\r\n");
        }
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<int> keep = caller ? caller->door_fds() : std::vector<int>{};
        ASSERT_TRUE(term->start(argv, dir.string(), env, keep));
        if (caller) caller->door_started();
    }
    // Takes the caller to the first prompt: the long help screen stops at a
    // More prompt on the way, answered once it is the last thing he was sent
    // (the word stays on his screen afterwards). The sysop's terminal is read
    // meanwhile.
    void caller_to_prompt(const std::string& prompt = "(ZD) C:\\>") {
        for (int i = 0; i < 200 && !caller->contains(prompt); ++i) {
            if (caller->more_waiting()) caller->send(" ");
            caller->pump(50);
            while (term->pump(0)) {
            }
        }
        ASSERT_TRUE(caller->contains(prompt)) << caller->screen() << "\n---\n" << term->screen();
    }
    // The whole set-up of a remote session: line, control file, DOOR.SYS, start.
    void start_remote(Caller::Kind kind, const std::string& extra_control = "",
                      const DoorSysFile& f = {}, const std::vector<std::string>& env = {}) {
        ASSERT_NO_FATAL_FAILURE(open_line(kind));
        write_control(extra_control);
        write_door_sys(f);
        ASSERT_NO_FATAL_FAILURE(start({}, env));
    }
};
