/*
 * Puts the program's messages together and sends them to standard error through the write system
 * call, with no stdio buffer between. The reports that build their line in a std::string need
 * memory for it; write_message and report_text do not, so main can still report an exhausted heap.
 */
#include "messages.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace tavrel {

namespace {

void write_all_to_stderr(const char *text, std::size_t size) {
    while (size > 0) {
        // A write may take only a part: of 10 bytes with 4 taken, text moves on by 4 and 6 remain.
        // An interrupted call is repeated with both unchanged.
        const ssize_t done = ::write(STDERR_FILENO, text, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return; // nowhere left to tell about it
        }
        text += done;
        size -= static_cast<std::size_t>(done);
    }
}

} // namespace

void write_message(const char *text) {
    write_all_to_stderr(text, std::strlen(text));
}

void report_unknown_charset(const char *name) {
    const std::string line = std::string("tavrel: unknown charset '") + name + "'\n";
    write_all_to_stderr(line.data(), line.size());
}

void report_invalid_width(const char *value) {
    const std::string line = std::string("tavrel: invalid width '") + value + "'\n";
    write_all_to_stderr(line.data(), line.size());
}

void report_text(const char *name, const char *text) {
    // One write for the whole line when it fits; no heap, so that this also
    // works when memory has run out.
    char line[4096];
    const std::size_t name_size = std::strlen(name);
    const std::size_t text_size = std::strlen(text);
    // The 3 bytes are the colon, the space and the line feed; no NUL is stored. A name of 4 and a
    // text of 10 make 17 bytes, with the text at 6.
    if (name_size + text_size + 3 <= sizeof line) {
        std::memcpy(line, name, name_size);
        std::memcpy(line + name_size, ": ", 2);
        std::memcpy(line + name_size + 2, text, text_size);
        line[name_size + 2 + text_size] = '\n';
        write_all_to_stderr(line, name_size + text_size + 3);
        return;
    }
    write_all_to_stderr(name, name_size);
    write_all_to_stderr(": ", 2);
    write_all_to_stderr(text, text_size);
    write_all_to_stderr("\n", 1);
}

void report_error(const char *name, int error_number) {
    report_text(name, std::strerror(error_number));
}

void report_wrong_guess(const char *name, std::string_view charset, std::uint64_t offset) {
    const std::string line = std::string("tavrel: ") + name + ": not " + std::string(charset) +
                             " after byte " + std::to_string(offset) +
                             "; name the charset with -c\n";
    write_all_to_stderr(line.data(), line.size());
}

} // namespace tavrel
