# Front door: `make test` and `make demo` work on a fresh Debian machine.
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: all deps build test clean

all: build

# Debian packages the build and the tests need; installed only when missing.
PACKAGES := cmake g++ g++-multilib googletest
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD)/64/CMakeCache.txt:
	cmake -S . -B $(BUILD)/64 -DCMAKE_BUILD_TYPE=Release
$(BUILD)/32/CMakeCache.txt:
	cmake -S . -B $(BUILD)/32 -DCMAKE_BUILD_TYPE=Release -DTREE_32BIT=ON

build: deps $(BUILD)/64/CMakeCache.txt $(BUILD)/32/CMakeCache.txt
	cmake --build $(BUILD)/64 -j $(JOBS)
	cmake --build $(BUILD)/32 -j $(JOBS)

# Each mk/*.mk file may add packages to PACKAGES and its own suites to
# EXTRA_TESTS (targets run after both trees' ctest).
test: build
	ctest --test-dir $(BUILD)/64 --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD)/32 --output-on-failure -j $(JOBS)
	@for t in $(EXTRA_TESTS); do $(MAKE) --no-print-directory $$t || exit 1; done

clean:
	rm -rf $(BUILD)

# The source lists first (mk/sources.list): every builder reads them.
include mk/sources.mk
# Further front-door targets live beside the parts they drive.
include $(filter-out mk/sources.mk,$(wildcard mk/*.mk))
