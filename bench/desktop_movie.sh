#!/usr/bin/env bash
# The desktop program's movie job against vastrel-render for the same movie
# (bench/desktop_movie_bench.cpp), on a virtual X server, in both views.
# Usage: bench/desktop_movie.sh [BUILD_DIR] [SOURCE] [HEIGHT] [SECONDS] [RUNS]
#   (build/release, the sample picture, 1920, 10 s: 300 frames, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
source_picture=${2:-$build/src/app/starfield.png}
height=${3:-1920}
seconds=${4:-10}
runs=${5:-5}
for view in source lensed; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1920x1200x24" \
    "$build/bench/desktop_movie_bench" "$build/src/cli/vastrel-render" "$source_picture" \
    "$height" "$seconds" "$runs" "$view"
done
