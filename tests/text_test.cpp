/*
 * Checks the session's text helpers by plain calls: upper-casing and cutting strings, and reading
 * decimal or $-prefixed hex numbers, where malformed text gives 0.
 */
#include <gtest/gtest.h>

#include "session/session.h"

// Bytes above 127 pass through unchanged. text_name also cuts at 30: seven bytes of name and 30
// z's come out with 23 Z's.
TEST(Text, UpperChangesOnlyAsciiLetters) {
    EXPECT_EQ(text_upper("abc xyz \x84\x81 1;"), "ABC XYZ \x84\x81 1;");
    EXPECT_EQ(text_fit("abcdef", 3), "abc");
    EXPECT_EQ(text_fit("ab", 3), "ab");
    EXPECT_EQ(text_name("o'bri\x82n" + std::string(30, 'z')), "O'BRI\x82N" + std::string(23, 'Z'));
}

TEST(Text, NumberRule) {
    // Blanks may lead but not trail, and a sign comes before the $: "-$10" is -16, "12 " is 0.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"544", 544},     {"$220", 544},   {"$ff", 255},       {"-5", -5},
        {"+7", 7},        {"  12", 12},    {"12 ", 0},         {"", 0},
        {"$", 0},         {"-", 0},        {"1x", 0},          {"$1G", 0},
        {"70000", 70000}, {"-$10", -16},   {"0012", 12},       {"1.5", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_number(c.text), c.value) << '"' << c.text << '"';
    // 70000 keeps 4464 in 16 bits; 300 keeps 44 in 8 bits.
    EXPECT_EQ(uint16_t(text_number("70000")), 4464);
    EXPECT_EQ(uint8_t(text_number("300")), 44);
    // 40 digits: the low bits are still those of the true value (10^40 mod 2^16 = 0).
    EXPECT_EQ(uint16_t(text_number("10000000000000000000000000000000000000000")), 0);
    EXPECT_EQ(uint8_t(text_number("99999999999999999999999999999999999999999")),
              uint8_t(0xFF)); // 10^n - 1 with n >= 8 is 255 mod 256
}
