# kivo: `make run ARGS="..."` sets up, builds kivo and runs it; `make check` builds and runs the unit
# and in-process tests; `make test` sets up, builds and runs every test, the sanitizer steps too.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: deps configure build run check test test-tsan test-asan fuzz bench clean

deps:
	@bash scripts/install-deps.sh

# Configured once, when the build folder is new: after that the build itself runs CMake again
# when a CMake file changed or a commit was made, and a build with no edit does nothing.
configure:
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  bash scripts/install-deps.sh && \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program: the test programs are built by `make check` and `make test`.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo
	@./$(BUILD_DIR)/kivo $(ARGS)

# The quick loop of a change: the layers of the includes and the names that the units of the
# unity builds share (scripts/check-unity.py), then the unit and in-process tests of
# the release build, without the end-to-end runs of the binary and without the sanitizer builds;
# the tests are not run again when nothing changed since they last passed.
check: configure
	@python3 scripts/check-layers.py
	@python3 scripts/check-unity.py $(BUILD_DIR)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo kivo_unit_tests
	@bash scripts/test-peers.sh $(BUILD_DIR)
	@bash scripts/check-unit-tests.sh $(BUILD_DIR) $(JOBS)

test: deps build
	@python3 scripts/check-layers.py
	@python3 scripts/check-unity.py $(BUILD_DIR)
	@bash scripts/test-peers.sh $(BUILD_DIR)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory test-asan

# The engine session tests under ThreadSanitizer, in a build of their own, at -O1, which compiles
# in less time than the release level.
TSAN_DIR ?= build-tsan
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
	  -DKIVO_SANITIZE_THREAD=ON >/dev/null
	@python3 scripts/check-unity.py $(TSAN_DIR)
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target kivo_session_tests
	@bash scripts/run-tsan.sh $(TSAN_DIR)/kivo_session_tests

# The unit and in-process tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer:
# the same test objects as the release build's, linked with the program's code built once more with
# the sanitizers (kivo_unit_tests_asan, in the release build folder).
test-asan: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo_unit_tests_asan
	@bash scripts/test-peers.sh $(BUILD_DIR)
	@JOBS=$(JOBS) bash scripts/run-asan.sh $(BUILD_DIR)/kivo_unit_tests_asan

# The fuzz harnesses of tests/fuzz, built by clang with libFuzzer (installed on demand) and run
# FUZZ_SECONDS each (default 60). Not part of `make test`.
FUZZ_DIR ?= build-fuzz
FUZZ_CXX ?= clang++-19
fuzz: deps
	@bash scripts/install-deps.sh fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DBUILD_TESTING=OFF -DKIVO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	@bash scripts/run-fuzz.sh $(FUZZ_DIR)

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo_bench
	@bash bench/run.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)
