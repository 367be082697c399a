# kivo: `make run ARGS="..."` sets up, builds and runs; `make test` sets up, builds and tests.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test test-tsan bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./$(BUILD_DIR)/kivo $(ARGS)

test: build
	@bash scripts/test-peers.sh $(BUILD_DIR)
	@cd $(BUILD_DIR) && ctest --output-on-failure --repeat until-pass:2 -j $(JOBS)
	@$(MAKE) --no-print-directory test-tsan

# The engine session tests under ThreadSanitizer, in a build of their own.
TSAN_DIR ?= build-tsan
test-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_SANITIZE_THREAD=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target kivo_session_tests
	@bash scripts/run-tsan.sh $(TSAN_DIR)/kivo_session_tests

bench: build
	@bash bench/run.sh $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)
