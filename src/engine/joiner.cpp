// The joiner: creation, the window and its shift, feeding, the decision,
// queries and release.
#include <cstdlib>
#include <cstring>

#include "engine/class_sets.h"
#include "engine/engine.h"
#include "tavrel_version.h"

namespace tavrel {

namespace {

constexpr std::int16_t version_major = TAVREL_VERSION_MAJOR;
constexpr std::int16_t version_minor = TAVREL_VERSION_MINOR;
constexpr char project_text[] = "TAVREL";
constexpr char notice_text[] = "joins hard-wrapped Shift-JIS lines into paragraphs";

// The analyses address slots 0 to 3 and the three newest slots.
constexpr std::int16_t minimum_window_length = 5;

void *heap_allocate(std::size_t bytes) {
    return std::malloc(bytes);
}
void heap_release(void *block) {
    std::free(block);
}

// Records taken by the joiner start all zero.
void *take_zeroed(joiner &j, std::size_t bytes) {
    void *block = j.allocate_hook(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

// Gives back the window and the tables; safe on a partly opened joiner.
void release_window(joiner &j) {
    const auto slots = static_cast<std::size_t>(j.window_length);
    if (j.profiles != nullptr) {
        for (std::size_t k = 0; k < slots; ++k) {
            if (j.profiles[k] != nullptr) j.release_hook(j.profiles[k]);
            j.profiles[k] = nullptr;
        }
        j.release_hook(static_cast<void *>(j.profiles));
        j.profiles = nullptr;
    }
    if (j.verdicts != nullptr) {
        for (std::size_t k = 0; k < slots; ++k) {
            if (j.verdicts[k] != nullptr) j.release_hook(j.verdicts[k]);
            j.verdicts[k] = nullptr;
        }
        j.release_hook(static_cast<void *>(j.verdicts));
        j.verdicts = nullptr;
    }
    if (j.tables != nullptr) {
        j.release_hook(j.tables);
        j.tables = nullptr;
    }
}

bool window_open(const joiner *j) {
    return j != nullptr && j->profiles != nullptr;
}

// Slot k takes the records of slot k + 1; slot 0's records become the newest
// slot's. Only pointers move. The reused verdict is cleared; the reused
// profile keeps its values for the measurement to overwrite.
void shift(joiner &j) {
    const int last = j.window_length - 1;
    line_profile *profile = j.profiles[0];
    break_verdict *verdict = j.verdicts[0];
    for (int k = 0; k < last; ++k) {
        j.profiles[k] = j.profiles[k + 1];
        j.verdicts[k] = j.verdicts[k + 1];
    }
    j.profiles[last] = profile;
    j.verdicts[last] = verdict;
    *verdict = break_verdict{};
}

// Reasons are tested in the order 0, 3, 1, 2, not in numeric order: the first
// one set names the code. Only "no reason" joins, and only 7 has bit 4.
std::int16_t decide(const break_verdict &v) {
    if (v.reason_0 != 0) return 0;
    if (v.reason_3 != 0) return 3;
    if (v.reason_1 != 0) return 1;
    if (v.reason_2 != 0) return 2;
    return 7;
}

} // namespace

joiner *joiner_create() {
    return joiner_create_with_hooks(heap_allocate, heap_release);
}

joiner *joiner_create_with_hooks(allocate_fn allocate, release_fn release) {
    if (allocate == nullptr || release == nullptr) return nullptr;
    auto *j = static_cast<joiner *>(allocate(sizeof(joiner)));
    if (j == nullptr) return nullptr;
    *j = joiner{};
    j->tab_width = 8;
    j->break_before_invalid = 1;
    j->keep_single_byte_lines = 1;
    j->open_brackets = default_open_brackets;
    j->close_brackets = default_close_brackets;
    j->mark_chars = default_mark_chars;
    j->punctuation = default_punctuation;
    j->blank_chars = default_blank_chars;
    j->digit_chars = default_digit_chars;
    j->quote_chars = default_quote_chars;
    j->separator_chars = default_separator_chars;
    j->lead_brackets = default_lead_brackets;
    j->minor_punctuation = default_minor_punctuation;
    j->profiles = nullptr;
    j->verdicts = nullptr;
    j->window_length = 5;
    j->allocate_hook = allocate;
    j->release_hook = release;
    j->tables = nullptr;
    return j;
}

std::int16_t joiner_open(joiner *j) {
    if (j == nullptr || j->profiles != nullptr) return 0;
    if (j->tab_width <= 0) j->tab_width = 1;
    if (j->window_length < minimum_window_length || !class_sets_usable(*j)) return 0;
    const auto slots = static_cast<std::size_t>(j->window_length);
    j->profiles = static_cast<line_profile **>(take_zeroed(*j, slots * sizeof(line_profile *)));
    if (j->profiles == nullptr) {
        release_window(*j);
        return 0;
    }
    for (std::size_t k = 0; k < slots; ++k) {
        auto *p = static_cast<line_profile *>(take_zeroed(*j, sizeof(line_profile)));
        if (p == nullptr) {
            release_window(*j);
            return 0;
        }
        p->content_bytes = -1;
        j->profiles[k] = p;
    }
    j->verdicts = static_cast<break_verdict **>(take_zeroed(*j, slots * sizeof(break_verdict *)));
    if (j->verdicts == nullptr) {
        release_window(*j);
        return 0;
    }
    for (std::size_t k = 0; k < slots; ++k) {
        auto *v = static_cast<break_verdict *>(take_zeroed(*j, sizeof(break_verdict)));
        if (v == nullptr) {
            release_window(*j);
            return 0;
        }
        j->verdicts[k] = v;
    }
    j->tables = static_cast<class_tables *>(j->allocate_hook(sizeof(class_tables)));
    if (j->tables == nullptr) {
        release_window(*j);
        return 0;
    }
    build_class_tables(*j, *j->tables);
    return i16(j->window_length - 1);
}

std::int16_t joiner_feed(joiner *j, const char *line, std::int16_t length) {
    if (!window_open(j)) return -1;
    shift(*j);
    measure_line(*j, line, length);
    const int slots = j->window_length;
    int f = 0;
    while (f < slots && j->profiles[f]->content_bytes == -1)
        ++f;
    if (f == slots - 1) {
        // The first line of the input: the line end before it is never
        // written, but it must not be taken for a join either.
        break_verdict &v = *j->verdicts[slots - 1];
        v.reason_0 = 1;
        v.verdict_code = 0;
    }
    if (f < slots - 1) analyse_pair(*j);
    if (f < slots - 2) {
        analyse_triple(*j);
        mark_plain_runs(*j);
        mark_layout_breaks(*j);
    }
    return i16(f - 1);
}

std::int16_t joiner_feed_decide(joiner *j, const char *line, std::int16_t length) {
    if (!window_open(j)) return 0;
    shift(*j);
    measure_line(*j, line, length);
    analyse_pair(*j);
    analyse_triple(*j);
    mark_plain_runs(*j);
    mark_layout_breaks(*j);
    break_verdict &v = *j->verdicts[1];
    v.verdict_code = decide(v);
    return v.verdict_code;
}

std::int16_t joiner_query(const joiner *j, std::int16_t slot, std::int32_t selector) {
    if (!window_open(j) || slot < 0 || slot >= j->window_length) return 0;
    const line_profile &p = *j->profiles[slot];
    switch (selector) {
    case 1:
        return p.indent_bytes;
    case 2:
        return p.content_bytes;
    case 3:
        return p.trailing_bytes;
    default:
        return 0;
    }
}

void joiner_version(std::int16_t *major, std::int16_t *minor, const char **project,
                    const char **notice) {
    if (major != nullptr) *major = version_major;
    if (minor != nullptr) *minor = version_minor;
    if (project != nullptr) *project = project_text;
    if (notice != nullptr) *notice = notice_text;
}

std::int16_t joiner_destroy(joiner *j) {
    if (j == nullptr) return 0;
    release_window(*j);
    j->release_hook(j);
    return 0;
}

} // namespace tavrel
