// Whole inputs through the window, checked line end by line end.
#include <gtest/gtest.h>

#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

TEST(WholeInput, ParagraphsHeadingListAndQuotation) {
    const auto lines = sjis_lines({
        "　今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。バス停",
        "には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。",
        "",
        "■見出し",
        "1. 項目その一",
        "2. 項目その二",
        "> 引用された行です",
        "> もう一行",
        "これは普通の文章で、とても長い行になっていて折り返されているかもしれない文章です",
        "の続きの部分。",
    });
    EXPECT_EQ(codes_of(trace_verdicts(lines)), (std::vector<int>{7, 0, 0, 3, 3, 0, 0, 0, 7, 0}));
}

TEST(WholeInput, IndentedParagraphAfterJoinedLine) {
    const auto lines = sjis_lines({
        "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
        "定です。資料は前日までに配ります。",
        "　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま",
        "す。",
    });
    EXPECT_EQ(codes_of(trace_verdicts(lines)), (std::vector<int>{7, 3, 7, 0}));
}
