// The Python module `tavrel`: argument checks and conversions over the
// filter of <tavrel/filter.h>, nothing more. Bytes are joined as the program
// joins them; a str is text, joined through its UTF-8 form. The interpreter's
// lock is released while the filter works on a large piece.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

tavrel::text_charset charset_of(const py::object &name) {
    if (!py::isinstance<py::str>(name))
        throw py::type_error("charset must be a str, not " + type_name(name));
    const std::optional<tavrel::text_charset> charset =
        tavrel::charset_named(py::cast<std::string>(name));
    if (!charset)
        throw py::value_error("unknown charset " + py::repr(name).cast<std::string>() +
                              " (known: " + known_charsets() + ")");
    return *charset;
}

tavrel::filter_options options_of(const py::object &charset, bool lf, bool mark) {
    return {charset_of(charset), lf, mark};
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

// Runs `work` on the bytes, without the interpreter's lock when they are many.
template <class worker> tavrel::filter_status work_on(std::string_view bytes, worker &&work) {
    if (bytes.size() < large_piece) return work(bytes);
    py::gil_scoped_release unlocked;
    return work(bytes);
}

// The data as bytes to join, and whether it was a str.
std::pair<py::object, bool> data_of(const py::object &data) {
    if (py::isinstance<py::str>(data)) return {utf8_of(data), true};
    if (!is_bytes_like(data))
        throw py::type_error("data must be bytes or str, not " + type_name(data));
    return {data, false};
}

py::object join(const py::object &data, const py::object &charset, bool lf, bool mark) {
    tavrel::filter_options options = options_of(charset, lf, mark);
    const auto [bytes_object, is_text] = data_of(data);
    if (is_text) options.charset = tavrel::text_charset::utf_8;
    const byte_view view(bytes_object);
    std::string output;
    const tavrel::filter_status status = work_on(view.bytes(), [&](std::string_view bytes) {
        return tavrel::join_text(bytes, options, output);
    });
    if (status != tavrel::filter_status::ok) raise_status(status);
    if (is_text) return text_of(output);
    return py::bytes(output.data(), output.size());
}

py::list decisions(const py::object &data, const py::object &charset) {
    tavrel::filter_options options = options_of(charset, false, true);
    const auto [bytes_object, is_text] = data_of(data);
    if (is_text) options.charset = tavrel::text_charset::utf_8;
    const byte_view view(bytes_object);
    std::vector<tavrel::line_decision> found;
    const tavrel::filter_status status = work_on(view.bytes(), [&](std::string_view bytes) {
        return tavrel::text_decisions(bytes, options, found);
    });
    if (status != tavrel::filter_status::ok) raise_status(status);
    py::list list;
    for (const tavrel::line_decision &d : found)
        list.append(py::make_tuple(d.line, d.code));
    return list;
}

// tavrel.Filter: one text fed in pieces. A filter is used by one thread at a
// time; `busy` tells another thread that calls it meanwhile.
class stream_filter {
  public:
    stream_filter(const py::object &charset, bool lf, bool mark) {
        const tavrel::filter_status status = filter_.open(options_of(charset, lf, mark));
        if (status != tavrel::filter_status::ok) raise_status(status);
    }

    py::bytes feed(const py::object &chunk) {
        if (py::isinstance<py::str>(chunk))
            throw py::type_error("feed() takes bytes, not str: encode the text first, "
                                 "or join it whole with tavrel.join()");
        if (!is_bytes_like(chunk))
            throw py::type_error("feed() takes bytes, not " + type_name(chunk));
        const byte_view view(chunk);
        return output_of("feed", view.bytes(),
                         [this](std::string_view bytes) { return filter_.feed(bytes); });
    }

    py::bytes finish() {
        return output_of("finish", {}, [this](std::string_view) { return filter_.finish(); });
    }

    void close() {
        check_free();
        filter_ = tavrel::filter();
    }

  private:
    void check_free() const {
        if (busy_) throw std::runtime_error("the Filter is in use by another thread");
    }

    template <class call>
    py::bytes output_of(const char *what, std::string_view bytes, call &&run) {
        check_free();
        if (!filter_.is_open())
            throw py::value_error(std::string(what) + "() on a Filter that is finished or closed");
        busy_ = true;
        tavrel::filter_output got;
        work_on(bytes, [&](std::string_view piece) {
            got = run(piece);
            return got.status;
        });
        busy_ = false;
        if (got.status != tavrel::filter_status::ok) raise_status(got.status);
        return py::bytes(got.bytes.data(), got.bytes.size());
    }

    tavrel::filter filter_;
    bool busy_ = false;
};

constexpr const char *module_doc = R"(Join hard-wrapped lines of Japanese text into paragraphs.

For every line end tavrel decides whether it closes something (a paragraph,
a heading, a list item, a quoted mail line, a rule line, a line of English)
or only wraps a sentence, and writes each paragraph back on one line, with
the join mark where the wraps were and every line without its trailing
blanks: exactly what the program `tavrel` writes for the same bytes.

Bytes in, bytes out: the input's text rules are the program's (every CR is
dropped, LF ends a line, a Ctrl-Z byte ends the input, NUL is an ordinary
byte). Broken bytes are not an error: they are measured as invalid text.

    >>> tavrel.join(text_bytes)                      # Shift-JIS, CR LF, join mark
    >>> tavrel.join(utf8_bytes, charset="utf-8", lf=True)
    >>> tavrel.join("...a str...")                   # a str: joined as UTF-8, a str back
    >>> tavrel.decisions(text_bytes)                 # [(1, 7), (2, 0), ...]

Charsets, named as the program's -c takes them (in any case): "shift_jis"
(code page 932, the default; also sjis, cp932, windows-31j), "utf-8" (utf8),
"euc-jp" (eucjp, ujis), "iso-2022-jp" (jis), and "auto", which tells the
charset from the first 64 KiB of the input as the program does.)";

