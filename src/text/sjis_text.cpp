#include "text/sjis_text.h"

#include <cstdint>

#include "sjis/sjis.h"
#include "text/charsets/charset_record.h"

namespace tavrel {

std::size_t trimmed_length(const joiner &j, const char *line, std::size_t length) {
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < length) {
        const bool pair = is_lead_byte(line[at]) && at + 1 < length;
        const auto first = static_cast<unsigned char>(line[at]);
        std::uint16_t code = first;
        if (pair)
            code =
                static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(line[at + 1]));
        at += pair ? 2 : 1;
        // A search for 0 would find the set's terminator: NUL is never a blank.
        const bool blank = code != 0 && find_char(j.blank_chars, code) != nullptr;
        if (!blank) kept = at;
    }
    return kept;
}

bool sjis_ends_in_ascii(const char *line, std::size_t begin, std::size_t end) {
    if (end <= begin || !is_printable_ascii(line[end - 1])) return false;
    // The byte after a run of lead bytes that follows a character's end is
    // the second byte of a pair when the run is of odd length.
    std::size_t leads = 0;
    for (std::size_t at = end - 1; at > begin && is_lead_byte(line[at - 1]); --at)
        ++leads;
    return leads % 2 == 0;
}

} // namespace tavrel
