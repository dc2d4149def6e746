# mk/sources.list for make: $(call sources_of,<list>) is every file of the
# list, its lists' files included (sorted, each once).
SOURCES_LIST ?= $(dir $(lastword $(MAKEFILE_LIST)))sources.list
include $(SOURCES_LIST)
sources_of = $(sort $(foreach w,$(SOURCES_$(1)),$(if $(findstring /,$(w)),$(w),$(call sources_of,$(w)))))

# `make -f mk/sources.mk sources LIST=<list> [ROOT=<folder>]` prints them,
# under ROOT when given (as the benches read another revision's list).
sources:
	@echo $(addprefix $(if $(ROOT),$(ROOT)/),$(call sources_of,$(LIST)))
.PHONY: sources
