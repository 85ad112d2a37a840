#!/usr/bin/env python3
"""Writes hard-wrapped Shift-JIS text of at least SIZE bytes, of one kind or
of all of them mixed.

    make_corpus.py SIZE OUTPUT [KIND]      KIND: one of KINDS below, or mix

Everything comes from the project's own samples and from text generated
here, never from outside documents:

  prose      the paragraphs of bench/corpus/prose.txt wrapped at 60 to 80
             columns, with the headings, lists, quotations and rules between
             them, and the bundled examples/*.sjis;
  manual     manual pages as a formatter renders them for a terminal: the
             project's own page (man/tavrel.1) and Japanese pages made from
             the prose, every body line indented by 7 or 14 spaces and
             justified with runs of spaces, headings at the margin, page
             headers and footers, many short and blank lines;
  technical  Japanese documents that mix ASCII words, paths, URLs and option
             names into their paragraphs, with bulleted and numbered lists,
             questions and answers, and code indented by spaces;
  english    English paragraphs and tables (aligned by spaces, and boxed)
             between Japanese paragraphs;
  crlf       the four kinds above with CR LF line ends;
  broken     the four kinds above with broken bytes: bytes that no character
             uses, lead bytes cut off or before a byte that cannot follow
             them, NUL bytes, and paragraphs in UTF-8 among the Shift-JIS.

The mix takes the six kinds in turn, some KB of one after some KB of
another, in equal parts by bytes. The same arguments always give the same bytes.
"""
import pathlib
import random
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

BASE_KINDS = ("prose", "manual", "technical", "english")
KINDS = BASE_KINDS + ("crlf", "broken")


def width(ch):
    return 1 if ch < "\x80" or "\uff61" <= ch <= "\uff9f" else 2


def text_width(s):
    return len(s.encode("cp932"))


# --- The project's samples --------------------------------------------------

def prose_entries():
    with (HERE / "corpus" / "prose.txt").open(encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if not l.startswith("#")]


def japanese_sentences():
    """The sentences of the prose paragraphs and of the bundled example."""
    text = [e for e in prose_entries() if not e.startswith("@")]
    sample = (ROOT / "examples" / "sample.sjis").read_bytes().decode("cp932")
    text.append(re.sub(r"\s+", "", sample))
    sentences = []
    for paragraph in text:
        for s in re.findall(r"[^。]+。", paragraph.strip("\u3000")):
            if len(s) > 4 and re.search(r"[\x21-\x7e\uff01-\uff5e\u25a0]", s) is None:
                sentences.append(s)
    return sentences


def manual_sections():
    """The project's manual page as (kind, text) items: ("SH", heading),
    ("SS", heading), ("TP", tag), ("P", paragraph) and ("EX", literal line)."""
    def unescape(s):
        s = s.replace("\\-", "-").replace("\\(aq", "'").replace("\\(lq", '"')
        s = s.replace("\\(rq", '"').replace("\\&", "").replace("\\|", "")
        s = s.replace("\\ ", " ").replace("\\e", "\\").replace("\\.", ".")
        return re.sub(r"\\f[BIPR]", "", s)

    def macro_text(args, alternating):
        words = re.findall(r'"[^"]*"|\S+', args)
        words = [w.strip('"') for w in words]
        return unescape(("" if alternating else " ").join(words))

    items, words, literal = [], [], False

    def flush():
        if words:
            items.append(("P", " ".join(words)))
            words.clear()

    for line in (ROOT / "man" / "tavrel.1").read_text(encoding="utf-8").splitlines():
        if literal:
            if line.startswith(".EE"):
                literal = False
            else:
                items.append(("EX", unescape(line)))
            continue
        if not line.startswith("."):
            words.append(unescape(line))
            continue
        request, _, args = line[1:].partition(" ")
        if request in ("SH", "SS"):
            flush()
            items.append((request, macro_text(args, False)))
        elif request in ("PP", "P", "IP", "RS", "RE", "TP", "YS", "SY"):
            flush()
            if request == "TP":
                items.append(("TP", None))
        elif request == "EX":
            flush()
            literal = True
        elif request in ("B", "I"):
            words.append(macro_text(args, False))
        elif request in ("BR", "RB", "IR", "RI", "BI", "IB"):
            words.append(macro_text(args, True))
    flush()
    # A paragraph that follows a TP is its tag when it is short.
    out = []
    for k, (kind, text) in enumerate(items):
        if kind == "TP":
            continue
        if k > 0 and items[k - 1][0] == "TP" and kind == "P":
            tag, _, rest = text.partition(" ") if len(text) > 40 else (text, "", "")
            out.append(("TP", tag))
            if rest:
                out.append(("P", rest))
            continue
        out.append((kind, text))
    return out


