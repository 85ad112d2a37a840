// Fuzz target: the whole line pump with the real engine, from an in-memory
// file through the program's own text streams into another, checked against
// the output rule of pump_invariant.h.
//
// The first byte picks the stream buffer sizes (down to one byte, so that CR,
// LF, Ctrl-Z and two-byte characters fall on buffer edges) and whether the
// first line is stretched to a length around the engine's longest measured
// line, padded with a filler the second byte picks; the rest is the input.
//
// Every input also goes through the pipeline, in blocks of a few dozen bytes
// (the remaining bit of the first byte makes every state check fail), which
// must write the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pump_invariant.h"
#include "text/pipeline.h"
#include "text/pump.h"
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

// The pipeline over the same input, into memory: the same bytes as `output`.
void compare_with_pipeline(int in_fd, std::size_t read_size, std::uint8_t mode,
                           const std::string &output) {
    if (::lseek(in_fd, 0, SEEK_SET) != 0) fail("cannot rewind the input");
    tavrel::text_reader reader;
    tavrel::reader_init(reader, in_fd, read_size);
    tavrel::text_writer writer;
    tavrel::writer_init(writer, -1);
    tavrel::pipeline_settings settings;
    settings.workers = 2;
    settings.block_bytes = 16 + (mode & 7) * 8;
    settings.redo_every_block = (mode & 0x40) != 0;
    if (tavrel::pipeline_lines(reader, writer, settings) != tavrel::pump_result::done)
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
    if (tavrel::pump_lines(reader, writer) != tavrel::pump_result::done) fail("the pump failed");

    const std::string output = get_all(out_fd);
    const std::string error = tavrel::check::pump_output_error(input, output);
    if (!error.empty()) fail(error);
    compare_with_pipeline(in_fd, read_size, mode, output);
    return 0;
}
