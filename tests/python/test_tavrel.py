"""The Python module against the program it binds.

The module is found on the path (the build's, or an installed tree's);
TAVREL_PROGRAM names the built program and TAVREL_EXAMPLES the directory of
the bundled samples. For every input and every text option the module's
output is the program's, byte for byte, through join() and through a Filter
fed in pieces; decisions() gives code 7 exactly where the program joined.
"""

import array
import errno
import importlib.metadata
import inspect
import io
import mmap
import os
import pathlib
import pickle
import random
import re
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import tavrel

PROGRAM = os.environ.get("TAVREL_PROGRAM")
EXAMPLES = os.environ.get("TAVREL_EXAMPLES")

SJIS_MARK = b"\x81\x5d"
UTF8_MARK = "\u2010".encode()
BOM = b"\xef\xbb\xbf"


def reference_input(name):
    """The lines of one of the whole inputs of tests/support/reference_inputs.h."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support",
                        "reference_inputs.h")
    with open(path, encoding="utf-8") as header:
        source = header.read()
    body = re.search(r"\b" + name + r" = \{(.*?)\n\};", source, re.S).group(1)
    return re.findall(r'"([^"\\]*)"', body)


# A paragraph wrapped at a fixed width, a heading, a list, a quotation, and
# the verdict code of each line end.
PARAGRAPHS = reference_input("paragraphs_heading_list_quotation")
PARAGRAPH_CODES = [7, 0, 0, 3, 3, 0, 0, 0, 7, 0]

POOL = PARAGRAPHS + [
    "This is a line of English text that wraps at a fixed width and",
    "goes on here.",
    "        indented   manual   page   text   justified   with   runs",
    "詳しくは http://example.com/path?q=1 または /usr/share/doc/ を見てください。",
    "行末に空白があります。   \t",
    "　　全角の空白で字下げした段落の始まりで、そのあとに続く文章も長く書かれて",
    "ｺﾝﾆﾁﾊ、ｾｶｲ。",
]


def program(data, *options):
    """What the program writes for `data` on standard input."""
    done = subprocess.run([PROGRAM, *options, "-"], input=data,
                          stdout=subprocess.PIPE, check=True)
    return done.stdout


def program_options(charset, lf, mark):
    return ["-c", charset] + (["-l"] if lf else []) + ([] if mark else ["-j"])


def generated(seed, encoding):
    """Hard-wrapped text from the pool, with CR LF copies, blank and long
    lines, broken bytes and a NUL."""
    rng = random.Random(seed)
    lines = []
    for _ in range(200):
        line = rng.choice(POOL).encode(encoding)
        if rng.randrange(60) == 0:
            line = b"x" * rng.randrange(32700, 32800) + line
        if rng.randrange(30) == 0:
            line += rng.choice([b"\xff\xfe", b"\x00", b"\x82", b"\r"])
        lines.append(line + rng.choice([b"\n", b"\n", b"\r\n"]))
    return b"".join(lines)


def inputs():
    found = [
        ("empty", b""),
        ("one line", b"abc"),
        ("CRs and Ctrl-Z", b"a\rb\r\n\r\nc\x1ad\n"),
        ("byte order mark", BOM + "\n".join(PARAGRAPHS).encode()),
        ("paragraphs, Shift-JIS", "\n".join(PARAGRAPHS).encode("cp932")),
        ("paragraphs, UTF-8", "\r\n".join(PARAGRAPHS).encode()),
        ("paragraphs, EUC-JP", "\n".join(PARAGRAPHS).encode("euc_jp")),
        ("paragraphs, ISO-2022-JP", "\n".join(PARAGRAPHS).encode("iso2022_jp")),
        ("generated, Shift-JIS", generated(1, "cp932")),
        ("generated, UTF-8", generated(2, "utf-8")),
    ]
    for name in ("sample.sjis", "sample-utf8.txt", "sample-euc-jp.txt", "mail-iso-2022-jp.txt"):
        with open(os.path.join(EXAMPLES, name), "rb") as sample:
            found.append((name, sample.read()))
    return found


OPTIONS = [(charset, lf, mark) for charset in ("shift_jis", "utf-8")
           for lf in (False, True) for mark in (True, False)] + \
    [(charset, False, True) for charset in ("euc-jp", "iso-2022-jp", "auto")]


@unittest.skipUnless(PROGRAM and EXAMPLES, "TAVREL_PROGRAM and TAVREL_EXAMPLES are not set")
class SameAsTheProgram(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.inputs = inputs()
        cls.expected = {(name, options): program(data, *program_options(*options))
                        for name, data in cls.inputs for options in OPTIONS}

    def each(self):
        for name, data in self.inputs:
            for options in OPTIONS:
                with self.subTest(input=name, options=options):
                    yield data, options, self.expected[(name, options)]

    def test_join(self):
        for data, (charset, lf, mark), want in self.each():
            self.assertEqual(tavrel.join(data, charset=charset, lf=lf, mark=mark), want)

    def test_width_re_wraps_as_the_program_does(self):
        for name, data in self.inputs:
            for charset, lf, width in (("shift_jis", False, 8), ("utf-8", True, 20),
                                       ("iso-2022-jp", False, 40), ("auto", True, 72)):
                with self.subTest(input=name, charset=charset, width=width):
                    want = program(data, *program_options(charset, lf, True), "-w", str(width))
                    self.assertEqual(tavrel.join(data, charset=charset, lf=lf, width=width), want)

    def test_join_takes_any_bytes_like_object(self):
        for data, (charset, lf, mark), want in self.each():
            self.assertEqual(tavrel.join(bytearray(data), charset, lf, mark), want)
            self.assertEqual(tavrel.join(memoryview(data), charset, lf, mark), want)

    def test_filter_fed_in_pieces(self):
        rng = random.Random(16)
        for data, (charset, lf, mark), want in self.each():
            with tavrel.Filter(charset=charset, lf=lf, mark=mark) as f:
                out = []
                at = 0
                while at < len(data):
                    size = rng.choice([1, 2, 3, 7, 100, 70000])
                    out.append(f.feed(data[at:at + size]))
                    at += size
                out.append(f.finish())
            self.assertEqual(b"".join(out), want)

    def test_decisions_are_the_line_ends_the_program_joined(self):
        for name, data in self.inputs:
            for charset, mark in (("shift_jis", SJIS_MARK), ("utf-8", UTF8_MARK)):
                if mark in data:
                    continue
                with self.subTest(input=name, charset=charset):
                    found = tavrel.decisions(data, charset=charset)
                    output = program(data, "-l", *(["-u"] if charset == "utf-8" else []))
                    if charset == "utf-8" and output.startswith(BOM):
                        output = output[len(BOM):]
                    codes = [code for _, code in found]
                    self.assertEqual([number for number, _ in found],
                                     list(range(1, len(found) + 1)))
                    self.assertTrue(set(codes) <= {0, 1, 2, 3, 7}, codes)
                    # Each output line: its joined line ends, then one that stays.
                    want = []
                    for line in output.split(b"\n")[:-1]:
                        want += [True] * line.count(mark) + [False]
                    self.assertEqual([code == tavrel.JOINED for code in codes], want)


class Text(unittest.TestCase):
    """A str is text: joined through its UTF-8 form, and a str comes back,
    with LF line ends unless told otherwise."""

    def test_str_gives_str(self):
        text = "\n".join(PARAGRAPHS)
        joined = tavrel.join(text)
        self.assertIsInstance(joined, str)
        self.assertEqual(joined, tavrel.join(text.encode(), charset="utf-8", lf=True).decode())
        self.assertEqual(joined.splitlines()[0], PARAGRAPHS[0] + "\u2010" + PARAGRAPHS[1])
        self.assertEqual(tavrel.join(text, lf=True, mark=False),
                         tavrel.join(text.encode(), "utf-8", True, False).decode())

    def test_line_ends(self):
        # (data, lf, the line end written): bytes follow the program (CR LF),
        # a str follows Python (LF); lf given says it for both.
        for data, lf, newline in (("a\n", None, "\n"), ("a\n", True, "\n"),
                                  ("a\n", False, "\r\n"), (b"a\n", None, b"\r\n"),
                                  (b"a\n", False, b"\r\n"), (b"a\n", True, b"\n")):
            with self.subTest(data=data, lf=lf):
                joined = tavrel.join(data) if lf is None else tavrel.join(data, lf=lf)
                self.assertEqual(joined, data[:1] + newline)

    def test_a_str_is_never_a_file_name(self):
        with tempfile.NamedTemporaryFile() as existing:
            self.assertEqual(tavrel.join(existing.name), existing.name + "\n")

    def test_str_decisions(self):
        self.assertEqual(tavrel.decisions("\n".join(PARAGRAPHS)),
                         list(enumerate(PARAGRAPH_CODES, 1)))

    def test_undecodable_bytes_come_back(self):
        raw = b"abc \xff\xfe def\n\n" + "\n".join(PARAGRAPHS).encode()
        text = raw.decode("utf-8", "surrogateescape")
        self.assertEqual(tavrel.join(text).encode("utf-8", "surrogateescape"),
                         tavrel.join(raw, charset="utf-8", lf=True))

    def test_empty(self):
        self.assertEqual(tavrel.join(""), "")
        self.assertEqual(tavrel.join(b""), b"")
        self.assertEqual(tavrel.decisions(b""), [])


class Decisions(unittest.TestCase):

    def test_codes_of_a_whole_text(self):
        data = "\n".join(PARAGRAPHS).encode("cp932")
        self.assertEqual(tavrel.decisions(data), list(enumerate(PARAGRAPH_CODES, 1)))
        self.assertEqual(tavrel.decisions(data.decode("cp932").encode(), charset="utf-8"),
                         list(enumerate(PARAGRAPH_CODES, 1)))


class Errors(unittest.TestCase):

    def test_data_of_the_wrong_type(self):
        for data in (None, 3, ["abc"], object()):
            with self.subTest(data=data):
                with self.assertRaises(TypeError):
                    tavrel.join(data)
                with self.assertRaises(TypeError):
                    tavrel.decisions(data)

    def test_width_out_of_range(self):
        for width in (-1, 1, 7, 32768):
            with self.assertRaises(ValueError) as raised:
                tavrel.join(b"abc", width=width)
            self.assertIn(str(width), str(raised.exception))
        with self.assertRaises(TypeError):
            tavrel.join(b"abc", width="40")
        self.assertEqual(tavrel.join("一\n", width=0), tavrel.join("一\n"))

    def test_unknown_charset(self):
        for call in (lambda: tavrel.join(b"abc", charset="latin-1"),
                     lambda: tavrel.decisions(b"abc", charset="latin-1"),
                     lambda: tavrel.Filter(charset="latin-1")):
            with self.assertRaises(ValueError) as raised:
                call()
            self.assertIn("latin-1", str(raised.exception))

    def test_charset_names_in_any_case(self):
        data = "\n".join(PARAGRAPHS).encode()
        for name in ("UTF-8", "utf8", "Utf-8"):
            self.assertEqual(tavrel.join(data, charset=name), tavrel.join(data, charset="utf-8"))

    def test_flags_of_the_wrong_type(self):
        for call in (lambda: tavrel.join(b"abc", lf="yes"), lambda: tavrel.join("abc", lf=[]),
                     lambda: tavrel.join(b"abc", mark="yes"), lambda: tavrel.Filter(lf="yes")):
            with self.assertRaises(TypeError):
                call()

    def test_charset_of_the_wrong_type(self):
        with self.assertRaises(TypeError):
            tavrel.join(b"abc", charset=b"utf-8")
        with self.assertRaises(TypeError):
            tavrel.Filter(charset=None)

    def test_feed_takes_bytes_only(self):
        f = tavrel.Filter()
        for chunk in ("abc", 3, None):
            with self.subTest(chunk=chunk):
                with self.assertRaises(TypeError):
                    f.feed(chunk)
        self.assertEqual(f.feed(b"abc") + f.finish(), b"abc\r\n")

    def test_finished_and_closed_filters(self):
        f = tavrel.Filter()
        f.finish()
        with self.assertRaises(ValueError):
            f.feed(b"abc")
        with self.assertRaises(ValueError):
            f.finish()
        with tavrel.Filter() as g:
            g.feed(b"abc\n")
        with self.assertRaises(ValueError):
            g.feed(b"more")

    def test_broken_text_is_no_error(self):
        self.assertEqual(tavrel.join(b"\xff\xfe\x82\n"), b"\xff\xfe\x82\r\n")
        self.assertEqual(tavrel.join(b"\xff\xfe\x82\n", charset="utf-8"), b"\xff\xfe\x82\r\n")


class Threads(unittest.TestCase):
    """Large pieces are worked on without the interpreter's lock: threads
    each with their own filter give their own texts' output."""

    def test_threads_join_at_once(self):
        texts = [generated(seed, "cp932") * 4 for seed in range(4)]
        want = [tavrel.join(text) for text in texts]
        got = [None] * len(texts)

        def run(k):
            got[k] = tavrel.join(texts[k])

        threads = [threading.Thread(target=run, args=(k,)) for k in range(len(texts))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(got, want)


def mixed_text(seed, encoding, size):
    """At least `size` bytes of hard-wrapped text from the pool, in blocks of
    generated() with paragraphs between them: CR LF now and then, long
    lines, broken bytes and NULs."""
    rng = random.Random(seed)
    paragraph = "\n".join(PARAGRAPHS).encode(encoding) + b"\n"
    blocks = [generated(seed * 100 + k, encoding) + paragraph * (1 + k % 3) for k in range(24)]
    text = bytearray()
    while len(text) < size:
        text += rng.choice(blocks)
    return bytes(text)


class JoinInThreads(unittest.TestCase):
    """join(threads=N) gives for a large text what one thread gives, and
    works on more than one processor without the interpreter's lock."""

    SIZE = 20 << 20

    @classmethod
    def setUpClass(cls):
        cls.texts = {"shift_jis": mixed_text(1, "cp932", cls.SIZE),
                     "utf-8": mixed_text(2, "utf-8", cls.SIZE)}

    def assertSame(self, got, want):
        # Not assertEqual: the texts are too large to be shown.
        self.assertEqual(type(got), type(want))
        self.assertTrue(got == want, "%d units, one thread's %d" % (len(got), len(want)))

    def test_every_count_gives_the_output_of_one(self):
        for charset, data in self.texts.items():
            for lf, mark in ((False, True), (True, False)):
                want = tavrel.join(data, charset=charset, lf=lf, mark=mark)
                for threads in (8, 0):
                    with self.subTest(charset=charset, lf=lf, mark=mark, threads=threads):
                        self.assertSame(tavrel.join(data, charset=charset, lf=lf, mark=mark,
                                                    threads=threads), want)

    def test_a_str(self):
        text = self.texts["utf-8"].decode(errors="surrogateescape")
        want = tavrel.join(text)
        self.assertSame(tavrel.join(text, threads=8), want)
        self.assertSame(tavrel.join(text, lf=False, threads=3), tavrel.join(text, lf=False))

    def test_small_and_odd_texts(self):
        for data in (b"", b"abc", b"\x1a", BOM, BOM + b"a\n", b"a\r\n\x00b\x1acd\n"):
            for charset in ("utf-8", "auto", "iso-2022-jp"):
                with self.subTest(data=data, charset=charset):
                    self.assertEqual(tavrel.join(data, charset=charset, threads=4),
                                     tavrel.join(data, charset=charset))

    def test_counts_out_of_range_or_of_the_wrong_type(self):
        for threads in (-1, 1025, 10 ** 30, -10 ** 30):
            with self.subTest(threads=threads):
                with self.assertRaisesRegex(ValueError, r"threads must be from 0 to 1024.*not "):
                    tavrel.join(b"abc", threads=threads)
        for threads in (None, "2", 2.0, True):
            with self.subTest(threads=threads):
                with self.assertRaisesRegex(TypeError, "threads must be an int"):
                    tavrel.join(b"abc", threads=threads)
        with self.assertRaises(TypeError):
            tavrel.join(b"abc", "shift_jis", None, True, 2)  # only by its name
        self.assertEqual(tavrel.join(b"abc", threads=1024), b"abc\r\n")

    @unittest.skipUnless(len(os.sched_getaffinity(0)) > 1, "one processor")
    def test_more_than_one_thread_works(self):
        # The threads of the process, counted while the text is joined: the
        # calling thread and the watcher, and the library's workers beside
        # them. Counted, not timed, so that a loaded machine cannot fail it.
        data = self.texts["shift_jis"]
        before = len(os.listdir("/proc/self/task"))
        most = []

        def watch():
            while not done.is_set():
                most.append(len(os.listdir("/proc/self/task")))
                time.sleep(0.0005)

        done = threading.Event()
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            for _ in range(3):
                tavrel.join(data, threads=8)
                if most and max(most) > before + 2:
                    break
        finally:
            done.set()
            watcher.join()
        self.assertGreater(max(most), before + 2, "threads seen: %d before" % before)

    def test_other_threads_run_meanwhile(self):
        data = self.texts["utf-8"]
        span = []

        def run():
            span.append(time.perf_counter())
            tavrel.join(data, charset="utf-8", threads=2)
            span.append(time.perf_counter())

        worker = threading.Thread(target=run)
        ticks = []
        worker.start()
        while worker.is_alive():
            ticks.append(time.perf_counter())
            time.sleep(0.002)
        worker.join()
        start, end = span
        self.assertGreaterEqual(len([t for t in ticks if start < t < end]), 3)


class Detect(unittest.TestCase):
    """detect() names the charset "auto" reads a text as."""

    def test_each_charset(self):
        text = "\n".join(PARAGRAPHS)
        for data, want in ((text.encode("cp932"), "shift_jis"), (text.encode(), "utf-8"),
                           (BOM + b"abc\n", "utf-8"), (text.encode("euc_jp"), "euc-jp"),
                           (text.encode("iso2022_jp"), "iso-2022-jp"), (b"abc\n", "shift_jis"),
                           (b"", "shift_jis"),
                           # Only the bytes before a Ctrl-Z are read.
                           (b"abc\x1a" + text.encode(), "shift_jis")):
            with self.subTest(want=want, data=data[:8]):
                self.assertEqual(tavrel.detect(data), want)
                self.assertEqual(tavrel.detect(bytearray(data)), want)

    @unittest.skipUnless(EXAMPLES, "TAVREL_EXAMPLES is not set")
    def test_auto_reads_as_detect_says(self):
        for name, data in inputs():
            with self.subTest(input=name):
                self.assertEqual(tavrel.join(data, charset="auto"),
                                 tavrel.join(data, charset=tavrel.detect(data)))

    def test_only_bytes(self):
        for data, words in (("abc", "a str is text"), (pathlib.Path("a.txt"), "not a path"),
                            (io.BytesIO(b"abc"), "not a file"), (None, "NoneType")):
            with self.subTest(data=data):
                with self.assertRaisesRegex(TypeError, words):
                    tavrel.detect(data)


class FilterState(unittest.TestCase):
    """A Filter tells the charset it reads and how many line ends it has decided."""

    @unittest.skipUnless(EXAMPLES, "TAVREL_EXAMPLES is not set")
    def test_charset_and_lines_of_every_input(self):
        for name, data in inputs():
            with self.subTest(input=name):
                told = tavrel.detect(data)
                lines = len(tavrel.decisions(data, charset=told))
                f = tavrel.Filter(charset="auto")
                self.assertEqual((f.charset, f.lines), ("auto", 0))
                seen = []
                for at in range(0, len(data), 5000):
                    f.feed(data[at:at + 5000])
                    seen.append(f.lines)
                    self.assertIn(f.charset, ("auto", told))
                f.finish()
                self.assertEqual((f.charset, f.lines), (told, lines))
                self.assertEqual(seen, sorted(seen))
                self.assertTrue(all(n <= lines for n in seen))

    def test_auto_is_told_by_the_first_bytes(self):
        ascii_head = b"abc\n" * (64 * 1024 // 4)
        # ASCII tells nothing: it is held until a byte that does comes, or the end.
        for pieces, told_after in (([ascii_head[:-1], b"\n"], None),
                                   ([b"abc\x1a"], 1),
                                   ([b"abc\n", "あ\n".encode()], None)):
            with self.subTest(pieces=[p[:8] for p in pieces]):
                f = tavrel.Filter(charset="auto")
                for k, piece in enumerate(pieces, 1):
                    f.feed(piece)
                    self.assertEqual(f.charset,
                                     "shift_jis" if told_after and k >= told_after else "auto")
                f.finish()
                self.assertEqual(f.charset, tavrel.detect(b"".join(pieces)))

    def test_named_charsets(self):
        for name, canonical in (("SJIS", "shift_jis"), ("utf8", "utf-8"), ("ujis", "euc-jp"),
                                ("JIS", "iso-2022-jp")):
            with self.subTest(name=name):
                f = tavrel.Filter(charset=name)
                self.assertEqual(f.charset, canonical)
                f.close()
                self.assertEqual(f.charset, canonical)

    def test_lines_after_each_piece(self):
        f = tavrel.Filter()
        f.feed(b"a\n" * 10)
        self.assertLessEqual(f.lines, 10)
        f.feed(b"a\n" * 10)
        f.finish()
        self.assertEqual(f.lines, 20)

    def test_any_bytes_like_piece(self):
        data = "\n".join(PARAGRAPHS).encode()
        want = tavrel.join(data, charset="utf-8")
        with tempfile.TemporaryFile() as file:
            file.write(data)
            file.flush()
            with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                for piece in (bytearray(data), memoryview(data), array.array("B", data), mapped):
                    with self.subTest(kind=type(piece).__name__):
                        with tavrel.Filter(charset="utf-8") as f:
                            self.assertEqual(f.feed(piece) + f.finish(), want)


class Unmade(unittest.TestCase):
    """A Filter that was never made (Filter.__new__ alone, or an __init__
    that failed) raises TypeError from every method, never reading its memory."""

    CALLS = (("feed", lambda f: f.feed(b"x")), ("finish", lambda f: f.finish()),
             ("close", lambda f: f.close()), ("charset", lambda f: f.charset),
             ("lines", lambda f: f.lines), ("__enter__", lambda f: f.__enter__()),
             ("__exit__", lambda f: f.__exit__(None, None, None)),
             ("with", lambda f: f.__class__.__enter__(f)))

    def unmade(self):
        # Filters made and dropped first leave memory for a careless read.
        for _ in range(20):
            with tavrel.Filter(charset="utf-8") as f:
                f.feed(b"abc\n" * 100)
        yield "__new__", tavrel.Filter.__new__(tavrel.Filter)
        failed = tavrel.Filter.__new__(tavrel.Filter)
        with self.assertRaises(ValueError):
            failed.__init__(charset="latin-1")
        yield "failed __init__", failed

        class Derived(tavrel.Filter):
            pass
        yield "subclass __new__", Derived.__new__(Derived)

    def test_every_method(self):
        for how, f in self.unmade():
            for name, call in self.CALLS:
                with self.subTest(made_by=how, call=name):
                    with self.assertRaisesRegex(TypeError, "never made"):
                        call(f)

    def test_made_twice_is_made_once(self):
        f = tavrel.Filter(charset="utf-8")
        f.__init__(charset="shift_jis")
        self.assertEqual(f.charset, "utf-8")
        self.assertEqual(f.feed(b"abc") + f.finish(), b"abc\r\n")

    def test_not_pickled(self):
        with self.assertRaises(TypeError):
            pickle.dumps(tavrel.Filter())


class Signatures(unittest.TestCase):
    """inspect.signature() reads every call's parameters."""

    def test_parameters(self):
        positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
        keyword = inspect.Parameter.KEYWORD_ONLY
        for thing, want in (
                (tavrel.join, [("data", positional, inspect.Parameter.empty),
                               ("charset", positional, "shift_jis"), ("lf", positional, None),
                               ("mark", positional, True), ("threads", keyword, 1),
                               ("width", keyword, 0)]),
                (tavrel.decisions, [("data", positional, inspect.Parameter.empty),
                                    ("charset", positional, "shift_jis")]),
                (tavrel.detect, [("data", positional, inspect.Parameter.empty)]),
                (tavrel.join_file, [("src", positional, inspect.Parameter.empty),
                                    ("dst", positional, inspect.Parameter.empty),
                                    ("charset", keyword, "shift_jis"), ("lf", keyword, False),
                                    ("mark", keyword, True), ("threads", keyword, 1)]),
                (tavrel.Filter, [("charset", positional, "shift_jis"), ("lf", positional, False),
                                 ("mark", positional, True)]),
                (tavrel.Filter().feed, [("chunk", inspect.Parameter.POSITIONAL_ONLY,
                                         inspect.Parameter.empty)]),
                (tavrel.Filter().finish, [])):
            with self.subTest(thing=thing):
                got = [(p.name, p.kind, p.default)
                       for p in inspect.signature(thing).parameters.values()]
                self.assertEqual(got, want)

    def test_version(self):
        self.assertRegex(tavrel.__version__, r"^\d+\.\d+(\.\d+)*$")


def write_file(path, data):
    with open(path, "wb") as file:
        file.write(data)


class PiecesOf(io.RawIOBase):
    """A binary file whose reads give the data in pieces, and that can act
    (raise, make a file) before a given read."""

    def __init__(self, data, size=3000, before_read=None, at_read=None):
        self.data, self.size, self.before_read, self.at_read = data, size, before_read, at_read
        self.reads = 0

    def readable(self):
        return True

    def read(self, size=-1):
        self.reads += 1
        if self.reads == self.at_read:
            self.before_read()
        piece, self.data = self.data[:self.size], self.data[self.size:]
        return piece


@unittest.skipUnless(PROGRAM and EXAMPLES, "TAVREL_PROGRAM and TAVREL_EXAMPLES are not set")
class Files(unittest.TestCase):
    """join_file: a file, streamed, to a path all or nothing or to a file object."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.dir = self.work.name
        self.data = generated(3, "utf-8")
        self.src = os.path.join(self.dir, "in.txt")
        write_file(self.src, self.data)

    def out(self, name="out.txt"):
        return os.path.join(self.dir, "out", name)

    def entries(self):
        return sorted(os.listdir(os.path.join(self.dir, "out")))

    def test_every_kind_of_source_and_destination(self):
        os.mkdir(os.path.join(self.dir, "out"))
        sources = (("str", lambda: self.src), ("bytes", lambda: os.fsencode(self.src)),
                   ("Path", lambda: pathlib.Path(self.src)),
                   ("open file", lambda: open(self.src, "rb")),
                   ("unbuffered file", lambda: open(self.src, "rb", buffering=0)),
                   ("BytesIO", lambda: io.BytesIO(self.data)),
                   ("pieces", lambda: PiecesOf(self.data)))
        for options in (("utf-8", False, True), ("auto", True, False)):
            want = program(self.data, *program_options(*options))
            charset, lf, mark = options
            for k, (source_kind, source) in enumerate(sources):
                for dst_kind in ("str", "Path", "bytes", "BytesIO"):
                    with self.subTest(options=options, src=source_kind, dst=dst_kind):
                        name = self.out("%s-%d-%s" % (charset, k, dst_kind))
                        dst = {"str": name, "Path": pathlib.Path(name),
                               "bytes": os.fsencode(name), "BytesIO": io.BytesIO()}[dst_kind]
                        src = source()
                        tavrel.join_file(src, dst, charset=charset, lf=lf, mark=mark)
                        if hasattr(src, "close"):
                            src.close()
                        if dst_kind == "BytesIO":
                            self.assertEqual(dst.getvalue(), want)
                        else:
                            with open(name, "rb") as written:
                                self.assertEqual(written.read(), want)
        self.assertFalse([name for name in self.entries() if name.endswith(".tmp")])

    def test_a_new_file_has_the_mode_of_the_umask(self):
        os.mkdir(os.path.join(self.dir, "out"))
        for umask in (0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                old = os.umask(umask)
                try:
                    tavrel.join_file(self.src, self.out(oct(umask)))
                finally:
                    os.umask(old)
                self.assertEqual(stat.S_IMODE(os.stat(self.out(oct(umask))).st_mode),
                                 0o666 & ~umask)

    def test_with_and_without_unnamed_files(self):
        # Where the file system lacks O_TMPFILE the file has a temporary name
        # beside the destination until it is complete.
        os.mkdir(os.path.join(self.dir, "out"))
        want = program(self.data, "-u")
        original = tavrel._files._unnamed_files
        for unnamed in (True, False):
            with self.subTest(unnamed=unnamed):
                tavrel._files._unnamed_files = lambda: unnamed and original()
                try:
                    seen = []
                    src = PiecesOf(self.data, at_read=2,
                                   before_read=lambda: seen.append(self.entries()))
                    tavrel.join_file(src, self.out(str(unnamed)), charset="utf-8")
                    self.assertEqual(len(seen), 1)
                    held = [name for name in seen[0] if name.startswith(str(unnamed))]
                    if unnamed and original():
                        self.assertEqual(held, [])
                    else:
                        self.assertRegex(" ".join(held), r"^False\.tavrel-[0-9a-f]{6}\.tmp$")
                finally:
                    tavrel._files._unnamed_files = original
                with open(self.out(str(unnamed)), "rb") as written:
                    self.assertEqual(written.read(), want)
        self.assertEqual(self.entries(), ["False", "True"])

    def test_an_existing_name_is_never_replaced(self):
        os.mkdir(os.path.join(self.dir, "out"))
        original = tavrel._files._unnamed_files
        for unnamed in (True, False):
            for when in ("before", "meanwhile"):
                with self.subTest(unnamed=unnamed, when=when):
                    name = self.out("%s-%s" % (unnamed, when))
                    if when == "before":
                        write_file(name, b"theirs")
                        src = self.src
                    else:
                        src = PiecesOf(self.data, at_read=2,
                                       before_read=lambda: write_file(name, b"theirs"))
                    tavrel._files._unnamed_files = lambda: unnamed and original()
                    try:
                        with self.assertRaises(FileExistsError) as raised:
                            tavrel.join_file(src, name)
                    finally:
                        tavrel._files._unnamed_files = original
                    self.assertEqual(raised.exception.filename, name)
                    with open(name, "rb") as kept:
                        self.assertEqual(kept.read(), b"theirs")
        self.assertEqual(len(self.entries()), 4)

    def test_a_failure_leaves_nothing(self):
        os.mkdir(os.path.join(self.dir, "out"))

        def fail():
            raise KeyboardInterrupt

        for what, src, error in (
                ("unreadable", self.dir, IsADirectoryError),
                ("missing", os.path.join(self.dir, "missing"), FileNotFoundError),
                ("interrupted", PiecesOf(self.data, at_read=3, before_read=fail),
                 KeyboardInterrupt)):
            with self.subTest(src=what):
                with self.assertRaises(error) as raised:
                    tavrel.join_file(src, self.out())
                if isinstance(src, str):
                    self.assertEqual(raised.exception.filename, src)
                self.assertEqual(self.entries(), [])

    def test_errors_name_the_file(self):
        for src, dst, error, name in (
                (self.src, os.path.join(self.dir, "none", "out.txt"), FileNotFoundError,
                 os.path.join(self.dir, "none", "out.txt")),
                (self.src, os.path.join(self.src, "out.txt"), NotADirectoryError,
                 os.path.join(self.src, "out.txt")),
                (self.src, "/dev/full", FileExistsError, "/dev/full")):
            with self.subTest(dst=dst):
                with self.assertRaises(error) as raised:
                    tavrel.join_file(src, dst)
                self.assertEqual(raised.exception.filename, name)

    def test_a_write_that_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb", buffering=0) as full:
            with self.assertRaises(OSError) as raised:
                tavrel.join_file(self.src, full)
        self.assertEqual(raised.exception.errno, errno.ENOSPC)

    def test_wrong_kinds(self):
        with open(self.src, encoding="utf-8", errors="replace") as text:
            for src, dst, words in ((text, io.BytesIO(), "binary mode"),
                                    (self.src, io.StringIO(), "binary mode"),
                                    (3, io.BytesIO(), "src must be"),
                                    (self.src, None, "dst must be")):
                with self.subTest(src=src, dst=dst):
                    with self.assertRaisesRegex(TypeError, words):
                        tavrel.join_file(src, dst)
        with self.assertRaises(ValueError):
            tavrel.join_file(self.src, self.out(), charset="latin-1")
        with self.assertRaises(ValueError):
            tavrel.join_file(self.src, self.out(), threads=-1)
        with self.assertRaises(TypeError):
            tavrel.join_file(self.src, self.out(), threads="4")
        self.assertFalse(os.path.exists(os.path.dirname(self.out())))

    def test_in_threads(self):
        os.mkdir(os.path.join(self.dir, "out"))
        data = mixed_text(3, "euc_jp", 4 << 20)
        write_file(self.src, data)
        want = program(data, "-c", "euc-jp", "-l")
        for threads in (4, 0):
            for dst_kind in ("path", "BytesIO"):
                with self.subTest(threads=threads, dst=dst_kind):
                    dst = io.BytesIO() if dst_kind == "BytesIO" else self.out(str(threads))
                    tavrel.join_file(self.src, dst, charset="euc-jp", lf=True, threads=threads)
                    if dst_kind == "BytesIO":
                        got = dst.getvalue()
                    else:
                        with open(dst, "rb") as written:
                            got = written.read()
                    self.assertTrue(got == want, "%d bytes, the program's %d"
                                    % (len(got), len(want)))

    def test_join_refuses_a_path_or_a_file(self):
        for data, words in ((pathlib.Path(self.src), "not a path"),
                            (io.BytesIO(self.data), "not a file")):
            with self.subTest(data=data):
                with self.assertRaisesRegex(TypeError, words + ".*join_file"):
                    tavrel.join(data)

    def test_threads_at_once(self):
        os.mkdir(os.path.join(self.dir, "out"))
        want = program(self.data, "-u")
        threads = [threading.Thread(target=tavrel.join_file,
                                    args=(self.src, self.out(str(k))), kwargs={"charset": "utf-8"})
                   for k in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for k in range(4):
            with open(self.out(str(k)), "rb") as written:
                self.assertEqual(written.read(), want)


@unittest.skipUnless(os.environ.get("TAVREL_INSTALLED_MODULE_DIR"), "not an installed tree")
class Installed(unittest.TestCase):
    """The module imported is the installed tree's."""

    def test_module_of_the_installed_tree(self):
        where = os.path.realpath(os.environ["TAVREL_INSTALLED_MODULE_DIR"])
        package = os.path.dirname(os.path.realpath(tavrel.__file__))
        self.assertEqual(os.path.dirname(package), where)
        self.assertEqual(os.path.dirname(os.path.realpath(tavrel._tavrel.__file__)), package)
        self.assertEqual(importlib.metadata.version("tavrel"), tavrel.__version__)


class Documentation(unittest.TestCase):

    def test_docstrings(self):
        self.assertIn("hard-wrapped", tavrel.__doc__)
        for thing, words in ((tavrel.join, "charset"), (tavrel.decisions, "line_number"),
                             (tavrel.Filter, "feed"), (tavrel.Filter.feed, "bytes"),
                             (tavrel.Filter.finish, "finish")):
            self.assertIn(words, thing.__doc__)
        self.assertEqual(tavrel.JOINED, 7)


if __name__ == "__main__":
    unittest.main()
