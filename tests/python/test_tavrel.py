"""The Python module against the program it binds.

The module is found on the path (the build's, or an installed tree's);
TAVREL_PROGRAM names the built program and TAVREL_EXAMPLES the directory of
the bundled samples. For every input and every text option the module's
output is the program's, byte for byte, through join() and through a Filter
fed in pieces; decisions() gives code 7 exactly where the program joined.
"""

import os
import random
import re
import subprocess
import threading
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
    """A str is text: joined through its UTF-8 form, and a str comes back."""

    def test_str_gives_str(self):
        text = "\n".join(PARAGRAPHS)
        joined = tavrel.join(text)
        self.assertIsInstance(joined, str)
        self.assertEqual(joined, tavrel.join(text.encode(), charset="utf-8").decode())
        self.assertEqual(joined.splitlines()[0], PARAGRAPHS[0] + "\u2010" + PARAGRAPHS[1])
        self.assertEqual(tavrel.join(text, lf=True, mark=False),
                         tavrel.join(text.encode(), "utf-8", True, False).decode())

    def test_str_decisions(self):
        self.assertEqual(tavrel.decisions("\n".join(PARAGRAPHS)),
                         list(enumerate(PARAGRAPH_CODES, 1)))

    def test_undecodable_bytes_come_back(self):
        raw = b"abc \xff\xfe def\n\n" + "\n".join(PARAGRAPHS).encode()
        text = raw.decode("utf-8", "surrogateescape")
        self.assertEqual(tavrel.join(text).encode("utf-8", "surrogateescape"),
                         tavrel.join(raw, charset="utf-8"))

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


@unittest.skipUnless(os.environ.get("TAVREL_INSTALLED_MODULE_DIR"), "not an installed tree")
class Installed(unittest.TestCase):
    """The module imported is the installed tree's."""

    def test_module_of_the_installed_tree(self):
        where = os.path.realpath(os.environ["TAVREL_INSTALLED_MODULE_DIR"])
        self.assertEqual(os.path.dirname(os.path.realpath(tavrel.__file__)), where)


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
