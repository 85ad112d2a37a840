// What a caller of the filter may ask beside its output: the charset `auto`
// tells from the first bytes of an input.
#include <optional>
#include <string_view>

#include "tavrel/filter.h"
#include "text/detect.h"

namespace tavrel {

std::optional<text_charset> auto_charset(std::string_view head, bool complete) noexcept {
    // A filter tells it by the rule of peek_input_head as it is fed, and at
    // its end if not before; the rule looks at no more than the bytes it
    // may hold and one more.
    const std::string_view held = head.substr(0, undecided_bound + 1);
    charset_choice choice;
    input_head told = tell_from_held(held, false, choice);
    if (!told.tells) {
        if (!complete || held.size() < head.size()) return std::nullopt;
        told = tell_from_held(held, true, choice);
    }
    return detect_charset(told.bytes, told.complete);
}

} // namespace tavrel
