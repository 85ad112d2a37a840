// Whole inputs whose verdict code for every line end is known: the two
// given with the decision rules (paragraphs with a heading, a list and a
// quotation, codes 7 0 0 3 3 0 0 0 7 0; an indented paragraph after a joined
// line, codes 7 3 7 0) and inputs of the project's own, worked out by hand.
// The engine tests check their codes and reasons, the end-to-end tests the
// program's output bytes. UTF-8 here; convert with test_support::sjis.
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

// Quoted mail with a line wrapped again after its quotation mark.
inline const std::vector<std::string_view> quoted_mail_with_overflow = {
    "山田様",
    "",
    "> 資料の件ですが、内容に誤りがないか確認していただけましたでしょう",
    "か。",
    "> 来週までにお返事をいただけると助かります。",
    "",
    "確認しました。問題ありません。",
};

// A list whose items wrap with a hanging indent.
inline const std::vector<std::string_view> list_with_hanging_indent = {
    "次の点に注意してください。",
    "1. 提出期限は来週の金曜日です。遅れる場合は事前に担当者へ連絡",
    "   してください。",
    "2. 資料は印刷して持参してください。",
    "以上です。",
};

// A heading in brackets and a rule line between paragraphs.
inline const std::vector<std::string_view> bracket_heading_and_rule_line = {
    "【お知らせ】",
    "来月から営業時間が変更になります。",
    "――――――――――",
    "詳しくは窓口までお問い合わせください。",
};

// A line of English between lines of Japanese text.
inline const std::vector<std::string_view> english_line_in_japanese = {
    "会議の資料は社内のサイトに置いてありますので、各自で確認して",
    "ください。",
    "Please read the attached file before the meeting.",
    "資料についての質問は、担当の佐藤までお寄せください。",
};

} // namespace tavrel::test_support
