#!/bin/sh
# Tries the Debian package on a clean Debian 12: debootstraps a minimal
# bookworm into a temporary folder, installs the package there with apt
# resolving its dependencies, runs both programs as a user of that system
# (versions, formats, an apply on a JPEG and a PNG, an EPS read through
# Ghostscript, a video file written and read back through FFmpeg's libraries,
# the window opening a picture offscreen, every sample of tests/data/formats
# read as the build here reads it), then purges the package and checks that
# nothing of it is left.
#
#   scripts/try-package.sh [PACKAGE.deb]    default: the newest build/pictorel_*_amd64.deb
#
# On demand, not in CI: it needs root, debootstrap and the Debian mirror, and
# takes a few minutes. The mirror is the one apt uses here (or
# PICTOREL_TRY_MIRROR); PICTOREL_TRY_KEEP=1 keeps the system for a look.
set -eu
cd "$(dirname "$0")/.."
repository=$(pwd)

deb=${1:-$(ls -t build/pictorel_*_amd64.deb 2>/dev/null | head -1)}
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "try-package.sh: no package; build one with scripts/package.sh" >&2
    exit 1
fi
deb=$(realpath "$deb")
if [ "$(id -u)" != 0 ]; then
    echo "try-package.sh: debootstrap and chroot need root" >&2
    exit 1
fi
for tool in debootstrap chroot; do
    command -v "$tool" >/dev/null 2>&1 || { echo "try-package.sh: needs $tool" >&2; exit 1; }
done

