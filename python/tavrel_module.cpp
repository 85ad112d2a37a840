// The extension module tavrel._tavrel, which the package tavrel re-exports:
// argument checks and conversions over the filter of <tavrel/filter.h>,
// nothing more. Bytes are joined as the program joins them; a str is text,
// joined through its UTF-8 form. The interpreter's lock is released while the
// filter works on a large piece. join() and join_file() take a thread
// count, which the filter's threads take as it stands.
//
// Memory: a text is fed to the filter a piece at a time, and the output is
// built in place in the bytes object that is returned, so that a call holds
// its input, its output and a few MiB beside them, and a Filter keeps no
// more than that few MiB between calls.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavrel/filter.h>

namespace py = pybind11;

namespace {

// From this size on, the filter works on a piece without the interpreter's
// lock, so that other threads run meanwhile.
constexpr std::size_t large_piece = 64 * 1024;

// The pieces a text is fed to the filter in: what the filter holds of its
// output (and so keeps between calls) is about one piece's.
constexpr std::size_t filter_piece = 1 << 20;

// The most threads a call may ask for, as many as the program's
// TAVREL_THREADS may.
constexpr long long most_threads = 1024;

// The verdicts a Filter keeps for counting its lines, beyond which their
// room is given back after a call.
constexpr std::size_t kept_verdicts = 4096;

// Raises the Python error for a failed status.
[[noreturn]] void raise_status(tavrel::filter_status status) {
    if (status == tavrel::filter_status::no_memory) throw std::bad_alloc();
    throw std::runtime_error(std::string(tavrel::status_text(status)));
}

std::string type_name(const py::handle &object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// The canonical names of the charsets, for messages: 'shift_jis', 'utf-8', ...
std::string known_charsets() {
    std::string names;
    // `detect` is the last charset.
    for (int k = 0; k <= static_cast<int>(tavrel::text_charset::detect); ++k)
        names += (k == 0 ? "'" : ", '") +
                 std::string(tavrel::charset_name(static_cast<tavrel::text_charset>(k))) + "'";
    return names;
}

tavrel::text_charset charset_of(const py::handle &name) {
    if (!py::isinstance<py::str>(name))
        throw py::type_error("charset must be a str, not " + type_name(name));
    const std::optional<tavrel::text_charset> charset =
        tavrel::charset_named(py::cast<std::string>(name));
    if (!charset)
        throw py::value_error("unknown charset " + py::repr(name).cast<std::string>() +
                              " (known: " + known_charsets() + ")");
    return *charset;
}

py::str charset_text(tavrel::text_charset charset) {
    return py::str(std::string(tavrel::charset_name(charset)));
}

// The bytes of a bytes-like object, held for as long as the view lives (a
// bytearray cannot be resized meanwhile).
class byte_view {
  public:
    explicit byte_view(const py::handle &object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    byte_view(const byte_view &) = delete;
    byte_view &operator=(const byte_view &) = delete;
    ~byte_view() { PyBuffer_Release(&view_); }
    std::string_view bytes() const {
        return {static_cast<const char *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

  private:
    Py_buffer view_{};
};

bool is_bytes_like(const py::handle &object) {
    return PyObject_CheckBuffer(object.ptr()) != 0;
}

// The UTF-8 form of a str; lone surrogates from undecodable bytes
// ("surrogateescape") become those bytes again.
py::bytes utf8_of(const py::handle &text) {
    PyObject *encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(encoded);
}

py::str text_of(std::string_view utf8) {
    PyObject *decoded =
        PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// Runs `work`, without the interpreter's lock when `size` bytes are many.
template <class worker> void work_on(std::size_t size, worker &&work) {
    if (size < large_piece) {
        work();
        return;
    }
    py::gil_scoped_release unlocked;
    work();
}

// The output of a call, built in place in the bytes object it returns, so
// that it is never copied: room is taken as the pieces come (with the
// interpreter's lock, taken again if the caller released it) and cut to the
// size at the end. Room not yet written to is address space only. Made,
// taken and destroyed with the lock held.
class bytes_builder {
  public:
    explicit bytes_builder(std::size_t expected) {
        capacity_ = std::max<std::size_t>(expected, 64);
        bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity_));
        if (bytes_ == nullptr) throw py::error_already_set();
    }
    bytes_builder(const bytes_builder &) = delete;
    bytes_builder &operator=(const bytes_builder &) = delete;
    ~bytes_builder() { Py_XDECREF(bytes_); }

    void append(std::string_view piece) {
        if (piece.size() > capacity_ - size_) grow(size_ + piece.size());
        std::copy(piece.begin(), piece.end(), PyBytes_AS_STRING(bytes_) + size_);
        size_ += piece.size();
    }

    py::bytes take() {
        if (size_ == 0) return py::bytes();
        resize(size_);
        return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
    }

  private:
    void grow(std::size_t needed) {
        const std::size_t wanted = std::max(needed, capacity_ + capacity_ / 2);
        if (PyGILState_Check() != 0) {
            resize(wanted);
        } else {
            py::gil_scoped_acquire locked;
            resize(wanted);
        }
    }

    // With the lock held. A large block is moved by remapping its pages,
    // never copied into a second one.
    void resize(std::size_t size) {
        if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(size)) != 0) {
            PyErr_Clear(); // the object is gone: the call raises MemoryError
            throw std::bad_alloc();
        }
        capacity_ = size;
    }

    PyObject *bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What one expects a text's output to take: about its size (a line of one
// LF that becomes CR LF doubles; the builder grows for such text).
std::size_t expected_output(std::size_t input) {
    return input + input / 8 + 256;
}

// A whole text through a new filter, a piece at a time, into `out`.
tavrel::filter_status join_whole(std::string_view text, const tavrel::filter_options &options,
                                 bytes_builder &out) {
    tavrel::filter f;
    const tavrel::filter_status opened = f.open(options);
    if (opened != tavrel::filter_status::ok) return opened;
    for (;;) {
        const std::size_t size = std::min(text.size(), filter_piece);
        const tavrel::filter_output got = size > 0 ? f.feed(text.substr(0, size)) : f.finish();
        if (got.status != tavrel::filter_status::ok) return got.status;
        out.append(got.bytes);
        if (size == 0) return tavrel::filter_status::ok;
        text.remove_prefix(size);
    }
}

// The data of a call that takes a whole text: its bytes, and whether it was
// a str. A path or a file is refused with a word on what to do instead.
std::pair<py::object, bool> data_of(const py::object &data, const char *what, bool takes_text,
                                    const char *for_files) {
    const std::string call = std::string(what) + "()";
    if (py::isinstance<py::str>(data)) {
        if (!takes_text)
            throw py::type_error(call + " takes bytes, not str: a str is text already");
        return {utf8_of(data), true};
    }
    if (is_bytes_like(data)) return {data, false};
    if (py::hasattr(data, "__fspath__"))
        throw py::type_error(call + " takes the text itself, not a path (" + type_name(data) +
                             "): " + for_files);
    if (py::hasattr(data, "read"))
        throw py::type_error(call + " takes the text itself, not a file (" + type_name(data) +
                             "): " + for_files);
    throw py::type_error(call + " takes bytes" + (takes_text ? " or str" : "") + ", not " +
                         type_name(data));
}

constexpr const char *read_it_first = "read its bytes first";

// A flag given as an object, taken as a bool parameter takes it.
bool flag_of(const py::handle &value, const char *name) {
    py::detail::make_caster<bool> flag;
    if (!flag.load(value, true))
        throw py::type_error(std::string(name) + " must be True, False or None, not " +
                             type_name(value));
    return py::detail::cast_op<bool>(flag);
}

// A thread count: an int from 0 (one thread for every processor the
// process may run on) to most_threads.
unsigned threads_of(const py::handle &value) {
    if (PyBool_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) == 0)
        throw py::type_error("threads must be an int, not " + type_name(value));
    const py::int_ count = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!count) throw py::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (overflow != 0 || n < 0 || n > most_threads)
        throw py::value_error("threads must be from 0 to " + std::to_string(most_threads) +
                              " (0: one for every processor), not " +
                              py::repr(count).cast<std::string>());
    return static_cast<unsigned>(n);
}

// join() in more threads than one: the library's whole-text call, whose
// output is then copied into the object returned.
py::object join_in_threads(py::object bytes_object, bool is_text,
                           const tavrel::filter_options &options) {
    std::string joined;
    {
        const byte_view view(bytes_object);
        tavrel::filter_status status = tavrel::filter_status::ok;
        work_on(view.bytes().size(),
                [&] { status = tavrel::join_text(view.bytes(), options, joined); });
        if (status != tavrel::filter_status::ok) raise_status(status);
    }
    bytes_object = py::object();
    if (is_text) return text_of(joined);
    return py::bytes(joined.data(), joined.size());
}

py::object join(const py::object &data, const py::object &charset, const py::object &lf, bool mark,
                const py::object &threads, int width) {
    // -w's widths, or 0 for none.
    if (width != 0 && (width < 8 || width > 32767))
        throw py::value_error("width must be 0 or from 8 to 32767, not " + std::to_string(width));
    tavrel::text_charset named = charset_of(charset);
    const unsigned thread_count = threads_of(threads);
    auto [bytes_object, is_text] =
        data_of(data, "join", true, "tavrel.join_file() joins a file, streamed");
    if (is_text) named = tavrel::text_charset::utf_8;
    // A str comes back with LF line ends, as Python's text has them; bytes
    // as the program writes them, with CR LF.
    const bool lf_line_ends = lf.is_none() ? is_text : flag_of(lf, "lf");
    tavrel::filter_options options{named, lf_line_ends, mark};
    options.width = width;
    if (thread_count != 1) {
        options.threads = thread_count;
        return join_in_threads(std::move(bytes_object), is_text, options);
    }
    std::optional<bytes_builder> output;
    {
        const byte_view view(bytes_object);
        output.emplace(expected_output(view.bytes().size()));
        tavrel::filter_status status = tavrel::filter_status::ok;
        work_on(view.bytes().size(), [&] { status = join_whole(view.bytes(), options, *output); });
        if (status != tavrel::filter_status::ok) raise_status(status);
    }
    if (!is_text) return output->take();
    // The UTF-8 form of the input goes before the output is decoded.
    bytes_object = py::object();
    const py::bytes utf8 = output->take();
    output.reset();
    return text_of(std::string_view(PyBytes_AS_STRING(utf8.ptr()),
                                    static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.ptr()))));
}

