#!/usr/bin/env python3
"""Writes realistic hard-wrapped Shift-JIS text of at least SIZE bytes.

The text comes from the project's own samples: the paragraphs of
bench/corpus/prose.txt, wrapped at a width that varies from one repetition to
the next (60 to 80 columns, as mail and text files were written), and the
bundled examples/*.sjis as they stand. Usage: make_corpus.py SIZE OUTPUT
"""
import pathlib
import random
import sys

HERE = pathlib.Path(__file__).resolve().parent


def width(ch):
    return 1 if len(ch.encode("cp932")) == 1 else 2


def wrap(paragraph, columns):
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


def main():
    size, output = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20261220)
    entries = [l.rstrip("\n") for l in (HERE / "corpus" / "prose.txt").open(encoding="utf-8")
               if not l.startswith("#")]
    examples = [p.read_bytes() for p in sorted((HERE.parent / "examples").glob("*.sjis"))]
    written = 0
    with open(output, "wb") as out:
        while written < size:
            columns = rng.choice(range(60, 81, 2))
            chunk = []
            for entry in entries:
                if entry.startswith("@"):
                    chunk.append(entry[1:])
                else:
                    chunk.extend(wrap(entry, columns))
            data = ("\r\n" if rng.random() < 0.5 else "\n").join(chunk).encode("cp932") + b"\n"
            if rng.random() < 0.2 and examples:
                data += rng.choice(examples)
            out.write(data)
            written += len(data)


if __name__ == "__main__":
    main()
