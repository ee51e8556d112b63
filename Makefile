# The two commands a newcomer needs: `make run` and `make test`.
# Every target installs the Debian packages it needs first (`make deps`).

BUILD   ?= build
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS    ?= $(shell nproc)
PREFIX  ?= /usr/local

# Debian packages the project builds, tests and runs with.
PACKAGES = cmake ninja-build g++ \
           qt6-base-dev libgtest-dev libgmock-dev \
           fonts-dejavu-core xvfb xauth xdotool imagemagick openbox \
           clang libclang-rt-dev clang-tidy clang-format shellcheck python3 \
           dpkg-dev file desktop-file-utils man-db \
           pkg-config libxcb1-dev x11-utils nlohmann-json3-dev \
           libsystemd-dev systemd libnova-dev tzdata \
           mosquitto mosquitto-clients libmosquitto-dev openssl

# WERROR=ON makes every compiler warning an error in every tree this Makefile
# configures (continuous integration, .ci/run, sets it). It is read when a
# tree is first configured.
WERROR ?= OFF
CMAKE_OPTIONS = -DX10_WERROR=$(WERROR)

SUDO = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run run-direct test check-sanitize check-tsan fuzz-build fuzz stress install uninstall \
        package bench soak format format-check tidy shellcheck clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_OPTIONS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

run-direct: build
	@scripts/run.sh $(BUILD) direct

test: build fuzz-build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure --timeout 120 -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure --timeout 120 -j $(JOBS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build directory of its own; the first report fails the run.
SANITIZE_ENV = QT_QPA_PLATFORM=offscreen \
               ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
               LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
               UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

$(SANITIZE_BUILD)/build.ninja:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja $(CMAKE_OPTIONS) -DX10_SANITIZE=ON

check-sanitize: deps $(SANITIZE_BUILD)/build.ninja
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --timeout 300 -j $(JOBS)

# The tests that run threads (the simulator's server tests and the program's
# tests) built with ThreadSanitizer, in a tree of their own; the first report
# fails the run. Qt is not built with it: tests/tsan.supp leaves unwatched
# only Qt's own calls of the memory routines, whose hand-over between Qt's
# threads ThreadSanitizer cannot see.
TSAN_ENV = QT_QPA_PLATFORM=offscreen \
           TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja $(CMAKE_OPTIONS) -DX10_TSAN=ON

check-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure --timeout 300 -j $(JOBS)

# The fuzz targets of fuzz/ as libFuzzer programs, built with clang in a
# tree of their own (every reader of outside input, on a fake platform).
# `make fuzz` runs each, all at once, for FUZZ_SECONDS (and at most
# FUZZ_RUNS inputs, -1 for no bound) from its corpus in $(FUZZ_BUILD) and its
# regression inputs in fuzz/regressions/; the test suite runs each for a few
# seconds.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= -1

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja $(CMAKE_OPTIONS) -DX10_FUZZ=ON

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_RUNS)

# Every test REPEAT times, JOBS at once, while every core is kept busy.
REPEAT ?= 20
stress: build
	@scripts/stress.sh $(BUILD) $(REPEAT) $(JOBS)

# Every benchmark of bench/, one table: each figure beside its limit.
bench: build
	@scripts/bench.sh $(BUILD)

# Monitor mode for ten minutes at the line's full rate (SOAK_SECONDS=n to
# shorten): memory at the start and the end, CPU, every report checked.
soak: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/x10-soak

# Installs into $(DESTDIR)$(PREFIX), the build tree configured for PREFIX (where
# the help pages are looked for last); sudo only for the copying, and only
# when this user cannot write there. The list of what was installed stays in
# $(BUILD)/installed-files.txt for `make uninstall`.
DESTDIR ?=
AS_INSTALLER = $(shell d='$(DESTDIR)$(PREFIX)'; while [ ! -e "$$d" ]; do d=$$(dirname "$$d"); done; \
                 [ -w "$$d" ] || echo $(SUDO))

install: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	rm -f $(BUILD)/install_manifest.txt
	$(AS_INSTALLER) env DESTDIR='$(DESTDIR)' cmake --install $(BUILD)
	cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

uninstall:
	env DESTDIR='$(DESTDIR)' packaging/uninstall.sh $(BUILD)/installed-files.txt

# build/x10_<version>_<arch>.deb, installing under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

# Every source folder, formatted by .clang-format (format), or checked to be
# (format-check: a file clang-format would change fails it).
FORMAT_FILES = find app link units commands monitor resources platform sim ctl daemon tests bench fuzz \
	  -name '*.cpp' -o -name '*.h'

format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check: deps
	$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

# clang-tidy with the checks of .clang-tidy over the production code (the
# program, the platform, the simulator, x10ctl), JOBS files at once, from the
# build tree's compile_commands.json; any finding fails it.
tidy: build
	scripts/tidy.sh $(BUILD) $(JOBS)

# Every shell script of the repository, and .ci/run.
shellcheck: deps
	find . -path './build*' -prune -o -path ./.git -prune -o -name '*.sh' -print | \
	  xargs shellcheck .ci/run

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
