#!/usr/bin/env bash
# Installs what is missing, builds and runs every test suite: the dev preset's tests (ASan and
# UBSan), the tsan preset's concurrency tests and every fuzz target for a bounded number of inputs
# (the dev build holds the fuzz targets too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
jobs=$(nproc)

echo "== format: every C++ source follows .clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-16 --dry-run -Werror

# GPU and window tests run on Mesa's software Vulkan under a virtual X server of our own.
source scripts/xvfb.sh
start_xvfb

echo "== dev: build (tests and fuzz targets) and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== tsan: concurrency tests (ThreadSanitizer)"
cmake --preset tsan >/dev/null
tsan_targets=$(sed -n 's/^tsan_target \(.*\)/\1/p' scripts/suites.txt)
if [ -n "$tsan_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build --preset tsan -j "$jobs" --target $tsan_targets
  ctest --preset tsan -j "$jobs"
fi

echo "== fuzz: every target for a bounded number of inputs"
bash scripts/run-fuzzers.sh build/dev/fuzz
echo "All suites passed."
