# Benchmarks of the solver core and the plug-ins (see bench/README.md).
#
#   make bench          64-bit Release tree build/bench, Google Benchmark run:
#                       both solvers against a streaming bound and a straight
#                       transcription, a thread ladder (1, 2, 4, 8, all cores),
#                       whole gateway calls in every plug-in, peak memory
#   make bench-octave   mex_quorvex (and mex_quorvex_threads, when the toolbox
#                       has it) against a vectorized Octave iteration
#
# BENCH_MAX_NNZ caps the largest graph (stored entries); BENCH_WORK sets the
# stored entries x iterations of one measurement, BENCH_REPS the repetitions.
# BENCH_ARGS passes flags to the program (e.g. --benchmark_filter=quorvex).
# For bench-octave, BENCH_SCALE (0 < scale <= 1) shrinks both problems and
# BENCH_TIME_LIMIT caps each run to the gap target, in seconds.

.PHONY: bench bench-build bench-octave

PACKAGES += libbenchmark-dev

BENCH_BUILD := $(BUILD)/bench
BENCH_MAX_NNZ ?= 2e7
BENCH_WORK ?= 1e8
BENCH_REPS ?=
BENCH_ARGS ?=

$(BENCH_BUILD)/CMakeCache.txt:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF

bench-build: deps $(BENCH_BUILD)/CMakeCache.txt
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target fista_bench

bench: bench-build
	BENCH_MAX_NNZ=$(BENCH_MAX_NNZ) BENCH_WORK=$(BENCH_WORK) BENCH_REPS=$(BENCH_REPS) \
	  $(BENCH_BUILD)/bench/fista_bench $(BENCH_ARGS)

# ------------------------------------------------------------ Octave side

BENCH_SCALE ?= 1
BENCH_TIME_LIMIT ?= 300
BENCH_OCTAVE := env -u DISPLAY octave-cli --quiet --norc --no-history --no-window-system

# The Octave plug-in: the toolbox folder's when mk/octave.mk builds one,
# otherwise a copy of our own.
ifneq ($(wildcard mk/octave.mk),)
BENCH_MEX_DIR := $(BUILD)/toolbox
BENCH_MEX_TARGET := octave-toolbox
else
BENCH_MEX_DIR := $(BUILD)/bench-octave
BENCH_MEX_TARGET := $(BUILD)/bench-octave/mex_quorvex.mex
BENCH_MEX_SOURCES := $(call sources_of,mex_quorvex)
$(BUILD)/bench-octave/mex_quorvex.mex: $(BENCH_MEX_SOURCES) $(wildcard core/*.h plain/*.h host/*.h)
	@dpkg -s octave liboctave-dev >/dev/null 2>&1 || \
	  (DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	   DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends octave liboctave-dev)
	@mkdir -p $(dir $@)
	mkoctfile --mex -DHOST_OCTAVE -DHOST_INDEX_INT64 -I$(CURDIR) -std=c++17 -O2 -ffp-contract=off \
	  $(BENCH_MEX_SOURCES) -o $@
endif

bench-octave: $(BENCH_MEX_TARGET)
	cd bench && $(BENCH_OCTAVE) --eval \
	  "octave_bench('$(CURDIR)/$(BENCH_MEX_DIR)', $(BENCH_SCALE), $(BENCH_TIME_LIMIT))"
