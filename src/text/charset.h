// The charsets of the text (-u, -c NAME): their names (text_charset.h), and
// the converters a run needs for them, had once before any input is opened.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "tavrel/text_charset.h"
#include "text/charsets/charset_record.h"

namespace tavrel {

// The converters of one run, each opened by its charset's record only when
// the charset needs it, and then kept.
struct charset_converters {
    std::vector<std::pair<const charset_record *, std::unique_ptr<charset_converter>>> open;
};

// Opens what text of charset `c` needs (for `detect`, every charset's, in
// the order of the table); the first failure's result.
converters_result converters_open(charset_converters &converters, text_charset c);

// The open converter of a charset among `converters`; null when it has none
// there.
charset_converter *converter_of(const charset_converters &converters,
                                const charset_record &charset);

} // namespace tavrel