# --- Filling and wrapping ---------------------------------------------------

def units(paragraph):
    """A paragraph as the pieces a formatter may break between: ASCII words
    (with the space before them as a separate piece) and single two-byte
    characters."""
    out = []
    for m in re.finditer(r" +|[\x21-\x7e]+|.", paragraph):
        out.append(m.group(0))
    return out


def fill(paragraph, columns):
    """Fills lines of at most `columns` columns, breaking at spaces and between
    two-byte characters (never before a closing punctuation mark)."""
    lines, line, used = [], [], 0
    for u in units(paragraph):
        w = text_width(u)
        if u.startswith(" "):
            if line:
                line.append(" ")
                used += 1
            continue
        if used + w > columns and line and u not in "、。，．）」』":
            while line and line[-1] == " ":
                line.pop()
            lines.append(line)
            line, used = [], 0
        line.append(u)
        used += w
    while line and line[-1] == " ":
        line.pop()
    if line:
        lines.append(line)
    return lines


def justify(line, columns, left_first):
    """Stretches a filled line to `columns` by widening its spaces in turn,
    from the left or from the right, as a formatter adjusts a line."""
    spaces = [k for k, u in enumerate(line) if u == " "]
    short = columns - sum(text_width(u) for u in line)
    if not spaces or short <= 0:
        return "".join(line)
    order = spaces if left_first else spaces[::-1]
    extra = [0] * len(line)
    k = 0
    while short > 0:
        extra[order[k % len(order)]] += 1
        short -= 1
        k += 1
    return "".join(u + " " * e for u, e in zip(line, extra))


def wrap_chars(paragraph, columns):
    """Wraps at a column count, between any two characters, as an editor that
    wraps Japanese text does."""
    lines, line, used = [], "", 0
    for ch in paragraph:
        w = width(ch)
        if used + w > columns and line:
            lines.append(line)
            line, used = "", 0
        line += ch
        used += w
    if line:
        lines.append(line)
    return lines


# --- The kinds --------------------------------------------------------------

ASCII_TERMS = [
    "/usr/local/bin/tavrel", "/etc/tavrel/tavrel.conf", "~/.config/tavrel/sets.txt",
    "C:\\Program Files\\tavrel\\tavrel.exe", "https://www.example.org/tavrel/",
    "https://example.com/docs/install.html#build", "ftp://ftp.example.net/pub/tavrel-2.1.tar.gz",
    "README.txt", "INSTALL", "Makefile", "CMakeLists.txt", "UTF-8", "Shift_JIS", "CP932",
    "EUC-JP", "ISO-2022-JP", "gcc 12.2", "make install", "./configure --prefix=/usr/local",
    "-o out.txt", "-r", "-u", "-l", "TAVREL_THREADS", "LANG=ja_JP.SJIS", "Windows 11",
    "Linux", "macOS", "x86_64", "64 KiB", "2047 bytes", "CR LF", "LF", "TAB", "NUL",
    "tavrel-2.1", "v2.1.3", "192.168.0.1", "user@example.com", "ChangeLog", "API", "OS",
]

TECH_SENTENCES = [
    "インストールするには {t} を実行してください。",
    "設定ファイルは {t} に置きます。",
    "詳しくは {t} を参照してください。",
    "{t} と {t} の両方に対応しています。",
    "{t} の環境では、あらかじめ {t} を設定しておく必要があります。",
    "最新版は {t} から入手できます。",
    "文字コードは {t} を前提としていますが、{t} の入力も読めます。",
    "{t} を指定すると、結果は {t} に書き出されます。",
    "不具合を見つけたときは、{t} まで連絡してください。",
    "{t}で動作を確認しました。",
    "この版では{t}の扱いを改めました。",
    "ビルドには{t}以降が必要です。",
]

