// Whole inputs through the window, checked line end by line end.
#include <gtest/gtest.h>

#include "reference_inputs.h"
#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

TEST(WholeInput, ParagraphsHeadingListAndQuotation) {
    const auto lines = sjis_lines(test_support::paragraphs_heading_list_quotation);
    EXPECT_EQ(codes_of(trace_verdicts(lines)), (std::vector<int>{7, 0, 0, 3, 3, 0, 0, 0, 7, 0}));
}

TEST(WholeInput, IndentedParagraphAfterJoinedLine) {
    const auto lines = sjis_lines(test_support::indented_paragraph_after_join);
    EXPECT_EQ(codes_of(trace_verdicts(lines)), (std::vector<int>{7, 3, 7, 0}));
}

// The reasons behind the codes of the two inputs above.
TEST(WholeInput, ReasonsOfTheTwoInputs) {
    const auto first = trace_verdicts(sjis_lines(test_support::paragraphs_heading_list_quotation));
    for (std::size_t k : {0U, 8U})
        EXPECT_EQ(reasons(first[k].reasons), "") << "line end after line " << k + 1;
    for (std::size_t k : {3U, 4U})
        EXPECT_EQ(first[k].reasons.reason_3, 1) << "line end after line " << k + 1;
    for (std::size_t k : {1U, 2U, 5U, 6U, 7U, 9U})
        EXPECT_EQ(first[k].reasons.reason_0, 1) << "line end after line " << k + 1;
    const auto second = trace_verdicts(sjis_lines(test_support::indented_paragraph_after_join));
    // Line 2 is also short against line 1 (reason 2); reason 3 decides.
    EXPECT_EQ(reasons_of(second), (std::vector<std::string>{"", "23", "", "0"}));
}

// A quoted line of 66 columns wrapped again: its 4-column overflow at the
// left margin is joined back to it. The line end before the next quoted line
// stays, since that line is wider than 6 columns.
TEST(WholeInput, QuotedMailWithWrappedOverflow) {
    const auto t = trace_verdicts(sjis_lines(test_support::quoted_mail_with_overflow));
    EXPECT_EQ(codes_of(t), (std::vector<int>{0, 0, 7, 0, 0, 0, 0}));
    EXPECT_EQ(reasons_of(t), (std::vector<std::string>{"0", "0", "", "0", "0", "0", "0"}));
}

// Numbered items with a label: each is confirmed (the second pairs with the
// first two lines above it) and broken before. The hanging indent under the
// first item joins it; the unindented line after the second item joins it
// too, because an item opens a block and so is not running text.
TEST(WholeInput, ListWithHangingIndent) {
    const auto t = trace_verdicts(sjis_lines(test_support::list_with_hanging_indent));
    EXPECT_EQ(codes_of(t), (std::vector<int>{3, 7, 3, 7, 0}));
    EXPECT_EQ(reasons_of(t), (std::vector<std::string>{"3", "", "3", "", "0"}));
}

// A heading that is one bracket group closes a block after it; a rule line
// keeps both its line ends.
TEST(WholeInput, BracketHeadingAndRuleLine) {
    const auto t = trace_verdicts(sjis_lines(test_support::bracket_heading_and_rule_line));
    EXPECT_EQ(codes_of(t), (std::vector<int>{3, 0, 0, 0}));
    EXPECT_EQ(reasons_of(t), (std::vector<std::string>{"3", "0", "0", "0"}));
}

// An English line keeps both its line ends; the wrapped Japanese sentence
// before it is joined.
TEST(WholeInput, EnglishLineInsideJapaneseText) {
    const auto t = trace_verdicts(sjis_lines(test_support::english_line_in_japanese));
    EXPECT_EQ(codes_of(t), (std::vector<int>{7, 0, 0, 0}));
    EXPECT_EQ(reasons_of(t), (std::vector<std::string>{"", "0", "0", "0"}));
}
