#!/bin/bash
# Reads a corpus of public test pictures (the test suites and sample pictures
# that Debian packages carry: Go's image test data and PngSuite, libjxl's
# test data, ImageMagick's, pygame's, wxWidgets' and scikit-image's sample
# pictures, gdk-pixbuf's test pictures) with pictorel-cli and with independent readers (ImageMagick,
# Pillow, Go's own decoders, Netpbm for PNM), and reports per goal: pictures exact or within
# 1/255 of what two references agree on, false refusals, wrong accepts, and
# ICC-tagged pictures read with --colour srgb against Little CMS's exact
# conversion. A tool for people, not part of the test suite.
#
#   scripts/check-corpus.sh [BUILD_DIR]     WORK=/tmp/pictorel-corpus ONLY=substring
#
# Run as root, it installs the readers it needs first; the picture packages
# are downloaded and unpacked under WORK, not installed. The corpus is never
# written into the tree.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cli=$build/cli/pictorel-cli
work=${WORK:-/tmp/pictorel-corpus}
[ -x "$cli" ] || { echo "no $cli: build Pictorel first" >&2; exit 1; }

tools=(imagemagick python3-pil python3-numpy liblcms2-utils netpbm golang-go golang-golang-x-image-dev)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        flock /tmp/apt.lock apt-get install -y --no-install-recommends "${missing[@]}" >&2
    else
        echo "missing packages (install them or run as root): ${missing[*]}" >&2
        exit 1
    fi
fi

mkdir -p "$work"
# Go's decoders, from Debian's packaged sources (no module download).
GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$work/go-cache" GOFLAGS=-mod=mod \
    go build -o "$work/goread" "$here/corpus/goread.go"

exec /usr/bin/python3 "$here/corpus/check_corpus.py" --cli "$cli" --goread "$work/goread" \
    --work "$work" --only "${ONLY:-}" --json "$work/results.json"
