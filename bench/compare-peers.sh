#!/usr/bin/env bash
# Times pictorel-cli against libvips's `vips` and ImageMagick's `convert` with
# hyperfine, as a user would run them: the whole command, a 24-megapixel JPEG
# in and a JPEG (quality 90) out, on all cores and on one core (taskset -c 0).
# Prints each pair's median times and the ratios pictorel / vips and
# pictorel / ImageMagick.
#
#   bench/compare-peers.sh [BUILD_DIR]      (default: build)
#   RUNS=5 WARMUP=1 ONLY=blur bench/compare-peers.sh
#
# The photo is tests/data/photo.jpg enlarged to 6000 x 4000 with a little
# grain, made once in the work folder (ImageMagick writes it without restart
# markers, so pictorel-cli decodes it serially); one pair reads the same
# photo with restart markers. The peers do comparable work, not the
# same arithmetic: each pair names what it compares.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/cli/pictorel-cli
runs=${RUNS:-3}
warmup=${WARMUP:-1}
only=${ONLY:-}
work=${WORK:-${TMPDIR:-/tmp}/pictorel-peers}

for tool in hyperfine vips convert taskset python3; do
    command -v "$tool" >/dev/null || { echo "compare-peers: $tool is missing" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "compare-peers: no $cli (build first)" >&2; exit 1; }

mkdir -p "$work"
# Debian's ImageMagick policy caps the pixel cache at 256 MiB and 128
# megapixels, which refuses a 200 % resize of a 24-megapixel photo; a policy
# of the work folder raises the caps for these runs.
mkdir -p "$work/magick"
cat > "$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work/magick
photo=$work/photo24.jpg
if [ ! -s "$photo" ]; then
    convert "$root/tests/data/photo.jpg" -resize '6000x4000!' -attenuate 0.25 +noise Gaussian \
        -quality 92 "$photo"
fi
# The same photo with a restart marker every MCU row (4:2:0, 375 MCUs a row),
# as pictorel-cli saves large pictures and many cameras write: its decode runs
# in strips on every core.
marked=$work/photo24-restarts.jpg
if [ ! -s "$marked" ]; then
    vips copy "$photo" "$marked[Q=92,subsample-mode=on,restart-interval=375]"
fi
# A 5 x 5 kernel: a soft blur with a sharpened centre, divide 100.
matrix="1,2,3,2,1,2,4,6,4,2,3,6,40,6,3,2,4,6,4,2,1,2,3,2,1,100,0,0,0,0"
cat > "$work/kernel.mat" <<'EOF'
5 5 100 0
1 2 3 2 1
2 4 6 4 2
3 6 40 6 3
2 4 6 4 2
1 2 3 2 1
EOF
magickKernel='5x5:1,2,3,2,1 2,4,6,4,2 3,6,40,6,3 2,4,6,4,2 1,2,3,2,1'
# Hue turned by 20 degrees and saturation raised by half, as one colour matrix.
read -r -d '' recomb <<'EOF' || true
3 3
1.2413 -0.2996 0.0583
-0.0906 1.1764 -0.0858
-0.0806 -0.4027 1.4833
EOF
echo "$recomb" > "$work/hue.mat"

in=$photo
out=$work/out.jpg
p() { echo "$cli $*"; }

