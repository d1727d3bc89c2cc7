#!/bin/sh
# Installs the Debian packages Pictorel needs to build, test and run.
# Checks with dpkg first, so a machine that has them loses no time.
set -e
PACKAGES="build-essential cmake ninja-build python3 pkg-config qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev libjpeg62-turbo-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev libmagick++-6.q16-dev ghostscript libraw-dev libheif-dev libexiv2-dev libseccomp-dev liblcms2-dev libgs-common libxcb1-dev libimage-exiftool-perl zlib1g-dev libavformat-dev libavcodec-dev libswscale-dev libavfilter-dev libavutil-dev libswresample-dev parallel ffmpeg desktop-file-utils bash-completion libtiff-dev"
if [ "$PICTOREL_WITH_XVFB" = 1 ]; then PACKAGES="$PACKAGES xvfb imagemagick"; fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
