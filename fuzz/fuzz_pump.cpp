// Fuzz target: the whole line pump with the real engine, from an in-memory
// file through the program's own text streams into another, checked against
// the output rule of pump_invariant.h.
//
// The first byte picks the stream buffer sizes (down to one byte, so that CR,
// LF, Ctrl-Z and two-byte characters fall on buffer edges), whether the
// input is in another charset than Shift-JIS (bit 0x40: the next byte picks
// EUC-JP, ISO-2022-JP or auto) and whether the first line is stretched to a
// length around the engine's longest measured line, padded with a filler the
// next byte picks; the rest is the input. Shift-JIS output is checked
// against the output rule of pump_invariant.h, EUC-JP and ISO-2022-JP output
// against the same rule in their own characters (below).
//
// Every input also goes through the pipeline, in blocks of a few dozen bytes
// (with every state check failing for inputs of odd length), which must
// write the same bytes as the pump; and then through both again, re-wrapped
// (-w) at a width the input's size picks, where the pipeline must again
// write what the pump writes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <vector>

#include "pump_invariant.h"
#include "text/detect.h"
#include "text/euc_text.h"
#include "text/iso2022_text.h"
#include "text/pipeline.h"
#include "text/pump.h"
#include "text/rewrap.h"
#include "text/text_stream.h"

namespace {

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz_pump: %s\n", what.c_str());
    std::abort();
}

int memory_file(const char *name) {
    const int fd = ::memfd_create(name, 0);
    if (fd < 0) fail("memfd_create failed");
    return fd;
}

void put_all(int fd, std::string_view bytes) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) fail("cannot reset a file");
    while (!bytes.empty()) {
        const ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done <= 0) fail("cannot write the input");
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("cannot rewind the input");
}

std::string get_all(int fd) {
    std::string all;
    if (::lseek(fd, 0, SEEK_SET) != 0) fail("cannot rewind the output");
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) fail("cannot read the output");
        if (got == 0) return all;
        all.append(chunk, static_cast<std::size_t>(got));
    }
}

constexpr std::size_t buffer_sizes[8] = {1, 2, 3, 5, 16, 509, 4096, 65536};

// Pads the first line of the input (its bytes before the first LF, CRs not
// counted) to a length near the engine's longest measured line.
std::string stretch(std::string_view in, std::uint8_t how) {
    static constexpr std::string_view fillers[4] = {"a", " ", "\x81\x40", "\x82\xA0"};
    const std::string_view filler = fillers[how & 3];
    const bool at_end = (how & 4) != 0;
    const std::size_t target = tavrel::check::longest_measured_line - 3 + (how >> 3 & 7);
    const std::size_t lf = std::min(in.find('\n'), in.size());
    std::size_t have = 0;
    for (std::size_t k = 0; k < lf; ++k)
        have += in[k] != '\r' ? 1 : 0;
    std::string pad;
    while (have + pad.size() + filler.size() <= target)
        pad.append(filler);
    if (have + pad.size() < target) pad.push_back('b');
    std::string out(in.substr(0, at_end ? lf : 0));
    out += pad;
    out.append(in.substr(at_end ? lf : 0));
    return out;
}

// The output rule of pump_invariant.h for EUC-JP and ISO-2022-JP text: line
// by line, the line's own text less its trailing blanks (and after a join
// its leading ones), then a newline or the join mark; a line end next to a
// line without content, or one too long for the engine, never joined. In
// ISO-2022-JP text the escapes are compared by what they do: every
// character of the output must be read in the mode it was read in in the
// input, and every newline must stand in ASCII mode.
struct charset_rule {
    tavrel::text_charset charset;
    tavrel::jis_forms *forms;

    struct unit_at {
        tavrel::iso2022_mode mode;
        char byte;
        bool operator==(const unit_at &) const = default;
    };

