// The charsets' names, and the converters of a run, through the records.
#include "text/charset.h"

namespace tavrel {

namespace {

// "auto" has no record: it is told for each input.
constexpr std::string_view detect_name = "auto";

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char c = a[k];
        // Only `a` is folded, so `b` must already be in lower case: "SJIS" matches "sjis", but not
        // the other way round.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[k]) return false;
    }
    return true;
}

} // namespace

std::optional<text_charset> charset_named(std::string_view name) noexcept {
    for (const charset_record *charset : charset_records())
        for (const std::string_view n : charset->names)
            if (same_letters(name, n)) return charset->charset;
    if (same_letters(name, detect_name)) return text_charset::detect;
    return std::nullopt;
}

std::string_view charset_name(text_charset c) noexcept {
    if (c == text_charset::detect) return detect_name;
    const charset_record *charset = charset_record_of(c);
    // A value with no record gives an empty view.
    return charset != nullptr ? charset->names.front() : std::string_view();
}

charset_converter *converter_of(const charset_converters &converters,
                                const charset_record &charset) {
    // Records are told apart by address, so `charset` must be the table's own object, not a copy.
    for (const auto &[of, converter] : converters.open)
        if (of == &charset) return converter.get();
    return nullptr;
}

converters_result converters_open(charset_converters &converters, text_charset c) {
    for (const charset_record *charset : charset_records()) {
        if (c != text_charset::detect && charset->charset != c) continue;
        // A record without an opener, such as Shift-JIS's, adds no entry, and one already open is
        // passed over, so repeated calls neither reopen nor duplicate a converter.
        if (charset->open == nullptr || converter_of(converters, *charset) != nullptr) continue;
        std::unique_ptr<charset_converter> opened;
        const converters_result result = charset->open(opened);
        // Converters opened before the failure stay in the list, so a later call skips them and
        // tries the failed one again.
        if (result != converters_result::done) return result;
        converters.open.emplace_back(charset, std::move(opened));
    }
    return converters_result::done;
}

} // namespace tavrel
