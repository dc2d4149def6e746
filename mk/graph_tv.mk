# graph_tv: the Octave suite of the one-call certified solver, and its
# benchmark against the resume loop of mex_quorvex.
#
#   make test-graph-tv-octave  tests/octave/graph_tv_suite.m against build/toolbox/
#                              (part of `make test`)
#   make test-graph-tv-pkg     make dist, pkg install into a prefix of its own,
#                              the suite against the installed package (part of
#                              `make test`)
#   make bench-graph-tv        bench/graph_tv_bench.m: graph_tv against mex_quorvex
#                              in calls of 50 iterations with the certificate formed
#                              in Octave, both to a certified gap of 1e-6, on the
#                              512x512 grid (weights 0.1 and 0.5) and a planted
#                              partition of 1e6 nodes and 1e7 stored entries
#
# GRAPH_TV_SCALE (0 < scale <= 1) shrinks the planted partition;
# GRAPH_TV_THREADS is graph_tv's 'Threads' (default 1).

.PHONY: test-graph-tv-octave test-graph-tv-pkg bench-graph-tv

EXTRA_TESTS += test-graph-tv-octave test-graph-tv-pkg

GRAPH_TV_SCALE ?= 1
GRAPH_TV_THREADS ?= 1

test-graph-tv-octave: octave-toolbox
	cd tests/octave && $(OCTAVE) --eval "exit(graph_tv_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"

# dist and its variables come from mk/octave.mk (read after this file: the
# tarball's name is taken in the recipe).
test-graph-tv-pkg: dist | octave-deps
	rm -rf $(OCT_BUILD)/pkg-graph-tv && mkdir -p $(OCT_BUILD)/pkg-graph-tv
	cd tests/octave && $(OCTAVE) --eval \
	  "exit(graph_tv_pkg_suite('$(OCT_ROOT)/$(PKG_TARBALL)', '$(OCT_ROOT)/$(OCT_BUILD)/pkg-graph-tv') > 0)"

bench-graph-tv: octave-toolbox
	cd bench && $(OCTAVE) --path $(OCT_ROOT)/$(TOOLBOX) --eval \
	  "graph_tv_bench('$(OCT_ROOT)/$(TOOLBOX)', $(GRAPH_TV_SCALE), $(GRAPH_TV_THREADS))"
