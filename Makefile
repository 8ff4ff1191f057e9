# The two commands of the README:
#   make test   set-up, configure, build and run every test
#   make demo   set-up, build what the demo runs and start the demo host
#   make format formats every C and C++ source of the tree by .clang-format (make test checks it)
BUILD ?= build
# More cmake arguments for a fresh build directory (.ci/run: -DQUILLON_SANITIZE=ON into build-asan).
CMAKE_ARGS ?=
# CI sets QUILLON_WERROR=ON: a warning in the project's own code fails the build.
QUILLON_WERROR ?= OFF

.PHONY: all setup configure build test demo format clean

all: build

setup:
	@./scripts/setup

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ] || ! grep -qx 'QUILLON_WERROR:BOOL=$(QUILLON_WERROR)' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WERROR=$(QUILLON_WERROR) $(CMAKE_ARGS) >/dev/null; \
	fi

build: configure
	@cmake --build $(BUILD)

test: build
	@./scripts/run-tests $(BUILD)

# Not through "build": the demo needs its own programs only, not every test (scripts/demo builds them).
demo:
	@./scripts/demo $(BUILD)

# The same file list as the test "format" of make test, which fails on a file that deviates.
format: setup
	@./scripts/format

clean:
	rm -rf $(BUILD)
