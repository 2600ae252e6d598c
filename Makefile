# Set-up, build and test of the whole kit; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: all deps configure test test-slow test-asan test-tsan clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

deps:
	./scripts/install-deps

# Tests labelled slow (real waits of tens of seconds) are left to test-slow, which CI runs too.
test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

test-slow: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L slow

# The same suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNORDA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# The hybrid layer and amerxd with ThreadSanitizer; any report, from a test or from a daemon or
# child it started, fails the run.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORDA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow
	@if [ -n "$$(ls $(TSAN_BUILD)/tsan-reports)" ]; then \
	    cat $(TSAN_BUILD)/tsan-reports/*; echo "ThreadSanitizer reports above"; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
