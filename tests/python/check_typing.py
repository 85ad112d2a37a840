"""The package's types through mypy --strict, when mypy is installed.

    check_typing.py PACKAGE_DIR

PACKAGE_DIR holds the package tavrel to check (the build's). A typed user's
script (typing/typed_user.py) is found correct; every line of
typing/typed_mistakes.py that ends in "# error" is reported, and no other
line. When the interpreter running this has mypy and imports the package,
stubtest also compares the stub with the module at run time. Exits 77 (a
skipped test) when mypy is not installed.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A missing package fails the test where nothing may be left out.
SKIPPED = 1 if os.environ.get("TAVREL_REQUIRE_ALL") else 77
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing")


def mypy_command():
    """mypy from this interpreter, else the one installed on the path."""
    if importlib.util.find_spec("mypy") is not None:
        return [sys.executable, "-m", "mypy"]
    if shutil.which("mypy"):
        return [shutil.which("mypy")]
    return None


def run(command, env):
    # In a directory of its own, where mypy finds no configuration file.
    with tempfile.TemporaryDirectory() as where:
        done = subprocess.run(command, env=env, cwd=where, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def main():
    package_dir = os.path.abspath(sys.argv[1])
    mypy = mypy_command()
    if mypy is None:
        print("mypy is not installed (Debian: apt-get install mypy): the types are not checked")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory() as cache:
        env = dict(os.environ, MYPYPATH=package_dir)
        env.pop("PYTHONPATH", None)
        base = mypy + ["--strict", "--no-error-summary", "--show-error-codes",
                       "--cache-dir", cache]

        status, out = run(base + [os.path.join(HERE, "typed_user.py")], env)
        if status != 0:
            failures.append("mypy --strict finds fault with typed_user.py:\n" + out)

        mistakes = os.path.join(HERE, "typed_mistakes.py")
        with open(mistakes, encoding="utf-8") as source:
            want = {number for number, line in enumerate(source, 1)
                    if line.rstrip().endswith("# error")}
        status, out = run(base + [mistakes], env)
        got = {int(found) for found in re.findall(r"typed_mistakes\.py:(\d+): error:", out)}
        if status == 0 or got != want:
            failures.append("typed_mistakes.py: mypy reported lines %s, expected %s:\n%s"
                            % (sorted(got), sorted(want), out))

        # stubtest imports the package: only with mypy in this interpreter.
        if importlib.util.find_spec("mypy") is not None:
            env["PYTHONPATH"] = package_dir
            status, out = run([sys.executable, "-m", "mypy.stubtest", "--allowlist",
                               os.path.join(HERE, "stubtest_allowlist.txt"), "tavrel"], env)
            if status != 0:
                failures.append("stubtest finds the stub and the module apart:\n" + out)
        else:
            print("stubtest not run: %s has no mypy" % sys.executable)
    for failure in failures:
        print(failure)
    if not failures:
        print("the types of %s check" % os.path.join(package_dir, "tavrel"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
