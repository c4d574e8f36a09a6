# Front door. Every target installs what is missing first.
.PHONY: deps build run test tsan bench fuzz clean format format-check windows test-windows

BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE_COMMON = -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

ifeq ($(CI),true)
TEST_FLAGS = -DCORVANE_WERROR=ON -DCORVANE_SANITIZE=ON
# mingw-w64 has no sanitizers.
TEST_FLAGS_WIN = -DCORVANE_WERROR=ON
else
TEST_FLAGS =
TEST_FLAGS_WIN =
endif

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/corvaned $(ARGS)

test: deps
	cmake -S . -B $(BUILD)-test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TESTS=ON $(TEST_FLAGS)
	cmake --build $(BUILD)-test -j $(JOBS)
	cd $(BUILD)-test && ctest --output-on-failure -j $(JOBS)

tsan: deps
	cmake -S . -B $(BUILD)-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD)-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	$(BUILD)-bench/bin/corvane-bench

fuzz:
	@CORVANE_FUZZ_DEPS=1 scripts/install-deps
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(BUILD)-fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TESTS=OFF -DCORVANE_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	mkdir -p $(BUILD)-fuzz/corpus
	$(BUILD)-fuzz/bin/fuzz_envelope $(BUILD)-fuzz/corpus fuzz/seeds -max_total_time=$${FUZZ_SECONDS:-120} -max_len=65536

# Windows: corvaned.exe cross-compiled with mingw-w64 (one self-contained exe),
# its tests run under wine64 in a throwaway prefix with its own Xvfb.
WIN_BUILD ?= $(BUILD)-win
WIN_PLATFORM ?= win
windows: deps
	cmake -S . -B $(WIN_BUILD) $(CMAKE_COMMON) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=ON -DCORVANE_PLATFORM=$(WIN_PLATFORM) $(TEST_FLAGS_WIN) \
	  -DCORVANE_WIN_OPENSSL=$$(scripts/build-openssl-mingw64)
	cmake --build $(WIN_BUILD) -j $(JOBS) --target corvaned

# The Windows test programs, then corvaned.exe with the Linux client (built in
# the test build of `make test`), in one Wine prefix and X server.
test-windows: windows
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake -S . -B $(BUILD)-test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_TESTS=ON $(TEST_FLAGS)
	cmake --build $(BUILD)-test -j $(JOBS) --target test_win_e2e
	CORVANE_WIN_CORVANED=$(abspath $(WIN_BUILD))/bin/corvaned.exe scripts/win-test-env bash -c \
	  'rc=0; ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS) || rc=1; \
	   $(BUILD)-test/bin/test_win_e2e || rc=1; exit $$rc'

# The tracked sources, by the repository's .clang-format.
FORMAT_FILES = git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format

format: deps
	$(FORMAT_FILES) -i

# Fails, naming each place, when a tracked source is not formatted.
format-check: deps
	$(FORMAT_FILES) --dry-run -Werror

clean:
	rm -rf $(BUILD) $(BUILD)-test $(BUILD)-tsan $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-win
