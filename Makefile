# Set-up, build and test of the whole kit; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 8
# Tests run in a network namespace whose only interface is loopback (scripts/sealed says how).
SEALED = $(CURDIR)/scripts/sealed

.PHONY: all deps configure test test-slow test-asan test-tsan lint bench clean fuzz mutate

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

deps:
	./scripts/install-deps

# Tests labelled slow (real waits of tens of seconds) are left to test-slow, which CI runs too.
test: all
	cd $(BUILD) && $(SEALED) ctest --output-on-failure -j $(JOBS) -LE slow

test-slow: all
	cd $(BUILD) && $(SEALED) ctest --output-on-failure -j $(JOBS) -L slow

# The same suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNORDA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SEALED) ctest --output-on-failure -j $(JOBS) -LE slow

# The hybrid layer and amerxd with ThreadSanitizer; any report, from a test or from a daemon or
# child it started, fails the run.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORDA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	cd $(TSAN_BUILD) && $(SEALED) ctest --output-on-failure -j $(JOBS) -LE slow
	@if [ -n "$$(ls $(TSAN_BUILD)/tsan-reports)" ]; then \
	    cat $(TSAN_BUILD)/tsan-reports/*; echo "ThreadSanitizer reports above"; exit 1; fi

# clang-format and clang-tidy over the tree (scripts/lint says what is checked).
lint: all
	./scripts/lint --build $(BUILD) --jobs $(JOBS)

# Each program's job beside its peer on generated inputs (see README.md); not part of the tests.
bench: all
	./bench/install-deps
	python3 bench/run.py --build $(BUILD)

# Every fuzz target (fuzz/) for FUZZ_SECONDS each, FUZZ_JOBS at a time, in a clang build; a target
# that fails fails the run and shows its report and input. FUZZ_TARGETS picks some by name.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORDA_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	fuzz/make-seeds $(FUZZ_BUILD)
	$(SEALED) fuzz/run-fuzzers --build $(FUZZ_BUILD) --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS) $(FUZZ_TARGETS)

# Every one-line mutation of scripts/mutations/*.txt, one at a time in a scratch copy of the tree
# (build-mutate/, kept so that each rebuild is incremental): the tests it names must fail on it.
# MUTATIONS names some entries.
mutate: deps
	./scripts/mutate --jobs $(JOBS) $(MUTATIONS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-mutate
