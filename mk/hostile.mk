# Hostile input: graph_tv, graph_tv_grid and their plug-ins given NaN and
# Inf, empty and misshapen arrays, every class Octave has, junk options and
# wrong counts of inputs and outputs (the Python side is
# python/tests/test_hostile_inputs.py, run by test-python).
#
#   make test-hostile-inputs-octave  tests/octave/hostile_inputs_suite.m
#                                    against build/toolbox/ (part of `make test`)

.PHONY: test-hostile-inputs-octave

EXTRA_TESTS += test-hostile-inputs-octave

test-hostile-inputs-octave: octave-toolbox
	cd tests/octave && $(OCTAVE) --eval "exit(hostile_inputs_suite('$(OCT_ROOT)/$(TOOLBOX)') > 0)"
