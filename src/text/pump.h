// The line pump: runs one input through the engine and writes the result.
//
// A `line_pump` takes the lines of one input one at a time and writes each
// line, trimmed, followed by a newline or the join mark, as soon as the
// engine has decided the line end after it (four lines later). `pump_lines`
// runs a whole input from a reader to a writer through one. Whatever depends
// on the charset of the text, the pump asks the charset's record
// (charsets/charset_record.h). With -w (pump_text::rewrap) each line goes
// to the folder (rewrap.h) in its place: a line after a line end that stays
// begins a paragraph, a joined line goes on with it, and a line end that
// stays ends it; the folder writes the lines it makes, each followed by the
// newline, and no join mark is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "joiner.h"
#include "text/charset.h"
#include "text/charsets/charset_record.h"
#include "text/detect.h"
#include "text/rewrap.h"
#include "text/text_stream.h"

namespace tavrel {

// The engine's memory in one pump: its hooks take blocks from the C heap and
// keep the largest block given back for the next allocation, so that a
// line's working copy costs no call to the heap; a failed allocation is
// noted. A line whose working copy could not be had is left measured as the
// line before it, so a pump ends with `no_memory` once a failure is noted
// during one of its feeds. Each pump has its own: joiners in different
// pumps (and threads) never share a block or a note.
struct engine_heap {
    void *kept = nullptr;          // given back, kept for the next allocation
    std::size_t kept_capacity = 0; // its capacity; 0 when none is kept
    bool failed = false;           // an allocation failed during the feed under way

    engine_heap() = default;
    engine_heap(const engine_heap &) = delete;
    engine_heap &operator=(const engine_heap &) = delete;
    ~engine_heap(); // frees the kept block
};

// The hooks of the program's joiners; `heap` is an engine_heap. A test's own
// hooks note their failures in the heap the same way.
void *engine_allocate(void *heap, std::size_t bytes);
void engine_release(void *heap, void *block);
void note_engine_allocation_failure(void *heap);

// The engine operations the pump calls; the program always uses
// `engine_operations`, a test may substitute a scripted engine. `create` is
// given the pump's engine_heap, for the hooks of the joiner it makes.
struct engine_calls {
    joiner *(*create)(void *heap);
    std::int16_t (*open)(joiner *j);
    std::int16_t (*feed)(joiner *j, const char *line, std::int16_t length);
    std::int16_t (*feed_decide)(joiner *j, const char *line, std::int16_t length);
    std::int16_t (*query)(const joiner *j, std::int16_t slot, std::int32_t selector);
    std::int16_t (*destroy)(joiner *j);
};

extern const engine_calls engine_operations;

enum class pump_result {
    done,         // the whole input was read and written out
    read_failed,  // a read failed: the reader holds the error number
    write_failed, // a write failed: the writer holds the error number
    no_memory,    // the joiner could not be had
    // The text's charset has no converter open among the text's converters
    // (or is still `detect`): its lines cannot be measured.
    no_converter,
    // The charset was guessed (detect.h), and the bytes read after the
    // guess tell another: the reader refused them.
    wrong_guess,
};

// What a read that failed makes of the run: `wrong_guess` when the reader
// refused the bytes, else `read_failed`.
pump_result read_failure(const text_reader &in);

// How the pump reads and writes text.
struct pump_text {
    // The charset of the text (-u, -c): for `detect`, told for each input
    // (text_for_input). All but Shift-JIS are measured through their CP932
    // form, made by a converter of the charset's among `converters`.
    text_charset charset = text_charset::shift_jis;
    charset_converters *converters = nullptr;
    bool lf_line_ends = false; // -l: a newline is LF alone
    bool plain_joins = false;  // -j: a joined line end is nothing, or one space
    // -w: each line that joins make is re-wrapped by the folder with these
    // tools (and at their width), one thread's; null: none is.
    rewrap_tools *rewrap = nullptr;
};

// The text options with `converters` (converters_open for the charset).
pump_text pump_text_with(charset_converters &converters, text_charset charset, bool lf_line_ends,
                         bool plain_joins);

// What the pump carries from one line to the next beside the joiner's
// window: the leading bytes to leave out of the next line written (its
// blanks, after a join), the end-of-input markers still to be fed, what
// the charset carries (its record reads it), and the folding of the
// paragraph under way (-w; closed, equal to rewrap_state{}, without it).
struct pump_carry {
    std::size_t skip = 0;
    int pending = 0;
    charset_carry charset;
    rewrap_state fold; // -w: the folding of the paragraph under way
};

// Everything that decides what a pump writes for the lines still to come,
// given the lines it holds: the joiner's window and the carry.
struct pump_state {
    joiner_state window;
    pump_carry carry;
};

// The separators of one input's text: the newline (CR LF, or LF with -l)
// and the join mark in the charset's bytes (nothing with -j).
struct pump_separators {
    std::string_view newline;
    std::string_view mark;
};

// One input through one joiner. The line buffers form a ring: buffer k is
// lines[(first + k) % slots], buffer 0 the oldest line not yet written; they
// grow to the longest line and are reused, line after line. The line of a
// buffer is `held` at the same place: the buffer's own bytes, or bytes that
// the caller keeps where they are (pump_take_bytes) until they are copied in
// (pump_keep_lines).
struct line_pump {
    engine_heap heap; // the joiner's memory
    const engine_calls *engine = nullptr;
    pump_text text;
    const charset_record *charset = nullptr; // the record of text.charset
    charset_converter *converter = nullptr;  // its converter, when it needs one
    pump_separators separators{};
    // A line longer than this has a form too long for the engine's measures
    // (the charset's longest_char times their limit).
    std::size_t surely_too_long = 0;
    joiner *j = nullptr;
    std::int16_t look_ahead = 0; // the priming feeds
    std::size_t slots = 0;       // look_ahead + 1
    std::vector<std::vector<char>> lines;
    std::vector<std::string_view> held;
    // Whether each buffer's line was fed as an empty line in its place, it
    // or its form being too long for the engine's measures.
    std::vector<char> fed_empty;
    std::size_t first = 0;
    std::size_t primed = 0; // priming feeds made so far
    pump_carry carry;
    bool input_begun = false; // pump_take_lines has looked at the start of the input
    bool fold_held = false;   // -w: nothing is folded until a line end stays (pump_hold_folding)
    // Told every verdict the pump acts on, line end after line end, just
    // before the pump writes the separator it asks for; may be null.
    void (*on_verdict)(void *context, std::int16_t verdict) = nullptr;
    void *verdict_context = nullptr;

