#!/usr/bin/env bash
# A clip through the lens, two ways, timed as whole processes: a 10-second
# 1080p H.264 clip (30 frames a second, FFmpeg's test pattern, made here)
# into an H.264 MP4, by
#   - vastrel-render CLIP OUTPUT: decode, lens and encode in one process;
#   - the pipeline people use without it: the ffmpeg command decodes the clip
#     to PNG files, vastrel-render lenses each, and the ffmpeg command encodes
#     them again (libx264, 4:2:0).
# Both give a 1440 x 1080 movie of 300 frames at the default lens. Prints
# each time, their ratio, and how the one-process run compares with the
# clip's own length (above 1: faster than real time).
# Usage: bench/compare_clip_pipeline.sh [BUILD_DIR] [RUNS] (build/release, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-3}
renderer="$build/src/cli/vastrel-render"
[ -x "$renderer" ] || { echo "no $renderer: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
clip="$scratch/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 \
  -c:v libx264 -pix_fmt yuv420p "$clip"

seconds_of() {  # runs "$@" and prints its wall time
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

one_process() {
  "$renderer" --quiet "$clip" "$scratch/lensed.mp4"
}

pipeline() {
  rm -rf "$scratch/frames" "$scratch/lensed_frames"
  mkdir -p "$scratch/frames" "$scratch/lensed_frames"
  ffmpeg -v error -i "$clip" "$scratch/frames/%04d.png"
  for frame in "$scratch"/frames/*.png; do
    "$renderer" --quiet --height 1080 "$frame" "$scratch/lensed_frames/$(basename "$frame")"
  done
  ffmpeg -v error -y -framerate 30 -i "$scratch/lensed_frames/%04d.png" \
    -c:v libx264 -pix_fmt yuv420p "$scratch/pipeline.mp4"
}

echo "A 10-second 1080p H.264 clip to H.264 MP4 ($runs paired runs, best of each)"
best_one="" best_pipe=""
for _ in $(seq "$runs"); do
  t=$(seconds_of one_process)
  best_one=$(awk -v t="$t" -v b="$best_one" 'BEGIN { print (b == "" || t < b) ? t : b }')
  t=$(seconds_of pipeline)
  best_pipe=$(awk -v t="$t" -v b="$best_pipe" 'BEGIN { print (b == "" || t < b) ? t : b }')
done
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$scratch/lensed.mp4")
peak=$( { /usr/bin/time -f "%M" "$renderer" --quiet "$clip" "$scratch/lensed.mp4"; } 2>&1 | tail -1)
awk -v a="$best_one" -v b="$best_pipe" -v f="$frames" -v m="$peak" 'BEGIN {
  printf "  vastrel-render CLIP OUTPUT      %7.2f s  %6.1f frames/s  %.2f x real time, peak %.0f MiB\n",
         a, f / a, 10 / a, m / 1024
  printf "  PNG files, vastrel-render each, %7.2f s  %6.1f frames/s\n", b, f / b
  printf "    ffmpeg again\n"
  printf "  the pipeline takes %.1f times as long\n", b / a
}'
