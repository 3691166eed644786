#!/usr/bin/env bash
# The library's hot paths side by side, in one run, each figure as a ratio to its baseline:
#   the record call       Statly event with five attributes / the same record onto a mutex queue
#   one envelope          a 2 MB package made into an envelope file / compress2 of the same JSON
#   the report path       10,000 stored events into envelope files (per build, for before/after)
#   the upload            the library's upload run / the bare HTTP client, to the same collector
# The machine's load is printed with each group; on a shared machine, compare ratios, not times.
#
# Usage: bench/hot_paths.sh [BUILD_DIR] [BEFORE_DIR]
#   BUILD_DIR   holds bench/{api,envelope,upload}_bench (default build/)
#   BEFORE_DIR  optional: the same three programs of an earlier build, run alternately with
#               these so that before and after are measured under the same load
set -euo pipefail
build=${1:-build}
before=${2:-}
sides=("$build/bench")
[ -n "$before" ] && sides=("$before" "$build/bench")
repetitions=${REPETITIONS:-3}

json_median() {  # FILE NAME -> median real time (ns) of the benchmark NAME over the repetitions
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
times = [b["real_time"] * unit[b["time_unit"]] for b in runs
         if b["name"].startswith(sys.argv[2]) and b.get("run_type") == "iteration"]
print(statistics.median(times) if times else "nan")
PY
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
reports=()
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for side in "${sides[@]}"; do
  echo "== $side   load: $(cut -d' ' -f1-3 /proc/loadavg)"
  "$side/api_bench" --benchmark_filter='BM_StatlyEventWithFiveAttributes|BM_RecordOntoAMutexGuardedQueue' \
    --benchmark_repetitions="$repetitions" --benchmark_format=json >"$scratch/api.json" 2>/dev/null
  call=$(json_median "$scratch/api.json" BM_StatlyEventWithFiveAttributes)
  queue=$(json_median "$scratch/api.json" BM_RecordOntoAMutexGuardedQueue)
  printf 'record call        %8.0f ns   mutex queue %8.0f ns   ratio %s\n' "$call" "$queue" "$(ratio "$call" "$queue")"
  "$side/envelope_bench" --benchmark_repetitions="$repetitions" --benchmark_format=json >"$scratch/env.json" 2>/dev/null
  envelope=$(json_median "$scratch/env.json" BM_EnvelopeFromTwoMegabytePackage)
  compress=$(json_median "$scratch/env.json" BM_Compress2OfTheSameJson)
  report=$(json_median "$scratch/env.json" BM_EnvelopeFilesFromTenThousandStoredEvents)
  printf 'envelope of 2 MB   %8.1f ms   compress2   %8.1f ms   ratio %s\n' "$(ratio "$envelope" 1e6)" \
    "$(ratio "$compress" 1e6)" "$(ratio "$envelope" "$compress")"
  printf '10,000 events      %8.1f ms\n' "$(ratio "$report" 1e6)"
  reports+=("$report")
  "$side/upload_bench" 300 | tee "$scratch/upload.txt"
  rate() {  # the rate over every run of a side: envelopes summed over seconds summed
    awk -v side="$1" 'index($0, side) == 1 {
      for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == "envelopes") n += kv[2]; if (kv[1] == "seconds") s += kv[2] }
    } END { printf "%.0f", n / s }' "$scratch/upload.txt"
  }
  library=$(rate "library -> collector")
  client=$(rate "client -> collector")
  printf 'upload             library %s/s   client %s/s   ratio %s\n' "$library" "$client" "$(ratio "$library" "$client")"
done
if [ ${#reports[@]} -eq 2 ]; then
  echo "10,000 events into envelope files: before / after = $(ratio "${reports[0]}" "${reports[1]}")x faster"
fi