    // The bytes of text[from, to) that are no escape, each with its mode.
    std::vector<unit_at> units(const std::string &text, std::size_t from, std::size_t to,
                               tavrel::iso2022_mode m) const {
        std::vector<unit_at> out;
        for (std::size_t at = from; at < to;) {
            const tavrel::iso2022_escape_at e = tavrel::find_escape(text.data(), to, at);
            if (e.size != 0 && charset == tavrel::text_charset::iso2022_jp) {
                m = e.mode;
                at += e.size;
                continue;
            }
            out.push_back(
                {charset == tavrel::text_charset::iso2022_jp ? m : tavrel::iso2022_mode::ascii,
                 text[at]});
            ++at;
        }
        return out;
    }

    std::string error(std::string_view raw_input, std::string_view output) const {
        using tavrel::iso2022_mode;
        const bool iso = charset == tavrel::text_charset::iso2022_jp;
        const std::string out(output);
        tavrel::check::line_cursor lines(raw_input);
        std::string line;
        std::string next;
        bool more = lines.next(line);
        std::size_t at = 0;
        iso2022_mode in_mode = iso2022_mode::ascii;
        iso2022_mode out_mode = iso2022_mode::ascii;
        bool joined_before = false;
        // Skips the escapes of the output at `at`, following their modes.
        auto skip_escapes = [&] {
            while (iso) {
                const tavrel::iso2022_escape_at e = tavrel::find_escape(out.data(), out.size(), at);
                if (e.size == 0) return;
                out_mode = e.mode;
                at += e.size;
            }
        };
        for (std::size_t number = 1; more; ++number, line.swap(next)) {
            const bool last = !lines.next(next);
            more = !last;
            const std::string where = "line " + std::to_string(number) + ": ";
            std::size_t kept = 0;
            std::size_t leading = 0;
            iso2022_mode leading_mode = in_mode;
            iso2022_mode end_mode = in_mode;
            if (iso) {
                const tavrel::iso2022_edges e =
                    tavrel::find_iso2022_edges(line.data(), line.size(), in_mode);
                kept = e.kept;
                leading = e.leading;
                leading_mode = e.leading_mode;
                end_mode = e.end_mode;
            } else {
                kept = tavrel::euc_trimmed_length(line.data(), line.size());
                leading = tavrel::euc_indent_length(line.data(), line.size());
            }
            iso2022_mode form_mode = in_mode;
            const std::size_t form_size =
                iso ? tavrel::iso2022_cp932_form(*forms, line.data(), line.size(), form_mode).size()
                    : tavrel::euc_cp932_form(*forms, line.data(), line.size()).size();
            const bool measured = form_size <= tavrel::check::longest_measured_line;
            const bool blank = kept == 0 || !measured;
            if (joined_before && blank) return where + "a line without content is joined";
            const std::size_t begin = std::min(joined_before && measured ? leading : 0, kept);
            const std::vector<unit_at> expected =
                units(line, begin, kept, begin == 0 ? in_mode : leading_mode);
            for (const unit_at &u : expected) {
                skip_escapes();
                if (at >= out.size() || out[at] != u.byte || (iso && out_mode != u.mode))
                    return where + "the text differs at output byte " + std::to_string(at);
                ++at;
            }
            skip_escapes();
            in_mode = end_mode;
            if (out.compare(at, 2, "\r\n") == 0) {
                if (iso && out_mode != iso2022_mode::ascii)
                    return where + "a newline in another mode than ASCII";
                at += 2;
                joined_before = false;
                continue;
            }
            const bool mark =
                iso ? out.compare(at, 2, tavrel::iso2022_join_mark) == 0 &&
                          (out_mode == iso2022_mode::x0208 || out_mode == iso2022_mode::x0208_1978)
                    : out.compare(at, 2, tavrel::euc_join_mark) == 0;
            if (!mark) return where + "neither a newline nor the join mark";
            if (last || blank) return where + "a line end that cannot join is joined";
            at += 2;
            joined_before = true;
        }
        skip_escapes();
        if (at != out.size()) return "bytes after the last line";
        return {};
    }
};

