#!/usr/bin/env bash
# Side by side, in one run: splitting a 60-second 1080p H.264+AAC movie into 3 segments with our
# export, with the ffmpeg program (stream copy, one process per segment), and a plain copy of the
# file's bytes (the physical limit); then 15 thumbnails ours vs the ffmpeg program.
# Usage: bench/media_compare.sh [BUILD_DIR]   (default build/)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/source.mp4"
echo "making the 60 s 1080p test movie..."
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t 60 \
  -c:v libx264 -preset ultrafast -bf 2 -g 60 -pix_fmt yuv420p -c:a aac "$src"
cuts=(20.3 41.7 60)

now() { date +%s.%N; }
ours=$("$build/bench/media_bench" export "$src" "$work" "${cuts[@]}")
ours_s=${ours#seconds=}; ours_s=${ours_s%% *}

t0=$(now); prev=0; i=0
for cut in "${cuts[@]}"; do
  i=$((i + 1))
  ffmpeg -v error -ss "$prev" -i "$src" -t "$(echo "$cut - $prev" | bc)" -c copy "$work/ffmpeg$i.mov"
  prev=$cut
done
ffmpeg_s=$(echo "$(now) - $t0" | bc)

t0=$(now); cp "$src" "$work/copy.mp4"; sync "$work/copy.mp4"; copy_s=$(echo "$(now) - $t0" | bc)

thumbs=$("$build/bench/media_bench" thumbs "$src" 15 200)
thumbs_s=${thumbs#seconds=}; thumbs_s=${thumbs_s%% *}
t0=$(now)
for i in $(seq 0 14); do
  ffmpeg -v error -ss "$(echo "60 * ($i + 0.35) / 15" | bc -l)" -i "$src" -frames:v 1 -vf scale=200:-1 -y "$work/thumb$i.png"
done
ffthumbs_s=$(echo "$(now) - $t0" | bc)

echo "export 3 segments: ours ${ours} | ffmpeg ${ffmpeg_s}s | plain copy ${copy_s}s"
echo "ratios: ffmpeg/ours $(echo "$ffmpeg_s / $ours_s" | bc -l | cut -c1-5), ours/copy $(echo "$ours_s / $copy_s" | bc -l | cut -c1-5)"
echo "15 thumbnails: ours ${thumbs} | ffmpeg ${ffthumbs_s}s"