# The mirror apt uses here: a URI of a bookworm source that is not the
# security archive, from deb822 .sources files or one-line sources.list.
mirror=${PICTOREL_TRY_MIRROR:-$(
    { sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
      sed -n 's/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null; } |
    tr ' ' '\n' | grep -v -e security -e '^$' | grep -i debian | head -1)}
mirror=${mirror:-http://deb.debian.org/debian}
security=$(echo "$mirror" | sed 's|/debian/*$|/debian-security|')

# The new system, and beside it the logs and file lists of the try.
work=$(mktemp -d /tmp/pictorel-try-XXXXXX)
system=$work/system
cleanup() {
    for m in dev/pts dev proc; do
        if mountpoint -q "$system/$m" 2>/dev/null; then umount -l "$system/$m"; fi
    done
    if [ "${PICTOREL_TRY_KEEP:-0}" = 1 ]; then
        echo "kept: $work"
    else
        # Never into a mount that is still there (/dev is the host's own).
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT INT TERM

failures=0
step() { printf '\n==> %s\n' "$*"; }
check() {  # check WHAT COMMAND...: runs the command, says PASS or FAIL
    what=$1
    shift
    if "$@"; then
        echo "PASS  $what"
    else
        echo "FAIL  $what"
        failures=$((failures + 1))
    fi
}
inside() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# As the system's user, in its home folder, with no display.
as_user() {
    chroot --userspec=tester:tester "$system" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/tester \
        LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen sh -c "cd /home/tester && $1"
}

step "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Depends

step "debootstrap bookworm (minbase) from $mirror into $system"
started=$(date +%s)
debootstrap --variant=minbase bookworm "$system" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
echo "done in $(($(date +%s) - started)) s"
cat >"$system/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc"
mount --bind /dev "$system/dev"
mount --bind /dev/pts "$system/dev/pts"
inside useradd --create-home tester
# debootstrap takes bookworm alone: the updates first, so that the install
# below brings only what the package needs.
inside sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -q' \
    >"$work/upgrade.log" 2>&1 || { tail -20 "$work/upgrade.log"; exit 1; }

# Every file of the clean system, to compare with after the purge.
list_files() {
    inside find / -xdev \( -path /proc -o -path /tmp -o -path /home -o -path /root -o -path /var/log \
        -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \) \
        -prune -o -print | sort
}
list_files >"$work/before"
packages() { inside dpkg-query -W -f '${Package}\n' | sort; }
packages >"$work/packages.before"

step "apt-get install ./$(basename "$deb") (dependencies from the mirror)"
cp "$deb" "$system/tmp/"
started=$(date +%s)
inside sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    /tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -30 "$work/install.log"; exit 1; }
grep -E '^(Need to get|After this operation|[0-9]+ upgraded)' "$work/install.log" || true
echo "done in $(($(date +%s) - started)) s"
inside dpkg -L pictorel | sort >"$work/files"
rm "$system/tmp/$(basename "$deb")"

step "the programs, as a user of the new system"
cp tests/data/photo.jpg "$system/home/tester/photo.jpg"
cat >"$system/home/tester/picture.eps" <<'EOF'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 64 48
0.2 0.4 0.8 setrgbcolor 0 0 64 48 rectfill
1 0.8 0 setrgbcolor 16 12 32 24 rectfill
showpage
EOF
cat >"$system/home/tester/steps.json" <<'EOF'
{"format": "pictorel-batch", "version": 1, "LightX": 0, "LightY": 0,
 "steps": [{"op": "brightness-contrast", "Brightness": 130, "Contrast": 90}]}
EOF
chroot "$system" chown -R tester:tester /home/tester

check "pictorel-cli --version" as_user 'pictorel-cli --version'
check "pictorel --version" as_user 'pictorel --version'
check "pictorel-cli formats" as_user 'pictorel-cli formats'
check "a small JPEG and PNG made" as_user \
    'pictorel-cli apply photo.jpg small.jpg --op resize-crop --set NewWidth=160 --set NewHeight=106 &&
     pictorel-cli convert small.jpg small.png && pictorel-cli info small.png'
check "apply on a JPEG" as_user \
    'pictorel-cli apply small.jpg sharp.jpg --op sharpen-blur --set Sharpness=40 && pictorel-cli info sharp.jpg'
check "apply on a PNG, 16-bit out" as_user \
    'pictorel-cli apply small.png hue.png --op hue-saturation --set Hue=30 --depth 12 && pictorel-cli info hue.png'
check "an EPS read through Ghostscript" as_user \
    'pictorel-cli convert picture.eps picture.png && pictorel-cli info picture.png'
check "a video file written (FFV1 in MKV) from frames" as_user \
    'mkdir -p frames && for k in 0 1 2 3 4 5; do
         pictorel-cli apply small.jpg frames/f$k.bmp --op rotation --set PreciseRotation=$k || exit 1
     done && pictorel-cli video --in frames --out clip.mkv --quiet'
check "apply on a video file: the batch on every frame, into H.264 MP4" as_user \
    'pictorel-cli video --in clip.mkv --out clip.mp4 --batch steps.json --quiet'
check "the MP4 read back" as_user \
    'pictorel-cli video --in clip.mp4 --out frames-back --frames 0-2 --quiet && ls frames-back'
check "the window opens a picture offscreen and exits" as_user \
    'timeout 120 pictorel --quit-after-load small.jpg'
check "the window keeps its settings in the user's folder" as_user \
    'ls .config/Pictorel/Pictorel/Pictorel.ini'
check "the system's MIME database has Pictorel's own picture types" as_user \
    'for t in "image/x-wavefront-rla:\*\.rla" "image/jpeg:\*\.jfif"; do
         grep "$t" /usr/share/mime/globs2 || exit 1
     done'

step "every sample picture of tests/data/formats, read in the new system"
# Each must read as it reads with this tree's build here (when there is one),
# so that no library or plug-in that a format needs is missing from the
# package's dependencies.
samples=$system/home/tester/formats
mkdir -p "$samples" "$work/host-formats"
for f in tests/data/formats/*; do
    case $f in
        *.py) ;;
        *.gz) gunzip -c "$f" >"$samples/$(basename "$f" .gz)" ;;
        *) cp "$f" "$samples/" ;;
    esac
done
chroot "$system" chown -R tester:tester /home/tester/formats
host_cli=$repository/build/cli/pictorel-cli
formats_read_alike() {
    differ=0 same=0 count=0
    for f in "$samples"/*; do
        name=$(basename "$f")
        count=$((count + 1))
        if as_user "pictorel-cli convert 'formats/$name' 'formats/$name.out.png'" >/dev/null 2>&1; then
            got=reads
        else
            got=refuses
        fi
        if [ -x "$host_cli" ]; then
            if "$host_cli" convert "$f" "$work/host-formats/$name.png" >/dev/null 2>&1; then
                wanted=reads
            else
                wanted=refuses
            fi
        else
            wanted=$got
        fi
        printf '  %-22s %s\n' "$name" "$got"
        if [ "$got" != "$wanted" ]; then
            echo "  $name: the build here $wanted it"
            differ=$((differ + 1))
        elif [ "$got" = reads ] && [ -x "$host_cli" ] &&
            cmp -s "$samples/$name.out.png" "$work/host-formats/$name.png"; then
            same=$((same + 1))
        fi
        rm -f "$samples/$name.out.png"
    done
    [ -x "$host_cli" ] && echo "  $count samples; read alike here and there: $((count - differ)), the same pixels: $same"
    [ "$differ" -eq 0 ]
}
check "every sample format reads as with the build here" formats_read_alike

step "apt-get purge pictorel, autoremove"
inside sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q pictorel &&
    DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -q' >"$work/purge.log" 2>&1 ||
    { tail -30 "$work/purge.log"; exit 1; }
grep -E '^[0-9]+ upgraded' "$work/purge.log" || true

left_of_package() {
    left=0
    while read -r path; do
        if [ ! -d "$system$path" ] && { [ -e "$system$path" ] || [ -L "$system$path" ]; }; then
            echo "left: $path"
            left=1
        fi
    done <"$work/files"
    return $left
}
check "no file of the package is left" left_of_package
named_pictorel() {
    found=$(inside find / -xdev \( -path /proc -o -path /home \) -prune -o -iname '*pictorel*' -print)
    [ -z "$found" ] || { echo "$found"; return 1; }
}
check "nothing named pictorel outside the user's home" named_pictorel
# apt's autoremove keeps what the base system recommends or suggests
# (sensible-utils, which util-linux and passwd suggest, was one): such
# packages may stay, with their files; nothing else may differ.
packages >"$work/packages.after"
kept=$(comm -13 "$work/packages.before" "$work/packages.after" | tr '\n' ' ')
if [ -n "$kept" ]; then
    echo "apt keeps, for the packages of the base system that recommend or suggest them: $kept"
fi
same_files() {
    list_files >"$work/after"
    : >"$work/kept-files"
    for package in $kept; do inside dpkg -L "$package" >>"$work/kept-files"; done
    sort -u "$work/kept-files" -o "$work/kept-files"
    diff "$work/before" "$work/after" | sed -n 's/^[<>] //p' | sort -u >"$work/changed"
    comm -23 "$work/changed" "$work/kept-files" >"$work/unexplained"
    [ -s "$work/unexplained" ] || return 0
    head -50 "$work/unexplained"
    return 1
}
check "the system's files are those before the install (and those of packages apt keeps)" same_files

echo
if [ "$failures" -eq 0 ]; then
    echo "try-package.sh: every check passed"
else
    echo "try-package.sh: $failures checks failed"
fi
[ "$failures" -eq 0 ]
