// The line-join engine: the whole interface that callers see.
//
// A caller creates a joiner, opens its window, feeds it one line at a time
// and receives, for every line end, a verdict code that says whether the line
// end stays (a newline) or is joined to the next line (the join mark).
//
// Calling order:
//   joiner_create (or joiner_create_with_hooks)
//   [optional changes to the settings and class-set fields]
//   joiner_open                      -> L, the number of priming feeds
//   joiner_feed, exactly L times     (the first L lines or end-of-input markers)
//   joiner_feed_decide, once for every further line and for every end-of-input
//                       marker, with joiner_query between calls as needed
//   joiner_destroy
//
// Every integer of the engine is signed 16-bit. Failures are values (null or 0);
// the engine writes no message and throws nothing. All of its memory is taken
// and given back through the joiner's two hooks, each called with the context
// pointer its creator gave, so that joiners of different callers (and
// threads) keep their memory apart without any global state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrel {

// The measurements of one line (one per window slot). Offsets are byte
// offsets from the first content byte; a line without content has only its
// three byte lengths and invalid_sequence rewritten, the other fields keep
// what the record's previous line left there.
struct line_profile {
    std::int16_t indent_bytes;   // length of the leading blank run
    std::int16_t content_bytes;  // 0 for a line without content, -1 never filled
    std::int16_t trailing_bytes; // length of the trailing blank run
    std::int16_t indent_chars;
    std::int16_t content_chars;
    std::int16_t indent_columns;       // display column where the content starts
    std::int16_t content_columns;      // display width of the content
    std::int16_t open_bracket_index;   // 1 + byte position in open_brackets; 0 none
    std::int16_t close_bracket_index;  // 1 + byte position in close_brackets; 0 none
    std::int16_t partner_close_offset; // first closing partner of the first bracket; 0 none
    std::int16_t partner_open_offset;  // first opening partner of the last bracket; 0 none
    std::int16_t whole_bracketed;      // the content is one bracketed group
    std::int16_t first_is_digit;
    std::int16_t last_is_digit;
    std::int16_t label_kind; // 0 none, 1 mark first, 2 and 3 numbering labels
    std::int16_t last_is_punctuation;
    std::int16_t first_is_quote;
    std::int16_t decorated_line;     // a decorated or rule line
    std::int16_t prefix_kind;        // 0 none, 1-2 lead bracket, 3-4 separator
    std::int16_t punctuation_offset; // first punctuation after the first character; 0 none
    std::int16_t separator_offset;   // first separator; -1 none
    std::int16_t separator_index;    // 1 + byte position in separator_chars; 0 none
    std::int16_t invalid_sequence;   // a lead byte before a non-trail byte, or at the end
    char first_char[8];              // first content character, NUL-terminated
    char last_char[8];               // last content character, NUL-terminated
};

// The evidence about the line end before the line of its slot. A break
// reason that is set keeps that line end; all fields are 0 when cleared.
struct break_verdict {
    std::int16_t reason_0;
    std::int16_t reason_1;
    std::int16_t reason_2;
    std::int16_t reason_3;
    std::int16_t bracket_groups_meet;
    std::int16_t item_score;
    std::int16_t list_item;
    std::int16_t starts_block;
    std::int16_t prev_ends_block;
    std::int16_t starts_own_block;
    std::int16_t indent_change;
    std::int16_t verdict_code;
};

// The allocation hooks: `context` is the pointer given to
// joiner_create_with_hooks, handed to every call unchanged. An allocation
// that fails gives null; release is given every block the hooks handed out,
// once, and never null.
using allocate_fn = void *(*)(void *context, std::size_t bytes);
using release_fn = void (*)(void *context, void *block);

struct class_tables; // built by joiner_open from the set fields

// The engine's context. Settings and set pointers may be changed between
// joiner_create and joiner_open; everything else belongs to the engine.
struct joiner {
    std::int16_t tab_width;              // 8; raised to 1 by joiner_open
    std::int16_t break_before_invalid;   // 1
    std::int16_t keep_single_byte_lines; // 1
    // Character-class sets: NUL-terminated Shift-JIS strings, not owned. The
    // two bracket sets are parallel lists with the same byte layout, and every
    // lead bracket is an opening bracket.
    const char *open_brackets;
    const char *close_brackets;
    const char *mark_chars;
    const char *punctuation;
    const char *blank_chars;
    const char *digit_chars;
    const char *quote_chars;
    const char *separator_chars;
    const char *lead_brackets;
    const char *minor_punctuation;
    line_profile **profiles;    // window_length records, set by joiner_open
    break_verdict **verdicts;   // window_length records, set by joiner_open
    std::int16_t window_length; // 5; the analyses need at least 5
    allocate_fn allocate;       // the hooks and their context, as created
    release_fn release;
    void *hook_context;
    class_tables *tables; // engine-private lookup tables

