#!/usr/bin/env bash
# Builds the response-decoding fuzz target with clang's libFuzzer (address and undefined
# sanitizers) and runs it for a bounded time. Usage: run_response_fuzz.sh SOURCE_ROOT WORK_DIR SECONDS
set -euo pipefail
root=$1 work=$2 seconds=${3:-30}
mkdir -p "$work/corpus" "$work/seeds"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -o "$work/response_fuzz" \
  "$root/tests/fuzz/response_fuzz.cpp" "$root/analytics/wire/lkt_protocol.cpp" \
  "$root/analytics/wire/lkt_field.cpp" "$root/platform/foundation/value.cpp" -lthrift
FUZZ_SEED_DIR="$work/seeds" "$work/response_fuzz" -runs=0 "$work/seeds" >/dev/null 2>&1
cd "$work"
exec ./response_fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
  corpus seeds
