// A telnet caller on the real program: the caller's socket is marked
// "telnet:", he gets the door's offer, and his Enter (CR LF or CR NUL) and
// the commands of his telnet program in the middle of his typing run his
// commands as a plain caller's would.
#include <chrono>

#include "harness/loopback.h"
#include "harness/remote_fixture.h"

using namespace std::string_literals;

namespace {

const char* const PROMPT = "(ZD) C:\\>";
const char* const CARRIER_LOST = "Carrier Dropped, returning to BBS.";
// RFC 854: IAC WILL ECHO, IAC WILL SGA, IAC DO BINARY, IAC WILL BINARY.
const std::string OFFER = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00"s;

} // namespace

class TelnetCaller : public RemoteDoor {};

TEST_F(TelnetCaller, GetsTheOfferAndHisCommandsRunThroughTheNoise) {
    ASSERT_NO_FATAL_FAILURE(open_line(Caller::Kind::socket));
    write_file("ZANDREL.CTL", "BBSTYPE DOORSYS\r\nCOM1 telnet:" + caller->com_value() + "\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(caller->wait_for("INTERNAL COMMANDS")) << caller->screen();
    EXPECT_EQ(caller->raw().substr(0, OFFER.size()), OFFER);
    // His telnet program agrees to the offer and sends its window size.
    caller->send("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"
                 "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s);
    ASSERT_NO_FATAL_FAILURE(caller_to_prompt(PROMPT));

    // A NOP and an AYT in the middle, Enter as CR LF.
    caller->send("cd no\xff\xf1where\xff\xf6\r\n"s);
    // (The caller's terminal here is no telnet client: the door's telnet
    // bytes show on it as characters, so the line is looked at from the word.)
    ASSERT_TRUE(caller->wait_for("cd nowhere ")) << caller->screen();
    ASSERT_TRUE(term->wait_for("(ZD) C:\\>cd nowhere")) << term->screen();
    // A subnegotiation split across sends in the middle, Enter as CR NUL.
    caller->send("c\xff\xfa\x1f\x00"s);
    caller->pump(50);
    caller->send("\x50\xff\xff\x19\xff\xf0ls\r\0"s);
    ASSERT_TRUE(caller->wait_gone("cd nowhere")) << caller->screen();
    ASSERT_TRUE(caller->wait_for(PROMPT)) << caller->screen();
    int x = 0, y = 0;
    caller->term().cursor(x, y);
    EXPECT_EQ(caller->term().row(y), PROMPT + std::string(80 - 9, ' ')) << caller->screen();
    // Only the refusal of the window size was answered: the agreement to
    // the offer was not, and the LF and NUL of Enter typed nothing.
    const std::string& raw = caller->raw();
    EXPECT_NE(raw.find("\xff\xfe\x1f"), std::string::npos);
    EXPECT_EQ(raw.find("\xff\xfb\x01", OFFER.size()), std::string::npos);
    caller->send("exit\r\n");
    EXPECT_EQ(term->wait_exit(), 0) << caller->screen();
}

// The door listens for a telnet caller itself: he gets the offer, his 255
// typed as IAC IAC arrives as one key (the prompt shows such a key as "."),
// a NOP in his typing is dropped, and a hang-up ends the door.
TEST_F(RemoteDoor, ATelnetCallerOnTheDoorsOwnListener) {
    int port = free_loopback_port();
    write_file("ZANDREL.CTL",
               "BBSTYPE DOORSYS\r\nCOM1 telnet:tcp:127.0.0.1:" + std::to_string(port) + "\r\n");
    write_door_sys();
    ASSERT_NO_FATAL_FAILURE(start());
    RawCaller line(connect_loopback(port));
    ASSERT_GE(line.fd, 0) << "the door never listened";
    ASSERT_TRUE(line.read_until(PROMPT)) << line.got;
    EXPECT_EQ(line.got.substr(0, OFFER.size()), OFFER);
    ASSERT_TRUE(line.send("x\xff\xff" "y\xff\xf1z"s)); // x, 255, y, NOP, z
    EXPECT_TRUE(line.read_until("x.yz")) << line.got;
    auto t0 = std::chrono::steady_clock::now();
    line.hang_up();
    EXPECT_EQ(term->wait_exit(3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(term->ever_showed(CARRIER_LOST)) << term->screen();
}
