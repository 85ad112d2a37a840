// The program on whole inputs: the input file is written in Shift-JIS with
// LF line ends, tavrel runs on it in a fresh temporary directory, and its
// output file is compared byte for byte (CR LF line ends, the join mark
// 0x81 0x5D in place of a joined line end).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "file_support.h"
#include "reference_inputs.h"
#include "text_conversion.h"

namespace {

namespace fs = std::filesystem;

const std::string join_mark = "\x81\x5D";

using tavrel::test_support::sjis;

// A temporary directory, removed with everything in it.
class temp_dir {
  public:
    temp_dir() {
        path_ = tavrel::test_support::make_temp_root("tavrel-e2e");
        if (path_.empty()) throw std::runtime_error("no temporary directory");
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    ~temp_dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_file(const fs::path &p) {
    return tavrel::test_support::slurp(p.string());
}

void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Runs tavrel with these arguments in dir, standard input and output
// connected to the named files there when they are given; returns its exit
// status.
int run_tavrel(const fs::path &dir, const std::vector<std::string> &args,
               const char *stdin_name = nullptr, const char *stdout_name = nullptr) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (stdin_name != nullptr) {
            const int fd = open(stdin_name, O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
        }
        if (stdout_name != nullptr) {
            const int fd = open(stdout_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
        }
        std::vector<std::string> words{TAVREL_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        const std::vector<char *> argv = tavrel::test_support::exec_argv(words);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The input: UTF-8 lines converted to Shift-JIS, each ended by LF.
std::string input_of(const std::vector<std::string_view> &lines) {
    std::string bytes;
    for (auto l : lines)
        bytes += sjis(l) + "\n";
    return bytes;
}

// The expected output: each entry one output line, its pieces separated by
// the join mark, ended by CR LF.
std::string output_of(const std::vector<std::vector<std::string_view>> &lines) {
    std::string bytes;
    for (const auto &pieces : lines) {
        for (std::size_t k = 0; k < pieces.size(); ++k)
            bytes += (k == 0 ? "" : join_mark) + sjis(pieces[k]);
        bytes += "\r\n";
    }
    return bytes;
}

struct e2e_case {
    const char *name;
    std::vector<std::string_view> input;
    std::vector<std::vector<std::string_view>> output;
};

const e2e_case cases[] = {
    {"paragraphs, heading, list and quotation",
     tavrel::test_support::paragraphs_heading_list_quotation,
     {
         {"　今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。バス停",
          "には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。"},
         {""},
         {"■見出し"},
         {"1. 項目その一"},
         {"2. 項目その二"},
         {"> 引用された行です"},
         {"> もう一行"},
         {"これは普通の文章で、とても長い行になっていて折り返されているかもしれない文章です",
          "の続きの部分。"},
     }},
    {"indented paragraph after a joined line",
     tavrel::test_support::indented_paragraph_after_join,
     {
         {"　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
          "定です。資料は前日までに配ります。"},
         {"　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま", "す。"},
     }},
    {"quoted mail with a wrapped overflow",
     tavrel::test_support::quoted_mail_with_overflow,
     {
         {"山田様"},
         {""},
         {"> 資料の件ですが、内容に誤りがないか確認していただけましたでしょう", "か。"},
         {"> 来週までにお返事をいただけると助かります。"},
         {""},
         {"確認しました。問題ありません。"},
     }},
    // The hanging indent loses its leading blanks after the join mark.
    {"list with a hanging indent",
     tavrel::test_support::list_with_hanging_indent,
     {
         {"次の点に注意してください。"},
         {"1. 提出期限は来週の金曜日です。遅れる場合は事前に担当者へ連絡", "してください。"},
         {"2. 資料は印刷して持参してください。", "以上です。"},
     }},
    {"heading in brackets and a rule line",
     tavrel::test_support::bracket_heading_and_rule_line,
     {
         {"【お知らせ】"},
         {"来月から営業時間が変更になります。"},
         {"――――――――――"},
         {"詳しくは窓口までお問い合わせください。"},
     }},
    {"English line inside Japanese text",
     tavrel::test_support::english_line_in_japanese,
     {
         {"会議の資料は社内のサイトに置いてありますので、各自で確認して", "ください。"},
         {"Please read the attached file before the meeting."},
         {"資料についての質問は、担当の佐藤までお寄せください。"},
     }},
    // A run of plain entries keeps every line end; trailing blanks go.
    {"plain entries with trailing blanks",
     {
         "以下は今月の予定の一覧であり、変更があれば連絡します。",
         "月曜日の定例会議　",
         "水曜日の業務報告会  ",
         "金曜日の全体説明会",
         "以上の予定となりますので、よろしくお願いします。",
     },
     {
         {"以下は今月の予定の一覧であり、変更があれば連絡します。"},
         {"月曜日の定例会議"},
         {"水曜日の業務報告会"},
         {"金曜日の全体説明会"},
         {"以上の予定となりますので、よろしくお願いします。"},
     }},
};

void PrintTo(const e2e_case &c, std::ostream *os) {
    *os << c.name;
}

class WholeInputThroughProgram : public ::testing::TestWithParam<e2e_case> {};

TEST_P(WholeInputThroughProgram, OutputFileByteForByte) {
    const e2e_case &c = GetParam();
    temp_dir dir;
    write_file(dir.path() / "in.txt", input_of(c.input));
    ASSERT_EQ(run_tavrel(dir.path(), {"-o", "out.txt", "in.txt"}), 0);
    EXPECT_EQ(read_file(dir.path() / "out.txt"), output_of(c.output));
    EXPECT_EQ(read_file(dir.path() / "in.txt"), input_of(c.input)); // left alone
}

TEST_P(WholeInputThroughProgram, StandardInputToStandardOutput) {
    const e2e_case &c = GetParam();
    temp_dir dir;
    write_file(dir.path() / "in.txt", input_of(c.input));
    // "-" alone is no option and no file: standard input is read.
    ASSERT_EQ(run_tavrel(dir.path(), {"-"}, "in.txt", "out.txt"), 0);
    EXPECT_EQ(read_file(dir.path() / "out.txt"), output_of(c.output));
}

std::string case_name(const ::testing::TestParamInfo<e2e_case> &info) {
    std::string name;
    for (const char *p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeInputThroughProgram, ::testing::ValuesIn(cases), case_name);

} // namespace
