// The door as ENiGMA's abracadabra module runs it. With "io: stdio": the
// wrapper of the README started on a pty that is its standard input and
// output and its controlling terminal (as node-pty spawns it), DOOR.SYS as
// ENiGMA's writer makes it in its drop directory, the node and that
// directory as arguments. The pty is the caller; the BBS ends the door on a
// hang-up by a SIGHUP to it.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "harness/loopback.h"
#include "harness/remote_fixture.h"

namespace {

const char* const PROMPT = "(ZD) C:\\>";

// ENiGMA's DOOR.SYS, line for line, for node 3.
const char* const DOOR_SYS_LINES[] = {
    "COM1:", "57600", "8", "3", "57600", "Y", "Y", "Y", "Y", "Walter Bishop", "Boston, MA",
    "123-456-7890", "123-456-7890", "NOPE", "30", "12", "12/22/26", "15360", "256", "GR", "25",
    "N", "1,2,3,4,5,6,7", "1", "01/01/99", "7", "Z", "0", "0", "0", "999999", "01/01/70",
    "X:\\MAIN\\", "X:\\GEN\\", "sysop", "walterb", "00:05", "Y", "Y", "Y", "7", "256",
    "07/07/90", "10:00", "10:00", "9999", "0", "0", "0", "None", "0", "0"};

} // namespace

class EnigmaDoor : public RemoteDoor {
  protected:
    // The program in the door's directory, and ENiGMA's drop file for node 3.
    void lay_out_node() {
        std::filesystem::create_symlink(program, dir / "zandrel");
        std::string door_sys;
        for (const char* l : DOOR_SYS_LINES)
            door_sys += std::string(l) + "\r\n";
        write_file("drop/node3/DOOR.SYS", door_sys);
    }
    // The door's directory as the README sets it up, outside the drive the
    // callers see, and a session started the way ENiGMA starts one.
    void start_as_enigma() {
        write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nDRIVE C files\r\n");
        std::filesystem::create_directories(dir / "files");
        write_file("run", "#!/bin/sh\n"
                          "cd \"$(dirname \"$0\")\" && exec ./zandrel \"/P$1\" \"/N$2\"\n");
        chmod((dir / "run").c_str(), 0755);
        lay_out_node();
        term = std::make_unique<PtyTerm>(25, 80);
        // args: ["{dropFileDir}", "{node}"]; the directory ends in a slash.
        ASSERT_TRUE(term->start({(dir / "run").string(), (dir / "drop/node3/").string(), "3"},
                                dir.string()));
    }
    void to_prompt() {
        for (int i = 0; i < 200 && !term->contains(PROMPT); ++i) {
            if (term->contains("<More>")) term->send(" ");
            term->pump(50);
        }
        ASSERT_TRUE(term->contains(PROMPT)) << term->screen();
    }
};

TEST_F(EnigmaDoor, TheCallerOnThePtyGetsTheShellAndAHangUpEndsIt) {
    ASSERT_NO_FATAL_FAILURE(start_as_enigma());
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    // The pty is the caller's: no status line or information screen of the
    // sysop's is drawn on it.
    EXPECT_FALSE(term->ever_showed("Current System Information")) << term->screen();
    EXPECT_FALSE(term->ever_showed("Your Door Name")) << term->screen();
    term->send("xyzzy\r");
    ASSERT_TRUE(term->wait_for("UNKNOWN COMMAND")) << term->screen();
    ASSERT_TRUE(term->wait_for(PROMPT)) << term->screen();

    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = term->pid();
    ASSERT_EQ(kill(pid, SIGHUP), 0); // node-pty's kill()
    EXPECT_NE(term->wait_exit(3000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_NE(kill(-pid, 0), 0) << "nothing of the session is left";
}

TEST_F(EnigmaDoor, ExitReturnsToTheBbs) {
    ASSERT_NO_FATAL_FAILURE(start_as_enigma());
    ASSERT_NO_FATAL_FAILURE(to_prompt());
    term->send("exit\r");
    EXPECT_EQ(term->wait_exit(5000), 0) << term->screen();
}

// "io: socket": ENiGMA listens on a new port each session and the README's
// socket wrapper writes the node's control file with a connect line to it.
TEST_F(EnigmaDoor, TheSocketWrapperConnectsToThePortGiven) {
    int port = 0;
    int listener = loopback_listener(port);
    ASSERT_GE(listener, 0);

    write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 stdio\r\nDRIVE C ../files\r\n");
    std::filesystem::create_directories(dir / "files");
    write_file("run-socket",
               "#!/bin/sh\n"
               "door=$(cd \"$(dirname \"$0\")\" && pwd)\n"
               "mkdir -p \"$door/node$2\" && cd \"$door/node$2\" &&\n"
               "    { grep -iv '^COM1 ' \"$door/ZANDREL.CTL\"; printf 'COM1 "
               "connect:127.0.0.1:%s escape\\r\\n' \"$3\"; } >ZANDREL.CTL &&\n"
               "    exec \"$door/zandrel\" \"/P$1\" \"/N$2\"\n");
    chmod((dir / "run-socket").c_str(), 0755);
    lay_out_node();
    term = std::make_unique<PtyTerm>(25, 80);
    ASSERT_TRUE(term->start({(dir / "run-socket").string(), (dir / "drop/node3/").string(), "3",
                             std::to_string(port)},
                            dir.string()));
    RawCaller line(accept_within(listener, 5000));
    close(listener);
    ASSERT_GE(line.fd, 0) << "the door never connected: " << term->screen();
    ASSERT_TRUE(line.read_until(PROMPT)) << line.got;
    ASSERT_TRUE(line.send("xyzzy\r"));
    EXPECT_TRUE(line.read_until("UNKNOWN COMMAND")) << line.got;
    auto t0 = std::chrono::steady_clock::now();
    line.hang_up();
    EXPECT_NE(term->wait_exit(3000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}
