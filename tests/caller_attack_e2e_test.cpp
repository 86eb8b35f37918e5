// What a hostile caller types at the prompt, on the real program with a
// realistic set of approved programs: nothing he types runs a program the
// sysop did not approve, writes outside the drives, or reaches the sysop's
// terminal as anything but the door's own drawing.
#include <regex>

#include "harness/remote_fixture.h"

namespace fs = std::filesystem;

namespace {

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// What the sysop's terminal may receive: UTF-8 glyphs, the bell, and the
// door's own CSI sequences (cursor, colours, screen modes). Returns the
// first thing that is none of these, or empty.
std::string foreign_control(const std::string& raw) {
    static const std::regex own_csi("^\x1b\\[[0-9;?]*[hlmHJ]");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == 0x1b) {
            std::smatch m;
            std::string rest = raw.substr(i, 24);
            if (!std::regex_search(rest, m, own_csi)) return rest;
            i += static_cast<std::size_t>(m.length(0)) - 1;
        } else if ((c < 0x20 && c != '\a') || c == 0x7f) {
            return raw.substr(i, 24);
        }
    }
    return "";
}

} // namespace

class CallerAttack : public RemoteDoor {
  protected:
    fs::path outside; // a tree outside every drive, with a program nobody approved
    int sentinel = 0;

    void SetUp() override {
        RemoteDoor::SetUp();
        char tmpl[] = "/tmp/zandrel-outside-XXXXXX";
        outside = mkdtemp(tmpl);
        fs::create_directories(outside / "bin");
        std::ofstream(outside / "victim.txt") << "untouched\n";
        // Leaves a mark named after its first argument wherever it is run.
        std::ofstream(outside / "bin" / "evil")
            << "#!/bin/sh\ntouch '" << (outside / "ran-evil").string() << "'\n";
        fs::permissions(outside / "bin" / "evil", fs::perms::owner_all);
        write_file("notes.txt", "b\na\n");
        // Control sequences a caller might upload, shown by an approved CAT.
        write_file("esc.txt", "\x1b]0;pwned\x07\x1b]52;c;cHduZWQ=\x07\x1bP$q\x1b\\\x9b"
                              "6n\x1b[?1049l\x1b"
                              "c tail\r\n");
    }
    void TearDown() override {
        RemoteDoor::TearDown();
        std::error_code ec;
        fs::remove_all(outside, ec);
    }
    std::vector<std::string> env() const {
        return {"PATH=" + (outside / "bin").string() + ":/usr/bin:/bin"};
    }
    void start_session() {
        ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
        write_control("COMMAND ECHO Says a word\r\nCOMMAND CAT Shows a file\r\n"
                      "COMMAND LS Lists\r\nCOMMAND SORT Sorts\r\nCOMMAND FIND Finds\r\n");
        write_door_sys();
        ASSERT_NO_FATAL_FAILURE(start({}, env()));
        // The long help screen stops at a More prompt before the first prompt.
        for (int i = 0; i < 200 && !caller->contains("(ZD) C:\\>"); ++i) {
            if (caller->contains("<More>")) {
                caller->send(" ");
                ASSERT_TRUE(caller->wait_gone("<More>")) << caller->screen();
            }
            caller->pump(50);
        }
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    // Waits until the door has dealt with everything typed so far: an
    // approved ECHO of a fresh word comes back as its output. More prompts
    // on the way are answered.
    // Waits until the door is quiet at a prompt (a key typed while a display
    // runs would stop it), reading the sysop's terminal too.
    void quiet_at_prompt() {
        for (int i = 0; i < 100; ++i) {
            while (term->pump(0)) {
            }
            if (caller->pump(100)) continue;
            int x = 0, y = 0;
            caller->term().cursor(x, y);
            std::string row = caller->term().row(y).substr(0, static_cast<std::size_t>(x - 1));
            if (row.rfind("(ZD) ", 0) == 0 && !row.empty() && row.back() == '>') return;
            if (caller->contains("<More>")) caller->send(" ");
            const std::string& raw = caller->raw();
            static const std::string page = "Continue,Stop,Non-stop ? ";
            if (raw.size() >= page.size() &&
                raw.compare(raw.size() - page.size(), page.size(), page) == 0)
                caller->send("N");
        }
        ADD_FAILURE() << "no prompt\n" << caller->screen();
    }
    void settle() {
        quiet_at_prompt();
        std::string word = "settled" + std::to_string(++sentinel);
        caller->type("echo " + word);
        for (int i = 0; i < 600; ++i) {
            if (count(caller->raw(), word) >= 2) return quiet_at_prompt();
            if (caller->contains("<More>")) caller->send(" ");
            while (term->pump(0)) {
            }
            caller->pump(50);
        }
        const std::string& raw = caller->raw();
        FAIL() << "the door no longer answers to " << word << " (" << count(raw, word) << ")\n"
               << caller->screen() << "\n--- last bytes:\n"
               << raw.substr(raw.size() > 400 ? raw.size() - 400 : 0);
    }
    std::vector<std::string> outside_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CallerAttack, NothingTypedRunsWritesOutsideOrReachesTheSysopRaw) {
    ASSERT_NO_FATAL_FAILURE(start_session());
    const std::vector<std::string> before = outside_entries();
    const std::string o = outside.string();
    const std::vector<std::string> lines = {
        // Metacharacters of a shell, which the interpreter gives no meaning.
        "evil",
        "EVIL",
        "echo a;evil",
        "echo $(evil)",
        "echo `evil`",
        "echo a | evil",
        "echo a && evil",
        "echo a || evil",
        "echo a > " + o + "/out",
        "echo a >> out",
        "cat < /etc/hostname",
        "echo a & evil",
        // A program by path, relative or absolute, never runs.
        o + "/bin/evil",
        "../bin/evil",
        "C:..\\..\\bin\\evil",
        "./evil",
        // Option injection into approved programs.
        "find . -exec " + o + "/bin/evil ;",
        "find . -exec evil {} +",
        "find . -fprintf " + o + "/found %p",
        "sort -o " + o + "/sorted notes.txt",
        "sort --compress-program=evil "
        "-S 1 notes.txt",
        "ls -- -la",
        "echo --help",
        // Traversal, absolute paths, unmapped drives.
        "cd ..",
        "cd \\..\\..\\..",
        "cd /",
        "cd " + o,
        "Q:",
        "cd Q:\\",
        "z:",
        "cat ../../etc/hostname",
        // Control bytes and escape sequences typed and shown.
        "echo \x1b]0;pwned\x07 x",
        "echo \x1b[2J\x1b[?1049l",
        std::string("echo a\0b", 8),
        "cat esc.txt",
        // A megabyte line and thousands of separators.
        std::string(1 << 20, 'a'),
        std::string(5000, ';'),
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 60));
        // Sent a piece at a time, reading the echo meanwhile, as a terminal
        // program pasting a long text would.
        for (std::size_t at = 0; at < line.size(); at += 4096) {
            ASSERT_TRUE(caller->send(line.substr(at, 4096)));
            while (caller->pump(2)) {
            }
        }
        caller->send("\r");
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(outside_entries(), before) << "a program ran, or something was written outside";
    EXPECT_FALSE(fs::exists(outside / "ran-evil"));
    term->pump(100);
    EXPECT_EQ(foreign_control(term->raw()), "") << "reached the sysop's terminal raw";
    EXPECT_FALSE(term->ever_showed("Hot-Key Help"));
    EXPECT_TRUE(term->running()) << "the door still runs";
}
