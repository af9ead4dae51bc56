#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program of bench/, the GPU ones under the
# project's virtual X server like the tests. Writes every program's results as JSON to
# build/release/bench-results.json and one table (benchmark, figure, unit) to
# build/release/bench-results.md, and prints the table. Arguments go to every program, for
# example --benchmark_filter=Pick, --benchmark_min_time=0.2 or --benchmark_repetitions=5 (the
# table then shows each benchmark's median). A benchmark that stopped with an
# error shows the error in place of its figures and makes the script fail.
# Without arguments (or with KT_BENCH_JOURNEY=1) it also builds the dev preset's GPU tests and
# reports how long the end-to-end session tests (SessionJourney and SessionJourneyFaults*) take
# there, as CI runs them; KT_BENCH_JOURNEY=0 leaves them out.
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

# The end-to-end session tests' run times, from ctest's own report of each test.
journey="$runs/journey-tests.txt"
if [ "${KT_BENCH_JOURNEY:-$([ $# -eq 0 ] && echo 1 || echo 0)}" = 1 ]; then
  echo "== SessionJourney tests (dev preset)" >&2
  (cmake --preset dev >/dev/null &&
    cmake --build --preset dev -j "${KT_BUILD_JOBS:-3}" --target app_journey_gpu_tests rodarezaded &&
    ctest --preset dev -R '^SessionJourney(Faults[A-Za-z]*)?[.]') >"$journey" 2>&1 || true
fi

python3 - "$runs" "$build/bench-results.json" "$build/bench-results.md" "$journey" <<'PY'
import json, os, re, sys

runs_dir, json_path, md_path, journey_path = sys.argv[1:5]
# Figures a benchmark reports as counters, and their units.
counter_units = {
    "allocs_per_value": "allocs per value",
    "values": "values",
    "updates": "updates",
    "rebuilds": "rebuilds",
    "frames_per_second": "presented frames/s",
    "cpu_ms_per_frame": "ms main-thread CPU/frame",
    "frames_counted": "frames counted",
    "rss_step3_mb": "MB resident after step 3",
    "rss_step9_mb": "MB resident after step 9",
    "rss_growth_mb": "MB resident growth, steps 3 to 9",
}
# The session's own memory figures beside each resident one.
for step in ("3", "9"):
    for counter, unit in (("gpu_blocks_mb", "MB GPU allocator blocks"),
                          ("gpu_allocations_mb", "MB GPU allocations"),
                          ("textures", "object textures"),
                          ("texture_mb", "MB object textures"),
                          ("mesh_mb", "MB mesh buffers"),
                          ("decoded_mesh_mb", "MB decoded meshes on the CPU"),
                          ("scene_records", "scene records"),
                          ("document_elements", "interface elements"),
                          ("heap_mb", "MB C heap in use"),
                          ("heap_free_mb", "MB C heap held free"),
                          ("heap_mapped_mb", "MB C heap in large mapped blocks")):
        counter_units[counter + "_step" + step] = unit + ", step " + step
counter_units |= {
    "bytes": "bytes written per call",
    "draws_per_frame": "draws per frame",
    "documents_per_second": "documents/s",
    "style_recomputations_per_second": "style recomputations/s",
    "first_frame_ms": "ms first frame (walks every object)",
    "longest_paced_frame_ms": "ms longest frame after the first",
    "longest_frame_ms": "ms longest frame",
}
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
    benchmarks = data.get("benchmarks", [])
    # Repeated runs (--benchmark_repetitions) report their median, under the run's own name.
    repeated = {b.get("run_name") for b in benchmarks if b.get("run_type") == "aggregate"}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
        elif b.get("run_name") in repeated:
            continue
        name = b.get("run_name", b["name"]) if b.get("run_type") == "aggregate" else b["name"]
        if b.get("run_type") == "aggregate":
            name += " (median of %d)" % b.get("repetitions", 0)
        if b.get("error_occurred"):
            rows.append((name, "error: " + b.get("error_message", ""), ""))
            failed = True
            continue
        # A benchmark's label, when it has one, says what its time measures.
        unit = b.get("time_unit", "ns") + (" " + b["label"] if b.get("label") else "/iteration")
        rows.append((name, "%.4g" % b["real_time"], unit))
        if "bytes_per_second" in b:
            rows.append((name, "%.4g" % (b["bytes_per_second"] / 1e6), "MB/s"))
        if "items_per_second" in b:
            rows.append((name, "%.4g" % b["items_per_second"], "items/s"))
        for counter, unit in counter_units.items():
            if counter in b:
                rows.append((name, "%.4g" % b[counter], unit))

if os.path.exists(journey_path):
    with open(journey_path) as f:
        report = f.read()
    seen = 0
    for m in re.finditer(r"Test +#\d+: (\S+) [.* ]*(Passed|\*\*\*\S+|Failed|Not Run)[^\n]*?([\d.]+) sec", report):
        seen += 1
        if m.group(2) == "Passed":
            rows.append((m.group(1), m.group(3), "s test run (dev preset)"))
        else:
            rows.append((m.group(1), "error: " + m.group(2).strip("*"), ""))
            failed = True
    if seen == 0:
        rows.append(("SessionJourney tests", "error: no test ran (see %s)" % journey_path, ""))
        failed = True

with open(json_path, "w") as f:
    json.dump(programs, f, indent=1)
lines = ["| benchmark | figure | unit |", "|---|---|---|"]
lines += ["| %s | %s | %s |" % row for row in rows]
with open(md_path, "w") as f:
    f.write("\n".join(lines) + "\n")
print("\n".join(lines))
sys.exit(1 if failed else 0)
PY
