#!/bin/sh
# Runs every operation of the registry on a photo with two builds of
# pictorel-cli and compares the outputs byte for byte (12-bit PPM, so nothing
# is lost to JPEG): a refactoring must leave every result as it was.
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
echo "$runs runs of $count operations, $differ differing"
[ "$differ" -eq 0 ]
