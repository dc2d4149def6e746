# Python package graphtv (python/): the solver core bound with pybind11,
# built and tested against Debian's interpreter and packages.
#
#   make python               build/python/site/graphtv: the extension and the
#                             package files, importable with build/python/site
#                             on PYTHONPATH
#   make test-python          pytest suite against it; the bit-identity tests
#                             against the Octave plug-ins run when octave-cli
#                             is installed (build/toolbox), and skip otherwise
#   make test-python-install  pip install --no-build-isolation --no-index of
#                             the repository into a venv that sees Debian's packages,
#                             then a call of the installed package
#
# PYTHON is the interpreter built and tested against: Debian's, which sees
# python3-numpy and python3-scipy (a pyenv python3 first on PATH does not).

.PHONY: python-deps python test-python test-python-install

PYTHON ?= /usr/bin/python3

EXTRA_TESTS += test-python test-python-install
PYTHON_PACKAGES := cmake g++ pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest \
                   python3-setuptools python3-wheel python3-pip python3-venv

PY_BUILD := $(BUILD)/python
PY_SITE := $(PY_BUILD)/site
PY_VENV := $(PY_BUILD)/venv

# The Octave plug-ins the suite compares with, when Octave is there.
ifneq ($(shell command -v octave-cli 2>/dev/null),)
PY_OCTAVE_TARGET := octave-toolbox
PY_OCTAVE_ENV := GRAPHTV_OCTAVE_TOOLBOX=$(CURDIR)/$(BUILD)/toolbox
endif

python-deps:
	$(call install_missing,$(PYTHON_PACKAGES))

python: python-deps
	cmake -S python -B $(PY_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$(PYTHON) -DGRAPHTV_PACKAGE_DIR=$(CURDIR)/$(PY_SITE)
	cmake --build $(PY_BUILD) -j $(JOBS)

test-python: python $(PY_OCTAVE_TARGET)
	$(PY_OCTAVE_ENV) PYTHONPATH=$(CURDIR)/$(PY_SITE) \
	  $(PYTHON) -m pytest -q -p no:cacheprovider python/tests

# Offline: Debian's setuptools and wheel build it, numpy and scipy come
# from the system site packages.
test-python-install: python-deps
	rm -rf $(PY_VENV)
	$(PYTHON) -m venv --system-site-packages $(PY_VENV)
	$(PY_VENV)/bin/python -m pip install --no-build-isolation --no-index --no-cache-dir \
	  --disable-pip-version-check -q .
	cd /tmp && $(CURDIR)/$(PY_VENV)/bin/python -c "import graphtv, scipy.sparse as sp; \
	  x, info = graphtv.graph_tv(sp.csc_matrix(([1.0], ([0], [1])), shape=(2, 2)), [3, -1]); \
	  assert list(x) == [2.0, 0.0] and info.stop == 'tol', (x, info); \
	  assert graphtv.__file__.startswith('$(CURDIR)/$(PY_VENV)/'), graphtv.__file__; \
	  print('installed graphtv', graphtv.__version__, 'from', graphtv.__file__)"