# name | pictorel | vips | ImageMagick
pairs=(
"convert / vips copy|$(p convert "$in" "$out")|vips copy $in $out[Q=90]|convert $in -quality 90 $out"
"convert, restarts in|$(p convert "$marked" "$out")|vips copy $marked $out[Q=90]|convert $marked -quality 90 $out"
"brightness/contrast|$(p apply "$in" "$out" --op brightness-contrast --set Brightness=120 --set Contrast=120)|vips linear $in $out[Q=90] 1.2 10|convert $in -brightness-contrast 10x20 -quality 90 $out"
"levels|$(p apply "$in" "$out" --op levels --set InputMin=10 --set InputMax=240 --set InputGamma=45 --set LevelsChannel=1)|vips linear -- $in $out[Q=90] 1.1 -12|convert $in -level 4%,94%,1.2 -quality 90 $out"
"hue/saturation|$(p apply "$in" "$out" --op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=false)|vips recomb $in $out[Q=90] $work/hue.mat|convert $in -modulate 100,150,111 -quality 90 $out"
"hue/saturation HQ|$(p apply "$in" "$out" --op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=true)|vips recomb $in $out[Q=90] $work/hue.mat|convert $in -modulate 100,150,111 -quality 90 $out"
"blur|$(p apply "$in" "$out" --op sharpen-blur --set Sharpness=-100 --set SharpenBlurRadius=8)|vips gaussblur $in $out[Q=90] 4|convert $in -blur 0x4 -quality 90 $out"
"sharpen|$(p apply "$in" "$out" --op sharpen-blur --set Sharpness=50 --set SharpenBlurRadius=2)|vips sharpen $in $out[Q=90]|convert $in -sharpen 0x1 -quality 90 $out"
"resize 50 %|$(p apply "$in" "$out" --op resize-crop --set NewWidth=3000 --set NewHeight=2000)|vips resize $in $out[Q=90] 0.5|convert $in -resize 50% -quality 90 $out"
"resize 200 %|$(p apply "$in" "$out" --op resize-crop --set NewWidth=12000 --set NewHeight=8000)|vips resize $in $out[Q=90] 2|convert $in -resize 200% -quality 90 $out"
"rotation 10 degrees|$(p apply "$in" "$out" --op rotation --set PreciseRotation=10)|vips rotate $in $out[Q=90] 10|convert $in -rotate 10 -quality 90 $out"
"convolution 5 x 5|$(p apply "$in" "$out" --op convolution --set Matrix=$matrix)|vips conv $in $out[Q=90] $work/kernel.mat|convert $in -morphology Convolve '$magickKernel' -quality 90 $out"
"denoise / median 3 x 3|$(p apply "$in" "$out" --op denoise)|vips rank $in $out[Q=90] 3 3 4|convert $in -statistic Median 3x3 -quality 90 $out"
"equalize|$(p apply "$in" "$out" --op equalize)|vips hist_equal $in $out[Q=90]|convert $in -equalize -quality 90 $out"
)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "photo: 6000 x 4000 JPEG; runs $runs after $warmup warm-up; median seconds"
echo "peak: pictorel's peak resident memory over its planes (6 bytes a pixel of the larger"
echo "of input and output), from one more run on all cores"
printf '%-24s %-9s %9s %9s %9s %8s %8s %6s\n' pair cores pictorel vips magick p/vips p/magick peak
for entry in "${pairs[@]}"; do
    IFS='|' read -r name mine theirs magick <<<"$entry"
    if [ -n "$only" ] && [[ "$name" != *"$only"* ]]; then
        continue
    fi
    for cores in all one; do
        prefix=""
        [ "$cores" = one ] && prefix="taskset -c 0 "
        json=$work/result.json
        hyperfine --style none --warmup "$warmup" --runs "$runs" --export-json "$json" \
            -n pictorel "$prefix$mine" -n vips "$prefix$theirs" -n magick "$prefix$magick" \
            >/dev/null 2>&1 || { printf '%-24s %-9s failed\n' "$name" "$cores"; continue; }
        peak=""
        if [ "$cores" = all ]; then
            /usr/bin/time -o "$work/peak" -f %M sh -c "$mine" >/dev/null 2>&1
            kilobytes=$(tail -1 "$work/peak")
            size=$(identify -format '%w %h' "$out")
            peak=$(python3 -c "import sys; w, h = map(int, '$size'.split()); \
print(f'{$kilobytes * 1024 / (6 * max(w * h, 6000 * 4000)):.2f}')")
        fi
        python3 - "$json" "$name" "$cores" "$peak" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
p, v, m = results["pictorel"], results["vips"], results["magick"]
print(f"{sys.argv[2]:<24} {sys.argv[3]:<9} {p:9.3f} {v:9.3f} {m:9.3f} {p / v:8.2f} {p / m:8.2f} {sys.argv[4]:>6}")
EOF
    done
done
