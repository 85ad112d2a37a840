"""A user's script with types, which mypy --strict finds correct."""

import io
import pathlib
import sys

import tavrel


def joined_text(text: str) -> str:
    return tavrel.join(text, lf=True, threads=0)


def joined_bytes(data: bytes) -> bytes:
    return tavrel.join(data, charset="utf-8") + tavrel.join(bytearray(data), "auto", None, False)


def streamed(pieces: list[bytes]) -> tuple[bytes, str, int]:
    with tavrel.Filter(charset="auto") as f:
        out = b"".join(f.feed(piece) for piece in pieces) + f.finish()
        return out, f.charset, f.lines


def files(src: pathlib.Path, out_dir: pathlib.Path) -> bytes:
    tavrel.join_file(src, out_dir / src.name, charset=tavrel.detect(src.read_bytes()))
    buffer = io.BytesIO()
    with open(src, "rb") as opened:
        tavrel.join_file(opened, buffer, lf=True, mark=False)
    tavrel.join_file(str(src), out_dir / "threaded", threads=4)
    tavrel.join_file(str(src), sys.stdout.buffer)
    return buffer.getvalue()


def joined_line_ends(data: bytes) -> list[int]:
    return [line for line, code in tavrel.decisions(data) if code == tavrel.JOINED]


version: str = tavrel.__version__
