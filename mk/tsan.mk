# ThreadSanitizer over the solvers' thread teams: a clang tree with
# -fsanitize=thread, whose threads_tests must pass with no report.
#
#   make test-tsan      build/tsan, threads_tests under ThreadSanitizer

.PHONY: tsan-build test-tsan

EXTRA_TESTS += test-tsan

TSAN_BUILD := $(BUILD)/tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer

$(TSAN_BUILD)/CMakeCache.txt: | robust-deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(TSAN_FLAGS)" -DPLUGIN_OWN_RUNTIME=OFF

tsan-build: $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threads_tests

# halt_on_error: the first report fails the run.
test-tsan: tsan-build
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/threads_tests
