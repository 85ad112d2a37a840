// Test helpers: text in UTF-8 for the reader, converted to CP932 for the
// engine, and a trace of the verdict code of every line end, fed in the
// line pump's calling order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "joiner.h"
#include "text_conversion.h"

namespace tavrel::testing {

using test_support::sjis;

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
    if (setup != nullptr) setup(*j);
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

// The break reasons set in a record, as their digits in numeric order: "" for
// none, "12" for reason_1 and reason_2. A right code for the wrong reason
// shows here.
inline std::string reasons(const break_verdict &v) {
    std::string s;
    if (v.reason_0 != 0) s += '0';
    if (v.reason_1 != 0) s += '1';
    if (v.reason_2 != 0) s += '2';
    if (v.reason_3 != 0) s += '3';
    return s;
}

inline std::vector<std::string> reasons_of(const std::vector<trace_entry> &t) {
    std::vector<std::string> r;
    for (const auto &e : t)
        r.push_back(reasons(e.reasons));
    return r;
}

// A joiner fed in the line pump's order (joiner_feed while priming, then
// joiner_feed_decide) and stopped right after the last given line, with every
// analysis of that feed done: slot 4 holds the last line, slot 3 the one
// before, and so on; slots before the first line were never filled.
class fed_window {
  public:
    explicit fed_window(const std::vector<std::string> &lines, void (*setup)(joiner &) = nullptr)
        : j_(joiner_create()) {
        if (setup != nullptr) setup(*j_);
        const std::int16_t priming = joiner_open(j_);
        std::int16_t fed = 0;
        for (const std::string &l : lines) {
            std::vector<char> exact(l.begin(), l.end());
            const char *text = exact.empty() ? "" : exact.data();
            const auto length = static_cast<std::int16_t>(l.size());
            if (fed < priming)
                joiner_feed(j_, text, length);
            else
                codes_.push_back(joiner_feed_decide(j_, text, length));
            ++fed;
        }
    }
    fed_window(const fed_window &) = delete;
    fed_window &operator=(const fed_window &) = delete;
    ~fed_window() { joiner_destroy(j_); }

    line_profile &line(int slot) { return *j_->profiles[slot]; }
    break_verdict &verdict(int slot) { return *j_->verdicts[slot]; }
    joiner &get() { return *j_; }
    // The codes of the decisions made so far (one per line beyond the fourth).
    const std::vector<int> &codes() const { return codes_; }

  private:
    joiner *j_;
    std::vector<int> codes_;
};

} // namespace tavrel::testing
