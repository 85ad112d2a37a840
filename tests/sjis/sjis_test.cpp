#include <gtest/gtest.h>

#include "sjis/sjis.h"

using namespace tavrel;

TEST(CountChars, CutLeadByteIsNotCounted) {
    EXPECT_EQ(count_chars("ab\x82"), 2);
}
