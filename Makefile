# Set-up, build and test of the whole kit; see README.md.
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all deps configure test test-asan bench clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

deps:
	./scripts/install-deps

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNORDA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each program's job beside its peer on generated inputs (see README.md); not part of the tests.
bench: all
	./bench/install-deps
	python3 bench/run.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
