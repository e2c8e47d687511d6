# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run cluster test test-tsan setup build build-test build-tsan format check-format clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
	@ninja -C build-release -j $(JOBS) tenvar

run: build
	@bash scripts/run.sh

# N instances (2) behind HAProxy on 8080, through PgBouncer; Ctrl-C stops it all.
cluster: build
	@bash scripts/cluster.sh

# The test builds compile files in batches (a unity build), which spares much
# of the CPU of a build from scratch; `make build-test UNITY=OFF` compiles one file
# at a time, the quicker loop when editing a few files.
UNITY ?= ON

# The whole suite, built with warnings as errors and the address and
# undefined-behaviour sanitizers, against a throwaway PostgreSQL cluster.
build-test: setup
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTENVAR_WERROR=ON -DTENVAR_SANITIZE=ON -DCMAKE_UNITY_BUILD=$(UNITY) > /dev/null
	@ninja -C build-test -j $(JOBS)

# Tests run two per core: most of a test's time is spent waiting (on its
# server, the database, a timeout it provokes), so at one per core the cores
# stand idle more than half the time. Doubled up to 16 at once, since each
# server's pool takes its share of the test cluster's 300 connections.
TEST_JOBS ?= $(shell j=$(JOBS); d=$$(( j * 2 )); [ $$d -gt 16 ] && d=16; [ $$d -lt $$j ] && d=$$j; echo $$d)

test: build-test
	@cd build-test && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# The same suite under the thread sanitizer, in a build directory of its own:
# requests share the database pool and hand work between threads.
build-tsan: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTENVAR_WERROR=ON -DTENVAR_TSAN=ON -DCMAKE_UNITY_BUILD=$(UNITY) > /dev/null
	@ninja -C build-tsan -j $(JOBS)

test-tsan: build-tsan
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --output-on-failure -j $(JOBS) --timeout 900

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

check-format:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf build-release build-test build-tsan
