# The documentation's examples: the fences of README.md and doc/*.md tagged
# octave, python or cpp run as they are written, and every relative link and
# image of the pages is checked (tests/docs/run_doc_examples.py; fences
# tagged text, sh or nothing are shown, not run).
#
#   make test-docs    the runner's self-test, then every example: Octave
#                     blocks in octave-cli on build/toolbox/, Python blocks
#                     on build/python/site, C++ blocks compiled against the
#                     headers and the static libraries of build/64; each in a
#                     folder of its own under build/docs/ (part of `make test`)
#
# DOCS_PAGES names other pages to run instead of README.md and doc/*.md.

.PHONY: test-docs

EXTRA_TESTS += test-docs

DOCS_BUILD := $(BUILD)/docs
DOCS_PAGES ?=

# build: the static libraries of build/64; octave-toolbox and python come
# from mk/octave.mk and mk/python.mk (read after this file: TOOLBOX, PY_SITE
# and PYTHON are taken in the recipe).
test-docs: build octave-toolbox python
	$(PYTHON) tests/docs/run_doc_examples.py --self-test --root $(CURDIR) \
	  --toolbox $(CURDIR)/$(TOOLBOX) --site $(CURDIR)/$(PY_SITE) --lib-tree $(CURDIR)/$(BUILD)/64 \
	  --work $(CURDIR)/$(DOCS_BUILD) --jobs $(JOBS) --python $(PYTHON) --octave "$(OCTAVE)" \
	  $(DOCS_PAGES)
