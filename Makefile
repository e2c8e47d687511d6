# Two commands for a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: run cluster test setup build build-test format check-format clean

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

# The whole suite, built with warnings as errors and the address and
# undefined-behaviour sanitizers, against a throwaway PostgreSQL cluster.
build-test: setup
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTENVAR_WERROR=ON -DTENVAR_SANITIZE=ON > /dev/null
	@ninja -C build-test -j $(JOBS)

test: build-test
	@cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')

check-format:
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp')

clean:
	@rm -rf build-release build-test
