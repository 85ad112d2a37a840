#include <gtest/gtest.h>

#include "joiner.h"

using namespace tavrel;

TEST(Joiner, OpenReturnsFour) {
    joiner *j = joiner_create();
    EXPECT_EQ(joiner_open(j), 4);
    EXPECT_EQ(joiner_destroy(j), 0);
}
