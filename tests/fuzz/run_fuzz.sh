#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer (address and undefined sanitizers) and runs it for
# a bounded time; any finding fails the run.
# Usage: run_fuzz.sh SOURCE_ROOT WORK_DIR SECONDS TARGET.cpp [MORE SOURCES, relative to the root]
set -euo pipefail
root=$1 work=$2 seconds=$3 target=$4
shift 4
name=$(basename "$target" .cpp)
mkdir -p "$work/corpus" "$work/seeds"
sources=("$root/tests/fuzz/$target")
for source in "$@"; do sources+=("$root/$source"); done
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -o "$work/$name" "${sources[@]}" -lthrift -lssl -lcrypto -lz $(pkg-config --libs libsystemd 2>/dev/null || true)
FUZZ_SEED_DIR="$work/seeds" "$work/$name" -runs=0 "$work/seeds" >/dev/null 2>&1
cd "$work"
exec "./$name" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 corpus seeds
