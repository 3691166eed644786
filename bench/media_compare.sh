#!/usr/bin/env bash
# Side by side, in one run: splitting a 60-second 1080p H.264+AAC movie into 3 segments with our
# export, with the ffmpeg program (stream copy, one process per segment), and a plain copy of the
# file's bytes (the physical limit); then the same export from the movie in Matroska and MPEG-TS;
# then 15 thumbnails ours vs the ffmpeg program.
#
# Every side is timed the same way: wall time of its processes from the shell, the source already
# in the page cache, and ending with `sync` of the files that side wrote (so no side gets to leave
# its writing in the cache when another does not).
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

# ours: one process exports the three clips (frame-exact: edit lists, sound cut to the sample)
export_ours() {  # SOURCE OUTDIR
  mkdir -p "$2"
  local t0; t0=$(now)
  "$build/bench/media_bench" export "$1" "$2" "${cuts[@]}" >/dev/null
  sync "$2"/ours*
  since "$t0"
}
ours_s=$(export_ours "$src" "$work/ours-mp4")
ours_mkv_s=$(export_ours "$work/source.mkv" "$work/ours-mkv")
ours_ts_s=$(export_ours "$work/source.ts" "$work/ours-ts")

# the ffmpeg program: one stream copy per segment (starting at a keyframe, not frame-exact)
t0=$(now); prev=0; i=0
for cut in "${cuts[@]}"; do
  i=$((i + 1))
  ffmpeg -v error -ss "$prev" -i "$src" -t "$(echo "$cut - $prev" | bc)" -c copy "$work/ffmpeg$i.mov"
  prev=$cut
done
sync "$work"/ffmpeg*.mov
ffmpeg_s=$(since "$t0")

# a plain copy of the file's bytes
t0=$(now); cp "$src" "$work/copy.mp4"; sync "$work/copy.mp4"; copy_s=$(since "$t0")

thumbs=$("$build/bench/media_bench" thumbs "$src" 15 200)
thumbs_s=${thumbs#seconds=}; thumbs_s=${thumbs_s%% *}
t0=$(now)
for i in $(seq 0 14); do
  ffmpeg -v error -ss "$(echo "60 * ($i + 0.35) / 15" | bc -l)" -i "$src" -frames:v 1 -vf scale=200:-1 -y "$work/thumb$i.png"
done
ffthumbs_s=$(since "$t0")

size=$(du -m "$src" | cut -f1)
echo "export 3 segments of a ${size} MB movie (wall time, each side ending with sync of what it wrote):"
echo "  ours ${ours_s}s | ffmpeg ${ffmpeg_s}s | plain copy ${copy_s}s"
echo "  ratios: ffmpeg/ours $(echo "$ffmpeg_s / $ours_s" | bc -l | cut -c1-5), ours/copy $(echo "$ours_s / $copy_s" | bc -l | cut -c1-5)"
echo "  ours from the same movie in Matroska ${ours_mkv_s}s, in MPEG-TS ${ours_ts_s}s"
echo "15 thumbnails: ours ${thumbs} | ffmpeg ${ffthumbs_s}s"
