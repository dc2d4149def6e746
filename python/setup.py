"""Build step of the graphtv package: the extension graphtv._graphtv is
built by CMake from CMakeLists.txt (the solver sources of the folders above
this one, pybind11 from the system) straight into the wheel's folder."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        package_root = target.parent.parent  # the folder that holds graphtv/
        build_dir = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(HERE), "-B", str(build_dir),
                        "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DGRAPHTV_PACKAGE_DIR={package_root}"], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "-j", str(os.cpu_count() or 1)],
                       check=True)


setup(ext_modules=[Extension("graphtv._graphtv", sources=[])], cmdclass={"build_ext": CMakeBuild})
