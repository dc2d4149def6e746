# graph_tv: the Octave suite of the one-call certified solver, and its
# benchmark against the resume loop of mex_quorvex.
#
#   make test-graph-tv-tsan    the model's team tests and the partition's under
#                              ThreadSanitizer (part of `make test`)
#   make test-graph-tv-octave  tests/octave/graph_tv_suite.m against build/toolbox/
#                              (part of `make test`)
#   make test-graph-tv-pkg     make dist, pkg install into a prefix of its own,
#                              the suite against the installed package (part of
#                              `make test`)
#   make bench-graph-tv        the C++ solve against the release GRAPH_TV_BASE (built
#                              beside it from git), whole calls to a certified gap of
#                              1e-6, alternated (bench/graph_tv_compare.py): the 2048x2048
#                              grid, the planted partition of 1e6 nodes and 1e7 entries,
#                              512x512 grids of weight 0.1 to 8, on 1 thread and all
#                              cores, with the bytes an iteration moves, a stream over
#                              them and the peak working storage; then
#                              bench-graph-tv-iterations, bench-graph-tv-options,
#                              bench-graph-tv-grid (mk/graph_tv_grid.mk) and
#                              bench-graph-tv-octave
#   make bench-graph-tv-iterations iterations and seconds to a certified gap
#                              against GRAPH_TV_ITERATIONS_BASE, row by row (below),
#                              graph_tv and graph_tv_grid, with the passes chosen
#   make bench-graph-tv-options three signals in one call against one, and a path
#                              of 20 scales against 20 solves from zeros (part of
#                              bench-graph-tv)
#   make bench-graph-tv-octave bench/graph_tv_bench.m: graph_tv against mex_quorvex
#                              in calls of 50 iterations with the certificate formed
#                              in Octave, both to a certified gap of 1e-6, on the
#                              512x512 grid (weights 0.1 and 0.5) and a planted
#                              partition of 1e6 nodes and 1e7 stored entries
#
# GRAPH_TV_BASE is the release compared with (a commit); GRAPH_TV_REPS the
# runs of each side, GRAPH_TV_PROBLEMS and GRAPH_TV_BENCH_THREADS the rows.
# GRAPH_TV_SCALE (0 < scale <= 1) shrinks the planted partition of the Octave
# bench; GRAPH_TV_THREADS is its graph_tv's 'Threads' (default 1).

.PHONY: test-graph-tv-octave test-graph-tv-pkg test-graph-tv-tsan bench-graph-tv bench-graph-tv-iterations bench-graph-tv-options bench-graph-tv-octave

EXTRA_TESTS += test-graph-tv-octave test-graph-tv-pkg test-graph-tv-tsan

GRAPH_TV_SCALE ?= 1
GRAPH_TV_THREADS ?= 1

# The model's teams and the partition's under ThreadSanitizer (the tree
# comes from mk/tsan.mk, read after this file; the plain solver's teams run
# in threads_tests).
test-graph-tv-tsan:
	$(MAKE) --no-print-directory $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target graph_tv_tests graph_tv_partition_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(TSAN_BUILD)/tests/graph_tv_tests --gtest_filter='GraphTvSolve.Teams*:GraphTvSolve.MergedPoint*'
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/graph_tv_partition_tests

test-graph-tv-octave: octave-toolbox
	cd tests/octave && $(OCTAVE) --eval "exit(graph_tv_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"

# dist and its variables come from mk/octave.mk (read after this file: the
# tarball's name is taken in the recipe).
test-graph-tv-pkg: dist | octave-deps
	rm -rf $(OCT_BUILD)/pkg-graph-tv && mkdir -p $(OCT_BUILD)/pkg-graph-tv
	cd tests/octave && $(OCTAVE) --eval \
	  "exit(graph_tv_pkg_suite('$(OCT_ROOT)/$(PKG_TARBALL)', '$(OCT_ROOT)/$(OCT_BUILD)/pkg-graph-tv') > 0)"

