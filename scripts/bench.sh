#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program of bench/, the GPU ones under the
# project's virtual X server like the tests. Writes every program's results as JSON to
# build/release/bench-results.json and one table (benchmark, figure, unit) to
# build/release/bench-results.md, and prints the table. Arguments go to every program, for
# example --benchmark_filter=Pick or --benchmark_min_time=0.2. A benchmark that stopped with an
# error shows the error in place of its figures and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release -j "${KT_BUILD_JOBS:-3}"

# shellcheck source=scripts/xvfb.sh
source scripts/xvfb.sh
start_xvfb

build=build/release
runs="$build/bench-runs"
rm -rf "$runs"
mkdir -p "$runs"
for program in "$build"/bench/*_bench; do
  name=$(basename "$program")
  echo "== $name" >&2
  # A program that fails outright still leaves its JSON (or none); the table reports either.
  # Its messages are kept beside the JSON, so a filter that matches none of its benchmarks is
  # told apart from a failure.
  "$program" --benchmark_out="$runs/$name.json" --benchmark_out_format=json "$@" \
    2> >(tee "$runs/$name.log" >&2) >&2 || true
done

python3 - "$runs" "$build/bench-results.json" "$build/bench-results.md" <<'PY'
import json, os, sys

runs_dir, json_path, md_path = sys.argv[1:4]
programs = {}
rows = []
failed = False
for file in sorted(os.listdir(runs_dir)):
    if not file.endswith(".json"):
        continue
    program = file[:-len(".json")]
    log = os.path.join(runs_dir, program + ".log")
    if os.path.getsize(os.path.join(runs_dir, file)) == 0 and os.path.exists(log):
        with open(log) as f:
            if "Failed to match any benchmarks" in f.read():
                continue
    try:
        with open(os.path.join(runs_dir, file)) as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        rows.append((program, "no results: %s" % e, ""))
        failed = True
        continue
    programs[program] = data
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        name = b["name"]
        if b.get("error_occurred"):
            rows.append((name, "error: " + b.get("error_message", ""), ""))
            failed = True
            continue
        rows.append((name, "%.4g" % b["real_time"], b.get("time_unit", "ns") + "/iteration"))
        if "bytes_per_second" in b:
            rows.append((name, "%.4g" % (b["bytes_per_second"] / 1e6), "MB/s"))
        if "items_per_second" in b:
            rows.append((name, "%.4g" % b["items_per_second"], "items/s"))
        for counter in ("allocs_per_value", "values", "updates", "rebuilds"):
            if counter in b:
                rows.append((name, "%.4g" % b[counter], counter.replace("_", " ")))

with open(json_path, "w") as f:
    json.dump(programs, f, indent=1)
lines = ["| benchmark | figure | unit |", "|---|---|---|"]
lines += ["| %s | %s | %s |" % row for row in rows]
with open(md_path, "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
sys.exit(1 if failed else 0)
PY