    // The hooks called with their context: how the engine takes and gives
    // back every block.
    void *allocate_hook(std::size_t bytes) const { return allocate(hook_context, bytes); }
    void release_hook(void *block) const { release(hook_context, block); }
};

// Verdict codes: 0, 3, 1, 2 for the first reason found (tested in the order
// reason_0, reason_3, reason_1, reason_2), 7 when none is set. Only 7 has
// this bit: the caller writes the join mark instead of a newline.
inline constexpr std::int16_t verdict_join_bit = 4;

// The two bytes written in place of a joined line end.
inline constexpr char join_mark[] = "\x81\x5D";

// A new joiner with the defaults and the heap's allocation and release; null
// when the record cannot be had.
joiner *joiner_create();

// A new joiner with the defaults and these hooks, which are called with
// `context` (any pointer, null too; the engine never reads it); null when
// either hook is null or the record cannot be had. The record itself is
// taken through the hooks as well.
joiner *joiner_create_with_hooks(allocate_fn allocate, release_fn release, void *context);

// Takes the window and builds the lookup tables from the set fields as they
// are now. Returns window_length - 1 (4 by default), the number of lines to
// feed with joiner_feed. Returns 0 and leaves the joiner without a window when
// memory cannot be had, when window_length is below 5, or when a set field is
// null or breaks the layout the shape tests rely on.
std::int16_t joiner_open(joiner *j);

// Feeds one priming line (null, 0 for an end-of-input marker). The engine
// reads exactly `length` bytes and never keeps or changes the caller's text.
// Returns the index of the first filled slot less 1: 3, 2, 1, 0, then -1.
std::int16_t joiner_feed(joiner *j, const char *line, std::int16_t length);

// Feeds the next line (null, 0 for an end-of-input marker) and returns the
// verdict code for the line end after the line that has just left slot 1 for
// slot 0: the line the caller has just written out.
std::int16_t joiner_feed_decide(joiner *j, const char *line, std::int16_t length);

// One measurement of a slot's line: selector 1 indent_bytes, 2 content_bytes,
// 3 trailing_bytes; 0 for any other selector or a slot outside the window.
std::int16_t joiner_query(const joiner *j, std::int16_t slot, std::int32_t selector);

// The longest window a window-state record holds.
inline constexpr std::int16_t joiner_state_slots = 8;

// Everything a joiner carries from one feed to the next: the line profiles
// and break verdicts of its window, slot 0 first, with every field (those a
// line left unset keep what earlier lines put there). Two joiners with the
// same settings and equal states give the same verdicts for the same lines.
struct joiner_state {
    std::int16_t window_length; // the slots in use
    line_profile profiles[joiner_state_slots];
    break_verdict verdicts[joiner_state_slots];
};

// Copies the window into `state`. Returns 1, or 0 when the joiner has no
// window or its window is longer than joiner_state_slots.
std::int16_t joiner_save_state(const joiner *j, joiner_state *state);

// Puts a saved window into an open joiner with the same window length, in
// place of its own. Returns 1, or 0 when it has no window or the lengths differ.
std::int16_t joiner_restore_state(joiner *j, const joiner_state *state);

// 1 when the two states are the same for the engine: the same window length
// and, slot by slot, every field equal (the stored characters compared as
// the NUL-terminated strings the engine reads); otherwise 0.
std::int16_t joiner_same_state(const joiner_state *a, const joiner_state *b);

// The engine's version (the project's major.minor), its project text and its
// notice text. Any out-pointer may be null. The texts are the engine's own; do
// not change or release them.
void joiner_version(std::int16_t *major, std::int16_t *minor, const char **project,
                    const char **notice);

// Releases the window and the joiner (null is allowed). Returns 0.
std::int16_t joiner_destroy(joiner *j);

} // namespace tavrel
