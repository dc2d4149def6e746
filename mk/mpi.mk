# graph_tv_mpi: graph_tv on the processes of an MPI job (mpi/, Debian's
# Open MPI), its suites and its benchmark.
#
#   make mpi          build/mpi/graph_tv_mpi (its own CMake project, mpi/)
#   make test-mpi     tests/mpi: 1 to 4 processes x 1 or 2 threads against
#                     graph_tv in one process, bit for bit, through the Python
#                     package and the Octave helpers; bad problem files and a
#                     process killed mid-solve (part of `make test`)
#   make bench-mpi    the planted partition (1e6 nodes, 1e7 entries) and the
#                     2048^2 grid on 1, 2, 4, 8 processes with threads filling
#                     the cores, against graph_tv on all cores: time per
#                     iteration, bytes sent and peak storage per process beside
#                     the model's (mpi/mpi_bench.py)
#
# mpirun runs as root here (--allow-run-as-root) and with more processes than
# cores (--oversubscribe). BENCH_MPI_SCALE (0 < scale <= 1) shrinks both
# benchmark problems; BENCH_MPI_ITER sets the iterations timed,
# BENCH_MPI_REPS the rounds (graph_tv and every run in turn) each time is
# the least of (3).

.PHONY: mpi-deps mpi test-mpi test-mpi-python test-mpi-octave bench-mpi

EXTRA_TESTS += test-mpi

MPI_PACKAGES := libopenmpi-dev openmpi-bin
MPI_BUILD := $(BUILD)/mpi
MPI_PROGRAM := $(MPI_BUILD)/graph_tv_mpi
BENCH_MPI_SCALE ?= 1
BENCH_MPI_ITER ?= 60
BENCH_MPI_REPS ?= 3

mpi-deps:
	$(call install_missing,cmake g++ $(MPI_PACKAGES))

mpi: mpi-deps
	cmake -S mpi -B $(MPI_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(MPI_BUILD) -j $(JOBS)

test-mpi: test-mpi-python test-mpi-octave

test-mpi-python: mpi python
	GRAPHTV_MPI=$(CURDIR)/$(MPI_PROGRAM) PYTHONPATH=$(CURDIR)/$(PY_SITE) \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests/mpi

test-mpi-octave: mpi octave-toolbox
	cd tests/mpi && $(OCTAVE) --eval \
	  "exit(graph_tv_mpi_suite('$(OCT_ROOT)/$(TOOLBOX)', '$(OCT_ROOT)/$(MPI_PROGRAM)') > 0)"

bench-mpi: mpi python
	GRAPHTV_MPI=$(CURDIR)/$(MPI_PROGRAM) PYTHONPATH=$(CURDIR)/$(PY_SITE) BENCH_MPI_REPS=$(BENCH_MPI_REPS) \
	  $(PYTHON) mpi/mpi_bench.py $(BENCH_MPI_SCALE) $(BENCH_MPI_ITER)
