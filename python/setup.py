"""Build step of the graphtv package (pip install . in python/): the
extension is built by CMake (graphtv_build.py)."""

import sys
from pathlib import Path

from setuptools import Extension, setup

sys.path.insert(0, str(Path(__file__).resolve().parent))
from graphtv_build import CMakeBuild  # noqa: E402

setup(ext_modules=[Extension("graphtv._graphtv", sources=[])], cmdclass={"build_ext": CMakeBuild})