    line_pump() = default;
    line_pump(const line_pump &) = delete;
    line_pump &operator=(const line_pump &) = delete;
    ~line_pump(); // releases the joiner, then its heap
};

// Makes the pump's joiner and opens its window; `no_memory` when either
// cannot be had, `no_converter` when the text's converters lack its
// charset's (text of charset `detect`: tell it first with text_for_input).
// `engine` and `text` (and what it points to) must outlive the pump.
pump_result pump_start(line_pump &p, const engine_calls &engine = engine_operations,
                       const pump_text &text = {});

// The buffer the next line is to be put into, without its line end.
std::vector<char> &pump_buffer(line_pump &p);

// Takes the line now in pump_buffer: feeds it and, once the window is primed,
// writes the oldest line with the separator after it.
pump_result pump_take(line_pump &p, text_writer &out);

// Puts a line into pump_buffer and takes it.
pump_result pump_line(line_pump &p, text_writer &out, const char *line, std::size_t size);

// Takes a line where it lies, without copying it: its bytes must stay there,
// unchanged, until pump_keep_lines is called (or the pump is no longer used).
pump_result pump_take_bytes(line_pump &p, text_writer &out, const char *line, std::size_t size);

// Copies into the pump's own buffers the lines it holds from where
// pump_take_bytes found them, before those bytes go.
void pump_keep_lines(line_pump &p);

// The end of the input: feeds the end-of-input markers and writes every line
// still held, the last one with a newline. The writer is not flushed.
pump_result pump_finish(line_pump &p, text_writer &out);

// Takes every line the reader has, after the charset's input mark at the
// start of the input (pump_begin_input), a line at a time. `done` with in.ended set once the input
// has ended; `done` without it when a reader without a descriptor wants more bytes.
pump_result pump_take_lines(line_pump &p, text_reader &in, text_writer &out);

// The state of a started pump; false when the window cannot be saved.
bool pump_save_state(const line_pump &p, pump_state &state);

// Puts a saved state into a started pump that holds the same lines; false
// when the window cannot be restored.
bool pump_restore_state(line_pump &p, const pump_state &state);

// Whether two states of pumps of text in `charset` give the same output for
// the same lines to come (the charset's carries compared by its record).
bool pump_same_state(const charset_record &charset, const pump_state &a, const pump_state &b);

// -w: forgets the paragraph the pump is folding and folds nothing more
// until a line end stays; the line after it then begins a paragraph. For a
// pump that takes lines from the middle of a text, whose first verdicts may
// not be the true ones and whose first line may not begin a paragraph.
void pump_hold_folding(line_pump &p);

// Brings a started pump (a new one, or one that has taken other lines) to a
// saved state, given the lines that state holds, oldest first, as many as
// the pump's look_ahead: readies the pump to measure them as they were
// measured where the state was saved (as the charset's record resumes its
// carry), takes them, with what that writes dropped into `scratch`, and puts
// the state in. `no_memory` when it cannot be put in (or is given another
// number of lines).
pump_result pump_resume(line_pump &p, const pump_state &state,
                        std::span<const std::string_view> held, text_writer &scratch);

// The text settings for the input that `in` is about to read: with charset
// `detect`, the charset chosen from its first bytes with `choice`
// (choose_input_charset), every byte left to be read; otherwise `text`
// itself.
pump_text text_for_input(const pump_text &text, text_reader &in, charset_choice &choice);

// The start of an input, before its first line is read: the charset's
// input mark (a UTF-8 byte order mark) is taken off and written first (the
// input's, not the text's: never measured). False while a reader without a
// descriptor has too few bytes to tell; pump_take_lines does this first.
bool pump_begin_input(line_pump &p, text_reader &in, text_writer &out);

// Processes the whole input of a reader of a descriptor into the output
// with a fresh pump (text_for_input, pump_take_lines, pump_finish), and
// writes out the output buffer at the end. After a guess of the charset
// the reader watches the input until the end of the call.
pump_result pump_lines(text_reader &in, text_writer &out,
                       const engine_calls &engine = engine_operations, const pump_text &text = {});

} // namespace tavrel
