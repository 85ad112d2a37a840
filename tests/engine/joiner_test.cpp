// The joiner's operations: creation, the window and its shift, the priming
// feeds and the first-line marking, queries, version texts, release, and
// every block of memory taken and given back through the two hooks.
//
// Nothing here depends on what the window analyses find: verdicts are only
// checked for the first-line marking, and the decision only for agreeing
// with the reasons that stand on the decided record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "joiner.h"
#include "tavrel_version.h"

using namespace tavrel;

namespace {

// Hooks that keep a ledger of every block. An allocation can be made to fail
// from a given allocation number on, or at one number only.
struct hook_ledger {
    int requests = 0;
    int fail_from = -1;
    int fail_at = -1;
    std::vector<std::size_t> sizes; // every request, failed ones included
    std::vector<void *> live;
    std::vector<void *> released;
    int bad_releases = 0;
    int foreign_contexts = 0; // calls given another context than the ledger's own
};

hook_ledger ledger;

// The hooks find their ledger in the context the joiner hands them; a call
// with any other context is counted (and kept in the one ledger).
hook_ledger &ledger_of(void *context) {
    if (context != &ledger) {
        ++ledger.foreign_contexts;
        return ledger;
    }
    return *static_cast<hook_ledger *>(context);
}

void *ledger_allocate(void *context, std::size_t bytes) {
    hook_ledger &book = ledger_of(context);
    const int number = book.requests++;
    book.sizes.push_back(bytes);
    if ((book.fail_from >= 0 && number >= book.fail_from) || number == book.fail_at) return nullptr;
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
    book.live.push_back(block);
    return block;
}

void ledger_release(void *context, void *block) {
    hook_ledger &book = ledger_of(context);
    book.released.push_back(block);
    auto it = std::find(book.live.begin(), book.live.end(), block);
    if (it == book.live.end()) {
        ++book.bad_releases; // never taken, or released twice
        return;
    }
    book.live.erase(it);
    std::free(block);
}

class JoinerHooks : public testing::Test {
  protected:
    void SetUp() override { ledger = hook_ledger{}; }
    void TearDown() override {
        EXPECT_TRUE(ledger.live.empty()) << ledger.live.size() << " blocks not released";
        EXPECT_EQ(ledger.bad_releases, 0);
        EXPECT_EQ(ledger.foreign_contexts, 0); // every call had the creator's context
    }
};

std::int16_t feed(joiner *j, std::string_view line) {
    auto buf = std::make_unique<char[]>(line.size());
    if (!line.empty()) std::memcpy(buf.get(), line.data(), line.size());
    return joiner_feed(j, buf.get(), static_cast<std::int16_t>(line.size()));
}

std::int16_t feed_decide(joiner *j, std::string_view line) {
    auto buf = std::make_unique<char[]>(line.size());
    if (!line.empty()) std::memcpy(buf.get(), line.data(), line.size());
    return joiner_feed_decide(j, buf.get(), static_cast<std::int16_t>(line.size()));
}

// Ordinary wrapped lines of hiragana and kanji, no blanks, marks or brackets.
const std::string_view text_lines[] = {
    "\x82\xB1\x82\xEA\x82\xCD\x96\x7B\x82\xC5\x82\xB7",
    "\x8D\xA1\x93\xFA\x82\xCD\x89\x4A\x82\xAA\x8D\x7E\x82\xE9",
    "\x96\xBE\x93\xFA\x82\xE0\x89\x4A\x82\xAA\x8D\x7E\x82\xE9",
    "\x82\xBB\x82\xEA\x82\xC5\x82\xE0\x8D\x73\x82\xAD",
    "\x8E\x84\x82\xCD\x8D\x73\x82\xAD\x82\xC2\x82\xE0\x82\xE8",
    "\x89\xC6\x82\xC9\x8B\x41\x82\xE9\x82\xC6\x8E\x76\x82\xA4",
};

bool all_zero(const break_verdict &v) {
    const break_verdict zero{};
    return std::memcmp(&v, &zero, sizeof v) == 0;
}

} // namespace

