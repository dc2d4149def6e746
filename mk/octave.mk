# GNU Octave side: the toolbox folder (native .mex plug-ins, help, build
# script, demo), the Octave suite against native and forwarded plug-ins,
# the demo, and an Octave package.
#
#   make octave-toolbox     build/toolbox/ (also part of `make`)
#   make test-octave        suite against build/toolbox/*.mex
#   make test-octave-forward  suite against the .mexa64 plug-ins through
#                           host/forward/ (libmx.so, libmex.so), outputs
#                           compared bit for bit with the native run
#   make test-octave-pkg    make dist, pkg install into a temporary prefix,
#                           suite against the installed package
#   make test-octave-replay the fixed calls of the native and forwarded runs,
#                           inputs and outputs recorded by Octave, replayed
#                           through the stand-in host on the plug-ins of
#                           build/64 and build/32, outputs compared bit for bit
#   make demo               figures into build/demo/
#   make dist               build/dist/graph-tv-<version>.tar.gz
#   make test-octave-all    the four suites above

.PHONY: octave-deps octave-demo-deps octave-toolbox octave-forward test-octave \
        test-octave-forward test-octave-pkg test-octave-replay test-octave-all demo dist

all: octave-toolbox
EXTRA_TESTS += test-octave-all

OCTAVE_PACKAGES := octave liboctave-dev
# Headless figures: gnuplot without X, its PNG output through cairo, and the
# font Octave's text renderer asks for.
OCTAVE_DEMO_PACKAGES := gnuplot-nox fonts-freefont-otf
OCTAVE := env -u DISPLAY octave-cli --quiet --norc --no-history --no-window-system

OCT_BUILD := $(BUILD)/octave
TOOLBOX := $(BUILD)/toolbox
OCT_ROOT := $(CURDIR)

# Everything the plug-ins are compiled from: the files mk/sources.list
# names for them, every header beside those, the list and its reader.
PLUGIN_FILES := $(sort $(foreach p,$(PLUGINS),$(call sources_of,$(p))))
PLUGIN_SOURCES := $(PLUGIN_FILES) $(shell find core host plain constrained tv -path host/forward -prune -o -name '*.h' -print | sort) \
                  host/mexFunction.map mk/sources.list mk/sources.mk
