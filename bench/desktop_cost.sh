#!/usr/bin/env bash
# What Snipreel costs on the desktop, measured through the real window path under Xvfb, from the
# CPU time the kernel counts for each process (/proc/PID/stat: user + system, all threads):
#   - playback: CPU seconds per second while the editor plays the sample, next to the ffplay
#     program playing the same file in a window of the same size, measured the same way;
#   - idle: the editor open and paused, and the home screen with its breathing button, next to
#     ffplay paused on the same file;
#   - resident memory with the sample open, and the mappings that hold most of it.
# Usage: bench/desktop_cost.sh [MOVIE]   (default: the 1280x720, 12-second sample of scripts/run)
# Environment: BUILD_DIR (default build), SCREEN (Xvfb screen, default 1920x1080x24: one pixel per
# point; 2560x1600x24 gives two), SPAN (seconds of playback measured, default 8), IDLE (seconds, 10).
set -euo pipefail
build=${BUILD_DIR:-build}
screen=${SCREEN:-1920x1080x24}
span=${SPAN:-8}
idle=${IDLE:-10}
program="$build/app/snipreel"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

movie=${1:-}
if [ -z "$movie" ]; then
  movie="$work/sample.mp4"
  ffmpeg -y -hide_banner -loglevel error \
    -f lavfi -i 'testsrc2=size=1280x720:rate=30' -f lavfi -i 'sine=frequency=440:sample_rate=48000' \
    -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -c:a aac "$movie"
fi

# A private X server; -displayfd tells which display number it took.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 display <&3 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export SDL_AUDIODRIVER=dummy  # no sound card here; both players still decode and pace the sound
ticks_per_second=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# CPU share of one core used by process $1 over $2 seconds.
cpu_share() {
  local before after
  before=$(cpu_ticks "$1")
  sleep "$2"
  after=$(cpu_ticks "$1")
  echo "scale=4; ($after - $before) / $ticks_per_second / $2" | bc
}
wait_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { echo "the window \"$1\" never appeared" >&2; exit 1; }
  echo "$id"
}
percent() { echo "scale=2; $1 * 100 / 1" | bc; }

export PLATFORM_SANDBOX_ROOT="$work/sandbox" PLATFORM_VIDEOS_DIR="$work/Videos" PLATFORM_LOG_LEVEL=warning
"$program" "$movie" &
ours=$!
pids+=("$ours")
window=$(wait_window ' - Snipreel$')  # the title names the movie
geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
width=${geometry%x*}
height=${geometry#*x}
sleep 3  # the editor opens and its thumbnails settle

editor_idle=$(cpu_share "$ours" "$idle")
rss_open_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$ours/status")

xdotool windowfocus --sync "$window" key space
sleep 1
ours_play=$(cpu_share "$ours" "$span")
rss_played_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$ours/status")
largest=$(awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; next }
  /^Rss:/ { rss[name] += $2 }
  END { for (n in rss) printf "%d %s\n", rss[n], n }' "/proc/$ours/smaps" | sort -rn | head -n 8)
sleep 4  # the end of the movie

xdotool windowfocus --sync "$window" key Escape
sleep 2
home_idle=$(cpu_share "$ours" "$idle")
kill "$ours"
wait "$ours" 2>/dev/null || true

ffplay -hide_banner -loglevel error -x "$width" -y "$height" -window_title ffplay-bench -autoexit "$movie" &
theirs=$!
pids+=("$theirs")
theirs_window=$(wait_window '^ffplay-bench$')
sleep 1
ffplay_play=$(cpu_share "$theirs" "$span")
xdotool windowfocus --sync "$theirs_window" key p  # pause
sleep 1
ffplay_idle=$(cpu_share "$theirs" "$idle")
kill "$theirs" 2>/dev/null || true
wait "$theirs" 2>/dev/null || true

echo "screen $screen, window ${width}x${height} pixels, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "playback, CPU seconds per second over ${span} s: snipreel $ours_play | ffplay $ffplay_play |" \
  "ratio $(echo "scale=2; $ours_play / $ffplay_play" | bc)"
echo "idle over ${idle} s: editor paused $(percent "$editor_idle")% of a core |" \
  "ffplay paused $(percent "$ffplay_idle")% | home screen (breathing button) $(percent "$home_idle")% of a core"
echo "resident memory: $((rss_open_kb / 1024)) MB with the sample open, $((rss_played_kb / 1024)) MB after playing"
echo "largest mappings while playing (kB resident):"
echo "$largest" | sed 's/^/  /'
