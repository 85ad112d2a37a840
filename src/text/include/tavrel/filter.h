// The text-level interface of tavrel: hard-wrapped text in, joined text out.
//
// A `filter` does to the bytes it is given what the program does to its
// input, with the same text options: it reads lines under the program's text
// rules (every CR dropped, LF ends a line, Ctrl-Z ends the input, NUL is an
// ordinary byte, lines of any length), decides every line end with the
// line-join engine and writes each line trimmed, followed by a newline or the
// join mark. Its output is exactly the program's for the same bytes, however
// they are cut into pieces. `join_text` does a whole text in one call, and
// `text_decisions` gives the verdict code of every line end.
//
// Nothing here throws: every result is a `filter_status`. Bad text is not an
// error: it is measured as invalid text, as the program measures it. A
// filter belongs to one thread at a time; filters on different threads are
// independent.
//
// Include as <tavrel/filter.h> (it includes <tavrel/text_charset.h>, the
// charsets and their names); link tavrel::text (CMake) or
// `pkg-config --libs tavrel`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_charset.h"

namespace tavrel {

// The text options, as the program's command line gives them. With the
// charset `detect` ("auto"), the charset is told from the first bytes of the
// input, as the program tells it: from its first 64 KiB when a byte in them
// tells the charsets apart (one above 0x7F, or an escape sequence of
// ISO-2022-JP), else from the 64 KiB after the first such byte, as long as
// it comes within the first 8 MiB (or from all of the input, or what comes
// before a Ctrl-Z). Nothing is written before as much has been fed. When 8
// MiB pass without such a byte, the charset is guessed (Shift-JIS); if the
// bytes after them tell another charset, the text ends with `wrong_guess`.
struct filter_options {
    text_charset charset = text_charset::shift_jis;
    bool lf_line_ends = false; // a newline is LF alone, not CR LF (-l)
    bool join_mark = true;     // false: a joined line end is nothing, or one space (-j)
    // The threads of filter::run and join_text, with the same output for
    // every count: 1 runs the input on the calling thread alone; N above 1
    // has N threads work on blocks of its lines while the calling thread
    // reads and writes; 0 is one for every processor the process may run on
    // (its affinity mask). feed, finish and text_decisions always work on
    // the calling thread alone.
    unsigned threads = 1;
    // Re-wrapping (-w): 0 writes each output line as the joins make it;
    // from 8 to 32767, every line that a join made (a paragraph) is broken
    // again where Japanese line breaking allows, each line as long as fits
    // this many display columns, and no join mark is written. Lines that no
    // join touched are written as without it. A width below 0 is taken as
    // 0, one from 1 to 7 as 8, one above 32767 as 32767.
    int width = 0;
};

enum class filter_status {
    ok,
    no_memory,           // memory ran out: the filter is of no further use
    no_converter,        // the C library cannot convert to CP932 (UTF-8, EUC-JP, ISO-2022-JP, auto)
    no_euc_jp_converter, // nor from EUC-JP (EUC-JP, ISO-2022-JP, auto)
    not_open,            // the filter was never opened, failed, or is finished
    read_failed,         // filter::run: a read failed (error_number)
    write_failed,        // filter::run: a write failed (error_number)
    // detect: the charset was guessed, and later bytes tell another
    // (guessed_charset, contradicted_at); the filter is of no further use
    // for this text, and what it wrote so far may be in the wrong charset.
    wrong_guess,
};

// A short English text for a status, such as "out of memory".
std::string_view status_text(filter_status status) noexcept;

// The verdict on the line end after line `line` (counted from 1): 0, 3, 1
// or 2 when the line end stays (the engine's break reasons, tested in that
// order), `joined_code` when it is joined.
struct line_decision {
    std::size_t line = 0;
    std::int16_t code = 0;
    bool operator==(const line_decision &) const = default;
};

// The verdict code with which a line end is joined.
inline constexpr std::int16_t joined_code = 7;

struct filter_state;

// What a call of the filter gives: its status, and the output bytes that
// are ready. The bytes lie in the filter and stay valid until its next call.
struct filter_output {
    filter_status status = filter_status::ok;
    std::string_view bytes;
};

// A streaming filter. Open it with the options, feed it the input in pieces
// of any size, and finish it at the end of the input: every call gives the
// output bytes ready so far, and the output of a whole text is their
// concatenation. After finish (or a failure) the filter can be opened again
// for another text.
class filter {
  public:
    filter() noexcept;
    ~filter();
    filter(filter &&) noexcept;
    filter &operator=(filter &&) noexcept;
    filter(const filter &) = delete;
    filter &operator=(const filter &) = delete;

    // Starts a new text with these options, forgetting any text under way.
    filter_status open(const filter_options &options) noexcept;

    // The next bytes of the input.
    filter_output feed(std::string_view bytes) noexcept;

    // The end of the input: the lines still held are decided and written.
    // The filter is then finished (`not_open` until it is opened again).
    filter_output finish() noexcept;

    // Whether the filter is open: opened, and neither finished nor failed.
    bool is_open() const noexcept;

    // A whole input from one descriptor to another, as the program runs it:
    // opens the filter with `options` and reads `input` to its end (or to a
    // Ctrl-Z), in options.threads threads, writing the output to `output`
    // through a buffer that is written out at the end, and on `read_failed`
    // as well (what the lines read before the failure gave), and on
    // `wrong_guess` (what the lines before the bytes that tell another
    // charset gave). The descriptors
    // are neither closed nor changed; on `read_failed` or `write_failed`,
    // error_number() tells the system error. The filter is left not open.
    filter_status run(int input, int output, const filter_options &options) noexcept;

    // The system error of the last failed run, else 0.
    int error_number() const noexcept;

    // After `wrong_guess`: the charset that was guessed, and the offset in
    // the input (counted from 0) of the first byte that tells another.
    text_charset guessed_charset() const noexcept;
    std::uint64_t contradicted_at() const noexcept;

    // The verdicts of the line ends, as they are decided: each line end's
    // decision is appended to `decisions`, which must outlive the text
    // (null: none are kept). Set after open, before the first feed; a
    // decision that cannot be kept for want of memory fails the filter.
    void keep_decisions(std::vector<line_decision> *decisions) noexcept;

  private:
    std::unique_ptr<filter_state> state_;
};

// The whole text through a new filter: `output` is set to what the program
// writes for it. In one thread the text is fed a piece at a time; in more,
// the call holds a copy of the text and of the output besides `output`.
filter_status join_text(std::string_view text, const filter_options &options,
                        std::string &output) noexcept;

// The verdict of every line end of a whole text, one for each line, in
// order. Only the charset of the options matters.
filter_status text_decisions(std::string_view text, const filter_options &options,
                             std::vector<line_decision> &decisions) noexcept;

// The charset that `detect` ("auto") reads an input with, told from `head`,
// the input's first bytes (all of it when `complete`), as the program and a
// filter opened with `detect` tell it; none while `head` is too short to
// tell (shorter than the bytes looked at, with no Ctrl-Z, and not complete).
// After 8 MiB of ASCII it is the guess (Shift-JIS), which later bytes may
// contradict (`wrong_guess`). Never `detect` itself.
std::optional<text_charset> auto_charset(std::string_view head, bool complete) noexcept;

} // namespace tavrel