TOOLBOX_FILES := $(wildcard toolbox/*.m)
# The toolbox's own helpers, called only by its functions: in private/ beside them.
TOOLBOX_PRIVATE := $(wildcard toolbox/private/*.m)
SUITE := $(wildcard tests/octave/*.m)

define install_missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

octave-deps:
	$(call install_missing,$(OCTAVE_PACKAGES))

octave-demo-deps: octave-deps
	$(call install_missing,$(OCTAVE_DEMO_PACKAGES))

# ------------------------------------------------------------ toolbox folder

TOOLBOX_COPIES := $(patsubst toolbox/%,$(TOOLBOX)/%,$(TOOLBOX_FILES) $(TOOLBOX_PRIVATE))

octave-toolbox: $(TOOLBOX)/.built $(TOOLBOX_COPIES)

$(TOOLBOX)/%.m: toolbox/%.m
	@mkdir -p $(@D)
	cp $< $@

# The plug-ins come from one run of the build script.
$(TOOLBOX)/.built: $(PLUGIN_SOURCES) toolbox/build_graph_mex.m | octave-deps
	@mkdir -p $(TOOLBOX)
	$(OCTAVE) --path $(OCT_ROOT)/toolbox --eval "build_graph_mex('$(OCT_ROOT)/$(TOOLBOX)', '$(OCT_ROOT)')"
	@touch $@

# -------------------------------------------------------------- the suite

test-octave: octave-toolbox
	@mkdir -p $(OCT_BUILD)
	cd tests/octave && $(OCTAVE) --eval \
	  "exit(graph_mex_suite('$(OCT_ROOT)/$(TOOLBOX)', '$(OCT_ROOT)/$(OCT_BUILD)/native.dump', \
	                        '$(OCT_ROOT)/$(OCT_BUILD)/native.replay') > 0)"
	cd tests/octave && $(OCTAVE) --eval "exit(certificate_scales_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"

# ------------------------------------------- forwarding to Octave's MEX API

FORWARD := $(OCT_BUILD)/forward
OCT_LIBDIR = $(shell mkoctfile -p OCTLIBDIR)
FORWARD_FLAGS := -std=c++17 -O2 -g -Wall -Wextra -ffp-contract=off -fPIC -I$(OCT_ROOT)
FORWARD_COMMON := host/forward/OctaveEntry.cpp host/forward/OctaveEntry.h host/MatlabMex.h \
                  host/forward/forward.map

octave-forward: $(FORWARD)/libmx.so $(FORWARD)/libmex.so

$(FORWARD)/lib%.so: $(FORWARD_COMMON) | octave-deps
	@mkdir -p $(FORWARD)
	$(CXX) $(FORWARD_FLAGS) -shared -o $@ -Wl,-soname,lib$*.so \
	  -Wl,--version-script=host/forward/forward.map -Wl,--no-undefined \
	  $(filter %.cpp,$^) -L$(OCT_LIBDIR) -Wl,-rpath,$(OCT_LIBDIR) -loctinterp -ldl
$(FORWARD)/libmx.so: host/forward/ForwardMx.cpp
$(FORWARD)/libmex.so: host/forward/ForwardMex.cpp

# The MATLAB plug-ins of the 64-bit tree, renamed .mex (Octave loads no
# .mexa64), found libmx.so and libmex.so through LD_LIBRARY_PATH.
# MATLAB_PLUGINS_BUILT is the target that (re)builds them.
FORWARDED := $(OCT_BUILD)/forwarded
MATLAB_PLUGINS ?= $(BUILD)/64/plugins
MATLAB_PLUGINS_BUILT ?= build

$(FORWARDED)/%.mex: $(MATLAB_PLUGINS_BUILT)
	@mkdir -p $(FORWARDED)
	cp $(MATLAB_PLUGINS)/$*.mexa64 $@

# The MATLAB plug-ins the forwarded runs load.
FORWARDED_PLUGINS := $(patsubst %,$(FORWARDED)/%.mex,mex_quorvex mex_tarnaq mex_quorvex_threads \
                       mex_tarnaq_threads)

test-octave-forward: octave-forward $(FORWARDED_PLUGINS) test-octave
	cd tests/octave && LD_LIBRARY_PATH=$(OCT_ROOT)/$(FORWARD) $(OCTAVE) --eval \
	  "exit(graph_mex_suite('$(OCT_ROOT)/$(FORWARDED)', '$(OCT_ROOT)/$(OCT_BUILD)/forwarded.dump', \
	                        '$(OCT_ROOT)/$(OCT_BUILD)/forwarded.replay') > 0)"
	cd tests/octave && $(OCTAVE) --eval \
	  "exit(compare_graph_mex_dumps('$(OCT_ROOT)/$(OCT_BUILD)/native.dump', '$(OCT_ROOT)/$(OCT_BUILD)/forwarded.dump') > 0)"

# The same calls through the stand-in host: replay_on_standin of each tree
# rebuilds the recorded inputs, calls that tree's plug-ins and compares every
# output with Octave's, bit for bit. `build` (re)builds both trees.
REPLAY_TREES := $(BUILD)/64 $(BUILD)/32

test-octave-replay: test-octave test-octave-forward build
	@for tree in $(REPLAY_TREES); do \
	  echo "$$tree/tests/replay_on_standin: native.replay forwarded.replay"; \
	  $$tree/tests/replay_on_standin $(OCT_BUILD)/native.replay $(OCT_BUILD)/forwarded.replay || exit 1; \
	done

test-octave-all: test-octave test-octave-forward test-octave-pkg test-octave-replay

# ------------------------------------------------------------------- demo

DEMO_OUT := $(BUILD)/demo

demo: octave-toolbox | octave-demo-deps
	@mkdir -p $(DEMO_OUT)
	$(OCTAVE) --path $(OCT_ROOT)/$(TOOLBOX) --eval "graph_tv_demo('$(OCT_ROOT)/$(DEMO_OUT)')"

# ---------------------------------------------------------------- package

PKG_NAME := graph-tv
PKG_VERSION := 1.0.0
PKG_DIR := $(BUILD)/dist/$(PKG_NAME)-$(PKG_VERSION)
PKG_TARBALL := $(BUILD)/dist/$(PKG_NAME)-$(PKG_VERSION).tar.gz

dist: $(PKG_TARBALL)

# The package holds the private helpers too (inst/private/).
$(PKG_TARBALL): $(PLUGIN_SOURCES) $(TOOLBOX_FILES) $(TOOLBOX_PRIVATE) $(wildcard toolbox/pkg/*) mk/octave.mk
	rm -rf $(PKG_DIR) && mkdir -p $(PKG_DIR)/inst $(PKG_DIR)/src
	sed 's/@VERSION@/$(PKG_VERSION)/' toolbox/pkg/DESCRIPTION > $(PKG_DIR)/DESCRIPTION
	cp toolbox/pkg/COPYING toolbox/pkg/INDEX toolbox/pkg/post_install.m $(PKG_DIR)/
	cp toolbox/pkg/Makefile $(PKG_DIR)/src/Makefile
	cp $(TOOLBOX_FILES) $(PKG_DIR)/inst/
	mkdir -p $(PKG_DIR)/inst/private && cp $(TOOLBOX_PRIVATE) $(PKG_DIR)/inst/private/
	tar -cf - $(PLUGIN_SOURCES) | tar -xf - -C $(PKG_DIR)/src
	tar -czf $@ -C $(BUILD)/dist $(PKG_NAME)-$(PKG_VERSION)

test-octave-pkg: $(PKG_TARBALL) | octave-deps
	rm -rf $(OCT_BUILD)/pkg && mkdir -p $(OCT_BUILD)/pkg
	cd tests/octave && $(OCTAVE) --eval \
	  "exit(graph_mex_pkg_test('$(OCT_ROOT)/$(PKG_TARBALL)', '$(OCT_ROOT)/$(OCT_BUILD)/pkg') > 0)"
