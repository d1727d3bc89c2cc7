#!/bin/sh
# Configures and builds Pictorel into build/ (installing what it needs first).
# PICTOREL_CMAKE_OPTIONS adds configuration options (CI: -DPICTOREL_WERROR=ON).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PICTOREL_CMAKE_OPTIONS:-} >/dev/null
cmake --build build "$@"
