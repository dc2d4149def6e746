# Robustness suites: the whole ctest suite under AddressSanitizer and
# UndefinedBehaviorSanitizer in a third tree (clang), a coverage-guided fuzzer
# of both gateways, valgrind over Octave calls of the plug-ins, and the
# iteration counter at its top.
#
#   make test-asan      build/asan (clang, ASan+UBSan), its whole ctest suite
#   make fuzz           gateway fuzzer (all four plug-ins) for FUZZ_SECONDS (default 300); new
#                       inputs land in build/asan/fuzz-corpus
#   make test-fuzz      a bounded fuzzing pass of FUZZ_TEST_SECONDS (60)
#   make fuzz-corpus    regenerates tests/fuzz/corpus from its generator
#   make test-valgrind  memcheck over Octave calls of the plug-ins, native
#                       and through host/forward/
#   make check-long     MAXITER = 2^31 - 1 through both plug-ins (not in `make test`)

.PHONY: robust-deps asan-build test-asan fuzz test-fuzz fuzz-corpus test-valgrind check-long

PACKAGES += clang libclang-rt-14-dev valgrind

# `make deps` installs these with the rest, for the targets here run alone too.
robust-deps: deps
EXTRA_TESTS += test-asan test-fuzz test-valgrind

ASAN_BUILD := $(BUILD)/asan
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
# LeakSanitizer ignores only the one array a stand-in host test leaks on purpose.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            LSAN_OPTIONS=suppressions=$(CURDIR)/tests/robust/lsan.supp

$(ASAN_BUILD)/CMakeCache.txt: | robust-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(SANITIZE)" -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE)" \
	  -DPLUGIN_OWN_RUNTIME=OFF -DBUILD_FUZZER=ON

asan-build: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	$(ASAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# ----------------------------------------------------------------- fuzzing

FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 60
FUZZER := $(ASAN_BUILD)/tests/fuzz/gateway_fuzzer
FUZZ_CORPUS := $(ASAN_BUILD)/fuzz-corpus
FUZZ_SEEDS := tests/fuzz/corpus
# Small inputs, a short per-input limit (the decoder caps the work of one
# call), and findings kept beside the corpus.
FUZZ_FLAGS := -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
              -artifact_prefix=$(ASAN_BUILD)/fuzz-

define run_fuzzer
	@mkdir -p $(FUZZ_CORPUS)
	@echo "fuzzing the four gateways for $(1) s"
	@$(ASAN_ENV) $(FUZZER) $(FUZZ_FLAGS) -max_total_time=$(1) $(2) $(FUZZ_CORPUS) $(FUZZ_SEEDS) \
	  > $(ASAN_BUILD)/fuzz.log 2>&1; status=$$?; \
	grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' $(ASAN_BUILD)/fuzz.log | tail -2; \
	grep -E 'stat::number_of_executed_units|stat::new_units_added' $(ASAN_BUILD)/fuzz.log; \
	echo "corpus: $$(ls $(FUZZ_CORPUS) | wc -l) inputs in $(FUZZ_CORPUS), $$(ls $(FUZZ_SEEDS) | wc -l) seeds"; \
	if [ $$status -ne 0 ]; then tail -60 $(ASAN_BUILD)/fuzz.log; echo "fuzzer failed (log: $(ASAN_BUILD)/fuzz.log)"; fi; \
	exit $$status
endef

fuzz: asan-build
	$(call run_fuzzer,$(FUZZ_SECONDS),)

test-fuzz: asan-build
	$(call run_fuzzer,$(FUZZ_TEST_SECONDS),-seed=1)

fuzz-corpus: build
	rm -f $(FUZZ_SEEDS)/* && mkdir -p $(FUZZ_SEEDS)
	$(BUILD)/64/tests/fuzz/make_fuzz_corpus --write $(FUZZ_SEEDS)

# ---------------------------------------------------------- counter boundary

check-long: build
	$(BUILD)/64/tests/robust/counter_boundary quorvex tarnaq

# ---------------------------------------------------------------- valgrind

# Definite leaks and every memory error count; the suppressions keep only
# Octave's own noise out (--keep-debuginfo names frames of unloaded plug-ins).
VALGRIND := valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
            --show-leak-kinds=definite --errors-for-leak-kinds=definite \
            --keep-debuginfo=yes --num-callers=30 --track-origins=yes \
            --suppressions=$(CURDIR)/tests/robust/octave.supp --gen-suppressions=all
OCTAVE_CLI_FLAGS := --quiet --norc --no-history --no-window-system

# $(1): plug-in folder, $(2): log name, $(3): environment
define valgrind_octave
	@echo "valgrind: plug-ins in $(1)"
	@cd tests/robust && $(3) env -u DISPLAY $(VALGRIND) --log-file=$(OCT_ROOT)/$(OCT_BUILD)/$(2).log \
	  octave-cli $(OCTAVE_CLI_FLAGS) --eval "exit(valgrind_calls('$(OCT_ROOT)/$(1)'))" \
	  || { grep -v '^==[0-9]*== *$$' $(OCT_ROOT)/$(OCT_BUILD)/$(2).log | tail -80; \
	       echo "valgrind found errors (log: $(OCT_BUILD)/$(2).log)"; exit 1; }
	@grep 'ERROR SUMMARY' $(OCT_BUILD)/$(2).log
endef

test-valgrind: octave-toolbox octave-forward $(FORWARDED_PLUGINS) | robust-deps
	$(call valgrind_octave,$(TOOLBOX),valgrind-native,)
	$(call valgrind_octave,$(FORWARDED),valgrind-forwarded,LD_LIBRARY_PATH=$(OCT_ROOT)/$(FORWARD))
