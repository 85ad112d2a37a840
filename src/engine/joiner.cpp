// The joiner: creation, the window and its shift, feeding, the decision,
// queries and release.
#include <cstddef>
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
constexpr char notice_text[] =
    "joins hard-wrapped Shift-JIS, UTF-8, EUC-JP or ISO-2022-JP lines into paragraphs";

// The analyses address slots 0 to 3 and the three newest slots.
constexpr std::int16_t minimum_window_length = 5;

void *heap_allocate(void *, std::size_t bytes) {
    return std::malloc(bytes);
}
void heap_release(void *, void *block) {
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

// The pointers of a window, slot k taking slot k + 1's and the newest slot
// slot 0's. A window longer than the default five is moved apart, so that
// the common one stays a few moves where it is used.
template <class T> [[gnu::noinline]] void rotate_long(T **slots, int length) {
    T *const oldest = slots[0];
    for (int k = 0; k + 1 < length; ++k)
        slots[k] = slots[k + 1];
    slots[length - 1] = oldest;
}

template <class T> void rotate_slots(T **slots, int length) {
    if (length != 5) {
        rotate_long(slots, length);
        return;
    }
    T *const oldest = slots[0];
    slots[0] = slots[1];
    slots[1] = slots[2];
    slots[2] = slots[3];
    slots[3] = slots[4];
    slots[4] = oldest;
}

// Slot k takes the records of slot k + 1; slot 0's records become the newest
// slot's. Only pointers move. The reused verdict is cleared; the reused
// profile keeps its values for the measurement to overwrite.
void shift(joiner &j) {
    rotate_slots(j.profiles, j.window_length);
    rotate_slots(j.verdicts, j.window_length);
    *j.verdicts[j.window_length - 1] = break_verdict{};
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
    return joiner_create_with_hooks(heap_allocate, heap_release, nullptr);
}

joiner *joiner_create_with_hooks(allocate_fn allocate, release_fn release, void *context) {
    if (allocate == nullptr || release == nullptr) return nullptr;
    auto *j = static_cast<joiner *>(allocate(context, sizeof(joiner)));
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
    j->allocate = allocate;
    j->release = release;
    j->hook_context = context;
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

namespace {

// The four analyses of a feed, in their order, taken into one body so that
// the window's records are found once for all of them.
[[gnu::flatten]] void analyse_window(joiner &j) {
    analyse_pair(j);
    analyse_triple(j);
    mark_plain_runs(j);
    mark_layout_breaks(j);
}

} // namespace

std::int16_t joiner_feed_decide(joiner *j, const char *line, std::int16_t length) {
    if (!window_open(j)) return 0;
    shift(*j);
    measure_line(*j, line, length);
    analyse_window(*j);
    break_verdict &v = *j->verdicts[1];
    v.verdict_code = decide(v);
    return v.verdict_code;
}

// The three byte lengths stand first in the record, in selector order.
static_assert(offsetof(line_profile, indent_bytes) == 0 &&
              offsetof(line_profile, content_bytes) == 2 &&
              offsetof(line_profile, trailing_bytes) == 4);

std::int16_t joiner_query(const joiner *j, std::int16_t slot, std::int32_t selector) {
    if (!window_open(j) || slot < 0 || slot >= j->window_length) return 0;
    const auto k = static_cast<std::uint32_t>(selector) - 1;
    if (k >= 3) return 0;
    std::int16_t length = 0;
    std::memcpy(&length, reinterpret_cast<const char *>(j->profiles[slot]) + 2 * k, 2);
    return length;
}

std::int16_t joiner_save_state(const joiner *j, joiner_state *state) {
    if (!window_open(j) || state == nullptr || j->window_length > joiner_state_slots) return 0;
    *state = joiner_state{};
    state->window_length = j->window_length;
    for (int k = 0; k < j->window_length; ++k) {
        state->profiles[k] = *j->profiles[k];
        state->verdicts[k] = *j->verdicts[k];
    }
    return 1;
}

std::int16_t joiner_restore_state(joiner *j, const joiner_state *state) {
    if (!window_open(j) || state == nullptr || state->window_length != j->window_length) return 0;
    for (int k = 0; k < j->window_length; ++k) {
        *j->profiles[k] = state->profiles[k];
        *j->verdicts[k] = state->verdicts[k];
    }
    return 1;
}

namespace {

bool same_profile(const line_profile &a, const line_profile &b) {
    return a.indent_bytes == b.indent_bytes && a.content_bytes == b.content_bytes &&
           a.trailing_bytes == b.trailing_bytes && a.indent_chars == b.indent_chars &&
           a.content_chars == b.content_chars && a.indent_columns == b.indent_columns &&
           a.content_columns == b.content_columns && a.open_bracket_index == b.open_bracket_index &&
           a.close_bracket_index == b.close_bracket_index &&
           a.partner_close_offset == b.partner_close_offset &&
           a.partner_open_offset == b.partner_open_offset &&
           a.whole_bracketed == b.whole_bracketed && a.first_is_digit == b.first_is_digit &&
           a.last_is_digit == b.last_is_digit && a.label_kind == b.label_kind &&
           a.last_is_punctuation == b.last_is_punctuation && a.first_is_quote == b.first_is_quote &&
           a.decorated_line == b.decorated_line && a.prefix_kind == b.prefix_kind &&
           a.punctuation_offset == b.punctuation_offset &&
           a.separator_offset == b.separator_offset && a.separator_index == b.separator_index &&
           a.invalid_sequence == b.invalid_sequence &&
           std::strncmp(a.first_char, b.first_char, sizeof a.first_char) == 0 &&
           std::strncmp(a.last_char, b.last_char, sizeof a.last_char) == 0;
}

bool same_verdict(const break_verdict &a, const break_verdict &b) {
    return a.reason_0 == b.reason_0 && a.reason_1 == b.reason_1 && a.reason_2 == b.reason_2 &&
           a.reason_3 == b.reason_3 && a.bracket_groups_meet == b.bracket_groups_meet &&
           a.item_score == b.item_score && a.list_item == b.list_item &&
           a.starts_block == b.starts_block && a.prev_ends_block == b.prev_ends_block &&
           a.starts_own_block == b.starts_own_block && a.indent_change == b.indent_change &&
           a.verdict_code == b.verdict_code;
}

} // namespace

std::int16_t joiner_same_state(const joiner_state *a, const joiner_state *b) {
    if (a == nullptr || b == nullptr || a->window_length != b->window_length) return 0;
    if (a->window_length < 0 || a->window_length > joiner_state_slots) return 0;
    for (int k = 0; k < a->window_length; ++k)
        if (!same_profile(a->profiles[k], b->profiles[k]) ||
            !same_verdict(a->verdicts[k], b->verdicts[k]))
            return 0;
    return 1;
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
    // The hooks are read before the record they lie in is given back.
    const release_fn release = j->release;
    void *const context = j->hook_context;
    release(context, j);
    return 0;
}

} // namespace tavrel
