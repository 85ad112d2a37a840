// Telling the charset of an input (-c auto) from its first bytes, and
// watching the bytes after a guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/charset.h"
#include "text/text_stream.h"

namespace tavrel {

// How much of an input is looked at, from the first byte that tells the
// charsets apart (or from its start, when that byte comes within it).
inline constexpr std::size_t detect_window = 64 * 1024;

// How much of an input is held unread, at most, while none of its bytes
// tells the charsets apart: ASCII (and so blank lines) reads the same in
// each of them, but the join mark and the trimming of non-ASCII blanks
// differ, so nothing is taken before the charset is known.
inline constexpr std::size_t undecided_bound = 8 * 1024 * 1024;

// The charset of an input that begins with `head` (the whole input when
// `complete`; else a character cut at its end is no fault). Only the bytes
// before a Ctrl-Z count, as nothing after one is read. In this order:
// - a UTF-8 byte order mark, or valid UTF-8 with bytes above 0x7F: UTF-8;
// - an escape sequence of ISO-2022-JP that switches to one of its Japanese
//   sets: ISO-2022-JP;
// - bytes above 0x7F that read as EUC-JP with fewer faults than as
//   Shift-JIS, or, when both read without a fault, as EUC-JP text with its
//   share of kana and punctuation: EUC-JP;
// - anything else, pure ASCII among it: Shift-JIS.
// Never `detect` itself.
text_charset detect_charset(std::string_view head, bool complete);

// The first byte of bytes[from, size) that tells the charsets apart: one
// above 0x7F, or the ESC of an escape sequence that switches to a Japanese
// set of ISO-2022-JP (the bytes hold no Ctrl-Z). `looked` is how far the
// bytes have been looked at: all of them but an ESC too close to their end
// to tell (when they are not `complete`), which more bytes will tell.
struct telling_byte {
    std::size_t at; // npos: none
    std::size_t looked;
};
telling_byte find_telling_byte(std::string_view bytes, std::size_t from, bool complete);

// Telling the charset of one input: how far its first bytes have been looked
// at, and after a guess, what the bytes read since have shown. One for each
// input, new at its start; it stays in place while its reader watches with
// it (choose_input_charset).
struct charset_choice {
    // The first bytes (peek_input_head).
    std::size_t looked = 0;                       // [0, looked) tell nothing
    std::size_t telling = std::string_view::npos; // the first byte that tells
    std::size_t end_of_text = std::string_view::npos;

    // After a guess: the charset guessed, the bytes of the input looked at
    // since its start, and the first byte that tells the charsets apart with
    // the bytes after it (up to detect_window), which judge the guess.
    bool guessed = false;
    text_charset guess = text_charset::shift_jis;
    std::uint64_t seen = 0;
    std::uint64_t evidence_at = UINT64_MAX; // none yet
    std::string evidence;
    std::string cut; // an ESC at the end of the bytes looked at, and what follows it
    bool judged = false;
    bool contradicted = false; // judged: the evidence tells another charset
};

// The first bytes of the input that `r` is about to read, read ahead and
// left to be read (a reader without a descriptor has what it was given), and
// whether they tell the charset. This is the one rule for when the charset of
// an input can be told, however its bytes arrive:
// - when one of the first detect_window bytes tells the charsets apart (or
//   the input ends, or a Ctrl-Z comes, within them): from those bytes;
// - when the first such byte comes later, within undecided_bound: from the
//   bytes up to detect_window after it (up to the bound);
// - when the input ends, or a Ctrl-Z comes, before any: from all of it;
// - when undecided_bound bytes have come without one: it is `guessed` from
//   them (as Shift-JIS), and the bytes after them judge the guess.
struct input_head {
    std::string_view bytes; // what the charset is told from
    bool tells;             // the charset can be told from them
    bool complete;          // they are all the input there is to read
    bool guessed;           // no byte in them told the charsets apart
};
input_head peek_input_head(text_reader &r, charset_choice &choice);

// The same rule over the first bytes of an input held so far (`ended`:
// nothing comes after them), for a caller that holds them itself.
input_head tell_from_held(std::string_view held, bool ended, charset_choice &choice);

// The charset of the input that `r` is about to read (peek_input_head),
// leaving every byte to be read. After a guess, the reader watches the bytes
// it reads with `choice` from then on (its inspector): the first byte that
// tells the charsets apart and the bytes after it, up to detect_window (or
// the end), are judged by the rule of detect_charset; when they tell another
// charset, the reader refuses them and its reads fail (`refused`).
text_charset choose_input_charset(text_reader &r, charset_choice &choice);

// The reader no longer watches with `choice` (when it did).
void stop_watching(text_reader &r, const charset_choice &choice);

// A choice for one run over a reader: the reader stops watching with it when
// the run ends, however it ends.
struct scoped_choice {
    text_reader &reader;
    charset_choice choice;

    explicit scoped_choice(text_reader &r) : reader(r) {}
    scoped_choice(const scoped_choice &) = delete;
    scoped_choice &operator=(const scoped_choice &) = delete;
    ~scoped_choice() { stop_watching(reader, choice); }
};

} // namespace tavrel