py::list decisions(const py::object &data, const py::object &charset) {
    tavrel::filter_options options{charset_of(charset), false, true};
    const auto [bytes_object, is_text] = data_of(data, "decisions", true, read_it_first);
    if (is_text) options.charset = tavrel::text_charset::utf_8;
    const byte_view view(bytes_object);
    std::vector<tavrel::line_decision> found;
    tavrel::filter_status status = tavrel::filter_status::ok;
    work_on(view.bytes().size(),
            [&] { status = tavrel::text_decisions(view.bytes(), options, found); });
    if (status != tavrel::filter_status::ok) raise_status(status);
    py::list list;
    for (const tavrel::line_decision &d : found)
        list.append(py::make_tuple(d.line, d.code));
    return list;
}

py::str detect(const py::object &data) {
    const auto bytes_object = data_of(data, "detect", false, read_it_first).first;
    const byte_view view(bytes_object);
    return charset_text(tavrel::auto_charset(view.bytes(), true).value());
}

// join_file's path from a descriptor to another, the program's own reader
// and writer, all of it without the interpreter's lock. None, or the side
// that failed ("read" or "write") and its system error.
py::object join_descriptors(int input, int output, const py::object &charset, bool lf, bool mark,
                            const py::object &threads) {
    tavrel::filter_options options{charset_of(charset), lf, mark};
    options.threads = threads_of(threads);
    tavrel::filter f;
    tavrel::filter_status status = tavrel::filter_status::ok;
    {
        py::gil_scoped_release unlocked;
        status = f.run(input, output, options);
    }
    if (status == tavrel::filter_status::read_failed)
        return py::make_tuple("read", f.error_number());
    if (status == tavrel::filter_status::write_failed)
        return py::make_tuple("write", f.error_number());
    if (status != tavrel::filter_status::ok) raise_status(status);
    return py::none();
}

