# Tessera: `make run` builds the module and shows it working through
# pkcs11-tool; `make test` builds and runs every test; `make run-manager`
# starts the certificate manager on the demo key set of `make run`;
# `make screenshot` grabs the manager's windows into build/screenshots.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MODULE := $(BUILD_DIR)/lib/libtessera.so
# The demo works on a throwaway key set, never on the user's own.
DEMO_HOME := $(abspath $(BUILD_DIR))/demo-home

.PHONY: all deps configure build run run-manager screenshot test bench asan tsan clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-demo $(MODULE) $(DEMO_HOME)

# The demo's key set is made by `make run` when there is none yet.
run-manager: build
	@if [ ! -d "$(DEMO_HOME)/.local/share/QYRA" ]; then scripts/run-demo $(MODULE) $(DEMO_HOME); fi
	@env -u XDG_DATA_HOME HOME="$(DEMO_HOME)" $(BUILD_DIR)/bin/certiva

screenshot: build
	@scripts/screenshot $(BUILD_DIR)/bin/test_manager $(abspath $(BUILD_DIR))/screenshots

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BUILD_DIR)-bench -DCMAKE_BUILD_TYPE=Release -DTESSERA_TESTS=OFF -DTESSERA_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@$(BUILD_DIR)-bench/bin/tessera_bench

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS=-DTESSERA_SANITIZE=ON

# The programs that run the module from several threads at once, built
# with ThreadSanitizer; any report fails the run.
TSAN_PROGRAMS := test_module_threads test_module_cryptoki
tsan: deps
	@cmake -S . -B build-tsan -DTESSERA_TSAN=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_PROGRAMS)
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
		ctest --output-on-failure -j $(JOBS) -R '^(ThreadsTest|ConcurrencyTest)\.'

clean:
	rm -rf $(BUILD_DIR) build-asan build-bench build-tsan
