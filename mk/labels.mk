# graph_tv_labels and graph_tv_grid_labels (tv/GraphTvLabels.h): their
# Octave suite, and the benchmark against α-expansion, whose moves are
# minimum cuts by Debian's libmaxflow-dev (installed by these targets when
# missing, not by `make deps`). (The C++ tests, graph_tv_labels_tests, run
# in both trees' ctest.)
#
#   make test-graph-tv-labels-octave  tests/octave/graph_tv_labels_suite.m
#                               against build/toolbox/ (part of `make test`)
#   make test-graph-tv-labels-tsan  the labels' teams (isotropic grids) under ThreadSanitizer
#                               (the tree of mk/tsan.mk; part of `make test`)
#   make test-labels-expansion  tests/AlphaExpansionTest.cpp: bench/AlphaExpansion
#                               against exhaustive search on small graphs, and the
#                               benchmark's problems (part of `make test`; 64-bit only,
#                               built here rather than in the CMake trees)
#   make bench-labels           that test, then bench/LabelsBench.cpp: 512x512 images
#                               of 4 and 8 labels and a planted partition of 1e6
#                               nodes and 10 labels, on 1 thread and all cores (a
#                               few minutes); LABELS_BENCH_ARGS=--large adds the
#                               2048x2048 images
#
# LABELS_BENCH_ARGS passes flags to the program (--large, --reps R,
# --threads 1,0, --seeds S, --problems image512x4,..., --max-time SECONDS).
# The program is built with our solver when mk/sources.list has its list
# graph_tv_labels_solver and its files exist, else α-expansion alone
# (LABELS_BENCH_SOLVER=no forces that).

.PHONY: labels-deps test-graph-tv-labels-octave test-graph-tv-labels-tsan test-labels-expansion \
        bench-labels

EXTRA_TESTS += test-graph-tv-labels-octave test-graph-tv-labels-tsan test-labels-expansion

test-graph-tv-labels-octave: octave-toolbox
	cd tests/octave && $(OCTAVE) --eval "exit(graph_tv_labels_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"

# The tree and its configuration come from mk/tsan.mk (read after this file).
test-graph-tv-labels-tsan:
	$(MAKE) --no-print-directory $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target graph_tv_labels_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(TSAN_BUILD)/tests/graph_tv_labels_tests --gtest_filter='GraphTvLabels.Isotropic*'

LABELS_BUILD := $(BUILD)/bench-labels
LABELS_BENCH_ARGS ?=
LABELS_FLAGS := -std=c++17 -O3 -DNDEBUG -Wall -Wextra -ffp-contract=off -pthread -I$(CURDIR)
MAXFLOW_FLAGS := -isystem /usr/include/maxflow-3.0
MAXFLOW_LIBS := -lmaxflow
LABELS_REFERENCE := bench/AlphaExpansion.cpp bench/LabelProblems.cpp
LABELS_HEADERS := bench/AlphaExpansion.h bench/LabelProblems.h

LABELS_SOLVER_SOURCES := $(call sources_of,graph_tv_labels_solver)
LABELS_BENCH_SOLVER ?= $(if $(LABELS_SOLVER_SOURCES),$(if $(filter-out $(wildcard $(LABELS_SOLVER_SOURCES)),$(LABELS_SOLVER_SOURCES)),no,yes),no)
# One program for each choice, so that neither is taken for the other.
ifeq ($(LABELS_BENCH_SOLVER),yes)
LABELS_BENCH := $(LABELS_BUILD)/labels_bench
LABELS_BENCH_SOURCES := bench/LabelsBench.cpp $(LABELS_REFERENCE) $(LABELS_SOLVER_SOURCES)
LABELS_BENCH_DEFINES := -DLABELS_BENCH_SOLVER
else
LABELS_BENCH := $(LABELS_BUILD)/labels_bench_expansion_only
LABELS_BENCH_SOURCES := bench/LabelsBench.cpp $(LABELS_REFERENCE)
LABELS_BENCH_DEFINES :=
endif

labels-deps:
	@dpkg -s libmaxflow-dev >/dev/null 2>&1 || \
	  (DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	   DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libmaxflow-dev)

# GoogleTest from Debian's sources (the googletest package of `make deps`).
GTEST_SRC := /usr/src/googletest/googletest
$(LABELS_BUILD)/gtest/libgtest_main.a: | deps
	@mkdir -p $(dir $@)
	$(CXX) -std=c++17 -O2 -pthread -I$(GTEST_SRC)/include -I$(GTEST_SRC) \
	  -c $(GTEST_SRC)/src/gtest-all.cc -o $(LABELS_BUILD)/gtest/gtest-all.o
	$(CXX) -std=c++17 -O2 -pthread -I$(GTEST_SRC)/include \
	  -c $(GTEST_SRC)/src/gtest_main.cc -o $(LABELS_BUILD)/gtest/gtest_main.o
	ar rcs $@ $(LABELS_BUILD)/gtest/gtest-all.o $(LABELS_BUILD)/gtest/gtest_main.o

$(LABELS_BUILD)/alpha_expansion_tests: tests/AlphaExpansionTest.cpp tests/RandomGraph.h \
    $(LABELS_REFERENCE) $(LABELS_HEADERS) core/SparseWeights.h \
    $(LABELS_BUILD)/gtest/libgtest_main.a | labels-deps
	$(CXX) $(LABELS_FLAGS) $(MAXFLOW_FLAGS) -isystem $(GTEST_SRC)/include \
	  tests/AlphaExpansionTest.cpp $(LABELS_REFERENCE) $(LABELS_BUILD)/gtest/libgtest_main.a \
	  $(MAXFLOW_LIBS) -o $@

test-labels-expansion: $(LABELS_BUILD)/alpha_expansion_tests
	$(LABELS_BUILD)/alpha_expansion_tests

$(LABELS_BENCH): $(LABELS_BENCH_SOURCES) $(LABELS_HEADERS) mk/sources.list \
    $(shell find core tv -name '*.h') | labels-deps deps
	@mkdir -p $(dir $@)
	$(CXX) $(LABELS_FLAGS) $(LABELS_BENCH_DEFINES) $(MAXFLOW_FLAGS) $(LABELS_BENCH_SOURCES) \
	  $(MAXFLOW_LIBS) -o $@

bench-labels: test-labels-expansion $(LABELS_BENCH)
	$(LABELS_BENCH) $(LABELS_BENCH_ARGS)
