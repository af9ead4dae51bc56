#!/usr/bin/env bash
# Runs each fuzz target in the given folder from its seed corpus (fuzz/corpus/<target>/) for a
# bounded number of inputs, several targets at once (one per core). New inputs go to a scratch
# folder, never into the repository. Names after the folder (such as circuit_fuzz) run only those
# targets; a name without a program in the folder is an error.
#   scripts/run-fuzzers.sh build/dev/fuzz [target...]
set -euo pipefail
dir=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KT_FUZZ_ROOT=$root KT_FUZZ_SCRATCH=$scratch
export KT_FUZZ_RUNS=${KT_FUZZ_RUNS:-20000} KT_FUZZ_SECONDS=${KT_FUZZ_SECONDS:-15}

run_one() {
  local bin=$1 name seeds=()
  name=$(basename "$bin")
  mkdir -p "$KT_FUZZ_SCRATCH/$name"
  [ -d "$KT_FUZZ_ROOT/fuzz/corpus/$name" ] && seeds=("$KT_FUZZ_ROOT/fuzz/corpus/$name")
  if "$bin" -runs="$KT_FUZZ_RUNS" -max_total_time="$KT_FUZZ_SECONDS" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 "$KT_FUZZ_SCRATCH/$name" "${seeds[@]}" > "$KT_FUZZ_SCRATCH/$name.log" 2>&1; then
    echo "-- $name: $KT_FUZZ_RUNS inputs or $KT_FUZZ_SECONDS s, no fault"
  else
    tail -n 60 "$KT_FUZZ_SCRATCH/$name.log"
    echo "fuzz target $name failed"
    return 1
  fi
}
export -f run_one

targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    if [ ! -x "$dir/$name" ]; then
      echo "no fuzz target $name in $dir"
      exit 1
    fi
    targets+=("$dir/$name")
  done
else
  for bin in "$dir"/*_fuzz; do
    [ -x "$bin" ] && targets+=("$bin")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $dir"
  exit 1
fi
# xargs exits non-zero when any target failed; every target still runs to the end.
printf '%s\0' "${targets[@]}" | xargs -0 -n1 -P "$(nproc)" bash -c 'run_one "$0"'
echo "${#targets[@]} fuzz targets ran"
