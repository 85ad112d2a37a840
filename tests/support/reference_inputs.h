// The two whole inputs whose verdict code for every line end is known:
// paragraphs with a heading, a list and a quotation (codes 7 0 0 3 3 0 0 0 7 0),
// and an indented paragraph after a joined line (codes 7 3 7 0). UTF-8 here;
// convert with test_support::sjis.
#pragma once

#include <string_view>
#include <vector>

namespace tavrel::test_support {

inline const std::vector<std::string_view> paragraphs_heading_list_quotation = {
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
};

inline const std::vector<std::string_view> indented_paragraph_after_join = {
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
    "定です。資料は前日までに配ります。",
    "　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま",
    "す。",
};

} // namespace tavrel::test_support
