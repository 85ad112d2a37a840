#include <gtest/gtest.h>

#include "text/charset.h"

namespace tavrel {
namespace {

TEST(charset_names, Placeholder) {
    EXPECT_EQ(charset_named("EUC-JP"), text_charset::euc_jp);
}

} // namespace
} // namespace tavrel
