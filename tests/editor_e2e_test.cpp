// ED on the real program: a caller on a BBS terminal edits files of the
// door's drive; what lands on the disk is checked byte for byte.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>

#include "harness/remote_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const STATUS = "Press ESC for Help...";
const char* const MENU = "(Q)uit, (S)ave, (C)ontinue, (H)elp:";

} // namespace

class Editor : public RemoteDoor {
  protected:
    void SetUp() override {
        RemoteDoor::SetUp();
    }
    // A session at the prompt, the caller on a socket.
    void to_prompt(const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(start_remote(Caller::Kind::socket, extra));
        ASSERT_NO_FATAL_FAILURE(caller_to_prompt());
    }
    // ED name, and the editor's screen is up on the caller's side.
    void open(const std::string& name) {
        caller->type("ED " + name);
        ASSERT_TRUE(caller->wait_for(STATUS)) << caller->screen();
    }
    // Escape, then a menu key, once the menu asks.
    void menu(const std::string& key) {
        caller->send("\x1b");
        ASSERT_TRUE(caller->wait_for(MENU)) << caller->screen();
        caller->send(key);
    }
    void save_and_quit() {
        ASSERT_NO_FATAL_FAILURE(menu("S"));
        ASSERT_TRUE(caller->wait_gone(MENU)) << caller->screen();
        ASSERT_NO_FATAL_FAILURE(menu("Q"));
        ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    }
    std::string file(const std::string& name) {
        std::string s;
        EXPECT_TRUE(read_file(name, s)) << name;
        return s;
    }
    // Waits until the caller's cursor is at x, y.
    bool cursor_at(int x, int y, int timeout_ms = 5000) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            int cx, cy;
            caller->term().cursor(cx, cy);
            if (cx == x && cy == y) return true;
            caller->pump(20);
        }
        return false;
    }
};

// A typed text is saved with CR LF line ends and the editor leaves to the prompt.
TEST_F(Editor, TypedTextIsSaved) {
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    ASSERT_NO_FATAL_FAILURE(open("NEW.TXT"));
    caller->send("Hello\rWorld");
    ASSERT_TRUE(caller->wait_for("World"));
    ASSERT_NO_FATAL_FAILURE(save_and_quit());
    EXPECT_EQ(file("NEW.TXT"), "Hello\r\nWorld\r\n");
}
