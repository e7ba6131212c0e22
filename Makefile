# The entry points: `make demo`, `make test`, `make bench` and `make fuzz`.
# Each installs what this machine lacks (Debian packages), configures and
# builds with CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make test` builds twice more: everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzz targets, which need clang.
SANITIZED_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-14
# `make fuzz`: every fuzz target on FUZZ_JOBS cores until each has made
# FUZZ_RUNS executions, or FUZZ_SECONDS have passed (docs/reliability.md
# says how long 10^8 each took here).
FUZZ_SECONDS ?= 14400
FUZZ_JOBS ?= $(JOBS)
FUZZ_RUNS ?= 100000000
# FUZZ_SANITIZERS=OFF builds the targets without sanitizers, some three times
# faster (the harnesses' checks and asserts still hold); give it a
# FUZZ_BUILD of its own, and replay its corpora through the sanitized build.
FUZZ_SANITIZERS ?= ON
# `make fuzz-afl`: one AFL++ pass over the same targets, each for
# FUZZ_AFL_SECONDS on a core of its own, built without sanitizers for speed
# (and again with CMPLOG); what it found is replayed through the sanitized
# fuzz build.
AFL_BUILD ?= build-afl
AFL_CMPLOG_BUILD ?= build-afl-cmplog
AFL_CXX ?= afl-clang-fast++
FUZZ_AFL_SECONDS ?= 600
AFL_PACKAGES = afl++
# `make fuzz-coverage`: the lines the fuzz targets reach, per file.
COVERAGE_BUILD ?= build-fuzz-coverage

# What building bindlet needs, and all that `make demo` sets up; patch and
# xz-utils unpack and patch the interpreter that standalone executables run
# (bindlet target add).
BUILD_PACKAGES = cmake make g++ zlib1g-dev regina-rexx libregina3-dev libsodium-dev liblz4-dev libcli11-dev \
                 patch xz-utils
# What the tests need besides; mount: they hide the shared libraries from
# standalone executables; clang-format-14: the sources are kept as it
# formats them.
TEST_PACKAGES = mount libgtest-dev valgrind clang-14 libclang-rt-14-dev llvm-14 clang-format-14 \
                lintian zsh \
                $(CROSS_PACKAGES)
PACKAGES = $(BUILD_PACKAGES) $(TEST_PACKAGES)
# The tests of other architectures: cross compilers and qemu-user, which runs
# what they build (the sysroots come from Debian's mirror, see `bindlet target add`);
# for Windows, mingw-w64 (its windres too) and wine, and the signing of
# Windows executables (osslsigncode), the test's own certificate authority
# (openssl) and the reading of their resources (icoutils).
CROSS_PACKAGES = g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-arm-linux-gnueabihf \
                 g++-powerpc64le-linux-gnu qemu-user-static \
                 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 \
                 osslsigncode openssl icoutils

# The benchmarks build apart, with their own option, out of the test run.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = libbenchmark-dev util-linux gnuplot-nox

.PHONY: all deps configure build demo test test-sanitized fuzz-build fuzz fuzz-afl fuzz-coverage \
        bench clean

all: build

# Installs only those of $(1) that are missing; needs root (or sudo).
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi; \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DBINDLET_TESTS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demo needs bindlet and its launcher only: no test, no cross compiler.
demo:
	$(call install_missing,$(BUILD_PACKAGES))
	cmake -S . -B $(BUILD) -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target bindlet
	$(BUILD)/bindlet build examples/hello.rexx -o $(BUILD)/hello --no-key
	$(BUILD)/hello first "second argument" ""

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitized

# The whole suite again, sanitized, and a short run of each fuzz target.
test-sanitized: deps
	cmake -S . -B $(SANITIZED_BUILD) -DBINDLET_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZED_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZED_BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

# The fuzz targets of fuzz/targets.txt and their seeds, which the build's
# bindlet_fuzz makes.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DBINDLET_FUZZ=ON \
	  -DBINDLET_FUZZ_SANITIZERS=$(FUZZ_SANITIZERS) -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target bindlet_fuzz

# The long runs: every fuzz target, FUZZ_RUNS executions each on FUZZ_JOBS cores.
fuzz: fuzz-build
	fuzz/run_all.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_RUNS)

# A second engine over the same targets and seeds.
fuzz-afl: PACKAGES += $(AFL_PACKAGES)
fuzz-afl: fuzz-build
	CXX=$(AFL_CXX) cmake -S . -B $(AFL_BUILD) -DCMAKE_CXX_COMPILER=$(AFL_CXX) -DBINDLET_FUZZ=ON \
	  -DBINDLET_FUZZ_SANITIZERS=OFF -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(AFL_BUILD) -j $(JOBS) --target bindlet_fuzz
	AFL_LLVM_CMPLOG=1 cmake -S . -B $(AFL_CMPLOG_BUILD) -DCMAKE_CXX_COMPILER=$(AFL_CXX) \
	  -DBINDLET_FUZZ=ON -DBINDLET_FUZZ_SANITIZERS=OFF -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	AFL_LLVM_CMPLOG=1 cmake --build $(AFL_CMPLOG_BUILD) -j $(JOBS) --target bindlet_fuzz
	fuzz/run_afl.sh $(AFL_BUILD) $(AFL_CMPLOG_BUILD) $(FUZZ_BUILD) $(FUZZ_AFL_SECONDS)

# Each target once over its seeds and the working corpus of the last `make
# fuzz`, built without sanitizers and with clang's coverage.
fuzz-coverage: deps
	cmake -S . -B $(COVERAGE_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DBINDLET_FUZZ=ON \
	  -DBINDLET_FUZZ_SANITIZERS=OFF -DBINDLET_TESTS=OFF \
	  "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate $(CMAKE_FLAGS)
	cmake --build $(COVERAGE_BUILD) -j $(JOBS) --target bindlet_fuzz
	fuzz/coverage.sh $(COVERAGE_BUILD) $(FUZZ_BUILD)/fuzz/long

bench: PACKAGES += $(BENCH_PACKAGES)
# The --static rows link the standalone interpreter of a set-up that this
# build's own launcher went into (one of another build's would be refused as
# another bindlet's): in the bench build, unless the caller names one.
bench: export BINDLET_TARGET_PREFIX ?= $(abspath $(BENCH_BUILD))/targets
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DBINDLET_BENCHMARKS=ON -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bindlet target add $$(dpkg --print-architecture)
	bench/run_all.sh $(BENCH_BUILD)
	bench/run_runtime.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(SANITIZED_BUILD) $(FUZZ_BUILD) $(AFL_BUILD) $(AFL_CMPLOG_BUILD) \
	  $(COVERAGE_BUILD)
