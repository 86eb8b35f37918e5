// The telnet core: what a caller's bytes leave for the door, what the door
// answers, and 255 doubled on the way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lines/private/telnet.h"
#include "platform/platform.h"
#include "harness/text_files.h"

namespace {

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string SB = "\xfa", SE = "\xf0", NOP = "\xf1", AYT = "\xf6";
const std::string BINARY = std::string(1, '\0'), ECHO_ = "\x01", SGA = "\x03", TTYPE = "\x18",
                  NAWS = "\x1f";

struct Result {
    std::string data, reply;
};

// Feeds the reads one after another to one state.
Result feed(TelnetState& s, const std::vector<std::string>& reads) {
    Result r;
    for (const std::string& in : reads) {
        std::vector<uint8_t> buf(in.begin(), in.end()), reply;
        std::size_t n = telnet_input(s, buf.data(), buf.size(), buf.data(), reply);
        r.data.append(buf.begin(), buf.begin() + static_cast<long>(n));
        r.reply.append(reply.begin(), reply.end());
    }
    return r;
}

struct FilterCase {
    const char* name;
    std::string in;
    std::string data;
};

const FilterCase FILTER[] = {
    {"plain", "dir", "dir"},
    {"IAC IAC is one 255", "a" + IAC + IAC + "b",
     "a\xff"
     "b"},
    {"two-byte commands go", "c" + IAC + NOP + "d" + IAC + AYT + "ir", "cdir"},
    {"negotiation goes", "c" + IAC + WILL + NAWS + "d", "cd"},
    {"subnegotiation goes whole", "x" + IAC + SB + NAWS + "\x00\x50\x00\x19" + IAC + SE + "y",
     "xy"},
    {"IAC IAC inside SB stays in it",
     "x" + IAC + SB + NAWS + IAC + IAC + "\x00" + IAC + IAC + "\x19" + IAC + SE + "y", "xy"},
    {"SE without IAC inside SB is a parameter", "x" + IAC + SB + TTYPE + SE + "ab" + IAC + SE + "y",
     "xy"},
    {"CR LF is CR", "dir\r\n", "dir\r"},
    {"CR NUL is CR", std::string("dir\r\0", 5), "dir\r"},
    {"CR then a letter keeps both", "a\rb", "a\rb"},
    {"bare LF stays", "a\nb", "a\nb"},
    {"CR CR LF is two CRs", "\r\r\n", "\r\r"},
    {"a command between CR and LF does not part them", "\r" + IAC + NOP + "\n", "\r"},
    {"CR then IAC IAC", "\r" + IAC + IAC + "\n", "\r\xff\n"},
};

} // namespace

TEST(Telnet, InputIsFilteredAtEverySplit) {
    for (const FilterCase& c : FILTER) {
        // Whole, then split in two at every byte, then one byte per read.
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            TelnetState s;
            Result r = feed(s, {c.in.substr(0, at), c.in.substr(at)});
            EXPECT_EQ(hex(r.data), hex(c.data)) << c.name << ", split at " << at;
            EXPECT_EQ(r.reply.size() % 3, 0u) << c.name;
        }
        TelnetState s;
        std::vector<std::string> bytes;
        for (char ch : c.in)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(hex(feed(s, bytes).data), hex(c.data)) << c.name << ", a byte per read";
    }
}

TEST(Telnet, CrAtTheEndOfAReadPairsWithTheNext) {
    // The CR is passed on at once (Enter is not held back); its LF or NUL in
    // the next read is dropped, and a letter there is data.
    struct Case {
        std::string second, data;
    } cases[] = {{"\n", ""}, {std::string(1, '\0'), ""}, {"x", "x"}, {"\r", "\r"}};
    for (const Case& c : cases) {
        TelnetState s;
        EXPECT_EQ(feed(s, {"ok\r"}).data, "ok\r");
        EXPECT_EQ(hex(feed(s, {c.second}).data), hex(c.data)) << hex(c.second);
        EXPECT_EQ(feed(s, {"\n"}).data, c.second == "\r" ? "" : "\n") << hex(c.second);
    }
}

