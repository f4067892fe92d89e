#!/usr/bin/env bash
# One benchmark run: the reference and fast lens paths frame by frame, the
# whole of vastrel-render --animation, 90 frames at height 480, with full
# frames and with MJPEG, then the preview's lensed view: its render alone,
# and its whole path on a virtual X server (xvfb-run); last, whole processes
# against the same jobs written with OpenCV and as an ffmpeg remap pipeline
# (bench/compare_opencv.sh), and a clip through the lens against the PNG
# pipeline (compare_clip_pipeline.sh). The frame benchmark also prints the
# 1920-high animation frame against a copy of its least memory traffic.
# Usage: bench/run.sh [BUILD_DIR] [RUNS] (default build/release, 5 paired
# runs of each OpenCV comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
if [ ! -x "$build/bench/frame_renderer_bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_BENCH=ON
  cmake --build "$build" -j "$(nproc)"
fi

"$build/bench/frame_renderer_bench"
echo
"$build/bench/lens_models_bench"

source_picture="$build/src/app/starfield.png"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo
echo "vastrel-render --animation, 90 frames at height 480 (best of 3)"
for codec in raw mjpeg; do
  best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$build/src/cli/vastrel-render" --quiet --animation --codec "$codec" \
      "$source_picture" "$scratch/movie.avi"
    best=$(awk -v s="$start" -v e="$(date +%s.%N)" -v b="$best" \
      'BEGIN { t = e - s; if (b == "" || t < b) print t; else print b }')
  done
  awk -v c="$codec" -v b="$best" 'BEGIN { printf "  %-6s %6.3f s  %6.1f frames/s\n", c, b, 90 / b }'
done

echo
"$build/bench/lensed_picture_bench"
if [ -x "$build/bench/lensed_view_latency" ]; then
  echo
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1200x24" "$build/bench/lensed_view_latency"
fi

echo
bench/compare_opencv.sh "$build" "$runs"

echo
bench/compare_clip_pipeline.sh "$build"