CODE_BLOCKS = [
    ["$ tar xzf tavrel-2.1.tar.gz", "$ cd tavrel-2.1", "$ ./configure --prefix=/usr/local",
     "$ make", "$ sudo make install"],
    ["#include <stdio.h>", "", "int main(int argc, char **argv)", "{",
     "    FILE *fp = fopen(argv[1], \"rb\");", "    if (fp == NULL) {",
     "        perror(argv[1]);", "        return 1;", "    }",
     "    /* read the lines one by one */", "    fclose(fp);", "    return 0;", "}"],
    ["for f in *.txt; do", "    tavrel -o \"out/$f\" \"$f\" || exit 1", "done"],
    ["[input]", "encoding = CP932", "tab_width = 8", "", "[output]",
     "newline = CRLF   ; or LF", "directory = /var/spool/tavrel"],
]

BULLETS = ["・", "- ", "* ", "■", "○ ", "◆"]
NUMBERS = ["{n}. ", "({n}) ", "{n}) ", "{z}．", "第{n}項 "]


def zenkaku(n):
    return "".join(chr(0xFF10 + int(d)) for d in str(n))


def tech_sentence(rng, sentences):
    if rng.random() < 0.55:
        template = rng.choice(TECH_SENTENCES)
        while "{t}" in template:
            template = template.replace("{t}", rng.choice(ASCII_TERMS), 1)
        return template
    return rng.choice(sentences)


def technical_chunk(rng, sentences):
    lines = []
    columns = rng.choice(range(64, 79, 2))
    mark = rng.choice(["■", "【", "◆", "", "第{}章 ".format(rng.randint(1, 9))])
    lines.append(mark + rng.choice(["インストール", "設定の方法", "よくある質問", "変更履歴",
                                    "動作環境", "使い方"]) + ("】" if mark == "【" else ""))
    lines.append("")
    for _ in range(rng.randint(3, 7)):
        shape = rng.random()
        if shape < 0.45:
            paragraph = "".join(tech_sentence(rng, sentences) for _ in range(rng.randint(2, 5)))
            indent = "\u3000" if rng.random() < 0.5 else ""
            lines.extend(wrap_chars(indent + paragraph, columns))
        elif shape < 0.65:
            bullet = rng.choice(BULLETS)
            for _ in range(rng.randint(2, 6)):
                item = wrap_chars(bullet + tech_sentence(rng, sentences), columns)
                lines.append(item[0])
                lines.extend(" " * text_width(bullet) + l for l in item[1:])
        elif shape < 0.8:
            number = rng.choice(NUMBERS)
            for n in range(1, rng.randint(3, 8)):
                head = number.format(n=n, z=zenkaku(n))
                item = wrap_chars(head + tech_sentence(rng, sentences), columns)
                lines.append(item[0])
                lines.extend(" " * text_width(head) + l for l in item[1:])
        elif shape < 0.9:
            indent = " " * rng.choice((2, 4, 8))
            lines.extend(indent + l if l else "" for l in rng.choice(CODE_BLOCKS))
        else:
            lines.append("Q. " + tech_sentence(rng, sentences).replace("。", "？"))
            answer = wrap_chars("A. " + tech_sentence(rng, sentences)
                                + tech_sentence(rng, sentences), columns)
            lines.append(answer[0])
            lines.extend("   " + l for l in answer[1:])
        lines.append("")
    return lines


def render(lines, text, indent, columns, left):
    """Appends a paragraph as a formatter renders it: filled, every line but
    the last justified (from the left and from the right in turn), indented,
    and a blank line after it. Returns the side the next line widens from."""
    filled = fill(text, columns - indent)
    for k, line in enumerate(filled):
        last = k == len(filled) - 1
        body = "".join(line) if last else justify(line, columns - indent, left)
        left = not left
        lines.append(" " * indent + body)
    lines.append("")
    return left


