#!/usr/bin/env bash
# Long animation runs, outside the test suite (they take minutes and write
# gigabytes):
#   1. 300 frames at output height 1920 with MJPEG;
#   2. full frames at output height 1920 until the movie passes 1 GiB.
# Each movie must be complete (ffprobe decodes and counts every frame) and the
# memory must stay flat: the resident size is sampled twice a second, and its
# peak in the second half of the run may exceed the peak of the first half by
# no more than 5 % + 8 MiB (the first frames warm up the encoder's threads and
# the allocator, so the first half sets the level). Last, shorter runs of both
# kinds under AddressSanitizer's leak checker must end without a leak.
#
#   scripts/long-runs.sh [output folder]     (default build/long-runs)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/long-runs}
jobs=${JOBS:-$(nproc)}
mkdir -p "$out"

echo "== builds"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target vastrel-render
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASTREL_SANITIZE=ON \
  -DVASTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs" --target vastrel-render
render=build/release/src/cli/vastrel-render
render_sanitized=build/sanitize/src/cli/vastrel-render

source_picture=$out/source.png
if [ ! -f "$source_picture" ]; then
  convert -size 1280x960 xc: +noise Random -blur 0x4 -seed 1 "$source_picture"
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

frames_in() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}

# run NAME FRAMES ARGS...: renders FRAMES frames at 30 a second with ARGS,
# sampling the resident size; checks the frame count and that the memory
# stays flat.
run() {
  local name=$1 frames=$2
  shift 2
  local movie=$out/$name.avi samples=$out/$name.rss
  local duration start end
  duration=$(awk -v f="$frames" 'BEGIN { printf "%.4f", f / 30 }')
  start=$(date +%s.%N)
  "$render" --animation --quiet --fps 30 --duration "$duration" "$@" "$source_picture" "$movie" &
  local pid=$!
  : >"$samples"
  while kill -0 "$pid" 2>/dev/null; do
    sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" >>"$samples" 2>/dev/null || true
    sleep 0.5
  done
  local status=0
  wait "$pid" || status=$?
  end=$(date +%s.%N)
  [ "$status" -eq 0 ] || fail "$name: vastrel-render ended with status $status"
  local counted size
  counted=$(frames_in "$movie")
  size=$(stat -c %s "$movie")
  read -r first second < <(awk '{ v[NR] = $1 } END {
      h = int(NR / 2); a = 0; b = 0
      for (i = 1; i <= h; i++) if (v[i] > a) a = v[i]
      for (i = h + 1; i <= NR; i++) if (v[i] > b) b = v[i]
      print a, b }' "$samples")
  echo "$name: $counted of $frames frames, $size bytes," \
       "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.0f s", e - s }')," \
       "resident peak $first KiB in the first half, $second KiB in the second" \
       "($(wc -l <"$samples") samples)"
  [ "$counted" = "$frames" ] || fail "$name: ffprobe counts $counted frames, not $frames"
  [ "$(wc -l <"$samples")" -ge 4 ] || fail "$name: too few memory samples to judge"
  if [ "$second" -gt $((first * 105 / 100 + 8192)) ]; then
    fail "$name: memory grows: $second KiB in the second half against $first KiB"
  fi
}

echo "== 300 frames at height 1920, MJPEG"
run mjpeg-1920-300 300 --height 1920 --codec mjpeg

echo "== full frames at height 1920 past 1 GiB"
# 2560 x 1920 x 3 = 14745600 bytes a frame: 90 frames are 1.24 GiB.
run raw-1920-90 90 --height 1920 --codec raw
size=$(stat -c %s "$out/raw-1920-90.avi")
[ "$size" -gt $((1 << 30)) ] || fail "raw-1920-90: $size bytes, not past 1 GiB"

echo "== leaks (AddressSanitizer's leak checker, shorter runs)"
for codec in mjpeg raw; do
  if ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
     "$render_sanitized" --animation --quiet --fps 30 --duration 1 --height 480 --codec "$codec" \
       "$source_picture" "$out/leaks-$codec.avi" 2>"$out/leaks-$codec.log"; then
    echo "leaks-$codec: $(frames_in "$out/leaks-$codec.avi") frames, no leak"
  else
    fail "leaks-$codec: see $out/leaks-$codec.log"
    grep -E 'ERROR|SUMMARY' "$out/leaks-$codec.log" | head -5 || true
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "long runs: $failures failed"
  exit 1
fi
echo "long runs: all passed (movies in $out; delete them when done)"
