/*
 * Turns the command words into a command_line in one pass from left to right, and reads the
 * decimal numbers for the width and the thread count. Settings are overwritten as they come, so
 * the later of two conflicting options wins, and the first word that cannot be accepted ends the
 * pass. Input names stay pointers to the caller's words, which must outlive the result.
 */
#include "options.h"

#include <cstring>
#include <optional>

namespace tavrel {

namespace {

// A slash opens an option only in a word of at most two bytes, so that paths stay inputs: /r is an
// option, /tmp a file. The value of /o is therefore the next word.
bool opens_option(const char *word) {
    if (word[0] == '-') return true;
    return word[0] == '/' && std::strlen(word) <= 2;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A word that is not an option counts as an input file; an empty word
// counts but names nothing to process.
void take_input(command_line &line, const char *word) {
    // The caller reads standard input only at a count of 0, so a lone empty word, with count 1 and
    // no inputs, does not start a read.
    ++line.input_count;
    if (word[0] != '\0') line.inputs.push_back(word);
}

void set_output_name(command_line &line, const char *name) {
    line.output.name = name;
    line.output.mode = line.output.name.empty() ? output_mode::standard : output_mode::named;
}

} // namespace

option_outcome read_options(int count, const char *const *words, command_line &line) {
    line = command_line{};
    if (count <= 0) return option_outcome::version;
    for (int at = 0; at < count; ++at) {
        const char *word = words[at];
        if (!opens_option(word)) {
            take_input(line, word);
            continue;
        }
        const char letter = lower(word[1]);
        if (letter == 'h') return option_outcome::version;
        if (letter == '\0') continue; // "-" or "/" alone
        if (letter == '-') {
            // A two-byte word ("--", and "/-" alike) ends the options.
            if (word[2] != '\0') return option_outcome::version;
            for (++at; at < count; ++at)
                take_input(line, words[at]);
            break;
        }
        if (letter == 'r') {
            line.output.mode = output_mode::rewrite;
            line.output.name.clear();
            continue;
        }
        if (letter == 'u') {
            line.text.charset = text_charset::utf_8;
            continue;
        }
        if (letter == 'l') {
            line.text.lf_line_ends = true;
            continue;
        }
        if (letter == 'j') {
            line.text.join_mark = false;
            continue;
        }
        if (letter == 'c') {
            const char *name = word + 2;
            if (*name == '\0') {
                if (at + 1 >= count) return option_outcome::charset_syntax_error;
                // The next word is the value whatever it looks like: -c -u looks up a charset
                // named -u.
                name = words[++at];
            }
            const std::optional<text_charset> charset = charset_named(name);
            if (!charset) {
                line.charset_word = name;
                return option_outcome::unknown_charset;
            }
            line.text.charset = *charset;
            continue;
        }
        if (letter == 'w') {
            const char *value = word + 2;
            if (*value == '\0') {
                if (at + 1 >= count) return option_outcome::width_syntax_error;
                value = words[++at];
            }
            if (!read_width(value, line.text.width)) {
                line.width_word = value;
                return option_outcome::invalid_width;
            }
            continue;
        }
        if (letter == 'o') {
            if (word[2] != '\0') {
                set_output_name(line, word + 2);
                continue;
            }
            if (at + 1 >= count) return option_outcome::syntax_error;
            set_output_name(line, words[++at]);
            continue;
        }
        return option_outcome::version;
    }
    // Settled after the pass, as an input may still follow -r; without one there is no file to
    // rewrite.
    if (line.input_count == 0 && line.output.mode == output_mode::rewrite)
        line.output.mode = output_mode::standard;
    return option_outcome::run;
}

// Takes digits alone, with no sign or space, and sets width only on success. The upper bound is
// tested at each digit, so number stays small however long the word is.
bool read_width(const char *value, int &width) {
    if (*value == '\0') return false;
    int number = 0;
    for (const char *at = value; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return false;
        number = number * 10 + (*at - '0');
        if (number > widest_width) return false;
    }
    if (number < narrowest_width) return false;
    width = number;
    return true;
}

// Null, an unset variable, is valid and gives 0, as the value 0 does. Unlike width in read_width,
// threads is cleared even when the value is refused.
bool read_thread_count(const char *value, unsigned &threads) {
    threads = 0;
    if (value == nullptr) return true;
    if (*value == '\0') return false;
    unsigned count = 0;
    for (const char *at = value; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return false;
        count = count * 10 + static_cast<unsigned>(*at - '0');
        if (count > most_threads) return false;
    }
    threads = count;
    return true;
}

} // namespace tavrel
