#!/bin/sh
# Runs every operation of the registry on a photo with two builds of
# pictorel-cli and compares the outputs byte for byte (12-bit PPM, so nothing
# is lost to JPEG), then a batch file through `batch` and a few frames through
# `video` with that batch and the PAL resize: a refactoring must leave every
# result as it was.
#   scripts/compare-ops.sh OLD_CLI NEW_CLI [PHOTO]
set -eu
old=$1
new=$2
photo=${3:-"$(dirname "$0")/../tests/data/photo.jpg"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per run: the operation, then its options (defaults first, then a
# case away from the defaults, so every field is read).
cat >"$work/cases" <<'CASES'
brightness-contrast
brightness-contrast --set Brightness=140 --set Contrast=70 --set MaximizeLuminance=true
hue-saturation
hue-saturation --set Hue=35 --set Saturation=150 --set HighQuality=false --set MaximizeChrominance=true
sharpen-blur --set Sharpness=60 --set SharpenBlurRadius=3
sharpen-blur --set Sharpness=-40 --set SharpenBlurRadius=5 --set SharpenBlurType=3 --set SmartTolerance=50
levels
levels --set InputMin=20 --set InputMax=230 --set InputGamma=40 --set OutputMin=10 --set OutputMax=240 --set OutputGamma=60 --set LevelsChannel=2
resize-crop --set NewWidth=500 --set NewHeight=300
resize-crop --set NewWidth=333 --set NewHeight=211 --set ResizeMode=0 --set LeftCrop=10 --set RightCrop=20 --set TopCrop=5 --set BottomCrop=30
rotation --set PreciseRotation=12
rotation --set PreciseRotation=-7 --set RoughRotation=1 --set HorizontalMirror=true --set VerticalMirror=true
red-eye --set EyeX=360 --set EyeY=238
denoise
denoise --set DeNoiseStrength=90
artifact-removal
artifact-removal --set Deblock=false --set FixChrominance=false
equalize
equalize --set EqualizeMode=1 --set EqualizeStrength=80
auto-sharpness
auto-sharpness --set AutoProcessStrength=90
auto-region
auto-region --set AutoProcessStrength=20
convolution
convolution --set Matrix=0,0,0,0,0,0,-1,-1,-1,0,0,-1,12,-1,0,0,-1,-1,-1,0,0,0,0,0,0,4,10,0,0,0
lighting --light 200,150
lighting --set AmbienceIntensity=30 --set BumpMapHeight=40 --set GlowIntensity=70 --set GlowRadius=20 --set LightIntensity=80 --set LightRadius=60 --light 500,100
diffuse-glow
diffuse-glow --set GlowAmount=70 --set ClearAmount=20 --set GlowStrength=60
edge-detect
edge-detect --set EdgeAmount=60 --set EdgeRadius=5 --set EdgeStrength=80
emboss
emboss --set EmbossRadius=4 --set EmbossStrength=70 --set EmbossType=2
icey
icey --set IceyRadius=7 --set ColorizationStrength=40
painting
painting --set PaintingBrushRadius=3
CASES

runs=0
differ=0
ops=""
while read -r op options; do
    runs=$((runs + 1))
    # shellcheck disable=SC2086
    "$old" apply "$photo" "$work/old.ppm" --op "$op" $options --depth 12
    # shellcheck disable=SC2086
    "$new" apply "$photo" "$work/new.ppm" --op "$op" $options --depth 12
    if cmp -s "$work/old.ppm" "$work/new.ppm"; then
        echo "same    $op $options"
    else
        echo "DIFFERS $op $options"
        differ=$((differ + 1))
    fi
    case " $ops " in *" $op "*) ;; *) ops="$ops $op" ;; esac
done <"$work/cases"
count=$(echo $ops | wc -w)

# A batch of four steps, on the photo and on every frame of a short video.
cat >"$work/steps.json" <<'BATCH'
{"format": "pictorel-batch", "version": 1, "LightX": 0, "LightY": 0, "steps": [
 {"op": "brightness-contrast", "Brightness": 130, "Contrast": 90},
 {"op": "resize-crop", "NewWidth": 500, "NewHeight": 320, "ResizeMode": 2, "LeftCrop": 8},
 {"op": "sharpen-blur", "Sharpness": 40, "SharpenBlurRadius": 2},
 {"op": "convolution", "Matrix": [0,0,0,0,0, 0,0,-1,0,0, 0,-1,8,-1,0, 0,0,-1,0,0, 0,0,0,0,0, 4,0, 0,0,0]}]}
BATCH
runs=$((runs + 1))
"$old" batch "$photo" "$work/old.ppm" --batch "$work/steps.json" --depth 12
"$new" batch "$photo" "$work/new.ppm" --batch "$work/steps.json" --depth 12
if cmp -s "$work/old.ppm" "$work/new.ppm"; then echo "same    batch"; else echo "DIFFERS batch"; differ=$((differ + 1)); fi
mkdir "$work/frames" "$work/old" "$work/new"
for k in 1 2 3 4; do
    "$old" apply "$photo" "$work/frames/f$k.bmp" --op rotation --set PreciseRotation=$k
done
runs=$((runs + 1))
"$old" video --in "$work/frames" --out "$work/old" --resize pal --batch "$work/steps.json" 2>/dev/null
"$new" video --in "$work/frames" --out "$work/new" --resize pal --batch "$work/steps.json" 2>/dev/null
if diff -r "$work/old" "$work/new" >/dev/null; then
    echo "same    video, $(ls "$work/new" | wc -l) frames"
else
    echo "DIFFERS video"
    differ=$((differ + 1))
fi

echo "$runs runs ($count operations, a batch, a video), $differ differing"
[ "$differ" -eq 0 ]
