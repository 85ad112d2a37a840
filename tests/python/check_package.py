"""The package as pip builds and installs it, with this interpreter.

    check_package.py SOURCE_DIR WORK_DIR VERSION

A copy of the source tree in WORK_DIR (so that the builds write nothing
into the tree) is installed with `pip install --no-build-isolation` into a
virtual environment made with --system-site-packages, and into the user site
(PYTHONUSERBASE in WORK_DIR); `pip wheel --no-build-isolation` makes a wheel
that is installed into a fresh virtual environment, where the module's
tests (test_tavrel) pass. Each time `pip show tavrel`, importlib.metadata and
tavrel.__version__ give VERSION, and the package imported is the one
installed. Nothing is downloaded (--no-index). Exits 77 (a skipped test)
when this interpreter lacks what the build needs.

TAVREL_PROGRAM and TAVREL_EXAMPLES are passed on to the module's tests.
"""

import glob
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig

# A missing package fails the test where nothing may be left out.
SKIPPED = 1 if os.environ.get("TAVREL_REQUIRE_ALL") else 77
HERE = os.path.dirname(os.path.abspath(__file__))

CHECK = """
import importlib.metadata, inspect, os, sys
import tavrel
print(tavrel.__version__, importlib.metadata.version("tavrel"),
      os.path.dirname(os.path.dirname(os.path.realpath(tavrel.__file__))),
      inspect.signature(tavrel.join), sep="\\n")
"""


def missing():
    """What this interpreter lacks to build and install the package."""
    lacking = [name for name in ("setuptools", "wheel", "pip", "venv", "ensurepip")
               if importlib.util.find_spec(name) is None]
    return lacking


def run(command, **options):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True,
                          **options).stdout


def copy_tree(source, copy):
    """The files of the source tree, without its builds and its git data."""
    def left_out(folder, names):
        if os.path.samefile(folder, source):
            return [name for name in names if name in ("build", "out", ".git")]
        return [name for name in names if name == "__pycache__" or name.endswith(".egg-info")]
    shutil.copytree(source, copy, ignore=left_out, symlinks=True)


class Checker:
    def __init__(self, work, version, env):
        self.work, self.version, self.env = work, version, env
        self.failures = []

    def expect(self, what, python, where, env=None):
        """The package that `python` imports is VERSION, installed in `where`."""
        lines = run([python, "-c", CHECK], env=env or self.env, cwd=self.work).splitlines()
        want = [self.version, self.version, os.path.realpath(where)]
        # A real signature, whatever keywords follow the first four.
        signature = "(data, charset='shift_jis', lf=None, mark=True"
        if lines[:3] != want or len(lines) != 4 or not lines[3].startswith(signature):
            want.append(signature + "...)")
            self.failures.append("%s: imported %s, expected %s" % (what, lines, want))
        shown = run([python, "-m", "pip", "show", "tavrel"], env=env or self.env)
        if "\nVersion: %s\n" % self.version not in "\n" + shown:
            self.failures.append("%s: pip show tavrel says\n%s" % (what, shown))


def site_packages(venv):
    found = glob.glob(os.path.join(venv, "lib", "python3*", "site-packages"))
    return found[0]


def main():
    source, work, version = sys.argv[1:4]
    lacking = missing()
    if lacking:
        print("%s lacks %s: the package is not built (Debian: apt-get install "
              "python3-setuptools python3-wheel python3-pip python3-venv)"
              % (sys.executable, ", ".join(lacking)))
        return SKIPPED
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tree = os.path.join(work, "tavrel")
    copy_tree(source, tree)
    env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1",
               PIP_NO_INDEX="1", PYTHONDONTWRITEBYTECODE="1")
    for name in ("PYTHONPATH", "PYTHONUSERBASE", "PYTHONHOME", "VIRTUAL_ENV"):
        env.pop(name, None)
    check = Checker(work, version, env)

    # A virtual environment that sees this interpreter's packages.
    venv = os.path.join(work, "venv-system-site")
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=env)
    python = os.path.join(venv, "bin", "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", tree], env=env)
    check.expect("pip install into a venv", python, site_packages(venv))

    # The user site.
    user = dict(env, PYTHONUSERBASE=os.path.join(work, "user"))
    externally_managed = os.path.exists(
        os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
    run([sys.executable, "-m", "pip", "install", "--user", "--no-build-isolation"]
        + (["--break-system-packages"] if externally_managed else []) + [tree], env=user)
    user_site = run([sys.executable, "-c", "import site; print(site.getusersitepackages())"],
                    env=user).strip()
    check.expect("pip install --user", sys.executable, user_site, env=user)

    # A wheel, installed into a fresh virtual environment, where the module's
    # tests pass.
    dist = os.path.join(work, "dist")
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", dist,
         tree], env=env)
    wheels = glob.glob(os.path.join(dist, "tavrel-%s-*.whl" % version))
    if len(wheels) != 1:
        check.failures.append("pip wheel made %s" % os.listdir(dist))
    else:
        fresh = os.path.join(work, "venv-fresh")
        run([sys.executable, "-m", "venv", fresh], env=env)
        python = os.path.join(fresh, "bin", "python")
        run([python, "-m", "pip", "install", wheels[0]], env=env)
        check.expect("the wheel in a fresh venv", python, site_packages(fresh))
        tests = subprocess.run(
            [python, "-m", "unittest", "test_tavrel"], cwd=HERE,
            env=dict(env, TAVREL_INSTALLED_MODULE_DIR=site_packages(fresh)))
        if tests.returncode != 0:
            check.failures.append("the module's tests fail in the fresh venv")

    for failure in check.failures:
        print("FAILED:", failure)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
