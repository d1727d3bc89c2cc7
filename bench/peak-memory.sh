#!/usr/bin/env bash
# Peak resident memory of `pictorel-cli apply` for every operation, over the
# planes of the picture: peak RSS / (6 bytes a pixel of the larger of input
# and output). A 24-megapixel JPEG in (the photo compare-peers.sh makes), a
# JPEG out, all cores unless THREADS says otherwise.
#
#   bench/peak-memory.sh [BUILD_DIR]        (default: build)
#   ONLY=denoise THREADS=1 bench/peak-memory.sh
#
# Each line: the case, its options, peak MiB, the planes' MiB and the ratio.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/cli/pictorel-cli
only=${ONLY:-}
threads=${THREADS:-0}
work=${WORK:-${TMPDIR:-/tmp}/pictorel-peers}

for tool in convert python3; do
    command -v "$tool" >/dev/null || { echo "peak-memory: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "peak-memory: /usr/bin/time is missing" >&2; exit 1; }
[ -x "$cli" ] || { echo "peak-memory: no $cli (build first)" >&2; exit 1; }

mkdir -p "$work"
photo=$work/photo24.jpg
if [ ! -s "$photo" ]; then
    convert "$root/tests/data/photo.jpg" -resize '6000x4000!' -attenuate 0.25 +noise Gaussian \
        -quality 92 "$photo"
fi
out=$work/peak-out.jpg

# name | options: every operation of `pictorel-cli ops`, at its defaults and
# at the settings that need the most working memory.
cases=(
"convert (no filter)|"
"brightness-contrast|--op brightness-contrast --set Brightness=120 --set Contrast=120"
"hue-saturation|--op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=false"
"hue-saturation HQ|--op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=true"
"sharpen|--op sharpen-blur --set Sharpness=50 --set SharpenBlurRadius=2"
"blur|--op sharpen-blur --set Sharpness=-100 --set SharpenBlurRadius=8"
"smart blur|--op sharpen-blur --set Sharpness=-100 --set SharpenBlurRadius=8 --set SharpenBlurType=3"
"sharpen type 1|--op sharpen-blur --set Sharpness=60 --set SharpenBlurRadius=3 --set SharpenBlurType=1"
"blur type 1|--op sharpen-blur --set Sharpness=-60 --set SharpenBlurRadius=3 --set SharpenBlurType=1"
"sharpen type 2|--op sharpen-blur --set Sharpness=60 --set SharpenBlurRadius=3 --set SharpenBlurType=2"
"levels|--op levels --set InputMin=10 --set InputMax=240 --set InputGamma=45 --set LevelsChannel=1"
"resize 50 %|--op resize-crop --set NewWidth=3000 --set NewHeight=2000"
"resize 200 %|--op resize-crop --set NewWidth=12000 --set NewHeight=8000"
"resize 200 % mode 0|--op resize-crop --set NewWidth=12000 --set NewHeight=8000 --set ResizeMode=0"
"resize 200 % mode 1|--op resize-crop --set NewWidth=12000 --set NewHeight=8000 --set ResizeMode=1"
"rotation 10|--op rotation --set PreciseRotation=10"
"rotation 90 mirrored|--op rotation --set RoughRotation=1 --set HorizontalMirror=true"
"red-eye|--op red-eye --set EyeX=3000 --set EyeY=2000"
"denoise|--op denoise"
"artifact-removal|--op artifact-removal"
"equalize|--op equalize"
"equalize mode 1|--op equalize --set EqualizeMode=1"
"auto-sharpness|--op auto-sharpness"
"auto-region|--op auto-region"
"convolution 5 x 5|--op convolution --set Matrix=1,2,3,2,1,2,4,6,4,2,3,6,40,6,3,2,4,6,4,2,1,2,3,2,1,100,0,0,0,0"
"lighting|--op lighting --set BumpMapHeight=40 --light 3000,2000"
"diffuse-glow|--op diffuse-glow"
"edge-detect|--op edge-detect --set EdgeRadius=5"
"emboss|--op emboss --set EmbossRadius=4"
"icey|--op icey"
"painting|--op painting --set PaintingBrushRadius=4"
)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "photo: 6000 x 4000 JPEG in, JPEG out; --threads $threads"
echo "ratio: peak resident memory / (6 bytes a pixel of the larger of input and output)"
printf '%-22s %9s %9s %6s\n' case peakMiB planesMiB ratio
worst=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name options <<<"$entry"
    if [ -n "$only" ] && [[ "$name" != *"$only"* ]]; then
        continue
    fi
    if [ -z "$options" ]; then
        command=("$cli" convert "$photo" "$out" --threads "$threads")
    else
        # shellcheck disable=SC2206
        command=("$cli" apply "$photo" "$out" $options --threads "$threads")
    fi
    if ! /usr/bin/time -o "$work/peak" -f %M "${command[@]}" >/dev/null 2>&1; then
        printf '%-22s failed\n' "$name"
        continue
    fi
    kilobytes=$(tail -1 "$work/peak")
    width=$("$cli" info "$out" | awk '$1 == "width" {print $2}')
    height=$("$cli" info "$out" | awk '$1 == "height" {print $2}')
    python3 - "$name" "$kilobytes" "$width" "$height" <<'EOF'
import sys
name, kilobytes, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
planes = 6 * max(width * height, 6000 * 4000)
print(f"{name:<22} {kilobytes / 1024:9.0f} {planes / 2**20:9.0f} {kilobytes * 1024 / planes:6.2f}")
EOF
done
