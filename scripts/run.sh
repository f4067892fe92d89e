#!/usr/bin/env bash
# Installs what is missing, builds Vastrel and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"

exec build/release/src/app/vastrel "$@"
