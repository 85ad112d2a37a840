// The text-level interface: a filter is the program's reader, pump and writer
// over bytes the caller gives, with a writer that keeps its output in memory.
#include "tavrel/filter.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "text/charset.h"
#include "text/detect.h"
#include "text/pipeline.h"
#include "text/pump.h"
#include "text/rewrap.h"
#include "text/text_stream.h"

namespace tavrel {

namespace {

// The pieces join_text and text_decisions feed a whole text in, so that the
// output kept in the filter stays small beside the text.
constexpr std::size_t whole_text_piece = 1 << 20;

} // namespace

struct filter_state {
    charset_converters converters;        // opened for the first text that needs each, then kept
    std::unique_ptr<rewrap_tools> rewrap; // -w: opened for the first text re-wrapped, then kept
    pump_text text;
    std::optional<line_pump> pump; // the text under way, once its charset is known
    charset_choice choice;         // detect: the charset of the text under way
    text_reader reader;            // given the bytes fed
    text_writer writer;            // in memory: the output of the call under way
    bool open = false;
    int error_number = 0;
    std::vector<line_decision> *decisions = nullptr;
    std::size_t lines_decided = 0;
};

namespace {

// The pump's text options for the filter's, with the converters the charset
// needs; a status other than ok when the C library lacks one.
filter_status set_text(filter_state &s, const filter_options &options) {
    switch (converters_open(s.converters, options.charset)) {
    case converters_result::done:
        break;
    case converters_result::no_cp932:
        return filter_status::no_converter;
    case converters_result::no_euc_jp:
        return filter_status::no_euc_jp_converter;
    }
    s.text =
        pump_text_with(s.converters, options.charset, options.lf_line_ends, !options.join_mark);
    if (options.width > 0) {
        if (!s.rewrap) s.rewrap = std::make_unique<rewrap_tools>();
        switch (rewrap_open(*s.rewrap, options.width)) {
        case rewrap_open_result::done:
            break;
        case rewrap_open_result::no_converter:
            // The folder reads characters through the CP932 and EUC-JP converters.
            return s.rewrap->decoder.from_cp932 == reinterpret_cast<iconv_t>(-1)
                       ? filter_status::no_converter
                       : filter_status::no_euc_jp_converter;
        case rewrap_open_result::no_breaker:
            // ICU gives its line breaker unless memory runs out (or its data is missing).
            return filter_status::no_memory;
        }
        s.text.rewrap = s.rewrap.get();
    }
    return filter_status::ok;
}

void keep_decision(void *context, std::int16_t verdict) {
    filter_state &s = *static_cast<filter_state *>(context);
    ++s.lines_decided;
    s.decisions->push_back({s.lines_decided, verdict}); // may throw: caught by the call
}

// Starts the pump once the charset of the text can be told: at once, or for
// `detect` once the reader holds what the program looks at to tell it
// (peek_input_head). False while it cannot be told yet.
bool start_pump(filter_state &s, pump_result &result) {
    result = pump_result::done;
    if (s.pump) return true;
    if (s.text.charset == text_charset::detect && !peek_input_head(s.reader, s.choice).tells)
        return false;
    s.pump.emplace();
    result = pump_start(*s.pump, engine_operations, text_for_input(s.text, s.reader, s.choice));
    if (s.decisions != nullptr) {
        s.pump->on_verdict = keep_decision;
        s.pump->verdict_context = &s;
    }
    return true;
}

// Takes the lines the reader holds, once the pump has started.
pump_result take_lines(filter_state &s) {
    pump_result result = pump_result::done;
    if (!start_pump(s, result) || result != pump_result::done) return result;
    return pump_take_lines(*s.pump, s.reader, s.writer);
}

filter_status status_of(pump_result result) {
    switch (result) {
    case pump_result::done:
        return filter_status::ok;
    case pump_result::read_failed:
        return filter_status::read_failed;
    case pump_result::write_failed:
        return filter_status::write_failed;
    case pump_result::no_memory:
        return filter_status::no_memory;
    case pump_result::no_converter:
        // Opening the filter has had the converters of its charset: a text
        // of another charset cannot come. Never read as another charset.
        return filter_status::no_converter;
    case pump_result::wrong_guess:
        return filter_status::wrong_guess;
    }
    return filter_status::no_memory;
}

// The threads a whole input is run in: options.threads, 0 being one for
// every processor the process may run on.
unsigned threads_for(const filter_options &options) {
    return options.threads == 0 ? usable_processors() : options.threads;
}

// A whole input from the filter's reader to its writer, through one pump
// or, for more than one thread, the pipeline; the writer is flushed.
pump_result run_lines(filter_state &s, unsigned threads) {
    if (threads <= 1) return pump_lines(s.reader, s.writer, engine_operations, s.text);
    pipeline_settings settings;
    settings.workers = threads;
    return pipeline_lines(s.reader, s.writer, settings, engine_operations, s.text);
}

// Ends the text under way with a failure; what it wrote is still given.
filter_output fail(filter_state &s, filter_status status) {
    s.open = false;
    s.pump.reset();
    return {status, {s.writer.buffer.data(), s.writer.used}};
}

} // namespace

std::string_view status_text(filter_status status) noexcept {
    switch (status) {
    case filter_status::ok:
        return "ok";
    case filter_status::no_memory:
        return "out of memory";
    case filter_status::no_converter:
        return "no CP932 converter";
    case filter_status::no_euc_jp_converter:
        return "no EUC-JP converter";
    case filter_status::not_open:
        return "the filter is not open";
    case filter_status::read_failed:
        return "a read failed";
    case filter_status::write_failed:
        return "a write failed";
    case filter_status::wrong_guess:
        return "the charset guessed is contradicted by later bytes";
    }
    return "unknown status";
}

filter::filter() noexcept = default;
filter::~filter() = default;
filter::filter(filter &&) noexcept = default;
filter &filter::operator=(filter &&) noexcept = default;

filter_status filter::open(const filter_options &options) noexcept {
    try {
        if (!state_) state_ = std::make_unique<filter_state>();
        filter_state &s = *state_;
        s.open = false;
        s.pump.reset();
        s.decisions = nullptr;
        s.lines_decided = 0;
        s.choice = charset_choice{};
        if (const filter_status set = set_text(s, options); set != filter_status::ok) return set;
        // The reader holds what auto looks at before the pump starts.
        reader_init(s.reader, -1, detect_window);
        writer_init(s.writer, -1);
        pump_result started = pump_result::done;
        start_pump(s, started);
        if (started != pump_result::done) {
            s.pump.reset();
            return filter_status::no_memory;
        }
        s.open = true;
        return filter_status::ok;
    } catch (const std::bad_alloc &) {
        if (state_) state_->pump.reset();
        return filter_status::no_memory;
    }
}

bool filter::is_open() const noexcept {
    return state_ && state_->open;
}

void filter::keep_decisions(std::vector<line_decision> *decisions) noexcept {
    if (!is_open()) return;
    filter_state &s = *state_;
    s.decisions = decisions;
    if (s.pump) {
        s.pump->on_verdict = decisions != nullptr ? keep_decision : nullptr;
        s.pump->verdict_context = &s;
    }
}

filter_output filter::feed(std::string_view bytes) noexcept {
    if (!is_open()) return {filter_status::not_open, {}};
    filter_state &s = *state_;
    s.writer.used = 0;
    try {
        // The reader takes what its buffer holds; the pump takes every line
        // of it before the reader is given more.
        do {
            bytes.remove_prefix(reader_give(s.reader, bytes.data(), bytes.size()));
            const pump_result result = take_lines(s);
            if (result != pump_result::done) return fail(s, status_of(result));
        } while (!bytes.empty());
    } catch (const std::bad_alloc &) {
        return fail(s, filter_status::no_memory);
    }
    return {filter_status::ok, {s.writer.buffer.data(), s.writer.used}};
}

filter_output filter::finish() noexcept {
    if (!is_open()) return {filter_status::not_open, {}};
    filter_state &s = *state_;
    s.writer.used = 0;
    try {
        reader_give_end(s.reader);
        pump_result result = take_lines(s);
        if (result == pump_result::done) result = pump_finish(*s.pump, s.writer);
        if (result != pump_result::done) return fail(s, status_of(result));
    } catch (const std::bad_alloc &) {
        return fail(s, filter_status::no_memory);
    }
    s.open = false;
    s.pump.reset();
    return {filter_status::ok, {s.writer.buffer.data(), s.writer.used}};
}

filter_status filter::run(int input, int output, const filter_options &options) noexcept {
    try {
        if (!state_) state_ = std::make_unique<filter_state>();
        filter_state &s = *state_;
        s.open = false;
        s.pump.reset();
        s.error_number = 0;
        s.choice = charset_choice{};
        if (const filter_status set = set_text(s, options); set != filter_status::ok) return set;
        reader_init(s.reader, input);
        writer_init(s.writer, output);
        // The charset is chosen here, so that the filter has what a guess
        // came to; the reader watches with the choice until the run ends.
        s.text = text_for_input(s.text, s.reader, s.choice);
        const pump_result result = run_lines(s, threads_for(options));
        stop_watching(s.reader, s.choice);
        if (result == pump_result::read_failed || result == pump_result::wrong_guess) {
            s.error_number = s.reader.error_number;
            // The output of the lines read before the failure is the
            // input's, as far as it got; a failure to write it out goes
            // with the read's.
            flush_writer(s.writer);
        }
        if (result == pump_result::write_failed) s.error_number = s.writer.error_number;
        return status_of(result);
    } catch (const std::bad_alloc &) {
        return filter_status::no_memory;
    }
}

int filter::error_number() const noexcept {
    return state_ ? state_->error_number : 0;
}

text_charset filter::guessed_charset() const noexcept {
    return state_ ? state_->choice.guess : text_charset::shift_jis;
}

std::uint64_t filter::contradicted_at() const noexcept {
    return state_ && state_->choice.contradicted ? state_->choice.evidence_at : 0;
}

namespace {

// Feeds a whole text through an open filter in pieces and finishes it,
// handing each output to `take`; the first failure's status, else ok.
template <class taker> filter_status feed_whole(filter &f, std::string_view text, taker &&take) {
    for (;;) {
        const std::size_t size = std::min(text.size(), whole_text_piece);
        const filter_output got = size > 0 ? f.feed(text.substr(0, size)) : f.finish();
        if (got.status != filter_status::ok) return got.status;
        take(got.bytes);
        if (size == 0) return filter_status::ok;
        text.remove_prefix(size);
    }
}

// join_text in `threads` threads (more than one): the pipeline over a
// reader given the whole text, into a writer in memory. The reader is given
// the bytes auto looks at first, as a filter is fed, and the end of the text
// only if it came short of them, so that the charset is told from what a
// filter (or a descriptor's reader) holds then; the rest follows in one
// piece.
filter_status join_in_threads(std::string_view text, const filter_options &options,
                              unsigned threads, std::string &output) {
    filter_state s;
    if (const filter_status set = set_text(s, options); set != filter_status::ok) return set;
    reader_init(s.reader, -1, detect_window);
    if (s.text.charset == text_charset::detect) {
        while (!peek_input_head(s.reader, s.choice).tells) {
            if (text.empty())
                reader_give_end(s.reader);
            else
                text.remove_prefix(reader_give(s.reader, text.data(), text.size()));
        }
    }
    s.text = text_for_input(s.text, s.reader, s.choice);
    if (!s.reader.drained) {
        if (!text.empty()) {
            s.reader.buffer.resize(s.reader.end + text.size());
            reader_give(s.reader, text.data(), text.size());
        }
        reader_give_end(s.reader);
    }
    // Room for about the text's size, which the output rarely passes.
    writer_init(s.writer, -1, s.reader.end + s.reader.end / 8 + default_stream_buffer);
    const pump_result result = run_lines(s, threads);
    stop_watching(s.reader, s.choice);
    read_block().swap(s.reader.buffer);
    if (result != pump_result::done) return status_of(result);
    output.assign(s.writer.buffer.data(), s.writer.used);
    return filter_status::ok;
}

} // namespace

filter_status join_text(std::string_view text, const filter_options &options,
                        std::string &output) noexcept {
    try {
        output.clear();
        if (const unsigned threads = threads_for(options); threads > 1)
            return join_in_threads(text, options, threads, output);
        filter f;
        const filter_status opened = f.open(options);
        if (opened != filter_status::ok) return opened;
        return feed_whole(f, text, [&output](std::string_view bytes) { output.append(bytes); });
    } catch (const std::bad_alloc &) {
        return filter_status::no_memory;
    }
}

filter_status text_decisions(std::string_view text, const filter_options &options,
                             std::vector<line_decision> &decisions) noexcept {
    decisions.clear();
    filter f;
    const filter_status opened = f.open(options);
    if (opened != filter_status::ok) return opened;
    f.keep_decisions(&decisions);
    return feed_whole(f, text, [](std::string_view) {});
}

} // namespace tavrel
