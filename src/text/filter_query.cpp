// What a caller of the filter may ask beside its output: the charset `auto`
// tells from the first bytes of an input.
#include <optional>
#include <string_view>

#include "tavrel/filter.h"
#include "text/detect.h"

namespace tavrel {

std::optional<text_charset> auto_charset(std::string_view head, bool complete) noexcept {
    // A filter tells it once it holds the bytes looked at, a Ctrl-Z among
    // them, or the whole input; detect_charset reads only what comes before
    // a Ctrl-Z.
    const std::string_view looked_at = head.substr(0, detect_window);
    const bool whole = complete && head.size() <= detect_window;
    if (!whole && looked_at.size() < detect_window &&
        looked_at.find('\x1A') == std::string_view::npos)
        return std::nullopt;
    return detect_charset(looked_at, whole || looked_at.size() < detect_window);
}

} // namespace tavrel
