"""What the module's calls hold in memory, each measured in an interpreter of
its own: the peak resident memory of the process (ru_maxrss) as a call runs,
beyond what it held before the call, and what it holds after.

- join() holds its output and a few MiB beside its input (the output is
  built in place in the bytes object it returns); in threads, a copy of its
  input more;
- a Filter gives back what a feed() needed once it returns: it keeps a few
  MiB, however large the pieces;
- join_file() holds a few MiB whatever the size of the file, from a path or
  from a file object.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

MIB = 1 << 20
# The text measured: generated Shift-JIS text (as test_tavrel makes it).
TEXT_BYTES = 16 * MIB
# Beside what each call must hold, it may take this much.
SLACK = 8 * MIB

PRELUDE = """
import ctypes, json, os, resource, sys
import tavrel
from test_tavrel import generated

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

# What the C heap has handed out and not had back (glibc's mallinfo2): what
# a Filter keeps, whatever the allocator keeps of what it was given back.
class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]

libc = ctypes.CDLL(None)
if hasattr(libc, "mallinfo2"):
    libc.mallinfo2.restype = Mallinfo2

def allocated():
    if not hasattr(libc, "mallinfo2"):
        return 0
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd

block = generated(7, "cp932")
data = block * (%d // len(block))
""" % TEXT_BYTES


def measure(code, *args):
    """Runs `code` after PRELUDE in a new interpreter; what it prints as JSON."""
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(code), *args],
        cwd=os.path.dirname(os.path.abspath(__file__)), stdout=subprocess.PIPE, check=True)
    return json.loads(done.stdout)


class Memory(unittest.TestCase):

    def test_join_holds_its_output(self):
        got = measure("""
            before = peak()
            out = tavrel.join(data)
            print(json.dumps({"grown": peak() - before, "output": len(out)}))
        """)
        self.assertLessEqual(got["grown"], got["output"] + SLACK, got)

    def test_join_in_threads_holds_a_copy_of_its_input(self):
        # The library's reader holds the text, its writer the output with
        # an eighth more room, from which the bytes returned are copied.
        got = measure("""
            before = peak()
            out = tavrel.join(data, threads=4)
            print(json.dumps({"grown": peak() - before, "input": len(data),
                              "output": len(out)}))
        """)
        self.assertLessEqual(got["grown"], got["output"] + got["input"] * 9 // 8 + SLACK, got)

    def test_join_of_a_str(self):
        # Beside the str: its UTF-8 form and the output's, then the output str.
        got = measure("""
            text = data.decode("cp932", "replace")
            before = peak()
            out = tavrel.join(text)
            print(json.dumps({"grown": peak() - before, "utf8": len(text.encode()),
                              "output": len(out.encode()), "str": sys.getsizeof(out)}))
        """)
        self.assertLessEqual(got["grown"], got["utf8"] + got["output"] + got["str"] + SLACK, got)

    def test_a_filter_gives_memory_back(self):
        got = measure("""
            f = tavrel.Filter()
            f.feed(data[:1000])
            before_peak, before = peak(), allocated()
            out = f.feed(data)
            grown, size = peak() - before_peak, len(out)
            del out
            kept = allocated() - before
            out = f.feed(data[:3 * 1024 * 1024])
            del out
            print(json.dumps({"grown": grown, "output": size, "kept": kept,
                              "kept_after_another": allocated() - before}))
        """)
        self.assertLessEqual(got["grown"], got["output"] + SLACK, got)
        self.assertLessEqual(got["kept"], SLACK, got)
        self.assertLessEqual(got["kept_after_another"], SLACK, got)

    def test_join_file_streams(self):
        with tempfile.TemporaryDirectory() as work:
            src = os.path.join(work, "in.txt")
            for kind in ("paths", "paths in threads", "file objects"):
                with self.subTest(kind=kind):
                    dst = os.path.join(work, kind)
                    got = measure("""
                        src, dst, kind = sys.argv[1:]
                        if not os.path.exists(src):
                            with open(src, "wb") as file:
                                file.write(data)
                        del data
                        before = peak()
                        if kind == "paths":
                            tavrel.join_file(src, dst)
                        elif kind == "paths in threads":
                            tavrel.join_file(src, dst, threads=4)
                        else:
                            with open(src, "rb") as i, open(dst, "wb") as o:
                                tavrel.join_file(i, o)
                        print(json.dumps({"grown": peak() - before,
                                          "output": os.path.getsize(dst)}))
                    """, src, dst, kind)
                    self.assertGreater(got["output"], TEXT_BYTES // 2)
                    self.assertLessEqual(got["grown"], SLACK, got)


if __name__ == "__main__":
    unittest.main()
