// Re-wrapping end to end: the forms of -w and its messages.
#include "program_harness.h"

namespace tavrel::test {
namespace {

// One paragraph of two lines whose line end the engine joins.
const std::string paragraph =
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予\n"
    "定です。資料は前日までに配ります。\n";

class rewrap_run_test : public program_test {};

// Both fail before any file is opened or created, wherever -w stands.
TEST_F(rewrap_run_test, MessagesForAMissingOrInvalidWidth) {
    write_file("in.txt", paragraph);
    struct message_case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string syntax = "Syntax: -w width | -wwidth\n";
    const std::vector<message_case> cases = {
        {{"-w"}, syntax},
        {{"/w"}, syntax},
        {{"-W"}, syntax},
        {{"-o", "out.txt", "in.txt", "-w"}, syntax},
        {{"-w", "7", "-o", "out.txt", "in.txt"}, "tavrel: invalid width '7'\n"},
        {{"-w0", "in.txt"}, "tavrel: invalid width '0'\n"},
        {{"-r", "-w32768", "in.txt"}, "tavrel: invalid width '32768'\n"},
        {{"-w", "99999999999999999999", "in.txt"},
         "tavrel: invalid width '99999999999999999999'\n"},
        {{"-w", "-40", "in.txt"}, "tavrel: invalid width '-40'\n"},
        {{"-w+40", "in.txt"}, "tavrel: invalid width '+40'\n"},
        {{"-w", "40x", "in.txt"}, "tavrel: invalid width '40x'\n"},
        {{"-w", " 40", "in.txt"}, "tavrel: invalid width ' 40'\n"},
        {{"-w", "", "in.txt"}, "tavrel: invalid width ''\n"},
        {{"-o", "outdir/", "-w", "-u", "in.txt"}, "tavrel: invalid width '-u'\n"},
        {{"-w", "40", "-wide", "in.txt"}, "tavrel: invalid width 'ide'\n"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const file_map before = snapshot();
        const run_result r = run(c.args, run_setup{}.with_input(paragraph));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, c.error);
        expect_bytes("output", "", r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

// Every form of a width runs, from the narrowest to the widest, and takes
// the word after it (whatever it looks like) as its value, not as a file.
TEST_F(rewrap_run_test, WidthForms) {
    write_file("in.txt", paragraph);
    const std::vector<std::vector<std::string>> cases = {
        {"-w", "8", "in.txt"},   {"-w8", "in.txt"},
        {"/w", "40", "in.txt"},  {"-W40", "in.txt"},
        {"-w", "040", "in.txt"}, {"-w32767", "in.txt"},
        {"in.txt", "-w", "72"},  {"-w", "20", "-w", "40", "in.txt"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_FALSE(r.output.empty());
    }
}

} // namespace
} // namespace tavrel::test
