#!/usr/bin/env bash
# Whole-process speed of vastrel-render against the same job done two other
# ways: a program written with OpenCV (bench/opencv_lens.cpp: cv::remap,
# bilinear) and an ffmpeg pipeline (ffmpeg's remap filter, nearest pixel,
# its maps made once by opencv_lens before the timing and read from files).
# Rows: stills at heights 480, 1920 and 4320 written as PNG, JPEG and BMP;
# 90 frames at 480 and at 1920 as MJPEG (AVI) and H.264 (MP4); each on one
# thread and on all. The source is a 2560 x 1920 photo-like PNG
# (ImageMagick's plasma, seed 7, blurred by one pixel) unless SOURCE is given.
# The encoders' settings are the same on all sides where the tool lets them
# be set:
#   PNG   zlib level 4; vastrel and ffmpeg the Up filter on every row, OpenCV
#         libpng's choice of filter (it cannot set one)
#   JPEG  quality 95 with optimised Huffman tables (vastrel, OpenCV: libjpeg);
#         ffmpeg's own MJPEG encoder at -q:v 2, 4:2:0
#   MJPEG quantiser 8 (vastrel's quality 75; ffmpeg -q:v 8); OpenCV its own
#   H.264 x264's preset medium, CRF 23 (vastrel --quality 54), High profile;
#         OpenCV's writer takes no settings: CRF 23 and as many x264 threads
#         as it sees processors
# The one-thread rows run each tool on one processor (taskset), so that
# OpenCV's x264 sees one too.
# Each row runs the three in turn RUNS times, files in memory (/dev/shm)
# where there is one; the figures are the others' median times over ours
# (above 1: Vastrel is faster).
# Usage: bench/compare_opencv.sh [BUILD_DIR] [RUNS] [SOURCE]   (build/release, 5)
# Needs Debian's libopencv-dev (installed here when missing) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-5}
render="$build/src/cli/vastrel-render"
yardstick="$build/bench/opencv_lens"
if [ ! -x "$yardstick" ]; then
  if ! dpkg -s libopencv-dev > /dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends libopencv-dev
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_BENCH=ON
  cmake --build "$build" -j "$(nproc)"
fi
memory=/dev/shm; [ -d "$memory" ] && [ -w "$memory" ] || memory=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$memory/vastrel-compare-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
all=$(nproc)
source_picture=${3:-}
if [ -z "$source_picture" ]; then
  source_picture="$scratch/photo.png"
  convert -seed 7 -size 2560x1920 plasma:fractal -blur 0x1 -depth 8 "$source_picture"
fi

seconds() {  # the wall time of one command
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The maps ffmpeg's remap reads: a still's, and one a frame for the movies.
maps() {  # height frames -> $scratch/x_H_F.raw, y_H_F.raw
  [ -f "$scratch/x_$1_$2.raw" ] ||
    "$yardstick" maps "$source_picture" "$scratch/x_$1_$2.raw" "$scratch/y_$1_$2.raw" "$1" "$2"
}

# ffmpeg's command for a job into the array by_ffmpeg: height, frames (0: a
# still), threads, output options... The source is decoded once (a movie
# repeats it with the loop filter); the encoder takes one thread, or on all
# threads its own choice.
ffmpeg_job() {
  local height=$1 frames=$2 threads=$3; shift 3
  local width=$((4 * height / 3)) loop="" count=() encoder_threads=0
  local map_input=(-f rawvideo -pix_fmt gray16le -s "${width}x${height}" -framerate 30)
  if [ "$frames" -gt 0 ]; then
    loop="loop=loop=-1:size=1:start=0,"
    count=(-frames:v "$frames")
  fi
  [ "$threads" -eq 1 ] && encoder_threads=1
  by_ffmpeg=(ffmpeg -v error -y -threads "$threads" -filter_threads "$threads"
    -filter_complex_threads "$threads" -i "$source_picture"
    "${map_input[@]}" -i "$scratch/x_${height}_${frames}.raw"
    "${map_input[@]}" -i "$scratch/y_${height}_${frames}.raw"
    -filter_complex "[0:v]${loop}null[s];[s][1:v][2:v]remap" "${count[@]}"
    -threads "$encoder_threads" "$@")
}

compare() {  # label, threads, then three commands, each ended by --
  local label=$1 threads=$2; shift 2
  local commands=("" "" "") which=0
  for word in "$@"; do
    if [ "$word" = "--" ]; then which=$((which + 1)); continue; fi
    commands[$which]+="$(printf '%q ' "$word")"
  done
  : > "$scratch/t0"; : > "$scratch/t1"; : > "$scratch/t2"
  local pinned=""
  [ "$threads" -eq 1 ] && pinned="taskset -c $((all - 1))"
  for run in $(seq "$runs"); do
    # Each run starts with another of the three.
    for turn in 0 1 2; do
      local i=$(((run + turn) % 3))
      eval "seconds $pinned ${commands[$i]}" >> "$scratch/t$i"
    done
  done
  local a b c
  a=$(median < "$scratch/t0"); b=$(median < "$scratch/t1"); c=$(median < "$scratch/t2")
  awk -v l="$label" -v t="$threads" -v a="$a" -v b="$b" -v c="$c" \
    'BEGIN { printf "  %-28s %3s threads  vastrel %7.3f s  opencv %7.3f s  ffmpeg %7.3f s  ratios %5.2f %5.2f\n", l, t, a, b, c, b / a, c / a }'
}

for height in 480 1920 4320; do maps "$height" 0; done
for height in 480 1920; do maps "$height" 90; done

echo "vastrel-render against OpenCV and ffmpeg's remap, median of $runs runs in turns"
echo "(ratios: OpenCV's time over Vastrel's, ffmpeg's over Vastrel's)"
for threads in 1 "$all"; do
  for format in png jpg bmp; do
    case $format in
      png) ffmpeg_out=(-c:v png -compression_level 4 -pred up) ;;
      jpg) ffmpeg_out=(-c:v mjpeg -q:v 2 -pix_fmt yuvj420p) ;;
      bmp) ffmpeg_out=(-c:v bmp) ;;
    esac
    for height in 480 1920 4320; do
      ffmpeg_job "$height" 0 "$threads" "${ffmpeg_out[@]}" "$scratch/ffmpeg.$format"
      compare "still $height, PNG in, ${format^^} out" "$threads" \
        "$render" --quiet --threads "$threads" --height "$height" "$source_picture" "$scratch/ours.$format" -- \
        "$yardstick" still "$source_picture" "$scratch/theirs.$format" "$height" "$threads" -- \
        "${by_ffmpeg[@]}" --
    done
  done
  for codec in mjpeg h264; do
    case $codec in
      mjpeg) ours=(--codec mjpeg); extension=avi; ffmpeg_out=(-c:v mjpeg -q:v 8 -pix_fmt yuvj420p) ;;
      h264) ours=(--quality 54); extension=mp4
            ffmpeg_out=(-c:v libx264 -preset medium -crf 23 -profile:v high -pix_fmt yuv420p) ;;
    esac
    for height in 480 1920; do
      ffmpeg_job "$height" 90 "$threads" "${ffmpeg_out[@]}" "$scratch/ffmpeg.$extension"
      compare "90 frames at $height, ${codec^^}" "$threads" \
        "$render" --quiet --animation "${ours[@]}" --threads "$threads" --height "$height" \
          "$source_picture" "$scratch/ours.$extension" -- \
        "$yardstick" movie "$source_picture" "$scratch/theirs.$extension" "$height" "$threads" 90 -- \
        "${by_ffmpeg[@]}" --
    done
  done
done
