# Tessera: `make run` builds the module and shows it working through
# pkcs11-tool; `make test` builds and runs every test; `make run-manager`
# starts the certificate manager on the demo key set of `make run`;
# `make screenshot` grabs the manager's windows into build/screenshots.
# `make install` (PREFIX, DESTDIR) installs the module, its PIN prompt and
# the manager; `make install-user` or `make register-system` registers the
# installed module with p11-kit; `make uninstall` removes all of it.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Repetitions run randomly interleaved, so a change in the machine's speed
# falls on the module and on OpenSSL alike; the ratios take the medians.
BENCH_ARGS ?= --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
CMAKE_FLAGS ?=
MODULE := $(BUILD_DIR)/lib/libtessera.so
# The demo works on a throwaway key set, never on the user's own.
DEMO_HOME := $(abspath $(BUILD_DIR))/demo-home

PREFIX ?= /usr/local
DESTDIR ?=
# Where the module lands, and the name p11-kit registrations give it.
INSTALLED_MODULE := $(PREFIX)/lib/pkcs11/libtessera.so
INSTALLED_FILES := lib/pkcs11/libtessera.so lib/pkcs11/libpinveil.so bin/certiva \
	share/applications/certiva.desktop share/icons/hicolor/64x64/apps/certiva.png
# p11-kit reads user registrations from ~/.config/pkcs11/modules, whatever
# XDG_CONFIG_HOME says.
USER_MODULE_FILE := $(HOME)/.config/pkcs11/modules/tessera.module
SYSTEM_MODULE_FILE := /etc/pkcs11/modules/tessera.module

.PHONY: all deps configure build run run-manager screenshot test bench asan tsan clean \
	install install-user register-system uninstall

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
	@$(BUILD_DIR)-bench/bin/tessera_bench $(BENCH_ARGS)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# p11-kit registrations name the installed module by absolute path; a token
# that fails to load leaves the module out rather than failing the program.
install-user:
	@test -f "$(INSTALLED_MODULE)" || { echo "$(INSTALLED_MODULE) is not installed: run make install first" >&2; exit 1; }
	@mkdir -p "$(dir $(USER_MODULE_FILE))"
	@printf 'module: %s\ncritical: no\n' "$(INSTALLED_MODULE)" > "$(USER_MODULE_FILE)"
	@echo "registered $(INSTALLED_MODULE) for $$(id -un) in $(USER_MODULE_FILE)"

register-system:
	@test -f "$(DESTDIR)$(INSTALLED_MODULE)" || { echo "$(DESTDIR)$(INSTALLED_MODULE) is not installed: run make install first" >&2; exit 1; }
	@mkdir -p "$(DESTDIR)$(dir $(SYSTEM_MODULE_FILE))"
	@printf 'module: %s\ncritical: no\n' "$(INSTALLED_MODULE)" > "$(DESTDIR)$(SYSTEM_MODULE_FILE)"
	@echo "registered $(INSTALLED_MODULE) for every user in $(DESTDIR)$(SYSTEM_MODULE_FILE)"

# Registrations are removed only when they name this installation's module.
uninstall:
	@for f in $(INSTALLED_FILES); do rm -f "$(DESTDIR)$(PREFIX)/$$f"; done
	@rmdir "$(DESTDIR)$(PREFIX)/lib/pkcs11" 2>/dev/null || true
	@for f in "$(USER_MODULE_FILE)" "$(DESTDIR)$(SYSTEM_MODULE_FILE)"; do \
		if grep -qsx "module: $(INSTALLED_MODULE)" "$$f"; then rm -f "$$f"; echo "removed $$f"; fi; \
	done
	@echo "removed Tessera from $(DESTDIR)$(PREFIX)"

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
