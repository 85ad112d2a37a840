// The command line and the run loop: options, the version line, the syntax
// message, the warning for several inputs, and the exit statuses.
#include "program_harness.h"

namespace tavrel::test {
namespace {

using changes = std::map<std::string, std::optional<std::string>>;

class options_test : public program_test {
  protected:
    void SetUp() override {
        // The base class goes first because it creates the work directory; write_file opens its
        // files below that directory and would fail without it.
        program_test::SetUp();
        write_file("a.txt", text_a);
        write_file("b.txt", text_b);
    }
};

// Each of these prints the version line and ends with status 0, reading
// nothing and touching no file, wherever the option stands.
TEST_F(options_test, VersionLineEndsTheRunWithNothingDone) {
    // An empty command line and words such as -x or --x take the same path as -h. The last four
    // cases put a usable name, input or -r before the option: a run that acted on its words one by
    // one would leave out.txt or a.bak behind, or write text to standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"-H"},
        {"/h"},
        {"/H"},
        {"-help"},
        {"-x"},
        {"/x"},
        {"--x"},
        {"--help"},
        {"-o", "out.txt", "-h"},
        {"-r", "a.txt", "-x"},
        {"a.txt", "b.txt", "/H"},
        {"-oout.txt", "a.txt", "--version"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const file_map before = snapshot();
        // Standard input carries real text, so a run that filtered it by mistake would show up as
        // output instead of passing as an empty run.
        const run_result r = run(args, run_setup{}.with_input(text_a));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, version_line());
        expect_bytes("output", "", r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(options_test, OutputOptionWithoutNameIsASyntaxError) {
    // In each case the option is the last word, so there is no word left to be its name. An empty
    // word is different: the placement table below has "-o" followed by "", which is accepted and
    // means standard output.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-o"}, {"/o"}, {"-O"}, {"a.txt", "-o"}, {"-r", "a.txt", "-o"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const file_map before = snapshot();
        const run_result r = run(args, run_setup{}.with_input(text_a));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, "Syntax: -o outputfilename | -ooutputfilename\n");
        expect_bytes("output", "", r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

// Runs that filter standard input to standard output and touch no file.
TEST_F(options_test, StandardInputToStandardOutput) {
    // No case names an input file, so the text comes from standard input. In the last one -r
    // replaces the earlier -o, and with no file to rewrite the result goes to standard output;
    // out.txt must not appear in the snapshot.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-"}, {"/"}, {"-", "/"}, {"-r"}, {"/R"}, {"-rx"}, {"-o", "out.txt", "-r"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const file_map before = snapshot();
        const run_result r = run(args, run_setup{}.with_input(text_a));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", result_a, r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

struct placement_case {
    const char *label;
    std::vector<std::string> args;
    std::string output; // on standard output
    // Only the differences are listed. Entries not named here must stay exactly as they were
    // before the run, and an empty map means that nothing may change.
    changes files;      // what the run changes in the directory
};

TEST_F(options_test, OptionsSettleOneOutputForAllInputs) {
    const std::vector<placement_case> cases = {
        {"attached name", {"-oout.txt", "a.txt"}, "", {{"out.txt", result_a}}},
        {"separate name", {"-o", "out.txt", "a.txt"}, "", {{"out.txt", result_a}}},
        {"upper case", {"-O", "out.txt", "a.txt"}, "", {{"out.txt", result_a}}},
        {"slash option", {"/o", "out.txt", "a.txt"}, "", {{"out.txt", result_a}}},
        {"option after the file", {"a.txt", "-o", "out.txt"}, "", {{"out.txt", result_a}}},
        {"name taken whatever it is", {"-o", "-r", "a.txt"}, "", {{"-r", result_a}}},
        {"name that looks like -h", {"-o", "-h", "a.txt"}, "", {{"-h", result_a}}},
        {"later -o wins", {"-r", "-o", "out.txt", "a.txt"}, "", {{"out.txt", result_a}}},
        {"later -r wins",
         {"-o", "out.txt", "-r", "a.txt"},
         "",
         {{"a.txt", result_a}, {"a.bak", text_a}}},
        {"slash r", {"/r", "a.txt"}, "", {{"a.txt", result_a}, {"a.bak", text_a}}},
        {"-r with more letters", {"-Rx", "a.txt"}, "", {{"a.txt", result_a}, {"a.bak", text_a}}},
        {"-o with an empty name", {"-o", "", "a.txt"}, result_a, {}},
        {"after --, options are files", {"--", "-r"}, result_b, {}},
        {"after --, -h is a file", {"-o", "out.txt", "--", "-h"}, "", {{"out.txt", result_b}}},
    };
    for (const placement_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a fresh directory. An out.txt left by the case before would already hold
        // result_a, so a run that wrote nothing would still match.
        reset_work();
        write_file("a.txt", text_a);
        // Files named like options make both readings visible. Their contents differ from a.txt,
        // so result_b proves that the word was opened as an input, while result_a stored under
        // "-r" proves that it was taken as the output name.
        write_file("-r", text_b);
        write_file("-h", text_b);
        const file_map before = snapshot();
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", c.output, r.output);
        // The comparison covers the whole directory. For "-o out.txt -r a.txt" the expected map
        // has a.txt with result_a and a.bak with the old text_a; an out.txt would be one entry too
        // many and fail the test.
        EXPECT_EQ(snapshot(), with_changes(before, c.files));
    }
}

// Every absolute path begins with '/': such a word is a file name, never an
// option, unless it is exactly two bytes long.
TEST_F(options_test, AbsolutePathsAreFileNames) {
    const run_result r = run({path("a.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    expect_bytes("output", result_a, r.output);

    const file_map before = snapshot();
    const std::string missing = path("rx");
    const run_result m = run({missing});
    EXPECT_EQ(m.status, 1);
    // The message repeats the name just as it was given, with its full path, which also shows that
    // the word was not cut down or read as an option.
    EXPECT_EQ(m.error, missing + ": No such file or directory\n");
    EXPECT_EQ(snapshot(), before);

    // Here the value of -o and the input are both absolute. Reading out.txt back through the work
    // directory shows that the path was used unchanged.
    const run_result o = run({"-o", path("out.txt"), path("b.txt")});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file("out.txt"), result_b);
}

TEST_F(options_test, SeveralInputsToStandardOutput) {
    const file_map before = snapshot();
    const run_result r = run({"a.txt", "b.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "only one inputfile is needed\n");
    // The results follow one another in argument order with nothing between them: the four lines
    // made from the two inputs are simply joined.
    expect_bytes("output", result_a + result_b, r.output);
    EXPECT_EQ(snapshot(), before);

    // A failed input among several is reported and skipped; the status stays 0.
    const run_result m = run({"missing.txt", "b.txt", "gone.txt"});
    EXPECT_EQ(m.status, 0);
    // The warning comes once, ahead of the messages for the single files, and those keep the order
    // of the arguments.
    EXPECT_EQ(m.error, "only one inputfile is needed\n"
                       "missing.txt: No such file or directory\n"
                       "gone.txt: No such file or directory\n");
    expect_bytes("output", result_b, m.output);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(options_test, OneFailedInputEndsWithStatusOne) {
    const file_map before = snapshot();
    // The text on standard input must stay unused: a run that fell back to it when the named file
    // is missing would write result_a.
    const run_result r = run({"missing.txt"}, run_setup{}.with_input(text_a));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "missing.txt: No such file or directory\n");
    expect_bytes("output", "", r.output);
    EXPECT_EQ(snapshot(), before);

    // The output file of a missing input is never created ("-" alone counts for nothing).
    const run_result w = run({"-o", "out.txt", "missing.txt", "-"});
    // Status 1 and the absence of the several-inputs warning show that "-" is not counted as a
    // second input.
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.error, "missing.txt: No such file or directory\n");
    EXPECT_EQ(snapshot(), before);
}

} // namespace
} // namespace tavrel::test