def manual_page_english(left, sections):
    columns = 78
    lines = ["TAVREL(1)" + " " * 26 + "User Commands" + " " * 21 + "TAVREL(1)", ""]
    indent = 7
    for kind, text in sections:
        if kind == "SH":
            lines.extend(["", text.upper()])
            indent = 7
        elif kind == "SS":
            lines.extend(["", "   " + text])
            indent = 7
        elif kind == "TP":
            lines.extend(["", " " * 7 + text])
            indent = 14
        elif kind == "EX":
            lines.append(" " * (indent + 7) + text if text else "")
        else:
            left = render(lines, text, indent, columns, left)
    lines.extend(["", "tavrel 2.1" + " " * 29 + "2026-12-20" + " " * 20 + "TAVREL(1)"])
    return lines


JAPANESE_HEADINGS = ["名前", "書式", "説明", "オプション", "環境変数", "終了ステータス",
                     "ファイル", "使用例", "注意", "関連項目"]
OPTION_TAGS = ["-h, -H", "-o output", "-r, -R", "-u, -U", "-l, -L", "-j, -J", "--",
               "TAVREL_THREADS", "/etc/tavrel/tavrel.conf"]


def manual_page_japanese(rng, sentences):
    columns = 78
    name = rng.choice(["TAVREL", "TVJOIN", "SJWRAP"])
    lines = [name + "(1)" + " " * 24 + "ユーザーコマンド" + " " * 23 + name + "(1)", ""]
    left = rng.random() < 0.5
    for heading in JAPANESE_HEADINGS:
        lines.extend(["", heading])
        for _ in range(rng.randint(1, 4)):
            tagged = heading in ("オプション", "環境変数", "ファイル") and rng.random() < 0.8
            indent = 14 if tagged else 7
            if tagged:
                lines.append(" " * 7 + rng.choice(OPTION_TAGS))
            text = " ".join(tech_sentence(rng, sentences) if rng.random() < 0.6
                            else rng.choice(sentences) for _ in range(rng.randint(1, 3)))
            left = render(lines, text, indent, columns, left)
    lines.extend(["", "tavrel 2.1" + " " * 29 + "2026-12-20" + " " * 20 + name + "(1)"])
    return lines


def english_paragraphs(sections):
    return [text for kind, text in sections if kind == "P" and len(text) > 120]


def english_chunk(rng, sentences, paragraphs):
    lines = []
    for _ in range(rng.randint(3, 6)):
        shape = rng.random()
        if shape < 0.35:
            lines.extend(wrap_chars("\u3000" + "".join(rng.choice(sentences)
                                                       for _ in range(rng.randint(2, 4))),
                                    rng.choice(range(60, 81, 2))))
        elif shape < 0.7:
            text = rng.choice(paragraphs)
            lines.extend("".join(l) for l in fill(text, rng.choice((64, 70, 72, 76))))
        elif shape < 0.85:
            rows = [("名前", "サイズ", "更新日", "説明")]
            for n in range(rng.randint(3, 9)):
                rows.append((rng.choice(["README.txt", "tavrel.exe", "sample.sjis",
                                         "ChangeLog", "設定.ini", "manual.html"]),
                             "{:,}".format(rng.randint(100, 9999999)),
                             "2026-{:02d}-{:02d}".format(rng.randint(1, 12), rng.randint(1, 28)),
                             rng.choice(["説明書", "program", "見本の文書", "変更の記録",
                                         "settings", "HTML 版の説明書"])))
            widths = [max(text_width(r[c]) for r in rows) for c in range(4)]
            def row(r):
                cells = []
                for c, cell in enumerate(r):
                    pad = " " * (widths[c] - text_width(cell))
                    cells.append(pad + cell if c == 1 else cell + pad)
                return "  " + "   ".join(cells).rstrip()
            lines.append(row(rows[0]))
            lines.append("  " + "   ".join("-" * w for w in widths))
            lines.extend(row(r) for r in rows[1:])
        else:
            rule = "+" + "+".join("-" * w for w in (12, 10, 30)) + "+"
            lines.append(rule)
            lines.append("|{:<12}|{:<10}|{:<30}|".format("Option", "Default", "Meaning"))
            lines.append(rule)
            for tag in rng.sample(OPTION_TAGS[:7], 4):
                lines.append("|{:<12}|{:<10}|{:<30}|".format(tag, "off", "see the manual page"))
            lines.append(rule)
        lines.append("")
    return lines