constexpr const char *join_doc =
    R"(Join the hard-wrapped lines of a whole text, as the program does.

data     bytes (or any bytes-like object), or a str. A str is text: it is
         joined through its UTF-8 form whatever `charset` says, and a str
         comes back (lone surrogates of "surrogateescape" stand for bytes).
charset  how the bytes are to be read: "shift_jis", "utf-8", "euc-jp",
         "iso-2022-jp" or "auto" (see help(tavrel)).
lf       end output lines in LF alone instead of CR LF.
mark     write the join mark (U+2010, 0x81 0x5D in Shift-JIS) where a line
         end is joined; False writes nothing, or one space between two
         printable ASCII characters.

Returns bytes (a str for a str). Raises TypeError for data that is neither
bytes nor str, ValueError for an unknown charset, MemoryError when memory
runs out.)";

constexpr const char *decisions_doc = R"(The verdict on every line end of a whole text: a list of
(line_number, code) tuples, one for each line, line numbers from 1, each
code for the line end after that line. Code 7 joins the line end; 0, 3, 1
and 2 keep it (the reason found first, tested in that order). `data` and
`charset` are as for join().)";

constexpr const char *filter_doc = R"(Filter(charset="shift_jis", lf=False, mark=True)

A text too large for memory, fed in pieces of any size. feed() gives the
output bytes that are ready, finish() the rest at the end of the input;
together they are what join() gives for the whole text, however it is cut.

    with tavrel.Filter(charset="utf-8", lf=True) as f:
        for piece in pieces:
            out.write(f.feed(piece))
        out.write(f.finish())

Leaving the `with` block closes the filter: a text not finished is
dropped. A Filter is used by one thread at a time.)";

} // namespace

PYBIND11_MODULE(tavrel, m) {
    m.doc() = module_doc;
    m.attr("__version__") = TAVREL_VERSION;
    m.attr("JOINED") = tavrel::joined_code;
    m.def("join", &join, join_doc, py::arg("data"), py::arg("charset") = "shift_jis",
          py::arg("lf") = false, py::arg("mark") = true);
    m.def("decisions", &decisions, decisions_doc, py::arg("data"),
          py::arg("charset") = "shift_jis");
    py::class_<stream_filter>(m, "Filter", filter_doc)
        .def(py::init<const py::object &, bool, bool>(), py::arg("charset") = "shift_jis",
             py::arg("lf") = false, py::arg("mark") = true)
        .def("feed", &stream_filter::feed, py::arg("chunk"),
             "The next piece of the input (bytes); returns the output "
             "bytes now ready.\nValueError once the filter is finished or closed.")
        .def("finish", &stream_filter::finish,
             "The end of the input: returns the rest of the output. "
             "The filter is then\nfinished.")
        .def("close", &stream_filter::close, "Drops the text under way and frees the filter.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](stream_filter &f, const py::args &) {
            f.close();
            return false;
        });
}
