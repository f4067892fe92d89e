#!/usr/bin/env bash
# Installs what is missing, builds Vastrel twice (optimised, and with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both,
# runs the tests of the threaded code (the worker pool, the renderer, the
# animation loop and the render jobs) under ThreadSanitizer, then runs each
# picture reader's fuzz target, and the clip reader's, for 30 seconds. First
# it checks that every C++ file follows .clang-format (scripts/check-layout.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
status=0
echo "== layout"
if ! bash scripts/check-layout.sh; then
  status=1
fi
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

# ThreadSanitizer: the unit tests alone, and of them only those that run the
# threaded code, so that this step stays short.
echo "== tsan build"
dir=build/tsan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVASTREL_TSAN=ON \
  -DVASTREL_BUILD_BENCH=OFF -DVASTREL_BUILD_GUI=OFF
cmake --build "$dir" -j "$jobs" --target vastrel_unit_tests
echo "== tsan tests"
threaded='^(WorkerPool|FrameRenderer|AnimationFrames|LensMotion|RenderJobTest|RenderAnimationTest|Png|PngPlainRows)\.'
# allocator_may_return_null: a job test runs out of memory on purpose.
if ! TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1:suppressions=$PWD/tests/tsan.supp \
     ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R "$threaded"; then
  status=1
fi

echo "== fuzzing"
if ! bash scripts/fuzz.sh 30; then
  status=1
fi
exit $status
