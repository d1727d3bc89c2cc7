#!/bin/sh
# Builds Pictorel and runs every test (window tests run offscreen).
set -e
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 600
