#!/usr/bin/env bash
# Side by side, in one run: splitting a 60-second 1080p H.264+AAC movie into 3 segments with our
# export, with the ffmpeg program (stream copy, one process per segment), and a plain copy of the
# file's bytes (the physical limit); then the same export from the movie in Matroska and MPEG-TS;
# then the whole program as a script runs it (`snipreel --headless ... --save`, process start to
# exit) next to the ffmpeg program making the same three stream copies, with each side's peak
# resident memory; then 15 thumbnails ours vs the ffmpeg program.
#
# Every side is timed the same way: wall time of its processes from the shell, the source already
# in the page cache; once when its processes end ("no sync") and once more after `sync` of the
# files that side wrote ("with sync"), so no side leaves its writing in the cache when another
# does not.
# Usage: bench/media_compare.sh [BUILD_DIR]   (default build/)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/source.mp4"
echo "making the 60 s 1080p test movie..."
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t 60 \
  -c:v libx264 -preset ultrafast -bf 2 -g 60 -pix_fmt yuv420p -c:a aac "$src"
ffmpeg -v error -i "$src" -c copy "$work/source.mkv"
ffmpeg -v error -i "$src" -c copy "$work/source.ts"
cuts=(20.3 41.7 60)
cat "$work"/source.* >/dev/null  # every side reads from the page cache

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc; }
# Runs a side: "SECONDS_NO_SYNC SECONDS_WITH_SYNC". Usage: side OUTPUT_GLOB COMMAND...
side() {
  local glob=$1; shift
  local t0 plain; t0=$(now)
  "$@" >/dev/null
  plain=$(since "$t0")
  # shellcheck disable=SC2086
  sync $glob
  echo "$plain $(since "$t0")"
}

# ours: one process exports the three clips (frame-exact: edit lists, sound cut to the sample)
ours() { mkdir -p "$2"; "$build/bench/media_bench" export "$1" "$2" "${cuts[@]}"; }
read -r ours_n ours_s < <(side "$work/ours-mp4/ours*" ours "$src" "$work/ours-mp4")
read -r ours_mkv_n ours_mkv_s < <(side "$work/ours-mkv/ours*" ours "$work/source.mkv" "$work/ours-mkv")
read -r ours_ts_n ours_ts_s < <(side "$work/ours-ts/ours*" ours "$work/source.ts" "$work/ours-ts")

# the ffmpeg program: one stream copy per segment (starting at a keyframe, not frame-exact)
by_ffmpeg() {
  local prev=0 i=0
  for cut in "${cuts[@]}"; do
    i=$((i + 1))
    ffmpeg -v error -ss "$prev" -i "$src" -t "$(echo "$cut - $prev" | bc)" -c copy "$work/ffmpeg$i.mov"
    prev=$cut
  done
}
read -r ffmpeg_n ffmpeg_s < <(side "$work/ffmpeg*.mov" by_ffmpeg)

# a plain copy of the file's bytes
read -r copy_n copy_s < <(side "$work/copy.mp4" cp "$src" "$work/copy.mp4")

# The whole program, process start to exit, as a script runs it: three clips into the album.
# Wall time, CPU time (user + system, steadier than wall time on a busy machine) and peak
# resident memory (of the largest process of a side), from /usr/bin/time; median of 3 rounds.
headless() {
  PLATFORM_SANDBOX_ROOT="$work/headless/sandbox" PLATFORM_VIDEOS_DIR="$work/headless/Videos" \
    /usr/bin/time -f "%U %S %M" -a -o "$work/headless.round" \
    "$build/app/snipreel" --headless "$src" --cut "${cuts[0]}" --cut "${cuts[1]}" --save
}
by_ffmpeg_timed() {
  local prev=0 i=0
  for cut in "${cuts[@]}"; do
    i=$((i + 1))
    /usr/bin/time -f "%U %S %M" -a -o "$work/ffmpeg.round" \
      ffmpeg -v error -y -ss "$prev" -i "$src" -t "$(echo "$cut - $prev" | bc)" -c copy "$work/ffmpeg$i.mov"
    prev=$cut
  done
}
# "CPU_SECONDS PEAK_KB" of the processes listed in a round's file.
round_cost() { awk '{ cpu += $1 + $2; if ($3 > peak) peak = $3 } END { printf "%.3f %d\n", cpu, peak }' "$1"; }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
whole_ours=() whole_ffmpeg=() cpu_ours=() cpu_ffmpeg=() peak_ours=0 peak_ffmpeg=0
for _ in 1 2 3; do  # alternating
  # Each side starts with the last round's files gone and the disk idle (not timed).
  rm -rf "$work/ffmpeg"*.mov "$work/ffmpeg.round" "$work/headless.round" "$work/headless"
  sync
  read -r n _ < <(side "$work/ffmpeg*.mov" by_ffmpeg_timed)
  read -r cpu peak < <(round_cost "$work/ffmpeg.round")
  whole_ffmpeg+=("$n") cpu_ffmpeg+=("$cpu")
  peak_ffmpeg=$((peak > peak_ffmpeg ? peak : peak_ffmpeg))
  sync
  read -r n _ < <(side "$work/headless/Videos/Snipreel/*" headless)
  read -r cpu peak < <(round_cost "$work/headless.round")
  whole_ours+=("$n") cpu_ours+=("$cpu")
  peak_ours=$((peak > peak_ours ? peak : peak_ours))
