"""The build step both setup.py files share: the extension graphtv._graphtv
is built by CMake from python/CMakeLists.txt (the solver sources of the
repository, pybind11 from the system) straight into the wheel's folder."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools.command.build_ext import build_ext

CMAKE_SOURCE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        package_root = target.parent.parent  # the folder that holds graphtv/
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(CMAKE_SOURCE), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DGRAPHTV_PACKAGE_DIR={package_root}"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "-j", str(os.cpu_count() or 1)],
                       check=True)
