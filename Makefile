# What a newcomer types. Every target installs missing Debian packages first
# (scripts/install-deps), so a fresh Debian machine needs nothing by hand.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps configure build test demo bench bench-instr sanitize fuzz sweep sweep-ci clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds everything and runs every test (C++ under CTest). The tool tests
# (bilby, gwpy, matplotlib) run in a virtual environment that
# scripts/install-pyextras makes in $(BUILD)/pyextras from the package index
# (ORVALIS_SKIP_PYEXTRAS=1: skip them offline).
test: build
	@bash scripts/install-pyextras $(abspath $(BUILD))/pyextras
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Computes the default binary-black-hole waveform into ./data.
demo: build
	@bash scripts/demo $(BUILD)

# The parameter-space sweep (README): every binary of the seeded sample in a
# process of its own; exits non-zero on any failure but documented refusals.
SWEEP_FLAGS ?=
sweep: build
	/usr/bin/python3 scripts/sweep.py -j $(JOBS) --module-path $(BUILD)/python $(SWEEP_FLAGS)

# Its fixed subset of ~230 binaries (a few minutes on 2 cores).
sweep-ci: build
	/usr/bin/python3 scripts/sweep.py --ci -j $(JOBS) --timeout 30 --module-path $(BUILD)/python $(SWEEP_FLAGS)

# The table of the speed and memory goals (bench/bench_table.cpp), then the
# micro-benchmarks (Google Benchmark), the end-to-end runs and the banks.
bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DORVALIS_BUILD_BENCH=ON -DORVALIS_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@bash scripts/bench $(BUILD)-bench

# The instruction counts of the goals table under callgrind (installs
# valgrind).
bench-instr:
	@bash scripts/install-deps bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DORVALIS_BUILD_BENCH=ON -DORVALIS_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@bash scripts/bench-instr $(BUILD)-bench

# The C++ suite and the Python module's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (with out-of-range float-to-int conversions,
# which GCC's "undefined" leaves out).
sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=all"
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# libFuzzer on the parameter-file path for FUZZ_SECONDS (clang, with ASan
# and UBSan); the seeds in fuzz/corpus stay untouched, the grown corpus and
# any crashing input go to $(BUILD)-fuzz. CI runs it for 30 s.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps fuzz
	cmake -S . -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DORVALIS_BUILD_TESTS=OFF -DORVALIS_BUILD_PYTHON=OFF -DORVALIS_BUILD_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_parfile
	@bash scripts/fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz
