// A hostile caller on a socket, at the prompt of the real program, with a
// tree outside every drive that holds a program nobody approved; the sysop
// watches on a spy terminal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

#include "harness/remote_fixture.h"
#include "harness/text_files.h"

namespace hostile {

// What the sysop's terminal may receive: UTF-8 glyphs, the bell, and the
// door's own CSI sequences (cursor, colours, screen modes). Returns the
// first thing that is none of these, or empty.
inline std::string foreign_control(const std::string& raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            std::size_t j = i + 1;
            bool csi = j < raw.size() && raw[j] == '[';
            for (++j; csi && j < raw.size() && raw[j] && std::strchr("0123456789;?", raw[j]); ++j) {
            }
            if (!csi || j >= raw.size() || !raw[j] || !std::strchr("hlmHJ", raw[j]))
                return raw.substr(i, 24);
            i = j;
        } else if ((c < 0x20 && c != '\a') || c == 0x7f) {
            return raw.substr(i, 24);
        }
    }
    return "";
}

} // namespace hostile

class HostileCaller : public RemoteDoor {
  protected:
    std::filesystem::path outside; // a tree outside every drive, with a program nobody approved
    int sentinel = 0;

    void SetUp() override {
        RemoteDoor::SetUp();
        char tmpl[] = "/tmp/zandrel-outside-XXXXXX";
        outside = mkdtemp(tmpl);
        std::filesystem::create_directories(outside / "bin");
        std::ofstream(outside / "victim.txt") << "untouched\n";
        // Leaves a mark wherever it is run.
        std::ofstream(outside / "bin" / "evil")
            << "#!/bin/sh\ntouch '" << (outside / "ran-evil").string() << "'\n";
        std::filesystem::permissions(outside / "bin" / "evil", std::filesystem::perms::owner_all);
        write_file("notes.txt", "b\na\n");
        // Control sequences a caller might upload, shown by an approved CAT.
        write_file("esc.txt", "\x1b]0;pwned\x07\x1b]52;c;cHduZWQ=\x07\x1bP$q\x1b\\\x9b"
                              "6n\x1b[?1049l\x1b"
                              "c tail\r\n");
    }
    void TearDown() override {
        RemoteDoor::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(outside, ec);
    }
    std::vector<std::string> env() const {
        return {"PATH=" + (outside / "bin").string() + ":/usr/bin:/bin"};
    }
    // A session with ECHO (which settle() uses) and the commands given, as
    // COMMAND lines, approved.
    void start_session(const std::string& commands, const std::string& extra_control = "",
                       const DoorSysFile& f = {}, const std::vector<std::string>& extra_env = {}) {
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        write_control("COMMAND ECHO Says a word\r\n" + commands + extra_control);
        write_door_sys(f);
        std::vector<std::string> all_env = env();
        all_env.insert(all_env.end(), extra_env.begin(), extra_env.end());
        ASSERT_NO_FATAL_FAILURE(start({}, all_env));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    bool raw_ends_with(const std::string& text) const {
        const std::string& raw = caller->raw();
        return raw.size() >= text.size() &&
               raw.compare(raw.size() - text.size(), text.size(), text) == 0;
    }
    // Waits until the door is quiet at a prompt (a key typed while a display
    // runs would stop it), reading the sysop's terminal too.
    void quiet_at_prompt() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            while (term->pump(0)) {
            }
            if (caller->pump(100)) continue;
            int x = 0, y = 0;
            caller->term().cursor(x, y);
            std::string row = caller->term().row(y).substr(0, static_cast<std::size_t>(x - 1));
            if (row.rfind("(ZD) ", 0) == 0 && !row.empty() && row.back() == '>') return;
            // A prompt that waits is the last thing the caller was sent (the
            // words stay on his screen once answered).
            if (caller->more_waiting()) caller->send(" ");
            if (raw_ends_with("Continue,Stop,Non-stop ? ")) caller->send("N");
        }
        const std::string& raw = caller->raw();
        ADD_FAILURE() << "no prompt\n"
                      << caller->screen() << "\n--- last bytes:\n"
                      << raw.substr(raw.size() > 300 ? raw.size() - 300 : 0);
    }
    // Waits until the door has dealt with everything typed so far: an
    // approved ECHO of a fresh word comes back as its output. More prompts
    // on the way are answered.
    void settle() {
        quiet_at_prompt();
        std::string word = "settled" + std::to_string(++sentinel);
        caller->type("echo " + word);
        for (int i = 0; i < 600; ++i) {
            if (count(caller->raw(), word) >= 2) return quiet_at_prompt();
            if (caller->more_waiting()) caller->send(" ");
            while (term->pump(0)) {
            }
            caller->pump(50);
        }
        const std::string& raw = caller->raw();
        FAIL() << "the door no longer answers to " << word << " (" << count(raw, word) << ")\n"
               << caller->screen() << "\n--- last bytes:\n"
               << raw.substr(raw.size() > 400 ? raw.size() - 400 : 0);
    }
    // Types a line a piece at a time, reading the echo meanwhile, as a
    // terminal program pasting a long text would, and settles.
    void run(const std::string& line) {
        for (std::size_t at = 0; at < line.size(); at += 4096) {
            ASSERT_TRUE(caller->send(line.substr(at, 4096)));
            while (caller->pump(2)) {
            }
        }
        caller->send("\r");
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    // What the caller received for a line.
    std::string output_of(const std::string& line) {
        std::size_t from = caller->raw().size();
        run(line);
        return caller->raw().substr(from);
    }
    // An approved program of the test's own, on the door's PATH.
    void add_program(const std::string& name, const std::string& text) {
        std::ofstream(outside / "bin" / name) << text;
        std::filesystem::permissions(outside / "bin" / name, std::filesystem::perms::owner_all);
    }
    // The processes below the door, however deep.
    std::vector<pid_t> door_descendants() const {
        std::vector<std::pair<pid_t, pid_t>> parent_of;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(e.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent_of.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
        }
        std::vector<pid_t> found{term->pid()};
        for (std::size_t i = 0; i < found.size(); ++i)
            for (const auto& [pid, ppid] : parent_of)
                if (ppid == found[i]) found.push_back(pid);
        found.erase(found.begin());
        return found;
    }
    std::vector<std::string> outside_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(outside))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};
