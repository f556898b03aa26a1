# The two commands of this project:
#   make run    install what is missing, build, start ヒモトキ (under Wine)
#   make test   install what is missing, build, run every test of both builds
# Further targets: fuzz (long fuzzing), bench (benchmarks beside peer tools),
# dist (release zip), clean.

JOBS ?= $(shell nproc)
# Seconds per fuzz target: FUZZ_SECONDS, for `make test` 10 unless set, for
# `make fuzz` 600 unless set.

.PHONY: run test setup host win32 fuzz-build fuzz bench dist clean

setup:
	@sh tools/setup.sh

host: setup
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

# Wine must be up before the build: CMake lists the Windows tests by running them.
win32: setup
	@tools/wine-run --start
	@cmake --preset win32 >/dev/null
	@cmake --build --preset win32 -j $(JOBS)

fuzz-build: setup
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

test: host win32 fuzz-build
	@sh tools/test.sh $(or $(FUZZ_SECONDS),10)

run: win32
	@tools/wine-run build/win32/bin/himo.exe

fuzz: fuzz-build
	@sh tools/fuzz.sh $(or $(FUZZ_SECONDS),600)

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@sh bench/run.sh

dist: win32
	@sh tools/dist.sh

clean:
	@tools/wine-run --stop 2>/dev/null || true
	rm -rf build
