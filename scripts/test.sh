#!/usr/bin/env bash
# Installs what is missing, builds Vastrel twice (optimised, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# then runs each picture reader's fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
for variant in release sanitize; do
  dir=build/$variant
  case $variant in
    release)  flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASTREL_SANITIZE=ON -DVASTREL_BUILD_BENCH=OFF) ;;
  esac
  echo "== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
    status=1
  fi
done

echo "== fuzzing"
if ! bash scripts/fuzz.sh 30; then
  status=1
fi
exit $status