// tavrel.Filter: one text fed in pieces. A filter is used by one thread at a
// time; `busy` tells another thread that calls it meanwhile.
class stream_filter {
  public:
    stream_filter(const py::object &charset, bool lf, bool mark) : asked_(charset_of(charset)) {
        const tavrel::filter_status status = filter_.open({asked_, lf, mark});
        if (status != tavrel::filter_status::ok) raise_status(status);
        filter_.keep_decisions(&verdicts_);
        if (asked_ != tavrel::text_charset::detect) read_ = asked_;
    }

    py::bytes feed(const py::handle &chunk) {
        if (py::isinstance<py::str>(chunk))
            throw py::type_error("feed() takes bytes, not str: encode the text first, "
                                 "or join it whole with tavrel.join()");
        if (!is_bytes_like(chunk))
            throw py::type_error("feed() takes bytes, not " + type_name(chunk));
        check_open("feed");
        const byte_view view(chunk);
        std::string_view rest = view.bytes();
        bytes_builder output(expected_output(rest.size()));
        tavrel::filter_status status = tavrel::filter_status::ok;
        busy_ = true;
        work_on(rest.size(), [&] {
            do {
                const std::string_view piece = rest.substr(0, filter_piece);
                const tavrel::filter_output got = filter_.feed(piece);
                status = got.status;
                if (status != tavrel::filter_status::ok) return;
                output.append(got.bytes);
                count_lines();
                if (!read_) tell_charset(piece, false);
                rest.remove_prefix(piece.size());
            } while (!rest.empty());
        });
        busy_ = false;
        if (status != tavrel::filter_status::ok) fail(status);
        give_back();
        return output.take();
    }

