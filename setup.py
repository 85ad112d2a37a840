"""The Python package tavrel, built by setuptools (pyproject.toml) for pip.

The extension module tavrel._tavrel is the project's CMake target
tavrel_python, built by the project's own CMake build (the same sources and
flags as `cmake --build`, nothing listed here) into a directory of its own
under setuptools' build directory and copied where setuptools puts extension
modules; the Python files come from python/tavrel. The version is the one of
the project() call in CMakeLists.txt.

The CMake build is optimised (Release) and made with Ninja when it is there.
Arguments in the environment variable CMAKE_ARGS are added to its configure
step (for example CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++").
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The VERSION of CMakeLists.txt's project() call."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as lists:
        found = re.search(r"^project\(\s*tavrel\s+VERSION\s+([0-9.]+)\b", lists.read(), re.M)
    if not found:
        sys.exit("setup.py: no project(tavrel VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeTarget(Extension):
    """An extension module that is a target of the CMake build."""

    def __init__(self, name, target, built):
        super().__init__(name, sources=[])
        self.target = target
        self.built = built  # where the build puts it, a glob relative to the build directory


class BuildWithCMake(build_ext):
    """Configures the CMake project, builds the extension's target and copies
    the built module into setuptools' tree."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("setup.py: building tavrel needs cmake (Debian: apt-get install cmake)")
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = [cmake, "-S", ROOT, "-B", build,
                     "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DTAVREL_PYTHON=ON",
                     "-DPython_EXECUTABLE=" + sys.executable]
        # The generator of a build directory cannot change.
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        try:
            # pybind11 from pip (a build with isolation) has its CMake files inside.
            import pybind11
            if os.path.isdir(pybind11.get_cmake_dir()):
                configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # Debian's pybind11-dev: found by CMake where the system keeps it
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        compile_ = [cmake, "--build", build, "--target", ext.target]
        if self.parallel:
            compile_ += ["--parallel", str(self.parallel)]
        for command in (configure, compile_):
            print(" ".join(shlex.quote(word) for word in command), flush=True)
            subprocess.run(command, check=True)
        built = glob.glob(os.path.join(build, ext.built))
        if len(built) != 1:
            sys.exit("setup.py: the CMake build made %r, not one module %s" % (built, ext.built))
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(built[0], destination)


# The metadata setuptools writes beside the sources is kept in the build
# directory, out of the tree.
METADATA_DIR = os.path.join(ROOT, "build")
os.makedirs(METADATA_DIR, exist_ok=True)

setup(
    version=project_version(),
    ext_modules=[CMakeTarget("tavrel._tavrel", "tavrel_python", "python/tavrel/_tavrel.*")],
    cmdclass={"build_ext": BuildWithCMake},
    options={"egg_info": {"egg_base": METADATA_DIR}},
)
