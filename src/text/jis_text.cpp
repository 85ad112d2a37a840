/*
 * Finds the CP932 form of a single JIS code by way of wide characters and stores it in a table,
 * and lends the buffer in which the form of a line is built. jis_forms_open has to succeed before
 * any look-up, since it opens the converters and sizes the table.
 */
#include "text/jis_text.h"

#include <array>
#include <cerrno>

namespace tavrel {

namespace {

const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

// The length goes in the top byte and the bytes below it, first byte lowest: 0x81 0x5D becomes
// 0x02005D81. At most three bytes fit, as a fourth would run into the length.
packed_form pack(std::string_view bytes) {
    packed_form form = static_cast<packed_form>(bytes.size()) << 24;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        form |= static_cast<packed_form>(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return form;
}

// The characters a converter makes of one code, or 0 of them when it does
// not know the code.
std::size_t decode_code(iconv_t converter, const char *code, std::size_t size,
                        std::array<wchar_t, 4> &wide) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr); // the initial state
    char *in = const_cast<char *>(code);                  // the converter only reads it
    std::size_t in_left = size;
    char *out = reinterpret_cast<char *>(wide.data());
    std::size_t out_left = sizeof wide;
    // A code that needs more than four wide characters fails here too, and counts as unknown.
    if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
        in_left != 0)
        return 0;
    return (sizeof wide - out_left) / sizeof(wchar_t);
}

} // namespace

jis_forms::~jis_forms() {
    if (euc != no_converter) iconv_close(euc);
    if (roman != no_converter) iconv_close(roman);
}

jis_open_result jis_forms_open(jis_forms &f) {
    if (!measure_open(f.cp932)) return jis_open_result::no_cp932;
    f.euc = iconv_open("WCHAR_T", "EUC-JP-MS");
    f.roman = iconv_open("WCHAR_T", "ISO646-JP");
    // If just one of the two opened, it stays in `f` for the destructor to close.
    if (f.euc == no_converter || f.roman == no_converter) return jis_open_result::no_euc_jp;
    // Zero cannot be mistaken for a stored form, whose length byte is at least 1.
    f.table.assign(jis_table_size, 0);
    return jis_open_result::done;
}

packed_form invalid_form() {
    return pack(std::string_view(invalid_stand_in, 2));
}

packed_form jis_look_up(jis_forms &f, jis_set set, std::size_t code) {
    // The code as EUC-JP writes it, or as the Roman set's byte.
    char bytes[3];
    std::size_t size = 0;
    // EUC-JP sets the high bit of both bytes: code 29 of JIS X 0208 becomes 0xA1 0xBE.
    const auto gr = [](std::size_t k) { return static_cast<char>(0xA1 + k); };
    iconv_t converter = f.euc;
    switch (set) {
    case jis_set::x0208:
        bytes[0] = gr(code / 94);
        bytes[1] = gr(code % 94);
        size = 2;
        break;
    case jis_set::x0212:
        bytes[0] = '\x8F';
        bytes[1] = gr(code / 94);
        bytes[2] = gr(code % 94);
        size = 3;
        break;
    case jis_set::kana:
        bytes[0] = '\x8E';
        bytes[1] = gr(code);
        size = 2;
        break;
    case jis_set::roman:
        bytes[0] = static_cast<char>(0x21 + code);
        size = 1;
        // Roman needs its own converter because a few bytes differ from ASCII, such as 0x5C, the
        // yen sign.
        converter = f.roman;
        break;
    }
    std::array<wchar_t, 4> wide{};
    const std::size_t count = decode_code(converter, bytes, size, wide);
    packed_form form = invalid_form();
    if (count > 0) {
        const std::string_view cp932 = wide_cp932_form(f.cp932, wide.data(), count);
        if (!cp932.empty() && cp932.size() <= 3) form = pack(cp932);
    }
    // Failures are stored as well, as the invalid form.
    f.table[jis_set_start(set) + code] = form;
    return form;
}

char *jis_form_buffer(jis_forms &f, std::size_t size) {
    // An invalid byte grows to two and a two-byte character to at most three, which twice the size
    // covers. Growing may move the buffer, so views of an earlier form must no longer be used.
    const std::size_t need = 2 * size + 4;
    if (f.form.size() < need) f.form.resize(need);
    return f.form.data();
}

} // namespace tavrel