    py::bytes finish() {
        check_open("finish");
        bytes_builder output(0);
        busy_ = true;
        const tavrel::filter_output got = filter_.finish();
        busy_ = false;
        if (got.status != tavrel::filter_status::ok) fail(got.status);
        output.append(got.bytes);
        count_lines();
        if (!read_) tell_charset({}, true);
        // A finished filter is of no further use: its memory goes now.
        filter_ = tavrel::filter();
        give_back();
        return output.take();
    }

    void close() {
        check_free();
        filter_ = tavrel::filter();
        std::string().swap(head_);
        std::vector<tavrel::line_decision>().swap(verdicts_);
    }

    // Read by the thread that feeds: never while another thread is in a call.
    py::str charset() const {
        check_free();
        return charset_text(read_.value_or(tavrel::text_charset::detect));
    }

    std::size_t lines() const {
        check_free();
        return lines_;
    }

  private:
    void check_free() const {
        if (busy_) throw std::runtime_error("the Filter is in use by another thread");
    }

    void check_open(const char *what) const {
        check_free();
        if (!filter_.is_open())
            throw py::value_error(std::string(what) + "() on a Filter that is finished or closed");
    }

    [[noreturn]] void fail(tavrel::filter_status status) {
        close();
        raise_status(status);
    }

    void count_lines() {
        lines_ += verdicts_.size();
        verdicts_.clear();
    }

    // `auto`: the filter tells the charset from the first bytes of the text,
    // which are kept here until then, to tell it the same way.
    void tell_charset(std::string_view piece, bool complete) {
        head_.append(piece);
        read_ = tavrel::auto_charset(head_, complete);
        if (read_) std::string().swap(head_);
    }

    void give_back() {
        if (verdicts_.capacity() > kept_verdicts)
            std::vector<tavrel::line_decision>().swap(verdicts_);
    }

    tavrel::filter filter_;
    tavrel::text_charset asked_;
    std::optional<tavrel::text_charset> read_; // the charset read, once told
    std::string head_;                         // `auto`: the text's first bytes, until told
    std::vector<tavrel::line_decision> verdicts_;
    std::size_t lines_ = 0;
    bool busy_ = false;
};

// The Filter that `self` is. A Filter made by Filter.__new__ alone (or one
// whose __init__ failed) holds none, and its memory is never read.
stream_filter &made(const py::handle &self) {
    if (!py::isinstance<stream_filter>(self))
        throw py::type_error("a method of tavrel.Filter called on a " + type_name(self));
    auto *instance = reinterpret_cast<py::detail::instance *>(self.ptr());
    const py::detail::value_and_holder held =
        instance->get_value_and_holder(py::detail::get_type_info(typeid(stream_filter)));
    if (!held.holder_constructed())
        throw py::type_error("the Filter was never made: make one with tavrel.Filter(...)");
    return *held.value_ptr<stream_filter>();
}

