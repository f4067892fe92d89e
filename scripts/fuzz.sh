#!/usr/bin/env bash
# Builds the libFuzzer targets of the picture readers (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded
# time. Fails when a target finds a crash, a hang, a leak, undefined behaviour
# or an allocation beyond its limit; the input that did it is kept under
# build/fuzz/findings/<format>/.
#
#   scripts/fuzz.sh [seconds per target] [format ...]
#
# seconds defaults to 30; formats are bmp png jpeg psd clip (all by default).
# FUZZ_PARALLEL=n runs n targets at once (default 1). The corpus each run
# discovers stays in build/fuzz/corpus/<format>/ and seeds the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(bmp png jpeg psd clip)
parallel=${FUZZ_PARALLEL:-1}
jobs=${JOBS:-$(nproc)}

dir=build/fuzz
echo "== fuzz build"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASTREL_FUZZ=ON -DVASTREL_BUILD_GUI=OFF -DVASTREL_BUILD_TESTS=OFF -DVASTREL_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$dir" -j "$jobs" --target "${formats[@]/#/fuzz_}"

# The seeds: the hand-made ones under fuzz/seeds, the test fixtures of the
# format (valid and malformed) and the inputs kept from earlier findings.
extensions_of() {
  case $1 in
    jpeg) echo "jpg jpeg JPG" ;;
    clip) echo "mp4 mkv webm avi mov gif y4m" ;;
    *) echo "$1" ;;
  esac
}
gather_seeds() {
  local format=$1 seeds=$dir/seeds/$1 ext
  rm -rf "$seeds"
  mkdir -p "$seeds"
  cp fuzz/seeds/"$format"/* "$seeds"/ 2>/dev/null || true
  if [ -d tests/fixtures ]; then
    for ext in $(extensions_of "$format"); do
      find tests/fixtures -type f -name "*.$ext" -size -256k -print0 |
        while IFS= read -r -d '' f; do
          cp "$f" "$seeds/$(echo "$f" | tr '/' '_')"
        done
    done
  fi
}

run_target() {
  local format=$1 corpus=$dir/corpus/$1 findings=$dir/findings/$1 log=$dir/logs/$1.log
  mkdir -p "$corpus" "$findings" "$dir/logs"
  gather_seeds "$format"
  local status=0
  # -malloc_limit_mb: the harness caps pictures at a million samples, so no reader
  # needs anything near this much in one allocation.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/fuzz_$format" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=256 -close_fd_mask=3 -print_final_stats=1 \
      -dict=fuzz/dict/"$format".dict -artifact_prefix="$findings/" \
      "$corpus" "$dir/seeds/$format" >"$log" 2>&1 || status=$?
  local found
  found=$(find "$findings" -type f -newer "$log.start" | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "fuzz $format: FAILED (status $status); findings in $findings, log $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' "$log" |
      head -20 || true
    return 1
  fi
  echo "fuzz $format: $(grep -Eo '#[0-9]+' "$log" | tail -1 | tr -d '#') runs in ${seconds}s," \
       "corpus $(find "$corpus" -type f | wc -l) inputs, no findings"
}

status=0
pids=()
for format in "${formats[@]}"; do
  mkdir -p "$dir/logs"
  touch "$dir/logs/$format.log.start"
  run_target "$format" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit $status
