// Test helpers: text in UTF-8 for the reader, converted to CP932 for the
// engine, and a trace of the verdict code of every line end, fed in the
// line pump's calling order.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "joiner.h"

namespace tavrel::testing {

inline std::string sjis(std::string_view utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no CP932 converter");
    std::string in(utf8);
    std::string out(in.size() * 2 + 4, '\0');
    char *ip = in.data();
    char *op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("text has no CP932 form");
    out.resize(out.size() - ol);
    return out;
}

inline std::vector<std::string> sjis_lines(const std::vector<std::string_view> &utf8) {
    std::vector<std::string> lines;
    for (auto l : utf8)
        lines.push_back(sjis(l));
    return lines;
}

// The line end after each line, in input order. Feeds exactly the line's
// bytes from a buffer of its own size, so a read past the end is caught.
struct trace_entry {
    std::int16_t code;
    break_verdict reasons; // slot 1's record at the decision
};

inline std::vector<trace_entry> trace_verdicts(const std::vector<std::string> &lines,
                                               void (*setup)(joiner &) = nullptr) {
    joiner *j = joiner_create();
    if (setup != nullptr)
        setup(*j);
    const std::int16_t priming = joiner_open(j);
    std::size_t next = 0;
    auto feed = [&](auto op) {
        if (next < lines.size()) {
            const std::string &l = lines[next++];
            std::vector<char> exact(l.begin(), l.end());
            return op(j, exact.empty() ? "" : exact.data(), static_cast<std::int16_t>(l.size()));
        }
        return op(j, nullptr, std::int16_t{0});
    };
    for (int k = 0; k < priming; ++k)
        feed(joiner_feed);
    std::vector<trace_entry> out;
    for (std::size_t written = 0; written < lines.size(); ++written) {
        const std::int16_t code = feed(joiner_feed_decide);
        out.push_back({code, *j->verdicts[1]});
    }
    joiner_destroy(j);
    return out;
}

inline std::vector<int> codes_of(const std::vector<trace_entry> &t) {
    std::vector<int> codes;
    for (const auto &e : t)
        codes.push_back(e.code);
    return codes;
}

} // namespace tavrel::testing
