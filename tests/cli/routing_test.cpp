// Input and output routing: in-place rewriting with the ".bak" copy, output
// into a directory, into one file for all inputs, and the failures of each
// (the faults in the middle of a run are the fault suite's).
// After every run the whole directory is compared with what it should be.
#include "program_harness.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::test {
namespace {

using changes = std::map<std::string, std::optional<std::string>>;

struct routing_case {
    const char *label;
    std::vector<std::string> dirs;            // made first, in order
    std::map<std::string, std::string> files; // then these files
    std::string cwd;                          // where the program runs
    std::vector<std::string> args;
    int status;
    std::string error;
    changes after; // what the run changes in the directory
};

class routing_test : public program_test {
  protected:
    void check(const std::vector<routing_case> &cases) {
        for (const routing_case &c : cases) {
            SCOPED_TRACE(c.label);
            reset_work();
            for (const std::string &dir : c.dirs)
                make_dir(dir);
            for (const auto &[name, bytes] : c.files)
                write_file(name, bytes);
            const file_map before = snapshot();
            const run_result r = run(c.args, run_setup{}.in_dir(c.cwd).with_input(text_b));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.error, c.error);
            expect_bytes("output", "", r.output);
            EXPECT_EQ(snapshot(), with_changes(before, c.after));
        }
    }
};

TEST_F(routing_test, BackupNames) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a.txt", "a.bak"},
        {"a", "a.bak"},
        {"a.b.c", "a.b.bak"},
        {"a.", "a.bak"},
        {".txt", ".bak"},
        {"dir.x/a", "dir.x/a.bak"},
        {"dir.x/a.txt", "dir.x/a.bak"},
        {"\x95\x5C"
         ".txt",
         "\x95\x5C"
         ".bak"},
        // A UTF-8 directory name (x.\u3042): its last byte would take the
        // separator as the second byte of a Shift-JIS pair.
        {"x.\xE3\x81\x82/b", "x.\xE3\x81\x82/b.bak"},
    };
    std::vector<routing_case> cases;
    for (const auto &[input, backup] : names)
        cases.push_back({input.c_str(),
                         {"dir.x", "x.\xE3\x81\x82"},
                         {{input, text_a}},
                         "",
                         {"-r", input},
                         0,
                         "",
                         {{input, result_a}, {backup, text_a}}});
    // A name that climbs out of the working directory.
    cases.push_back({"../a",
                     {"sub"},
                     {{"a", text_a}},
                     "sub",
                     {"-r", "../a"},
                     0,
                     "",
                     {{"a", result_a}, {"a.bak", text_a}}});
    check(cases);
}

TEST_F(routing_test, RewritingInPlace) {
    check({
        {"several files, each in place",
         {},
         {{"a.txt", text_a}, {"b.txt", text_b}},
         "",
         {"-r", "a.txt", "b.txt"},
         0,
         "",
         {{"a.txt", result_a}, {"a.bak", text_a}, {"b.txt", result_b}, {"b.bak", text_b}}},
        {"a backup that exists already stops the rename",
         {},
         {{"notes.txt", text_a}, {"notes.bak", "older"}},
         "",
         {"-r", "notes.txt"},
         1,
         "notes.txt: File exists\n",
         {}},
        // The backup name of x.bak is x.bak itself: a rename that replaced
        // would go through and the rewrite would empty the only copy.
        {"an input whose backup name is its own name",
         {},
         {{"x.bak", text_a}},
         "",
         {"-r", "x.bak"},
         1,
         "x.bak: File exists\n",
         {}},
        {"a missing input fails without a message", {}, {}, "", {"-r", "missing.txt"}, 1, "", {}},
        {"a directory fails without a message", {"d.txt"}, {}, "", {"-r", "d.txt"}, 1, "", {}},
        {"a failed input among several",
         {},
         {{"b.txt", text_b}},
         "",
         {"-r", "missing.txt", "b.txt"},
         0,
         "",
         {{"b.txt", result_b}, {"b.bak", text_b}}},
        {"a backup name that is a directory",
         {"a.bak"},
         {{"a.txt", text_a}},
         "",
         {"-r", "a.txt"},
         1,
         "a.txt: File exists\n",
         {}},
        {"a backup name too long for the system",
         {},
         {{std::string(253, 'n'), text_a}},
         "",
         {"-r", std::string(253, 'n')},
         1,
         std::string(253, 'n') + ": File name too long\n",
         {}},
        {"the longest name the system allows",
         {},
         {{std::string(251, 'n') + ".txt", text_a}},
         "",
         {"-r", std::string(251, 'n') + ".txt"},
         0,
         "",
         {{std::string(251, 'n') + ".txt", result_a}, {std::string(251, 'n') + ".bak", text_a}}},
    });
}

