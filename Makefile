# Set-up commands for a Debian 12 machine; run as root (or with sudo at hand).
#   make test  - install what is missing, build, and run the whole test suite
#   make run   - install what is missing, build, and play the bundled sample map:
#                the client in a window when $DISPLAY reaches an X server, else
#                the dedicated server hosting it (MODE=client or MODE=server
#                forces either; type commands, "quit" ends it)
#   make fuzz  - build the fuzz targets with clang and run each for FUZZ_TIME
#                seconds, FUZZ_JOBS at once

BUILD      ?= build/default
ASAN_BUILD ?= build/asan
JOBS       ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
CMAKE_ARGS ?=
FUZZ_BUILD ?= build/fuzz
FUZZ_TIME  ?= 60
FUZZ_JOBS  ?= 4
# Compilers of the sanitizer build (SAN_CC=clang SAN_CXX=clang++ for clang's).
SAN_CC     ?= gcc
SAN_CXX    ?= g++
SAN_ARGS   ?=
# What "make run" starts: auto, client or server; and the map it plays.
MODE       ?= auto
RUN_MAP    ?= sample_room

.PHONY: all deps configure build test test-programs build-sanitize test-sanitize bench-smoke fuzz run clean

all: build

# .ci/run checks the packages once and sets TW_DEPS_CHECKED for its later steps.
deps:
ifeq ($(TW_DEPS_CHECKED),)
	@bash scripts/install-deps.sh
endif

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the whole-program tests (tests/programs), which start the programs.
test-programs: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L '^programs$$'

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_C_COMPILER=$(SAN_CC) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" \
	  -DTW_SANITIZE=ON -DTW_BUILD_BENCH=OFF -DTW_FAST_LINKER=ON $(SAN_ARGS) > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The software GL's worker threads, running when a GL test's process ends,
# could crash the leak checker's thread-stopping tracer; one thread draws.
# The checker's record of a thread's dynamic thread-local blocks still named
# those of the game module after it was unloaded, and reading them at the
# exit check crashed the tracer too: it does not follow those blocks.
# The real-sized level's suite (label "large") is left out: it compiles and
# plays a level of a shipped game's size, some two and a half minutes of one
# core in the release build (the map compiler half a minute, the client's
# textures most of the rest) and several times that sanitized, more than the
# sanitizer run's time on a two-core CI machine allows. "make test" runs it.
test-sanitize: build-sanitize
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 LP_NUM_THREADS=0 ctest --output-on-failure -j $(JOBS) -LE '^large$$'

# A short run of every benchmark, enough to show that each one works;
# TW_BENCH_SMOKE lets a benchmark that checks a large sample take a small one.
# The order is shuffled so that a benchmark leaning on another's leftovers fails.
# Each benchmark runs on one core, so JOBS of them run at once.
bench-smoke: build
	@for b in $(BUILD)/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] && echo "$$b"; done | \
	  xargs -P $(JOBS) -I{} sh -c 'echo "== {}"; TW_BENCH_SMOKE=1 "{}" --benchmark_min_time=0.01 \
	    --benchmark_enable_random_interleaving=true > /dev/null || { echo "{} failed"; exit 255; }'

# The parsers of outside data under libFuzzer (clang, with the sanitizers):
# only the engine libraries and the targets are built. Inputs found go to
# $(FUZZ_BUILD)/fuzz/found/, crashes to $(FUZZ_BUILD)/fuzz/crashes/.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g -DNDEBUG" -DTW_BUILD_FUZZ=ON -DTW_BUILD_TESTS=OFF \
	  -DTW_BUILD_BENCH=OFF -DTW_BUILD_PROGRAMS=OFF $(CMAKE_ARGS) > /dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash fuzz/run.sh fuzz $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_JOBS)

# SOUND=0 plays without sound; otherwise the client plays silent only where
# the machine has no sound device, which would stop it with a fatal error.
SOUND = auto
RUN_ARGS = +set fs_basepath "$(CURDIR)/$(BUILD)" +set fs_savepath "$(CURDIR)/$(BUILD)/save" +set fs_validateOfficialPaks 0

run: build
	@mode="$(MODE)"; \
	if [ "$$mode" = auto ]; then \
	  if [ -n "$$DISPLAY" ] && xdpyinfo > /dev/null 2>&1; then mode=client; else mode=server; fi; \
	fi; \
	sound=; \
	if [ "$(SOUND)" = 0 ]; then sound="+set s_noSound 1"; \
	elif [ "$$mode" = client ] && [ ! -d /dev/snd ] && [ -z "$$PULSE_SERVER" ] && \
	   [ ! -S "$${XDG_RUNTIME_DIR:-/nonexistent}/pulse/native" ] && \
	   [ ! -S "$${XDG_RUNTIME_DIR:-/nonexistent}/pipewire-0" ]; then \
	  echo "No sound device found: playing without sound (+set s_noSound 1)"; sound="+set s_noSound 1"; \
	fi; \
	case "$$mode" in \
	  client) echo "Starting the client on $(RUN_MAP) (MODE=server for the dedicated server)"; \
	    exec $(BUILD)/tarnwick $(RUN_ARGS) $$sound +set r_fullscreen 0 +map $(RUN_MAP) ;; \
	  server) echo "Starting the dedicated server hosting $(RUN_MAP) (MODE=client for the client)"; \
	    exec $(BUILD)/tarnwickded $(RUN_ARGS) +spawnServer $(RUN_MAP) ;; \
	  *) echo "MODE must be auto, client or server"; exit 2 ;; \
	esac

clean:
	rm -rf build
