"""Mistakes mypy --strict finds through tavrel's types: each line that
ends in "# error" is one."""

import pathlib

import tavrel

text: str = tavrel.join(b"bytes give bytes")  # error
data: bytes = tavrel.join("a str gives a str")  # error
tavrel.join(pathlib.Path("a.txt"))  # error
tavrel.join(3)  # error
tavrel.join(b"abc", "utf-8", None, True, 4)  # error
tavrel.join(b"abc", threads="4")  # error
tavrel.join_file("in.txt", "out.txt", "utf-8")  # error
tavrel.Filter().feed("a str")  # error
lines: str = tavrel.Filter().lines  # error
name: int = tavrel.detect(b"abc")  # error
tavrel.Filter().charset = "utf-8"  # error