// A symbolic link given as the input: the link goes to the backup name as it
// is, and the new contents take its name; the file it points to is read and
// never written.
TEST_F(routing_test, ASymbolicLinkAsTheInput) {
    write_file("target.txt", text_a);
    ASSERT_EQ(::symlink("target.txt", path("link.txt").c_str()), 0);
    const run_result r = run({"-r", "link.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    // Checked one by one, through lstat and readlink: the link itself counts.
    EXPECT_EQ(read_file("target.txt"), text_a);
    EXPECT_EQ(read_file("link.txt"), result_a);
    struct stat status {};
    ASSERT_EQ(::lstat(path("link.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    char target[64] = {};
    EXPECT_EQ(::readlink(path("link.bak").c_str(), target, sizeof target - 1), 10);
    EXPECT_STREQ(target, "target.txt");
}

// Output paths for the input dir/in.txt (base name in.txt).
TEST_F(routing_test, OutputIntoADirectory) {
    const std::map<std::string, std::string> input = {{"dir/in.txt", text_a}};
    check({
        {"existing directory",
         {"dir", "out"},
         input,
         "",
         {"-o", "out", "dir/in.txt"},
         0,
         "",
         {{"out/in.txt", result_a}}},
        {"name ending in /",
         {"dir", "out"},
         input,
         "",
         {"-o", "out/", "dir/in.txt"},
         0,
         "",
         {{"out/in.txt", result_a}}},
        {".", {"dir"}, input, "", {"-o", ".", "dir/in.txt"}, 0, "", {{"in.txt", result_a}}},
        {"..",
         {"dir", "sub"},
         input,
         "sub",
         {"-o", "..", "../dir/in.txt"},
         0,
         "",
         {{"in.txt", result_a}}},
        {"C: as a directory",
         {"dir", "C:"},
         input,
         "",
         {"-o", "C:", "dir/in.txt"},
         0,
         "",
         {{"C:/in.txt", result_a}}},
        {"C:/",
         {"dir", "C:"},
         input,
         "",
         {"-o", "C:/", "dir/in.txt"},
         0,
         "",
         {{"C:/in.txt", result_a}}},
        // With no drive names, C: is an ordinary file name.
        {"C: as a file", {"dir"}, input, "", {"-o", "C:", "dir/in.txt"}, 0, "", {{"C:", result_a}}},
        // The second byte of a two-byte character is never a separator.
        {"two-byte base name",
         {"dir", "out"},
         {{"dir/\x95\x5C"
           "a.txt",
           text_a}},
         "",
         {"-o", "out",
          "dir/\x95\x5C"
          "a.txt"},
         0,
         "",
         {{"out/\x95\x5C"
           "a.txt",
           result_a}}},
        // A UTF-8 directory name (\u65E5\u672C\u8A9E) as the input's path and as
        // the output directory ending in '/'.
        {"UTF-8 directory names",
         {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "out\xE6\x9C\xAC\xE8\xAA\x9E"},
         {{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/a.txt", text_a}},
         "",
         {"-o", "out\xE6\x9C\xAC\xE8\xAA\x9E/", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/a.txt"},
         0,
         "",
         {{"out\xE6\x9C\xAC\xE8\xAA\x9E/a.txt", result_a}}},
        {"a directory that is not there",
         {"dir"},
         input,
         "",
         {"-o", "nowhere/", "dir/in.txt"},
         1,
         "nowhere/in.txt: No such file or directory\n",
         {}},
    });
}

TEST_F(routing_test, DirectoryOutputNeverOverwrites) {
    check({
        {"both inputs",
         {"outdir"},
         {{"in1.txt", text_a}, {"in2.txt", text_b}},
         "",
         {"-o", "outdir", "in1.txt", "in2.txt"},
         0,
         "",
         {{"outdir/in1.txt", result_a}, {"outdir/in2.txt", result_b}}},
        {"the first output exists",
         {"outdir"},
         {{"in1.txt", text_a}, {"in2.txt", text_b}, {"outdir/in1.txt", "older"}},
         "",
         {"-o", "outdir", "in1.txt", "in2.txt"},
         0,
         "outdir/in1.txt: File exists\n",
         {{"outdir/in2.txt", result_b}}},
        {"the only output exists",
         {"outdir"},
         {{"in1.txt", text_a}, {"outdir/in1.txt", "older"}},
         "",
         {"-o", "outdir", "in1.txt"},
         1,
         "outdir/in1.txt: File exists\n",
         {}},
        {"a missing input creates nothing",
         {"outdir"},
         {},
         "",
         {"-o", "outdir", "missing.txt"},
         1,
         "missing.txt: No such file or directory\n",
         {}},
    });
}

TEST_F(routing_test, OneOutputFileForAllInputs) {
    check({
        {"created",
         {},
         {{"a.txt", text_a}, {"b.txt", text_b}},
         "",
         {"-o", "out.txt", "a.txt", "b.txt"},
         0,
         "",
         {{"out.txt", result_a + result_b}}},
        {"emptied once",
         {},
         {{"a.txt", text_a}, {"b.txt", text_b}, {"out.txt", "older contents\n"}},
         "",
         {"-o", "out.txt", "a.txt", "b.txt", "a.txt"},
         0,
         "",
         {{"out.txt", result_a + result_b + result_a}}},
        {"created by the first input that routes",
         {},
         {{"b.txt", text_b}},
         "",
         {"-o", "out.txt", "missing.txt", "b.txt"},
         0,
         "missing.txt: No such file or directory\n",
         {{"out.txt", result_b}}},
        {"a missing input leaves the output alone",
         {},
         {{"out.txt", "older contents\n"}},
         "",
         {"-o", "out.txt", "missing.txt"},
         1,
         "missing.txt: No such file or directory\n",
         {}},
        {"an output file that cannot be made",
         {},
         {{"a.txt", text_a}},
         "",
         {"-o", "nowhere/out.txt", "a.txt"},
         1,
         "nowhere/out.txt: No such file or directory\n",
         {}},
    });
}

TEST_F(routing_test, OutputFileFromStandardInput) {
    check({
        {"created", {}, {}, "", {"-o", "out.txt"}, 0, "", {{"out.txt", result_b}}},
        {"emptied",
         {},
         {{"out.txt", "older contents\n"}},
         "",
         {"-o", "out.txt"},
         0,
         "",
         {{"out.txt", result_b}}},
        {"a directory name is not an output file",
         {"d"},
         {},
         "",
         {"-o", "d"},
         1,
         "d: Is a directory\n",
         {}},
    });
}

} // namespace
} // namespace tavrel::test
