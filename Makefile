# The two commands of the README:
#   make test   set-up, configure, build and run every test
#   make demo   set-up, build what the demo runs and start the demo host
BUILD ?= build
# More cmake arguments for a fresh build directory (.ci/run: -DQUILLON_SANITIZE=ON into build-asan).
CMAKE_ARGS ?=

.PHONY: all setup configure build test demo clean

all: build

setup:
	@./scripts/setup

configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@./scripts/run-tests $(BUILD)

# Not through "build": the demo needs its own programs only, not every test (scripts/demo builds them).
demo:
	@./scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
