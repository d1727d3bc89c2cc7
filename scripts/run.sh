#!/bin/sh
# Builds Pictorel and starts it: the main window when it is built, else the
# command-line tool's help.
set -e
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -x build/ui/pictorel ]; then
    exec build/ui/pictorel "$@"
fi
exec build/cli/pictorel-cli --help
