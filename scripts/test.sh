#!/usr/bin/env bash
# The whole test suite: unit and end-to-end tests in a plain build, the unit tests again
# under AddressSanitizer+UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, then every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-8}
# Sanitizer runtimes want a predictable address space; ThreadSanitizer refuses some
# kernels' high-entropy layouts otherwise.
NORAND="setarch $(uname -m) -R"

step() { printf '\n=== %s ===\n' "$*"; }

# The package test builds a tree of its own (packaging/package_build.sh) that differs from the
# plain one in one file: with a compiler cache the rest comes from the plain build. Paths are
# hashed relative to the checkout, the build folder left out, so the sibling trees share it.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
fi

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

step "plain build: all tests"
build build
(cd build && ctest -j "$JOBS" --output-on-failure)

step "AddressSanitizer + UndefinedBehaviorSanitizer: unit and threaded tests"
build build-asan -DAPNORA_SANITIZE=address,undefined -DAPNORA_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp" \
   UBSAN_OPTIONS=print_stacktrace=1 \
   $NORAND ctest -j "$JOBS" -LE e2e --output-on-failure)

step "ThreadSanitizer: threaded tests"
build build-tsan -DAPNORA_SANITIZE=thread -DAPNORA_BENCH=OFF
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/scripts/tsan.supp" \
   $NORAND ctest -j "$JOBS" -L threaded --output-on-failure)

step "fuzz targets, ${FUZZ_SECONDS}s each"
CC=clang CXX=clang++ build build-fuzz -DAPNORA_FUZZ=ON -DAPNORA_TESTS=OFF -DAPNORA_BENCH=OFF
shopt -s nullglob
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
  echo "--- $name"
  $NORAND "$f" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" 2>&1 \
    | grep -E 'stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY' || true
  if [ "${PIPESTATUS[0]}" != 0 ]; then echo "fuzz target $name failed"; exit 1; fi
  rm -rf "$corpus"
done
echo "all test stages passed"