constexpr const char *module_doc = R"(Join hard-wrapped lines of Japanese text into paragraphs.

For every line end tavrel decides whether it closes something (a paragraph,
a heading, a list item, a quoted mail line, a rule line, a line of English)
or only wraps a sentence, and writes each paragraph back on one line, with
the join mark where the wraps were and every line without its trailing
blanks: exactly what the program `tavrel` writes for the same bytes.

Bytes in, bytes out: the input's text rules are the program's (every CR is
dropped, LF ends a line, a Ctrl-Z byte ends the input, NUL is an ordinary
byte), and so is the output's default, CR LF line ends. Broken bytes are not
an error: they are measured as invalid text. A str is text: str in, str out,
with LF line ends.

    >>> tavrel.join(text_bytes)                      # Shift-JIS, CR LF, join mark
    >>> tavrel.join(utf8_bytes, charset="utf-8", lf=True)
    >>> tavrel.join("...a str...")                   # a str: joined as UTF-8, a str back
    >>> tavrel.join(text_bytes, threads=0)           # on every processor, the same bytes
    >>> tavrel.join_file("in.txt", "out/in.txt", charset="auto")
    >>> tavrel.detect(data)                          # 'euc-jp': what "auto" reads it as
    >>> tavrel.decisions(text_bytes)                 # [(1, 7), (2, 0), ...]

Charsets, named as the program's -c takes them (in any case): "shift_jis"
(code page 932, the default; also sjis, cp932, windows-31j), "utf-8" (utf8),
"euc-jp" (eucjp, ujis), "iso-2022-jp" (jis), and "auto", which tells the
charset from the first 64 KiB of the input as the program does.)";

constexpr const char *join_doc =
    R"(join(data, charset='shift_jis', lf=None, mark=True, *, threads=1, width=0)
--

Join the hard-wrapped lines of a whole text, as the program does.

data     bytes (or any bytes-like object), or a str. A str is text: it is
         joined through its UTF-8 form whatever `charset` says, and a str
         comes back (lone surrogates of "surrogateescape" stand for bytes).
         A str is never a file name: tavrel.join_file() joins a file.
charset  how the bytes are to be read: "shift_jis", "utf-8", "euc-jp",
         "iso-2022-jp" or "auto" (see help(tavrel)).
lf       end output lines in LF alone (True) or in CR LF (False). None, the
         default, is LF for a str and CR LF, as the program writes, for bytes.
mark     write the join mark (U+2010, 0x81 0x5D in Shift-JIS) where a line
         end is joined; False writes nothing, or one space between two
         printable ASCII characters.
threads  how many threads join the text, an int from 0 to 1024: 1, the
         default, joins it on the calling thread; N above 1 has N threads
         join blocks of its lines while the calling thread cuts and
         gathers them; 0 is one for every processor the process may run
         on. The output is the same for every count.

width    re-wrap each joined paragraph at this many display columns, 8 to
         32767, where Japanese line breaking allows, without join marks (the
         program's -w); 0, the default, re-wraps nothing.

Returns bytes (a str for a str). Raises TypeError for data that is neither
bytes nor str (a path or a file: use join_file) or threads that is not an
int, ValueError for an unknown charset, threads out of range or a width out
of range, MemoryError when memory runs out. The call holds the input, the
output and a few MiB beside them (a str: its UTF-8 form too), and with
threads other than 1 a copy of the input more. The interpreter's lock is
released while the text is joined.)";

constexpr const char *decisions_doc = R"(decisions(data, charset='shift_jis')
--

The verdict on every line end of a whole text: a list of
(line_number, code) tuples, one for each line, line numbers from 1, each
code for the line end after that line. Code 7 (JOINED) joins the line end;
0, 3, 1 and 2 keep it (the reason found first, tested in that order).
`data` and `charset` are as for join().)";

constexpr const char *detect_doc = R"(detect(data)
--