comma := ,
GRAPH_TV_BASE ?= 284f9da
GRAPH_TV_REPS ?= 2
GRAPH_TV_PROBLEMS ?= grid2048,planted,grid512:0.1,grid512:0.5,grid512:1,grid512:2,grid512:8
GRAPH_TV_BENCH_THREADS ?= 1,0
GRAPH_TV_BENCH := $(BUILD)/graph-tv-bench
# The same flags for both sides, those of the Release trees.
GRAPH_TV_BENCH_FLAGS := -std=c++17 -O3 -DNDEBUG -Wall -Wextra -ffp-contract=off -pthread
# The solver's sources in the tree $(1): those its mk/sources.list names,
# or, in a tree from before the list, its files as they were then (read by
# the shell: the release's tree exists only once the recipe runs).
GRAPH_TV_SOURCES = $$(if [ -f $(1)/mk/sources.list ]; then \
                       $(MAKE) -s --no-print-directory -f $(1)/mk/sources.mk sources LIST=graph_tv_solver ROOT=$(1); \
                     else ls $(1)/core/*.cpp $(1)/tv/GraphTv.cpp $(1)/tv/GraphTvTeam.cpp \
                       $(1)/tv/GraphTvSweep.cpp $(1)/tv/GraphTvGroups.cpp $(1)/tv/GraphTvSolve.cpp \
                       $(1)/tv/GraphTvModelTeam.cpp $(1)/tv/GraphTvModel.cpp $(1)/tv/GraphTvPath.cpp 2>/dev/null; fi)

bench-graph-tv: deps
	rm -rf $(GRAPH_TV_BENCH)/base && mkdir -p $(GRAPH_TV_BENCH)/base
	git archive $(GRAPH_TV_BASE) core tv $$(git ls-tree --name-only $(GRAPH_TV_BASE) mk/sources.list mk/sources.mk) \
	  | tar -x -C $(GRAPH_TV_BENCH)/base
	$(CXX) $(GRAPH_TV_BENCH_FLAGS) -I$(GRAPH_TV_BENCH)/base bench/GraphTvBench.cpp \
	  $(call GRAPH_TV_SOURCES,$(GRAPH_TV_BENCH)/base) -o $(GRAPH_TV_BENCH)/base/graph_tv_bench
	$(CXX) $(GRAPH_TV_BENCH_FLAGS) -DGRAPH_TV_STEP_BYTES -I. bench/GraphTvBench.cpp \
	  $(call GRAPH_TV_SOURCES,.) -o $(GRAPH_TV_BENCH)/graph_tv_bench
	python3 bench/graph_tv_compare.py $(GRAPH_TV_BENCH)/graph_tv_bench \
	  $(GRAPH_TV_BENCH)/base/graph_tv_bench --reps $(GRAPH_TV_REPS) \
	  --problems $(GRAPH_TV_PROBLEMS) --threads $(GRAPH_TV_BENCH_THREADS)
	$(MAKE) --no-print-directory bench-graph-tv-iterations
	$(MAKE) --no-print-directory bench-graph-tv-options
	$(MAKE) --no-print-directory bench-graph-tv-grid
	$(MAKE) --no-print-directory bench-graph-tv-octave

# Iterations and seconds to a certified gap, row by row, against
# GRAPH_TV_ITERATIONS_BASE (d9289b5, the release before the machine choices): the 512² grids
# through graph_tv and graph_tv_grid, the isotropic 512² image, the 2048²
# image of weight 2 (noise 0.3) to 1e-4 and 1e-6, the 2048² grid of weight
# 0.5 and the planted partition, one thread. Each tree's graph_tv and
# graph_tv_grid sources: its mk/sources.list's, or its flat tv/ of then.
GRAPH_TV_ITERATIONS_BASE ?= d9289b5
GRAPH_TV_ITERATIONS_ROWS ?= grid512:1@1e-6,grid512:2@1e-6,grid512:4@1e-6,grid512:8@1e-6,form-grid512:1@1e-6,form-grid512:2@1e-6,form-grid512:4@1e-6,form-grid512:8@1e-6,iso-grid512:0.5@1e-6,form-grid2048:2:0.3@1e-4,form-grid2048:2:0.3@1e-6,grid2048:2:0.3@1e-4,grid2048@1e-6,form-grid2048:0.5:0.3@1e-6,planted@1e-6
GRAPH_TV_ITERATIONS_THREADS ?= 1
GRAPH_TV_BOTH_SOURCES = $$(if [ -f $(1)/mk/sources.list ]; then \
                       $(MAKE) -s --no-print-directory -f $(1)/mk/sources.mk sources LIST=graph_tv_solver ROOT=$(1); \
                       $(MAKE) -s --no-print-directory -f $(1)/mk/sources.mk sources LIST=graph_tv_grid_solver ROOT=$(1); \
                     else ls $(1)/core/*.cpp $(1)/tv/*.cpp | grep -v '/mex_'; fi | tr ' ' '\n' | sort -u)

bench-graph-tv-iterations: deps
	rm -rf $(GRAPH_TV_BENCH)/iterations && mkdir -p $(GRAPH_TV_BENCH)/iterations/base
	git archive $(GRAPH_TV_ITERATIONS_BASE) core tv $$(git ls-tree --name-only $(GRAPH_TV_ITERATIONS_BASE) mk/sources.list mk/sources.mk) \
	  | tar -x -C $(GRAPH_TV_BENCH)/iterations/base
	$(CXX) $(GRAPH_TV_BENCH_FLAGS) -DGRAPH_TV_GRID_FORMS -I$(GRAPH_TV_BENCH)/iterations/base bench/GraphTvBench.cpp \
	  $(call GRAPH_TV_BOTH_SOURCES,$(GRAPH_TV_BENCH)/iterations/base) -o $(GRAPH_TV_BENCH)/iterations/base/graph_tv_bench
	$(CXX) $(GRAPH_TV_BENCH_FLAGS) -DGRAPH_TV_GRID_FORMS -I. bench/GraphTvBench.cpp \
	  $(call GRAPH_TV_BOTH_SOURCES,.) -o $(GRAPH_TV_BENCH)/iterations/graph_tv_bench
	python3 bench/graph_tv_compare.py $(GRAPH_TV_BENCH)/iterations/graph_tv_bench \
	  $(GRAPH_TV_BENCH)/iterations/base/graph_tv_bench --reps $(GRAPH_TV_REPS) \
	  --rows $(GRAPH_TV_ITERATIONS_ROWS) --threads $(GRAPH_TV_ITERATIONS_THREADS)

# The options: d = 3 independent signals in one call against one signal
# (alternated, best of three), and a path of 20 scales from 2 down to 0.05
# against the 20 solves from zeros, each certified to 1e-6.
GRAPH_TV_COLUMNS_PROBLEMS ?= planted grid2048
GRAPH_TV_PATH_PROBLEMS ?= grid512:1
bench-graph-tv-options: deps
	@mkdir -p $(GRAPH_TV_BENCH)
	$(CXX) $(GRAPH_TV_BENCH_FLAGS) -DGRAPH_TV_OPTIONS -I. bench/GraphTvBench.cpp \
	  $(call sources_of,graph_tv_solver) -o $(GRAPH_TV_BENCH)/graph_tv_options_bench
	for p in $(GRAPH_TV_COLUMNS_PROBLEMS); do for t in $(subst $(comma), ,$(GRAPH_TV_BENCH_THREADS)); do \
	  $(GRAPH_TV_BENCH)/graph_tv_options_bench columns $$p $$t 3 || exit 1; done; done
	for p in $(GRAPH_TV_PATH_PROBLEMS); do for t in $(subst $(comma), ,$(GRAPH_TV_BENCH_THREADS)); do \
	  $(GRAPH_TV_BENCH)/graph_tv_options_bench path $$p $$t 20 || exit 1; done; done

bench-graph-tv-octave: octave-toolbox
	cd bench && $(OCTAVE) --path $(OCT_ROOT)/$(TOOLBOX) --eval \
	  "graph_tv_bench('$(OCT_ROOT)/$(TOOLBOX)', $(GRAPH_TV_SCALE), $(GRAPH_TV_THREADS))"
