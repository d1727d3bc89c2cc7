#!/bin/sh
# Builds Pictorel and its Debian package, build/pictorel_<version>_amd64.deb.
set -e
cd "$(dirname "$0")/.." && scripts/build.sh && cmake --build build --target package
