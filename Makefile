# DvrRange: cross-build for Windows x64 and x86, tests under Wine.
#
#   make deps    install the toolchain, Wine and GoogleTest sources (only what is missing)
#   make build   configure and build build/x64 and build/x86, fill dist/x64 and dist/x86
#   make test    build, check-package, then run every test of both architectures under Wine
#   make demo    build, then run the demo under Wine
#   make package build, then write dist/DvrRange-<version>.zip and its .sha256 (both architectures)
#   make check-package  build, write the package twice (relinking in between) and compare byte for byte
#   make charts  draw docs/bench/*.svg from the benchmarks' output saved in docs/bench (see docs/benchmarks.md)
#   make clean   remove build/ and dist/
#
# Extra ctest arguments for both architectures: make test CTEST_ARGS="-R bag -V"

SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
ARCHS := x64 x86
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
WINEPREFIX_DIR := $(CURDIR)/build/wineprefix
CTEST_ARGS ?=

.PHONY: all deps build test demo package check-package charts clean

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@set -e; for arch in $(ARCHS); do \
	    echo "==== build $$arch ===="; \
	    if [ -f build/$$arch/CMakeCache.txt ]; then \
	        cmake -S . -B build/$$arch; \
	    else \
	        cmake -S . -B build/$$arch -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$$arch.cmake; \
	    fi; \
	    cmake --build build/$$arch -j $(JOBS); \
	done
	@echo "dist: $(CURDIR)/dist/x64 $(CURDIR)/dist/x86"

# The package tests run from the unpacked zip, so the package is made (and
# proved reproducible) first.
test: build
	@bash tools/check-package.sh
	@bash tools/run-tests.sh $(CTEST_ARGS)

# The build's output goes to a log; the demo's own output is what is shown.
DEMO_BUILD_LOG := build/logs/demo-build.log
demo:
	@mkdir -p build/logs
	@echo "building x64 and x86 (installing missing tools first); output in $(DEMO_BUILD_LOG)"
	@if ! $(MAKE) build > $(DEMO_BUILD_LOG) 2>&1; then \
	    tail -n 30 $(DEMO_BUILD_LOG); \
	    echo "build failed: see $(DEMO_BUILD_LOG)" >&2; \
	    exit 1; \
	fi
	@bash tools/run-demo.sh

package: build
	@bash tools/package.sh

check-package: build
	@bash tools/check-package.sh

charts: deps
	@/usr/bin/python3 tools/bench-charts.py

clean:
	@if [ -d "$(WINEPREFIX_DIR)" ] && [ -x /usr/lib/wine/wineserver ]; then \
	    WINEPREFIX="$(WINEPREFIX_DIR)" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; \
	fi
	rm -rf build dist
