#!/usr/bin/env bash
# Builds the Debian package, build/deb/vastrel_VERSION_amd64.deb: installs
# what is missing, makes an optimised build without the tests and packs it
# with CPack (packaging/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_TESTS=OFF \
  -DVASTREL_BUILD_BENCH=OFF
cmake --build build/deb -j "$(nproc)"
cpack --config build/deb/CPackConfig.cmake -B build/deb
ls build/deb/vastrel_*_amd64.deb