def prose_chunk(rng, entries, examples):
    columns = rng.choice(range(60, 81, 2))
    chunk = []
    for entry in entries:
        if entry.startswith("@"):
            chunk.append(entry[1:])
        else:
            chunk.extend(wrap_chars(entry, columns))
    data = "\n".join(chunk).encode("cp932") + b"\n"
    if rng.random() < 0.2 and examples:
        data += rng.choice(examples)
    return data


class Sources:
    def __init__(self):
        self.entries = prose_entries()
        self.examples = [p.read_bytes().replace(b"\r\n", b"\n")
                         for p in sorted((ROOT / "examples").glob("*.sjis"))]
        self.sentences = japanese_sentences()
        self.sections = manual_sections()
        self.paragraphs = english_paragraphs(self.sections)
        self.english_pages = {}


def encode(lines):
    return ("\n".join(lines) + "\n").encode("cp932")


def base_chunk(kind, rng, src):
    """Some KB of one kind, LF line ends."""
    if kind == "prose":
        return prose_chunk(rng, src.entries, src.examples)
    if kind == "manual":
        if rng.random() < 0.5:
            # The page is the same every time but for the side its first
            # justified line widens from.
            left = rng.random() < 0.5
            if left not in src.english_pages:
                src.english_pages[left] = encode(manual_page_english(left, src.sections))
            return src.english_pages[left]
        return encode(manual_page_japanese(rng, src.sentences))
    if kind == "technical":
        return encode(technical_chunk(rng, src.sentences))
    return encode(english_chunk(rng, src.sentences, src.paragraphs))


BAD_BYTES = [b"\x80", b"\xa0", b"\xfd", b"\xfe", b"\xff", b"\x7f", b"\x00"]


def break_bytes(rng, data):
    """Damages some lines as text that passed through the wrong hands is."""
    out = []
    for line in data.split(b"\n"):
        r = rng.random()
        if r < 0.04 and len(line) > 2:
            at = rng.randrange(len(line))
            line = line[:at] + rng.choice(BAD_BYTES) + line[at:]
        elif r < 0.07 and len(line) > 1 and line[-2] >= 0x81:
            line = line[:-1]  # a two-byte character cut in half
        elif r < 0.09:
            at = rng.randrange(len(line) + 1)
            line = line[:at] + bytes([rng.choice((0x81, 0x82, 0x88, 0xE0, 0xFC))]) \
                + rng.choice((b" ", b"\t", b"\x00", b"1", b"")) + line[at:]
        elif r < 0.10:
            try:
                line = line.decode("cp932").encode("utf-8")  # pasted from UTF-8 text
            except UnicodeDecodeError:
                pass
        out.append(line)
    return b"\n".join(out)


def chunk(kind, rng, src):
    if kind in BASE_KINDS:
        return base_chunk(kind, rng, src)
    data = base_chunk(rng.choice(BASE_KINDS), rng, src)
    if kind == "crlf":
        return data.replace(b"\n", b"\r\n")
    return break_bytes(rng, data)


def main():
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] not in KINDS + ("mix",)):
        sys.exit("usage: make_corpus.py SIZE OUTPUT [" + "|".join(KINDS + ("mix",)) + "]")
    size, output = int(sys.argv[1]), sys.argv[2]
    kind = sys.argv[3] if len(sys.argv) == 4 else "mix"
    rng = random.Random(20261220 + (KINDS + ("mix",)).index(kind))
    src = Sources()
    kinds = KINDS if kind == "mix" else (kind,)
    written = dict.fromkeys(kinds, 0)
    with open(output, "wb") as out:
        while sum(written.values()) < size:
            # The kind least written so far; ties go by chance.
            least = min(written.values())
            k = rng.choice([k for k in kinds if written[k] == least])
            data = chunk(k, rng, src)
            out.write(data)
            written[k] += len(data)


if __name__ == "__main__":
    main()
