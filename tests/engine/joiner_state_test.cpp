// The window-state record: saving a joiner's window, putting it into
// another joiner, and telling whether two states are the same for the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "joiner.h"
#include "text_conversion.h"

using namespace tavrel;

namespace {

// Lets the smart pointer below destroy the joiner even when a failed ASSERT leaves a test early.
struct joiner_deleter {
    void operator()(joiner *j) const { joiner_destroy(j); }
};
using joiner_ptr = std::unique_ptr<joiner, joiner_deleter>;

// Gives a joiner with the default window. The 4 expected from joiner_open is one less than the
// window length of 5, as a window of 6 gives 5 in the last test. EXPECT is used because ASSERT
// cannot return from a function that yields a value.
joiner_ptr opened() {
    joiner_ptr j(joiner_create());
    EXPECT_EQ(joiner_open(j.get()), 4);
    return j;
}

// With null verdicts the lines only move the window on; otherwise the result for each line is
// appended in feeding order. The length is passed in 16 bits, so a line must not exceed 32767
// bytes.
void feed_all(joiner *j, const std::vector<std::string> &lines, std::vector<int> *verdicts) {
    for (const std::string &line : lines) {
        const auto length = static_cast<std::int16_t>(line.size());
        if (verdicts == nullptr)
            joiner_feed(j, line.data(), length);
        else
            verdicts->push_back(joiner_feed_decide(j, line.data(), length));
    }
}

std::vector<std::string> sjis_lines(std::initializer_list<const char *> utf8) {
    std::vector<std::string> lines;
    for (const char *line : utf8)
        lines.push_back(test_support::sjis(line));
    return lines;
}

const std::vector<std::string> opening = sjis_lines({
    "　今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。",
    "バス停には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。",
    "",
    "■見出し",
});

// These must leave a window different from the one opening leaves, or the restore test would prove
// nothing.
const std::vector<std::string> other_opening = sjis_lines({
    "1. 項目その一",
    "> 引用された行です",
    "English text on a line of its own",
    "――――――――",
});

// Ten lines against a window of five, so the two joiners are compared well beyond the moment of
// the restore.
const std::vector<std::string> following = sjis_lines({
    "2. 項目その二",
    "これは普通の文章で、とても長い行になっていて折り返されているかもしれない文章です",
    "の続きの部分。",
    "",
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
    "定です。",
    "",
    "",
    "",
    "",
});

} // namespace

TEST(joiner_state, ARestoredWindowDecidesAsTheOneItWasSavedFrom) {
    joiner_ptr source = opened();
    feed_all(source.get(), opening, nullptr);
    joiner_state saved{};
    ASSERT_EQ(joiner_save_state(source.get(), &saved), 1);
    EXPECT_EQ(saved.window_length, 5);

    // A joiner that has seen other lines takes the saved window in place of its own.
    joiner_ptr target = opened();
    feed_all(target.get(), other_opening, nullptr);
    joiner_state before{};
    ASSERT_EQ(joiner_save_state(target.get(), &before), 1);
    // Shows that the windows differ beforehand, so the agreement below can only come from the
    // restore.
    EXPECT_EQ(joiner_same_state(&saved, &before), 0);
    ASSERT_EQ(joiner_restore_state(target.get(), &saved), 1);

    std::vector<int> expected;
    std::vector<int> got;
    // The source goes on from its live window and serves as the reference; the target goes on from
    // the restored copy.
    feed_all(source.get(), following, &expected);
    feed_all(target.get(), following, &got);
    EXPECT_EQ(got, expected);

    // Equal verdicts could hide a field that has not yet mattered, so the final windows are
    // compared too.
    joiner_state after_source{};
    joiner_state after_target{};
    ASSERT_EQ(joiner_save_state(source.get(), &after_source), 1);
    ASSERT_EQ(joiner_save_state(target.get(), &after_target), 1);
    EXPECT_EQ(joiner_same_state(&after_source, &after_target), 1);
}

TEST(joiner_state, SameStateComparesEveryFieldButNotBytesPastAStoredCharacter) {
    joiner_ptr j = opened();
    feed_all(j.get(), opening, nullptr);
    joiner_state a{};
    ASSERT_EQ(joiner_save_state(j.get(), &a), 1);
    joiner_state b = a;
    EXPECT_EQ(joiner_same_state(&a, &b), 1);

    // Bytes after the terminator of a stored character are never read.
    std::memset(b.profiles[2].first_char + std::strlen(b.profiles[2].first_char) + 1, 'x', 2);
    // For a stored character of two bytes strlen is 2, so the terminator at index 2 stays and
    // indexes 3 and 4 were overwritten.
    EXPECT_EQ(joiner_same_state(&a, &b), 1);

    // A field left over from an earlier line counts like any other.
    b = a;
    // Adding one makes the field differ whatever it held before.
    b.profiles[0].label_kind = static_cast<std::int16_t>(b.profiles[0].label_kind + 1);
    EXPECT_EQ(joiner_same_state(&a, &b), 0);
    // Copying afresh leaves just one difference for each check.
    b = a;
    b.verdicts[4].indent_change = static_cast<std::int16_t>(b.verdicts[4].indent_change + 1);
    EXPECT_EQ(joiner_same_state(&a, &b), 0);
    b = a;
    // The first byte is changed because it counts even in an empty field, where 0 becomes 1.
    b.profiles[3].last_char[0] = static_cast<char>(b.profiles[3].last_char[0] + 1);
    EXPECT_EQ(joiner_same_state(&a, &b), 0);
    b = a;
    // The slots are still equal here; the length alone must tell the states apart.
    b.window_length = 6;
    EXPECT_EQ(joiner_same_state(&a, &b), 0);
    EXPECT_EQ(joiner_same_state(&a, nullptr), 0);
}

TEST(joiner_state, WindowsThatCannotBeSavedOrRestored) {
    joiner_state state{};
    // Created but not opened, so it has no window to save.
    joiner_ptr closed(joiner_create());
    EXPECT_EQ(joiner_save_state(closed.get(), &state), 0);
    EXPECT_EQ(joiner_save_state(nullptr, &state), 0);

    joiner_ptr longest(joiner_create());
    // The length is set between create and open. The joiner itself accepts it, but the record has
    // one slot too few, so the save is refused.
    longest->window_length = joiner_state_slots + 1;
    ASSERT_GT(joiner_open(longest.get()), 0);
    EXPECT_EQ(joiner_save_state(longest.get(), &state), 0);

    joiner_ptr six(joiner_create());
    six->window_length = 6;
    ASSERT_EQ(joiner_open(six.get()), 5);
    ASSERT_EQ(joiner_save_state(six.get(), &state), 1);
    joiner_ptr five = opened();
    // A window of 6 does not go into a joiner opened with 5: the lengths must match.
    EXPECT_EQ(joiner_restore_state(five.get(), &state), 0);
    EXPECT_EQ(joiner_restore_state(closed.get(), &state), 0);
}
