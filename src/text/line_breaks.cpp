/*
 * Turns a folder's units into UTF-16, lets ICU's line break iterator read them in place through a
 * custom UText, and maps each break back to a unit. `breaks_start` fills the vectors and `held` of
 * the `line_breaker`, and `next_break` then steps the iterator. The access callback and
 * `next_break` share `held.read_past_end`, which decides whether a break is final. A successful
 * `line_breaker_open` must come first, then `breaks_start` for each new text, and `chars` must not
 * change while breaks are being taken.
 */
#include "text/line_breaks.h"

#include <algorithm>
#include <limits>

#include <unicode/utf16.h>

namespace tavrel {

namespace {

// A provider of the held text: all of it is one chunk; a forward access at
// or past its end is noted.

held_chars &held_of(const UText *ut) {
    return *static_cast<held_chars *>(const_cast<void *>(ut->context));
}

// Native indexes are UTF-16 offsets here, so the indexing limit covers the whole chunk and the two
// count alike. The narrowing casts hold because `breaks_start` refuses text longer than a 32-bit
// offset can reach.
void set_chunk(UText *ut, const held_chars &h) {
    ut->chunkContents = h.chars;
    ut->chunkLength = static_cast<std::int32_t>(h.length);
    ut->chunkNativeStart = 0;
    ut->chunkNativeLimit = h.length;
    ut->nativeIndexingLimit = static_cast<std::int32_t>(h.length);
}

// A shallow clone shares `context`, so a read past the end through the iterator's copy sets the
// very flag `next_break` looks at. A deep clone would need its own characters, and is refused.
UText *held_clone(UText *dest, const UText *src, UBool deep, UErrorCode *status) {
    if (U_FAILURE(*status)) return dest;
    if (deep) {
        *status = U_UNSUPPORTED_ERROR;
        return dest;
    }
    dest = utext_setup(dest, 0, status);
    if (U_FAILURE(*status)) return dest;
    dest->providerProperties = src->providerProperties;
    dest->context = src->context;
    dest->pFuncs = src->pFuncs;
    set_chunk(dest, held_of(src));
    dest->chunkOffset = src->chunkOffset;
    return dest;
}

std::int64_t held_length(UText *ut) {
    return held_of(ut).length;
}

// With 5 characters held, a forward access at 5 sets the flag and returns false, while a backward
// one at 5 succeeds, as character 4 lies before it. The flag stays set until the next
// `breaks_start`.
UBool held_access(UText *ut, std::int64_t index, UBool forward) {
    held_chars &h = held_of(ut);
    set_chunk(ut, h);
    index = std::clamp<std::int64_t>(index, 0, h.length);
    ut->chunkOffset = static_cast<std::int32_t>(index);
    if (forward) {
        if (index < h.length) return true;
        h.read_past_end = true;
        return false;
    }
    return index > 0;
}

// Returns the full length even when `dest` is too small: 5 characters into a capacity of 3 copies
// 3, returns 5 and reports overflow. The terminating zero is written only when there is room to
// spare.
std::int32_t held_extract(UText *ut, std::int64_t start, std::int64_t limit, UChar *dest,
                          std::int32_t capacity, UErrorCode *status) {
    if (U_FAILURE(*status)) return 0;
    const held_chars &h = held_of(ut);
    start = std::clamp<std::int64_t>(start, 0, h.length);
    limit = std::clamp<std::int64_t>(limit, start, h.length);
    const auto length = static_cast<std::int32_t>(limit - start);
    const std::int32_t copied = std::min(length, std::max(capacity, 0));
    std::copy_n(h.chars + start, copied, dest);
    if (length > capacity)
        *status = U_BUFFER_OVERFLOW_ERROR;
    else if (length == capacity)
        *status = U_STRING_NOT_TERMINATED_WARNING;
    else
        dest[length] = 0;
    return length;
}

std::int64_t held_offset_to_native(const UText *ut) {
    return ut->chunkNativeStart + ut->chunkOffset;
}

std::int32_t held_native_to_offset(const UText *ut, std::int64_t index) {
    return static_cast<std::int32_t>(index - ut->chunkNativeStart);
}

void held_close(UText *) {}

const UTextFuncs held_funcs = {
    sizeof(UTextFuncs),
    0,
    0,
    0,
    held_clone,
    held_length,
    held_access,
    held_extract,
    nullptr,
    nullptr,
    held_offset_to_native,
    held_native_to_offset,
    held_close,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

line_breaker::~line_breaker() {
    if (iterator != nullptr) ubrk_close(iterator);
}

bool line_breaker_open(line_breaker &b) {
    UErrorCode status = U_ZERO_ERROR;
    b.iterator = ubrk_open(UBRK_LINE, "ja@lb=strict", nullptr, 0, &status);
    if (U_FAILURE(status)) {
        if (b.iterator != nullptr) ubrk_close(b.iterator);
        b.iterator = nullptr;
        return false;
    }
    return true;
}

// A code point above U+FFFF takes two entries in `unit_at`, so units of one, two and one UTF-16
// characters give 0, 1, 1, 2 and then the end, 3.
bool breaks_start(line_breaker &b, const std::vector<rewrap_unit> &units, bool complete) {
    b.chars.clear();
    b.unit_at.clear();
    for (std::size_t k = 0; k < units.size(); ++k) {
        const auto code = static_cast<UChar32>(units[k].code);
        if (U_IS_BMP(code)) {
            b.chars.push_back(static_cast<UChar>(code));
            b.unit_at.push_back(k);
        } else {
            b.chars.push_back(U16_LEAD(code));
            b.chars.push_back(U16_TRAIL(code));
            b.unit_at.push_back(k);
            b.unit_at.push_back(k);
        }
    }
    // The iterator gives the text's length as its last break, which needs an entry too.
    b.unit_at.push_back(units.size());
    // The iterator's offsets are 32-bit.
    if (b.chars.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    b.held = {b.chars.data(), static_cast<std::int64_t>(b.chars.size()), false};
    b.all_final = complete;

    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_setup(&text, 0, &status);
    if (U_FAILURE(status)) return false;
    text.pFuncs = &held_funcs;
    text.context = &b.held;
    set_chunk(&text, b.held);
    text.chunkOffset = 0;
    // The iterator keeps its own shallow copy, which reads the same `held`.
    ubrk_setUText(b.iterator, &text, &status);
    utext_close(&text);
    if (U_FAILURE(status)) return false;
    // Whatever was read while the text was being set does not count: the flag is cleared only
    // after this, just before the first `next_break`.
    ubrk_first(b.iterator);
    b.held.read_past_end = false;
    return true;
}

line_break next_break(line_breaker &b) {
    const std::int32_t at = ubrk_next(b.iterator);
    // Tested before the lookup, as UBRK_DONE is negative and would be no index into `unit_at`.
    if (at == UBRK_DONE) return {0, false, true};
    // A break found while the iterator has not yet read past the end was
    // found from text that is all there. Once it has, this and every later
    // break may change (those it found before, but gives only now, too).
    const bool final = b.all_final || !b.held.read_past_end;
    return {b.unit_at[static_cast<std::size_t>(at)], final, false};
}

} // namespace tavrel
