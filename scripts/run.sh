#!/usr/bin/env bash
# Installs what is missing, builds Vastrel and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"

program=build/release/src/app/vastrel
if [ ! -x "$program" ]; then
  echo "Built the library, the tests and the command-line renderer; the desktop program is not part of this build yet."
  exit 0
fi
exec "$program" "$@"