The charset that charset="auto" (the program's -c auto) reads `data`, the
bytes of a text or its beginning, as: "shift_jis", "utf-8", "euc-jp" or
"iso-2022-jp". It looks at the first 64 KiB only, before any Ctrl-Z; text
with nothing but ASCII is "shift_jis", which writes the same bytes as the
others would.)";

constexpr const char *join_descriptors_doc =
    R"(_join_descriptors(input, output, charset, lf, mark, threads)
--

join_file's work from one open descriptor to another, without the
interpreter's lock: None, or ("read" or "write", errno) of the side that
failed.)";

constexpr const char *thread_count_doc = R"(_thread_count(threads)
--

join()'s threads, checked: the int itself, else TypeError or ValueError.)";

constexpr const char *filter_doc = R"(Filter(charset='shift_jis', lf=False, mark=True)
--

A text too large for memory, fed in pieces of any size. feed() gives the
output bytes that are ready, finish() the rest at the end of the input;
together they are what join() gives for the whole text, however it is cut.

    with tavrel.Filter(charset="utf-8", lf=True) as f:
        for piece in pieces:
            out.write(f.feed(piece))
        out.write(f.finish())

The options are join()'s; lf is False (CR LF) unless given. Leaving the
`with` block closes the filter: a text not finished is dropped. A Filter is
used by one thread at a time, and holds a few MiB between calls.)";

} // namespace

PYBIND11_MODULE(_tavrel, m) {
    // Every signature is written at the head of its docstring, in the form
    // from which inspect.signature() reads it.
    py::options options;
    options.disable_function_signatures();

    m.doc() = module_doc;
    m.attr("__version__") = TAVREL_VERSION;
    m.attr("JOINED") = tavrel::joined_code;
    m.def("join", &join, join_doc, py::arg("data"), py::arg("charset") = "shift_jis",
          py::arg("lf") = py::none(), py::arg("mark") = true, py::kw_only(), py::arg("threads") = 1,
          py::arg("width") = 0);
    m.def("decisions", &decisions, decisions_doc, py::arg("data"),
          py::arg("charset") = "shift_jis");
    m.def("detect", &detect, detect_doc, py::arg("data"));
    m.def("_join_descriptors", &join_descriptors, join_descriptors_doc, py::arg("input"),
          py::arg("output"), py::arg("charset"), py::arg("lf"), py::arg("mark"),
          py::arg("threads"));
    m.def(
        "_thread_count", [](const py::object &threads) { return threads_of(threads); },
        thread_count_doc, py::arg("threads"));
    py::class_<stream_filter>(m, "Filter", filter_doc)
        .def(py::init<const py::object &, bool, bool>(),
             "__init__(self, charset='shift_jis', lf=False, mark=True)\n--\n\n",
             py::arg("charset") = "shift_jis", py::arg("lf") = false, py::arg("mark") = true)
        .def(
            "feed",
            [](const py::handle &self, const py::handle &chunk) { return made(self).feed(chunk); },
            "feed(self, chunk, /)\n--\n\nThe next piece of the input (any bytes-like object); "
            "returns the output\nbytes now ready. ValueError once the filter is finished or "
            "closed.",
            py::arg("chunk"))
        .def(
            "finish", [](const py::handle &self) { return made(self).finish(); },
            "finish(self, /)\n--\n\nThe end of the input: returns the rest of the output. "
            "The filter is then\nfinished.")
        .def(
            "close", [](const py::handle &self) { made(self).close(); },
            "close(self, /)\n--\n\nDrops the text under way and frees the filter.")
        .def_property_readonly(
            "charset", [](const py::handle &self) { return made(self).charset(); },
            "The charset the filter reads, by its canonical name; with \"auto\", \"auto\"\n"
            "until the filter has told it from the first bytes (64 KiB, a Ctrl-Z or\n"
            "the end of the input), then the one it reads.")
        .def_property_readonly(
            "lines", [](const py::handle &self) { return made(self).lines(); },
            "How many line ends the filter has decided so far: one per line of the\n"
            "input once it is finished (a few lines behind what was fed until then).")
        .def(
            "__enter__",
            [](const py::object &self) {
                made(self);
                return self;
            },
            "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__",
            [](const py::handle &self, const py::args &) {
                made(self).close();
                return false;
            },
            "__exit__(self, *exc_info)\n--\n\nCloses the filter.");
}
