#!/usr/bin/env bash
# The whole program, process start to exit, opening a movie headless and waiting for every
# thumbnail (then drawing a screenshot): median of 10 runs. In-process figures: build/bench/app_bench.
#   bench/launch_to_thumbnails.sh [MOVIE]   (default: a 1280x720, 12-second sample)
set -euo pipefail
build="${BUILD_DIR:-build}"
movie="${1:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -z "$movie" ]; then
  movie="$work/sample.mp4"
  ffmpeg -y -hide_banner -loglevel error -f lavfi -i 'testsrc2=size=1280x720:rate=30' \
    -f lavfi -i 'sine=frequency=440' -t 12 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac "$movie"
fi
times=()
for _ in $(seq 10); do
  start=$(date +%s%N)
  PLATFORM_SANDBOX_ROOT="$work/sandbox" PLATFORM_VIDEOS_DIR="$work/Videos" PLATFORM_LOG_LEVEL=warning \
    "$build/app/snipreel" --headless "$movie" --screenshot "$work/shot.png"
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 5p)
echo "launch to thumbnails (process, headless, with a screenshot): median ${median} ms of: ${times[*]}"