TEST(Joiner, CreateGivesTheDefaults) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->tab_width, 8);
    EXPECT_EQ(j->break_before_invalid, 1);
    EXPECT_EQ(j->keep_single_byte_lines, 1);
    EXPECT_EQ(j->window_length, 5);
    EXPECT_EQ(j->profiles, nullptr);
    EXPECT_EQ(j->verdicts, nullptr);
    EXPECT_NE(j->allocate, nullptr);
    EXPECT_NE(j->release, nullptr);
    EXPECT_EQ(joiner_destroy(j), 0);
}

TEST(Joiner, OpenAndPrimingFeedResults) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(joiner_open(j), 4);
    const std::int16_t want[] = {3, 2, 1, 0, -1, -1};
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(feed(j, text_lines[k]), want[k]);
    }
    EXPECT_EQ(joiner_destroy(j), 0);
}

// Every record starts all zero; a never-filled profile has content_bytes -1.
TEST(Joiner, OpenTakesZeroedRecords) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    line_profile never_filled{};
    never_filled.content_bytes = -1;
    std::vector<const void *> records;
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(j->profiles[k], nullptr);
        ASSERT_NE(j->verdicts[k], nullptr);
        EXPECT_EQ(std::memcmp(j->profiles[k], &never_filled, sizeof never_filled), 0);
        EXPECT_TRUE(all_zero(*j->verdicts[k]));
        records.push_back(j->profiles[k]);
        records.push_back(j->verdicts[k]);
    }
    std::sort(records.begin(), records.end());
    EXPECT_EQ(std::adjacent_find(records.begin(), records.end()), records.end());
    joiner_destroy(j);
}

// A shift moves pointers only: slot k takes slot k + 1's records, and slot
// 0's records become the newest slot's.
TEST(Joiner, ShiftMovesRecordsDown) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    for (int round = 0; round < 7; ++round) {
        SCOPED_TRACE(round);
        line_profile *profiles[5];
        break_verdict *verdicts[5];
        std::copy(j->profiles, j->profiles + 5, profiles);
        std::copy(j->verdicts, j->verdicts + 5, verdicts);
        if (round < 4)
            feed(j, text_lines[round]);
        else
            feed_decide(j, text_lines[round - 4]);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(j->profiles[k], profiles[(k + 1) % 5]);
            EXPECT_EQ(j->verdicts[k], verdicts[(k + 1) % 5]);
        }
    }
    joiner_destroy(j);
}

// The first line fed is marked: reason_0 and verdict code 0 on the newest
// slot, and nothing else happens on that feed. The reused verdict record is
// cleared first, whatever it held.
TEST(Joiner, FirstLineIsMarked) {
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "end-of-input marker first" : "text line first");
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(joiner_open(j), 4);
        break_verdict *reused = j->verdicts[0];
        std::memset(reused, 0x55, sizeof *reused);
        EXPECT_EQ(marker ? joiner_feed(j, nullptr, 0) : feed(j, text_lines[0]), 3);
        ASSERT_EQ(j->verdicts[4], reused);
        break_verdict want{};
        want.reason_0 = 1;
        want.verdict_code = 0;
        EXPECT_EQ(std::memcmp(reused, &want, sizeof want), 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(all_zero(*j->verdicts[k])) << "slot " << k;
        // The mark travels with its line and is never cleared.
        feed(j, text_lines[1]);
        ASSERT_EQ(j->verdicts[3], reused);
        EXPECT_EQ(reused->reason_0, 1);
        EXPECT_EQ(reused->verdict_code, 0);
        joiner_destroy(j);
    }
}