done
whole_ours_s=$(median "${whole_ours[@]}")
whole_ffmpeg_s=$(median "${whole_ffmpeg[@]}")
whole_cpu_ours=$(median "${cpu_ours[@]}")
whole_cpu_ffmpeg=$(median "${cpu_ffmpeg[@]}")

thumbs=$(/usr/bin/time -f "%U %S %M" -o "$work/thumbs.round" "$build/bench/media_bench" thumbs "$src" 15 200)
thumbs_s=${thumbs#seconds=}; thumbs_s=${thumbs_s%% *}
t0=$(now)
for i in $(seq 0 14); do
  /usr/bin/time -f "%U %S %M" -a -o "$work/ffthumbs.round" \
    ffmpeg -v error -ss "$(echo "60 * ($i + 0.35) / 15" | bc -l)" -i "$src" -frames:v 1 -vf scale=200:-1 -y "$work/thumb$i.png"
done
ffthumbs_s=$(since "$t0")
read -r thumbs_cpu _ < <(round_cost "$work/thumbs.round")
read -r ffthumbs_cpu _ < <(round_cost "$work/ffthumbs.round")

size=$(du -m "$src" | cut -f1)
ratio() { echo "$1 / $2" | bc -l | cut -c1-4; }
echo "export 3 segments of a ${size} MB movie (wall time; every side timed the same way):"
echo "  no sync:   ours ${ours_n}s | ffmpeg ${ffmpeg_n}s | plain copy ${copy_n}s" \
  "| ffmpeg/ours $(ratio "$ffmpeg_n" "$ours_n"), ours/copy $(ratio "$ours_n" "$copy_n")"
echo "  with sync: ours ${ours_s}s | ffmpeg ${ffmpeg_s}s | plain copy ${copy_s}s" \
  "| ffmpeg/ours $(ratio "$ffmpeg_s" "$ours_s"), ours/copy $(ratio "$ours_s" "$copy_s")"
echo "  ours from the same movie in Matroska ${ours_mkv_n}s (${ours_mkv_s}s with sync)," \
  "in MPEG-TS ${ours_ts_n}s (${ours_ts_s}s with sync)"
echo "whole program, 3 clips (process start to exit, median of 3, no sync):"
echo "  wall: snipreel --headless ${whole_ours_s}s | ffmpeg program ${whole_ffmpeg_s}s |" \
  "ours/ffmpeg $(ratio "$whole_ours_s" "$whole_ffmpeg_s")"
echo "  CPU:  snipreel --headless ${whole_cpu_ours}s | ffmpeg program ${whole_cpu_ffmpeg}s |" \
  "ours/ffmpeg $(ratio "$whole_cpu_ours" "$whole_cpu_ffmpeg")"
echo "  peak resident memory: snipreel $((peak_ours / 1024)) MiB | ffmpeg $((peak_ffmpeg / 1024)) MiB"
echo "15 thumbnails, wall: ours ${thumbs} | ffmpeg ${ffthumbs_s}s | ours/ffmpeg $(ratio "$thumbs_s" "$ffthumbs_s")"
echo "15 thumbnails, CPU: ours ${thumbs_cpu}s | ffmpeg ${ffthumbs_cpu}s | ours/ffmpeg $(ratio "$thumbs_cpu" "$ffthumbs_cpu")"
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
