#!/usr/bin/env bash
# Runs each fuzz target in the given folder from its seed corpus (fuzz/corpus/<target>/) for a
# bounded number of inputs. New inputs go to a scratch folder, never into the repository.
set -euo pipefail
dir=$1
runs=${KT_FUZZ_RUNS:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
count=0
for bin in "$dir"/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$scratch/$name"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "-- $name ($runs inputs)"
  "$bin" -runs="$runs" -max_total_time="${KT_FUZZ_SECONDS:-15}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    "$scratch/$name" "${seeds[@]}" > "$scratch/$name.log" 2>&1 || {
      tail -n 60 "$scratch/$name.log"; echo "fuzz target $name failed"; exit 1; }
  count=$((count + 1))
done
echo "$count fuzz targets ran"
