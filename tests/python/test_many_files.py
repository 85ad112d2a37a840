"""The many-files recipes of doc/python.md, run as the page gives them.

    test_many_files.py processes|dask

The code blocks of doc/python.md marked "<!-- join_tree.py -->" are put
together as the module join_tree, which is run over a tree of a few hundred
generated files in four charsets, one of them a dangling link, one whose
output exists already: "processes" through join_tree.join_tree (a
ProcessPoolExecutor of three processes), "dask" through
join_tree.join_tree_on on a dask.distributed LocalCluster of three worker
processes, the module given to them with client.upload_file. Every output
equals what the program writes for its file with -c auto; the two failures
are reported by file name, and nothing else is written. "dask" exits 77 (a
skipped test) where Dask is not installed.

TAVREL_PROGRAM names the program; the package tavrel is found on the path.
"""

import importlib
import logging
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, os.pardir, os.pardir, "doc", "python.md")
PROGRAM = os.environ.get("TAVREL_PROGRAM")
# A missing package fails the test where nothing may be left out.
SKIPPED = 1 if os.environ.get("TAVREL_REQUIRE_ALL") else 77

sys.path.insert(0, HERE)
from test_tavrel import PARAGRAPHS  # noqa: E402  (the reference paragraphs)

LINES = PARAGRAPHS + [
    "This line of English text wraps at a fixed width and",
    "goes on here.",
    "　全角の空白で字下げした段落の始まりで、そのあとに続く文章も長く書かれて",
    "いるので、ここで折り返されています。",
    "",
]
CHARSETS = ("cp932", "utf-8", "euc_jp", "iso2022_jp")


def recipe_module(where):
    """The module join_tree of the page's marked code blocks, written into
    `where` and imported."""
    with open(PAGE, encoding="utf-8") as page:
        text = page.read()
    blocks = re.findall(r"^<!-- join_tree\.py -->\n```python\n(.*?)^```$", text, re.M | re.S)
    if len(blocks) < 3:
        raise AssertionError("doc/python.md has %d blocks of join_tree.py" % len(blocks))
    path = os.path.join(where, "join_tree.py")
    with open(path, "w", encoding="utf-8") as module:
        module.write("\n\n".join(blocks))
    sys.path.insert(0, where)
    importlib.invalidate_caches()
    return importlib.import_module("join_tree"), path


def make_tree(root, count):
    """`count` text files under `root`, in folders and sub-folders, each of
    random lines in one of the charsets; their paths."""
    rng = random.Random(count)
    paths = []
    for k in range(count):
        folder = os.path.join(root, "box %d" % (k % 5), *(["sub"] if k % 3 == 0 else []))
        os.makedirs(folder, exist_ok=True)
        charset = CHARSETS[k % len(CHARSETS)]
        lines = [rng.choice(LINES) for _ in range(rng.randrange(1, 60))]
        path = os.path.join(folder, "%03d 文書.txt" % k)
        with open(path, "wb") as file:
            file.write("\n".join(lines).encode(charset) + rng.choice([b"\n", b"\r\n", b""]))
        paths.append(path)
    return paths


def program_output(path):
    return subprocess.run([PROGRAM, "-c", "auto", path], stdout=subprocess.PIPE,
                          check=True).stdout


def every_file(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


@unittest.skipUnless(PROGRAM, "TAVREL_PROGRAM is not set")
class ManyFiles(unittest.TestCase):
    WAY = "processes"

    def test_a_tree(self):
        with tempfile.TemporaryDirectory() as work:
            join_tree, module_path = recipe_module(work)
            src, dst = os.path.join(work, "mail"), os.path.join(work, "joined")
            inputs = make_tree(src, 300)
            gone = os.path.join(src, "box 1", "gone.txt")
            os.symlink(os.path.join(src, "nowhere"), gone)
            existing = os.path.join(dst, os.path.relpath(inputs[7], src))
            os.makedirs(os.path.dirname(existing))
            with open(existing, "wb") as file:
                file.write(b"theirs")

            failed = self.run_recipe(join_tree, module_path, src, dst)

            self.assertEqual(sorted(failed), sorted([gone, inputs[7]]))
            self.assertEqual(failed[gone], "[Errno 2] No such file or directory: %r" % gone)
            self.assertEqual(failed[inputs[7]], "[Errno 17] File exists: %r" % existing)
            with open(existing, "rb") as file:
                self.assertEqual(file.read(), b"theirs")
            self.assertEqual(every_file(dst), sorted(os.path.relpath(path, src)
                                                     for path in inputs))
            for path in inputs:
                if path == inputs[7]:
                    continue
                with open(os.path.join(dst, os.path.relpath(path, src)), "rb") as file:
                    self.assertEqual(file.read(), program_output(path), path)

    def run_recipe(self, join_tree, module_path, src, dst):
        return join_tree.join_tree(src, dst, workers=3)


class ManyFilesOnDask(ManyFiles):
    WAY = "dask"

    def run_recipe(self, join_tree, module_path, src, dst):
        from dask.distributed import Client, LocalCluster
        with LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            client.upload_file(module_path)
            self.assertEqual(len(client.scheduler_info()["workers"]), 3)
            return join_tree.join_tree_on(client, src, dst)


def main():
    way = sys.argv[1] if len(sys.argv) > 1 else ""
    if way not in ("processes", "dask"):
        sys.exit("usage: test_many_files.py processes|dask")
    if way == "dask":
        try:
            import dask.distributed  # noqa: F401
        except ImportError:
            print("Dask is not installed (Debian: apt-get install python3-dask "
                  "python3-distributed): the Dask recipe is not run")
            return SKIPPED
    case = ManyFilesOnDask if way == "dask" else ManyFiles
    suite = unittest.TestSuite([case("test_a_tree")])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