TEST(Telnet, NegotiationAnswers) {
    struct Case {
        const char* name;
        bool announced; // after the door's opening offer
        std::string in, reply;
    } cases[] = {
        {"DO ECHO: WILL", false, IAC + DO + ECHO_, IAC + WILL + ECHO_},
        {"DO SGA: WILL", false, IAC + DO + SGA, IAC + WILL + SGA},
        {"DO BINARY: WILL", false, IAC + DO + BINARY, IAC + WILL + BINARY},
        {"DO other: WONT", false, IAC + DO + TTYPE, IAC + WONT + TTYPE},
        {"WILL BINARY: DO", false, IAC + WILL + BINARY, IAC + DO + BINARY},
        {"WILL other: DONT", false, IAC + WILL + NAWS, IAC + DONT + NAWS},
        {"DONT of what is off: nothing", false, IAC + DONT + ECHO_, ""},
        {"WONT of what is off: nothing", false, IAC + WONT + BINARY, ""},
        {"DO twice: answered once", false, IAC + DO + ECHO_ + IAC + DO + ECHO_, IAC + WILL + ECHO_},
        {"DO then DONT: WILL then WONT", false, IAC + DO + SGA + IAC + DONT + SGA,
         IAC + WILL + SGA + IAC + WONT + SGA},
        {"WILL then WONT: DO then DONT", false, IAC + WILL + BINARY + IAC + WONT + BINARY,
         IAC + DO + BINARY + IAC + DONT + BINARY},
        // The caller agreeing to the door's offer is not answered again.
        {"agreement to the offer", true,
         IAC + DO + ECHO_ + IAC + DO + SGA + IAC + WILL + BINARY + IAC + DO + BINARY, ""},
        {"refusal of the offer", true, IAC + DONT + ECHO_ + IAC + WONT + BINARY, ""},
        {"offer agreed, then turned off", true, IAC + DO + ECHO_ + IAC + DONT + ECHO_,
         IAC + WONT + ECHO_},
        {"offer refused, then asked for", true, IAC + DONT + SGA + IAC + DO + SGA,
         IAC + WILL + SGA},
    };
    for (const Case& c : cases) {
        TelnetState s;
        std::vector<uint8_t> offer;
        if (c.announced) telnet_start(s, offer);
        // Split at every byte, so an answer never depends on where a read ended.
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            TelnetState t = s;
            Result r = feed(t, {c.in.substr(0, at), c.in.substr(at)});
            EXPECT_EQ(hex(r.reply), hex(c.reply)) << c.name << ", split at " << at;
            EXPECT_EQ(r.data, "") << c.name;
        }
    }
}

TEST(Telnet, OfferIsTheFourRequests) {
    TelnetState s;
    std::vector<uint8_t> offer;
    telnet_start(s, offer);
    EXPECT_EQ(hex(std::string(offer.begin(), offer.end())),
              hex(IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + BINARY + IAC + WILL + BINARY));
}

TEST(Telnet, TwoDoorsNeverAnswerEachOtherForEver) {
    // Two ends of this core wired together: each answers only a change of
    // state, so the exchange of the offers dies out.
    TelnetState a, b;
    std::vector<uint8_t> to_b, to_a;
    telnet_start(a, to_b);
    telnet_start(b, to_a);
    int rounds = 0;
    while ((!to_a.empty() || !to_b.empty()) && rounds < 10) {
        std::vector<uint8_t> next_a, next_b, scratch(to_a.size() + to_b.size());
        EXPECT_EQ(telnet_input(a, to_a.data(), to_a.size(), scratch.data(), next_b), 0u);
        EXPECT_EQ(telnet_input(b, to_b.data(), to_b.size(), scratch.data(), next_a), 0u);
        to_a = next_a;
        to_b = next_b;
        ++rounds;
    }
    EXPECT_LT(rounds, 10);
    EXPECT_TRUE(to_a.empty() && to_b.empty());
}