// End-of-input markers during priming fill their slots like empty lines.
TEST(Joiner, MarkersFillSlotsDuringPriming) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    EXPECT_EQ(feed(j, "  ab\t"), 3);
    EXPECT_EQ(joiner_feed(j, nullptr, 0), 2);
    EXPECT_EQ(joiner_feed(j, nullptr, 0), 1);
    EXPECT_EQ(joiner_feed(j, nullptr, 0), 0);
    EXPECT_EQ(joiner_query(j, 0, 2), -1);
    EXPECT_EQ(joiner_query(j, 1, 1), 2);
    EXPECT_EQ(joiner_query(j, 1, 2), 2);
    EXPECT_EQ(joiner_query(j, 1, 3), 1);
    for (std::int16_t slot = 2; slot < 5; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(joiner_query(j, slot, 1), 0);
        EXPECT_EQ(joiner_query(j, slot, 2), 0);
        EXPECT_EQ(joiner_query(j, slot, 3), 0);
    }
    joiner_destroy(j);
}

TEST(Joiner, QuerySelectorsAndSlots) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    feed(j, " \x81\x40"
            "ab  \t"); // indent 3, content 2, trailing 3
    EXPECT_EQ(joiner_query(j, 4, 1), 3);
    EXPECT_EQ(joiner_query(j, 4, 2), 2);
    EXPECT_EQ(joiner_query(j, 4, 3), 3);
    // A never-filled slot reads as it stands.
    EXPECT_EQ(joiner_query(j, 0, 2), -1);
    EXPECT_EQ(joiner_query(j, 3, 1), 0);

    struct query_case {
        const char *what;
        std::int16_t slot;
        std::int32_t selector;
    };
    const query_case zero_cases[] = {
        {"slot -1", -1, 1},
        {"slot 5", 5, 1},
        {"slot far below", INT16_MIN, 2},
        {"slot far above", INT16_MAX, 2},
        {"selector 0", 4, 0},
        {"selector 4", 4, 4},
        {"selector -1", 4, -1},
        {"low half 1, high half 1", 4, 0x10001},
        {"low half 2, high half 1", 4, 0x10002},
        {"low half 3, high half 0x8000", 4, static_cast<std::int32_t>(0x80000003u)},
    };
    for (const auto &c : zero_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joiner_query(j, c.slot, c.selector), 0);
    }
    joiner_destroy(j);
}

TEST(Joiner, TabWidthBelowOneBecomesOne) {
    for (const std::int16_t width : {std::int16_t{0}, std::int16_t{-3}, std::int16_t{INT16_MIN}}) {
        SCOPED_TRACE(width);
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        j->tab_width = width;
        ASSERT_EQ(joiner_open(j), 4);
        EXPECT_EQ(j->tab_width, 1);
        feed(j, "\t\tab\tc");
        EXPECT_EQ(j->profiles[4]->indent_columns, 2);
        EXPECT_EQ(j->profiles[4]->content_columns, 4);
        joiner_destroy(j);
    }
}

TEST(Joiner, Version) {
    joiner_version(nullptr, nullptr, nullptr, nullptr);

    std::int16_t major = -1;
    joiner_version(&major, nullptr, nullptr, nullptr);
    EXPECT_EQ(major, TAVREL_VERSION_MAJOR);

    std::int16_t minor = -1;
    const char *project = nullptr;
    const char *notice = nullptr;
    major = -1;
    joiner_version(&major, &minor, &project, &notice);
    EXPECT_EQ(major, TAVREL_VERSION_MAJOR);
    EXPECT_EQ(minor, TAVREL_VERSION_MINOR);
    ASSERT_NE(project, nullptr);
    EXPECT_STREQ(project, "TAVREL");
    ASSERT_NE(notice, nullptr);
    const std::string_view text(notice);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string_view::npos) << "the notice is one line";

    // Fixed texts: the same pointers every time.
    const char *project_again = nullptr;
    const char *notice_again = nullptr;
    joiner_version(nullptr, nullptr, &project_again, &notice_again);
    EXPECT_EQ(project_again, project);
    EXPECT_EQ(notice_again, notice);
}

TEST(Joiner, DestroyNull) {
    EXPECT_EQ(joiner_destroy(nullptr), 0);
}

