#include <gtest/gtest.h>

#include "session/session.h"

TEST(Text, UpperChangesOnlyAsciiLetters) {
    EXPECT_EQ(text_upper("abc xyz \x84\x81 1;"), "ABC XYZ \x84\x81 1;");
    EXPECT_EQ(text_fit("abcdef", 3), "abc");
    EXPECT_EQ(text_fit("ab", 3), "ab");
}