TEST(Telnet, OutputDoubles255) {
    struct Case {
        std::string in, out;
    } cases[] = {{"abc", "abc"},
                 {"\xff", "\xff\xff"},
                 {"a\xff\xff"
                  "b",
                  "a\xff\xff\xff\xff"
                  "b"},
                 {"", ""}};
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        telnet_output(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out);
        EXPECT_EQ(hex(std::string(out.begin(), out.end())), hex(c.out)) << hex(c.in);
    }
}

// RFC 1091: the door asks DO TERMINAL-TYPE, then SEND once the caller's
// client agrees, and keeps the first name it is told; a refusal is
// remembered, and a name the door did not ask for is not taken.
TEST(Telnet, TerminalTypeIsAskedAndRead) {
    const std::string IS = std::string(1, '\0'), SEND = "\x01";
    const std::string ASKED_SEND = IAC + SB + TTYPE + SEND + IAC + SE;
    struct Case {
        const char* name;
        std::string in, data, reply;
        uint8_t state;
        std::string type;
    } cases[] = {
        {"agreed and named",
         "a" + IAC + WILL + TTYPE + "b" + IAC + SB + TTYPE + IS + "XTERM-256COLOR" + IAC + SE + "c",
         "abc", ASKED_SEND, TELNET_TTYPE_ANSWERED, "XTERM-256COLOR"},
        {"refused", IAC + WONT + TTYPE + "x", "x", "", TELNET_TTYPE_REFUSED, ""},
        {"agreed, no name yet", IAC + WILL + TTYPE, "", ASKED_SEND, TELNET_TTYPE_SENT, ""},
        {"a name before the agreement is not taken", IAC + SB + TTYPE + IS + "ANSI" + IAC + SE, "",
         "", TELNET_TTYPE_ASKED, ""},
        {"only printable ASCII of the name",
         IAC + WILL + TTYPE + IAC + SB + TTYPE + IS + "AN\x1b[2J" + IAC + IAC + "SI\x7f" + IAC + SE,
         "", ASKED_SEND, TELNET_TTYPE_ANSWERED, "AN[2JSI"},
        {"a long name is cut",
         IAC + WILL + TTYPE + IAC + SB + TTYPE + IS + std::string(100, 'X') + IAC + SE, "",
         ASKED_SEND, TELNET_TTYPE_ANSWERED, std::string(40, 'X')},
        {"the first name is kept",
         IAC + WILL + TTYPE + IAC + SB + TTYPE + IS + "SYNCTERM" + IAC + SE + IAC + SB + TTYPE +
             IS + "XTERM" + IAC + SE,
         "", ASKED_SEND, TELNET_TTYPE_ANSWERED, "SYNCTERM"},
        {"another subnegotiation is passed over",
         IAC + WILL + TTYPE + IAC + SB + NAWS + IS + "\x50" + IAC + SE, "", ASKED_SEND,
         TELNET_TTYPE_SENT, ""},
    };
    for (const Case& c : cases) {
        TelnetState s;
        std::vector<uint8_t> ask;
        telnet_ask_terminal_type(s, ask);
        EXPECT_EQ(hex(std::string(ask.begin(), ask.end())), hex(IAC + DO + TTYPE)) << c.name;
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            TelnetState t = s;
            Result r = feed(t, {c.in.substr(0, at), c.in.substr(at)});
            EXPECT_EQ(hex(r.data), hex(c.data)) << c.name << ", split at " << at;
            EXPECT_EQ(hex(r.reply), hex(c.reply)) << c.name << ", split at " << at;
            EXPECT_EQ(t.ttype, c.state) << c.name << ", split at " << at;
            EXPECT_EQ(t.terminal_type, c.type) << c.name << ", split at " << at;
        }
    }
}
