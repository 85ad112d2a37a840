// Test support: fixtures are written in UTF-8 for the reader and converted
// with the C library's converter (CP932) for the program. A failed
// conversion throws, which fails the test that asked for it.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrel::test_support {

inline std::string convert(const char *to_code, const char *from_code, std::string_view text) {
    iconv_t cd = iconv_open(to_code, from_code);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no conversion from ") + from_code + " to " + to_code);
    std::string in(text);
    std::string out(in.size() * 3 + 16, '\0');
    char *from = in.data();
    std::size_t left = in.size();
    char *to = out.data();
    std::size_t room = out.size();
    const std::size_t result = iconv(cd, &from, &left, &to, &room);
    const int error = errno;
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1))
        throw std::runtime_error(std::string("conversion to ") + to_code +
                                 " failed: " + std::strerror(error));
    out.resize(out.size() - room);
    return out;
}

// UTF-8 text in its Shift-JIS (CP932) form.
inline std::string sjis(std::string_view utf8) {
    return convert("CP932", "UTF-8", utf8);
}

// Shift-JIS (CP932) text in UTF-8.
inline std::string utf8_of(std::string_view sjis_text) {
    return convert("UTF-8", "CP932", sjis_text);
}

} // namespace tavrel::test_support
