# The entry points: `make demo`, `make test` and `make bench`. Each installs
# what this machine lacks (Debian packages), configures and builds with CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# mount: the tests hide the shared libraries from standalone executables.
PACKAGES = cmake make g++ zlib1g-dev regina-rexx libregina3-dev libsodium-dev mount \
           libgtest-dev

# The benchmarks build apart, with their own option, out of the test run.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = libbenchmark-dev util-linux

.PHONY: all deps configure build demo test bench clean

all: build

# Installs only the packages that are missing; needs root (or sudo).
deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi; \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/bindlet build examples/hello.rexx -o $(BUILD)/hello --no-key
	$(BUILD)/hello first "second argument" ""

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: PACKAGES += $(BENCH_PACKAGES)
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DBINDLET_BENCHMARKS=ON -DBINDLET_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run_all.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