// The pipeline over the same input, into memory: the same bytes as `output`.
void compare_with_pipeline(int in_fd, std::size_t read_size, const tavrel::pump_text &text,
                           std::size_t size, const std::string &output) {
    if (::lseek(in_fd, 0, SEEK_SET) != 0) fail("cannot rewind the input");
    tavrel::text_reader reader;
    tavrel::reader_init(reader, in_fd, read_size);
    tavrel::text_writer writer;
    tavrel::writer_init(writer, -1);
    tavrel::pipeline_settings settings;
    settings.workers = 2;
    settings.block_bytes = 16 + size % 7 * 8;
    settings.redo_every_block = size % 2 != 0;
    if (tavrel::pipeline_lines(reader, writer, settings, tavrel::engine_operations, text) !=
        tavrel::pump_result::done)
        fail("the pipeline failed");
    if (std::string_view(writer.buffer.data(), writer.used) != output)
        fail("the pipeline wrote other bytes than the pump");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const int in_fd = memory_file("pump-in");
    static const int out_fd = memory_file("pump-out");
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string input;
    std::size_t read_size = buffer_sizes[mode & 7];
    static tavrel::charset_converters converters;
    static const bool opened = tavrel::converters_open(converters, tavrel::text_charset::detect) ==
                               tavrel::converters_result::done;
    if (!opened) fail("no converters");
    static tavrel::jis_forms forms; // the rule's own, to read the characters
    static const bool forms_opened = tavrel::jis_forms_open(forms) == tavrel::jis_open_result::done;
    if (!forms_opened) fail("no forms");
    tavrel::pump_text text;
    text.converters = &converters;
    if ((mode & 0x40) != 0 && !rest.empty()) {
        static constexpr tavrel::text_charset picked[3] = {tavrel::text_charset::euc_jp,
                                                           tavrel::text_charset::iso2022_jp,
                                                           tavrel::text_charset::detect};
        text.charset = picked[static_cast<std::uint8_t>(rest[0]) % 3];
        rest.remove_prefix(1);
    }
    if ((mode & 0x80) != 0 && !rest.empty()) {
        const auto how = static_cast<std::uint8_t>(rest[0]);
        input = stretch(rest.substr(1), how);
        read_size = std::max<std::size_t>(read_size, 509); // keep long lines quick
    } else {
        input = std::string(rest);
    }
    put_all(in_fd, input);
    put_all(out_fd, {});

    tavrel::text_reader reader;
    tavrel::reader_init(reader, in_fd, read_size);
    tavrel::text_writer writer;
    tavrel::writer_init(writer, out_fd, buffer_sizes[mode >> 3 & 7]);
    // What auto tells, it tells by the same rule from the same bytes.
    tavrel::text_charset charset = text.charset;
    if (charset == tavrel::text_charset::detect) {
        tavrel::text_reader whole;
        tavrel::reader_init(whole, -1, input.size() + 1);
        tavrel::reader_give(whole, input.data(), input.size());
        tavrel::reader_give_end(whole);
        tavrel::scoped_choice chosen(whole);
        charset = tavrel::choose_input_charset(whole, chosen.choice);
    }
    if (tavrel::pump_lines(reader, writer, tavrel::engine_operations, text) !=
        tavrel::pump_result::done)
        fail("the pump failed");

    const std::string output = get_all(out_fd);
    std::string error;
    if (charset == tavrel::text_charset::shift_jis)
        error = tavrel::check::pump_output_error(input, output);
    else if (charset != tavrel::text_charset::utf_8)
        error = charset_rule{charset, &forms}.error(input, output);
    if (!error.empty()) fail(error);
    compare_with_pipeline(in_fd, read_size, text, size, output);

    // Re-wrapped.
    static tavrel::rewrap_tools rewrap;
    if (tavrel::rewrap_open(rewrap, tavrel::narrowest_rewrap + static_cast<int>(size % 57)) !=
        tavrel::rewrap_open_result::done)
        fail("no folder");
    text.rewrap = &rewrap;
    put_all(out_fd, {});
    if (::lseek(in_fd, 0, SEEK_SET) != 0) fail("cannot rewind the input");
    tavrel::reader_init(reader, in_fd, read_size);
    tavrel::writer_init(writer, out_fd, buffer_sizes[mode >> 3 & 7]);
    if (tavrel::pump_lines(reader, writer, tavrel::engine_operations, text) !=
        tavrel::pump_result::done)
        fail("the pump failed re-wrapping");
    compare_with_pipeline(in_fd, read_size, text, size, get_all(out_fd));
    return 0;
}
