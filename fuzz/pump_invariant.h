// What the line pump's output must be for a given input, checked without a
// second implementation of the engine: only the verdicts are left open.
//
// The input is taken as the text rules give it: every CR dropped, the input
// cut at the first Ctrl-Z, the rest split into lines at LF (a last piece
// without a line feed is a line when it is not empty). The output is, line
// by line, the line less its trailing blanks, and less its leading blanks
// when the line end before it was joined, followed by CR LF or the join mark
// 0x81 0x5D. The last line is followed by CR LF; a line without content (or
// one too long for the engine's measures, which the engine sees as an empty
// line) has CR LF on both sides; no other byte appears. Blanks are space, TAB
// and 0x81 0x40, found by the character walk in which a lead byte takes the
// byte after it. A line longer than the engine's measures keeps its leading
// blanks even after a join.
//
// Shared by the pump fuzz target and the fault and bad-input tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel::check {

inline constexpr std::size_t longest_measured_line = 32767;

// Steps through the input's lines as the text rules give them, one at a
// time, so that an input of millions of lines needs no list of them.
struct line_cursor {
    std::string_view rest;
    explicit line_cursor(std::string_view raw) : rest(raw.substr(0, raw.find('\x1A'))) {}

    // The next line into `line`; false after the last one.
    bool next(std::string &line) {
        line.clear();
        if (rest.empty()) return false;
        const std::size_t lf = rest.find('\n');
        const std::string_view piece = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        for (const char c : piece)
            if (c != '\r') line.push_back(c);
        // A last piece of CRs alone is no line.
        return lf != std::string_view::npos || !line.empty();
    }
};

struct blank_edges {
    std::size_t leading; // bytes of the leading blank run
    std::size_t kept;    // the line's length less its trailing blanks
};

inline bool lead_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

inline blank_edges find_blank_edges(std::string_view line) {
    blank_edges edges{0, 0};
    bool in_indent = true;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t width = lead_byte(line[at]) && at + 1 < line.size() ? 2 : 1;
        const std::string_view c = line.substr(at, width);
        const bool blank = c == " " || c == "\t" || c == "\x81\x40";
        at += width;
        if (blank) {
            if (in_indent) edges.leading = at;
        } else {
            in_indent = false;
            edges.kept = at;
        }
    }
    return edges;
}

// Empty when the output is what the input allows, else what is wrong.
inline std::string pump_output_error(std::string_view raw_input, std::string_view output) {
    const std::string_view newline = "\r\n";
    const std::string_view mark = "\x81\x5D";
    auto seen_as_blank = [](const std::string &line) {
        return line.size() > longest_measured_line || find_blank_edges(line).kept == 0;
    };
    line_cursor lines(raw_input);
    std::string line;
    std::string next;
    bool more = lines.next(line);
    std::size_t at = 0;
    std::size_t number = 1;
    bool joined_before = false;
    for (; more; ++number, line.swap(next)) {
        const bool last = !lines.next(next);
        more = !last;
        const std::size_t line_at = at;
        auto where = [&](const char *what) {
            return "line " + std::to_string(number) + " (output byte " + std::to_string(line_at) +
                   "): " + what;
        };
        const blank_edges edges = find_blank_edges(line);
        const bool long_line = line.size() > longest_measured_line;
        const std::size_t begin = joined_before && !long_line ? edges.leading : 0;
        const std::string_view text =
            std::string_view(line).substr(begin, edges.kept > begin ? edges.kept - begin : 0);
        if (output.substr(at, text.size()) != text) return where("the text differs");
        at += text.size();
        const std::string_view separator = output.substr(at, 2);
        const bool joined = separator == mark;
        if (!joined && separator != newline) return where("neither CR LF nor the join mark");
        at += 2;
        if (joined && last) return where("the last line is joined");
        if (joined && (seen_as_blank(line) || seen_as_blank(next)))
            return where("a line end next to a line without content is joined");
        joined_before = joined;
    }
    if (at != output.size())
        return "the output has " + std::to_string(output.size() - at) +
               " bytes after the last line";
    return {};
}

} // namespace tavrel::check
