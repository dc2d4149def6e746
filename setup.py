"""pip install --no-build-isolation . from the repository root: the graphtv
package of python/, its extension built by CMake (python/graphtv_build.py)."""

import sys
from pathlib import Path

from setuptools import Extension, setup

sys.path.insert(0, str(Path(__file__).resolve().parent / "python"))
from graphtv_build import CMakeBuild  # noqa: E402

setup(ext_modules=[Extension("graphtv._graphtv", sources=[])], cmdclass={"build_ext": CMakeBuild})
