#!/usr/bin/env bash
# Whole-process speed of vastrel-render against the same job written with
# OpenCV (bench/opencv_lens.cpp): stills at heights 480, 1920 and 4320 (PNG in,
# BMP out), 90 frames at 480 and 300 frames at 1920 as MJPEG movies, on one
# thread and on all. Each pair runs alternately RUNS times; the figure is
# OpenCV's median time over ours (above 1: Vastrel is faster).
# Usage: bench/compare_opencv.sh [BUILD_DIR] [RUNS]   (build/release, 5)
# Needs Debian's libopencv-dev (installed here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
render="$build/src/cli/vastrel-render"
source_picture="$build/src/app/starfield.png"
yardstick="$build/bench/opencv_lens"
if [ ! -x "$yardstick" ]; then
  if ! dpkg -s libopencv-dev > /dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends libopencv-dev
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_BENCH=ON
  cmake --build "$build" -j "$(nproc)"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
all=$(nproc)

seconds() {  # the wall time of one command
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

compare() {  # label, threads, vastrel command..., --, opencv command...
  local label=$1 threads=$2; shift 2
  local ours=() theirs=() seen=0
  for word in "$@"; do
    if [ "$word" = "--" ]; then seen=1; continue; fi
    if [ $seen -eq 0 ]; then ours+=("$word"); else theirs+=("$word"); fi
  done
  : > "$scratch/ours"; : > "$scratch/theirs"
  for _ in $(seq "$runs"); do
    seconds "${ours[@]}" >> "$scratch/ours"
    seconds "${theirs[@]}" >> "$scratch/theirs"
  done
  local a b
  a=$(median < "$scratch/ours"); b=$(median < "$scratch/theirs")
  awk -v l="$label" -v t="$threads" -v a="$a" -v b="$b" \
    'BEGIN { printf "  %-34s %3s threads  vastrel %7.3f s  opencv %7.3f s  ratio %5.2f\n", l, t, a, b, b / a }'
}

echo "vastrel-render against OpenCV, median of $runs paired runs"
for threads in 1 "$all"; do
  for height in 480 1920 4320; do
    compare "still, PNG in, BMP out, height $height" "$threads" \
      "$render" --quiet --threads "$threads" --height "$height" "$source_picture" "$scratch/ours.bmp" -- \
      "$yardstick" still "$source_picture" "$scratch/theirs.bmp" "$height" "$threads"
  done
  compare "90 frames at 480, MJPEG" "$threads" \
    "$render" --quiet --animation --codec mjpeg --threads "$threads" "$source_picture" "$scratch/ours.avi" -- \
    "$yardstick" movie "$source_picture" "$scratch/theirs.avi" 480 "$threads" 90
  compare "300 frames at 1920, MJPEG" "$threads" \
    "$render" --quiet --animation --codec mjpeg --threads "$threads" --height 1920 --duration 10 \
      "$source_picture" "$scratch/ours.avi" -- \
    "$yardstick" movie "$source_picture" "$scratch/theirs.avi" 1920 "$threads" 300
done