TEST_F(JoinerHooks, NullHookGivesNoJoiner) {
    EXPECT_EQ(joiner_create_with_hooks(nullptr, ledger_release, &ledger), nullptr);
    EXPECT_EQ(joiner_create_with_hooks(ledger_allocate, nullptr, &ledger), nullptr);
    EXPECT_EQ(joiner_create_with_hooks(nullptr, nullptr, &ledger), nullptr);
    EXPECT_EQ(ledger.requests, 0);
}

TEST_F(JoinerHooks, DestroyAfterCreateReleasesOnlyTheRecord) {
    joiner *j = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->allocate, ledger_allocate);
    EXPECT_EQ(j->release, ledger_release);
    EXPECT_EQ(j->hook_context, &ledger);
    EXPECT_EQ(ledger.requests, 1);
    EXPECT_EQ(ledger.sizes[0], sizeof(joiner));
    EXPECT_EQ(joiner_destroy(j), 0);
    ASSERT_EQ(ledger.released.size(), 1u);
    EXPECT_EQ(ledger.released[0], static_cast<void *>(j));
}

// One working copy of L + 2 bytes per fed line, given back before the feed
// returns; everything balances after destroy.
TEST_F(JoinerHooks, OneWorkingCopyPerLine) {
    joiner *j = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    const std::size_t live_when_open = ledger.live.size();

    struct fed {
        const char *text; // null: end-of-input marker
        std::int16_t length;
        bool decide;
    };
    const fed lines[] = {
        {"abc", 3, false},  {"", 0, false},        {"  \t", 3, false}, {nullptr, 0, false},
        {"x", 1, true},     {"\x82\xA0", 2, true}, {nullptr, 0, true}, {nullptr, 0, true},
        {nullptr, 0, true}, {nullptr, 0, true},
    };
    for (const auto &line : lines) {
        SCOPED_TRACE(line.length);
        const int requests = ledger.requests;
        const std::size_t releases = ledger.released.size();
        auto buf = line.text == nullptr ? nullptr : std::make_unique<char[]>(3);
        if (line.text != nullptr) std::memcpy(buf.get(), line.text, std::strlen(line.text));
        if (line.decide)
            joiner_feed_decide(j, buf.get(), line.length);
        else
            joiner_feed(j, buf.get(), line.length);
        ASSERT_EQ(ledger.requests, requests + 1);
        EXPECT_EQ(ledger.sizes.back(), static_cast<std::size_t>(line.length) + 2);
        EXPECT_EQ(ledger.released.size(), releases + 1);
        EXPECT_EQ(ledger.live.size(), live_when_open);
    }
    EXPECT_EQ(joiner_destroy(j), 0);
}

// Release order: each profile, the profile array, each verdict, the verdict
// array, the record last. The lookup tables are the engine's own extra block
// and may go anywhere before the record.
TEST_F(JoinerHooks, DestroyReleaseOrder) {
    joiner *j = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    for (int k = 0; k < 4; ++k)
        feed(j, text_lines[k]);
    feed_decide(j, text_lines[4]);
    feed_decide(j, text_lines[5]);
    std::vector<void *> want;
    for (int k = 0; k < 5; ++k)
        want.push_back(j->profiles[k]);
    want.push_back(static_cast<void *>(j->profiles));
    for (int k = 0; k < 5; ++k)
        want.push_back(j->verdicts[k]);
    want.push_back(static_cast<void *>(j->verdicts));
    want.push_back(j);
    void *tables = j->tables;
    ledger.released.clear();
    EXPECT_EQ(joiner_destroy(j), 0);
    std::vector<void *> got = ledger.released;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), static_cast<void *>(j));
    got.erase(std::remove(got.begin(), got.end(), tables), got.end());
    EXPECT_EQ(got, want);
}

