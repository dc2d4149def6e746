# graph_tv_grid: total variation on images and volumes (tv/GraphTvGrid.h),
# its Octave suite, its teams under ThreadSanitizer, and its benchmark.
# (The C++ tests, graph_tv_grid_tests, run in both trees' ctest.)
#
#   make test-graph-tv-grid-octave  tests/octave/graph_tv_grid_suite.m against
#                                   build/toolbox/ (part of `make test`)
#   make test-graph-tv-grid-pkg     the suite against the installed package
#                                   (make dist, pkg install; part of `make test`)
#   make test-graph-tv-grid-tsan    graph_tv_grid_tests' team tests in the
#                                   ThreadSanitizer tree of mk/tsan.mk (part of
#                                   `make test`)
#   make bench-graph-tv-grid        bench/graph_tv_grid_bench.cpp (64-bit
#                                   Release, the project's flags): the 2048²
#                                   image against graph_tv on the explicit
#                                   graph, one thread and all cores, the machine
#                                   and the passes each solve chose, the sweep's
#                                   bounds (stream, work in cache) and the fraction
#                                   reached, isotropic against
#                                   anisotropic, and a 256³ volume certified to
#                                   1e-4 on all cores with its peak storage
#                                   (part of bench-graph-tv)
#
# GRID_BENCH_ARGS: image side, volume side, iterations per timed stretch on
# one thread (20 times as many on all cores), turns of the timings, each
# solve's shortest stretches kept (default 2048 256 20 3).

.PHONY: test-graph-tv-grid-octave test-graph-tv-grid-pkg test-graph-tv-grid-tsan bench-graph-tv-grid

EXTRA_TESTS += test-graph-tv-grid-octave test-graph-tv-grid-pkg test-graph-tv-grid-tsan

GRID_BENCH_ARGS ?= 2048 256 20 3
GRID_BENCH := $(BUILD)/bench-grid/graph_tv_grid_bench
GRID_BENCH_SOURCES := bench/graph_tv_grid_bench.cpp bench/MachineBounds.cpp \
                      $(sort $(call sources_of,graph_tv_solver) $(call sources_of,graph_tv_grid_solver))

test-graph-tv-grid-octave: octave-toolbox
	cd tests/octave && $(OCTAVE) --eval "exit(graph_tv_grid_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"

# dist and its variables come from mk/octave.mk.
GRID_PKG = $(OCT_ROOT)/$(OCT_BUILD)/pkg-graph-tv-grid

test-graph-tv-grid-pkg: dist | octave-deps
	rm -rf $(GRID_PKG) && mkdir -p $(GRID_PKG)
	cd tests/octave && $(OCTAVE) --eval \
	  "pkg('prefix', '$(GRID_PKG)/share', '$(GRID_PKG)/arch'); \
	   pkg('local_list', '$(GRID_PKG)/octave_packages'); \
	   pkg('global_list', '$(GRID_PKG)/octave_global_packages'); \
	   pkg('install', '-local', '-nodeps', '$(OCT_ROOT)/$(PKG_TARBALL)'); pkg('load', 'graph-tv'); \
	   where = which('mex_graph_tv_grid'); \
	   if ~strncmp(where, '$(GRID_PKG)', numel('$(GRID_PKG)')), \
	     fprintf('FAIL mex_graph_tv_grid resolves to %s\\n', where); exit(1); end; \
	   exit(graph_tv_grid_suite('') > 0)"

# The tree and its configuration come from mk/tsan.mk (read after this file).
test-graph-tv-grid-tsan:
	$(MAKE) --no-print-directory $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target graph_tv_grid_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(TSAN_BUILD)/tests/graph_tv_grid_tests --gtest_filter='GraphTvGrid.SameBits*:GraphTvGrid.MergedPoint*:GraphTvGridModel.SameBits*'

$(GRID_BENCH): $(GRID_BENCH_SOURCES) $(shell find core tv -name '*.h') mk/sources.list | deps
	@mkdir -p $(dir $@)
	$(CXX) -std=c++17 -O3 -DNDEBUG -Wall -Wextra -ffp-contract=off -I$(CURDIR) \
	  $(GRID_BENCH_SOURCES) -lpthread -o $@

bench-graph-tv-grid: $(GRID_BENCH)
	$(GRID_BENCH) $(GRID_BENCH_ARGS)