// An allocation that fails: create gives null; open gives 0 and leaves no
// window (whichever of its blocks failed), and such a joiner can still be
// fed, queried and destroyed without harm.
TEST_F(JoinerHooks, FailedAllocations) {
    ledger.fail_from = 0;
    EXPECT_EQ(joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger), nullptr);

    // How many blocks a successful open takes.
    ledger = hook_ledger{};
    joiner *probe = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(joiner_open(probe), 4);
    const int open_blocks = ledger.requests - 1;
    ASSERT_GE(open_blocks, 12); // two arrays and ten records at least
    joiner_destroy(probe);
    ASSERT_TRUE(ledger.live.empty());

    for (int failing = 1; failing <= open_blocks; ++failing) {
        SCOPED_TRACE(failing);
        ledger = hook_ledger{};
        ledger.fail_from = failing;
        joiner *j = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(joiner_open(j), 0);
        EXPECT_EQ(j->profiles, nullptr);
        EXPECT_EQ(j->verdicts, nullptr);
        EXPECT_EQ(ledger.live.size(), 1u) << "only the record is left";
        joiner_feed(j, "abc", 3);
        joiner_feed(j, nullptr, 0);
        joiner_feed_decide(j, "abc", 3);
        joiner_feed_decide(j, nullptr, 0);
        EXPECT_EQ(joiner_query(j, 0, 2), 0);
        EXPECT_EQ(joiner_destroy(j), 0);
        EXPECT_TRUE(ledger.live.empty());
        EXPECT_EQ(ledger.bad_releases, 0);
    }
}

// The first working copy fails: no slot is filled, nothing is marked, and
// the next line fed is taken as the first line.
TEST_F(JoinerHooks, FailedWorkingCopyOnTheFirstFeed) {
    joiner *j = joiner_create_with_hooks(ledger_allocate, ledger_release, &ledger);
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    ledger.fail_at = ledger.requests;
    EXPECT_EQ(feed(j, "abc"), 4);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(j->profiles[k]->content_bytes, -1);
        EXPECT_TRUE(all_zero(*j->verdicts[k]));
    }
    EXPECT_EQ(feed(j, "abc"), 3);
    EXPECT_EQ(j->verdicts[4]->reason_0, 1);
    EXPECT_EQ(j->verdicts[4]->verdict_code, 0);
    EXPECT_EQ(joiner_query(j, 4, 2), 3);
    EXPECT_EQ(joiner_destroy(j), 0);
}

// The decision reads the record that has just moved to slot 1 and tests its
// reasons in the order 0, 3, 1, 2. Reasons set by hand before the feed stay
// set (no analysis clears a reason outside slot 0); an analysis may add
// reasons, so the expected code is taken from the record as it stands after
// the decision.
TEST(JoinerDecision, OrderOfReasons) {
    struct reasons {
        std::int16_t r0, r1, r2, r3;
    };
    const reasons cases[] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
        {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "reasons 0..3: " << c.r0 << c.r1 << c.r2 << c.r3);
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(joiner_open(j), 4);
        for (int k = 0; k < 4; ++k)
            feed(j, text_lines[k]);
        break_verdict *decided = j->verdicts[2];
        decided->reason_0 = c.r0;
        decided->reason_1 = c.r1;
        decided->reason_2 = c.r2;
        decided->reason_3 = c.r3;
        const std::int16_t code = feed_decide(j, text_lines[4]);
        ASSERT_EQ(j->verdicts[1], decided);
        const break_verdict &v = *decided;
        EXPECT_GE(v.reason_0, c.r0);
        EXPECT_GE(v.reason_1, c.r1);
        EXPECT_GE(v.reason_2, c.r2);
        EXPECT_GE(v.reason_3, c.r3);
        std::int16_t want = 7;
        if (v.reason_0 != 0)
            want = 0;
        else if (v.reason_3 != 0)
            want = 3;
        else if (v.reason_1 != 0)
            want = 1;
        else if (v.reason_2 != 0)
            want = 2;
        EXPECT_EQ(code, want);
        EXPECT_EQ(v.verdict_code, code);
        EXPECT_EQ((code & verdict_join_bit) != 0, code == 7);
        joiner_destroy(j);
    }
}
