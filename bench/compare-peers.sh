#!/usr/bin/env bash
# Times pictorel-cli against libvips's `vips` and ImageMagick's `convert` as a
# user would run them: the whole command, a JPEG in and a JPEG (quality 90)
# out, at 6, 24 and 96 megapixels, on 7 cores (taskset -c 0-6, each program
# told to use 7 threads) and on one (taskset -c 0). The commands of a pair run
# alternately, round after round, so a machine whose load changes slows them
# alike; each pair's median times and the medians of the rounds' ratios
# pictorel / vips and pictorel / ImageMagick are printed. A last pair times
# `pictorel-cli info` against `vipsheader`, with pictorel-cli's peak memory.
#
#   bench/compare-peers.sh [BUILD_DIR]      (default: build)
#   RUNS=5 WARMUP=1 ONLY=blur SIZES="6 24" CORES="7 1" MAGICK=0 bench/compare-peers.sh
#
# The photos are tests/data/photo.jpg enlarged with a little grain, made once
# in the work folder by ImageMagick through libjpeg without restart markers,
# as cameras write them (so every program decodes them serially); one pair
# reads the same photo as pictorel-cli saves it, with its restart markers,
# which it decodes in strips on every core. Every peer command is set to do
# the work pictorel-cli does; the comment above the pairs says how.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/cli/pictorel-cli
runs=${RUNS:-3}
warmup=${WARMUP:-1}
only=${ONLY:-}
sizes=${SIZES:-6 24 96}
coreCounts=${CORES:-7 1}
magick=${MAGICK:-1}
work=${WORK:-${TMPDIR:-/tmp}/pictorel-peers}

for tool in vips vipsheader convert identify taskset python3; do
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
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="2GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="disk" value="32GiB"/>
</policymap>
EOF
export MAGICK_CONFIGURE_PATH=$work/magick

# The pictures: 3000 x 2000, 6000 x 4000 and 12000 x 8000.
geometry() {
    case $1 in
    6) echo "3000 2000" ;;
    24) echo "6000 4000" ;;
    96) echo "12000 8000" ;;
    *) echo "compare-peers: sizes are 6, 24 or 96, not $1" >&2; exit 1 ;;
    esac
}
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
cat > "$work/hue.mat" <<'EOF'
3 3
1.2413 -0.2996 0.0583
-0.0906 1.1764 -0.0858
-0.0806 -0.4027 1.4833
EOF

# Runs the commands of each round in turn (the order turning round by round),
# RUNS rounds after WARMUP, and prints the median times and the medians of
# the rounds' ratios of the first command to each other one. Arguments: the
# pair's name, the cores, then label=command words.
cat > "$work/timed.py" <<'EOF'
import statistics, sys
sys.path.insert(0, sys.argv[1])
from paired_runs import CommandFailed, measure, median_ratio
runs, warmup, name, cores = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
commands = [a.split("=", 1) for a in sys.argv[6:]]
try:
    times, _ = measure(commands, runs, warmup)
except CommandFailed as failure:
    print(f"{name:<24} {cores:<6} {failure}"[:200], end="")
    sys.exit(0)
labels = [label for label, _ in commands]
cells = [f"{statistics.median(times[l]):9.3f}" for l in labels]
ratios = [f"{median_ratio(times[labels[0]], times[l]):8.2f}" for l in labels[1:]]
print(f"{name:<24} {cores:<6} " + " ".join(cells) + " " + " ".join(ratios), end="")
EOF
timed() { python3 "$work/timed.py" "$root/bench" "$runs" "$warmup" "$@"; }

# taskset and each program's own thread setting for N cores.
onCores() {
    local cpus=0
    [ "$1" -gt 1 ] && cpus=0-$(($1 - 1))
    echo "taskset -c $cpus env PICTOREL_THREADS=$1 VIPS_CONCURRENCY=$1 OMP_NUM_THREADS=$1"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "runs $runs after $warmup warm-up, the commands alternating; median seconds and"
echo "median of the rounds' ratios; peak: pictorel's peak resident memory over its planes"
echo "(6 bytes a pixel of the larger of input and output), from one more run"

first=${coreCounts%% *}
for mp in $sizes; do
    read -r w h <<<"$(geometry "$mp")"
    photo=$work/photo$mp.jpg
    if [ ! -s "$photo" ]; then
        convert "$root/tests/data/photo.jpg" -resize "${w}x${h}!" -attenuate 0.25 +noise Gaussian \
            -quality 92 "$photo"
    fi
    # The same photo as pictorel-cli saves it, with its restart markers.
    marked=$work/photo$mp-restarts.jpg
    [ -s "$marked" ] || "$cli" convert "$photo" "$marked"

    in=$photo
    out=$work/out.jpg
    p() { echo "$cli $*"; }
    # JPEG out as pictorel-cli writes it: quality 90, 4:2:0, libjpeg's
    # standard Huffman tables (no optimising pass), baseline. Left alone,
    # vips would write 4:4:4 at quality 90 and ImageMagick would optimise
    # the Huffman tables (and not subsample at 90).
    vipsOut="$out[Q=90,subsample-mode=on,optimize-coding=false]"
    magickOut="-quality 90 -sampling-factor 2x2 -define jpeg:optimize-coding=false $out"

    # name | pictorel | vips | ImageMagick. Why each peer command is the
    # counterpart of pictorel-cli's:
    # - convert: a decode and an encode, nothing between.
    # - brightness/contrast, levels: one linear map a sample (vips linear);
    #   ImageMagick's -brightness-contrast and -level (with its gamma).
    # - hue/saturation: vips recomb with the matrix of the same hue turn and
    #   saturation, one matrix a pixel; ImageMagick's -modulate works in HSL.
    # - blur: pictorel's radius-8 blur is four box passes of sigma 2.83, so
    #   vips gaussblur and ImageMagick's -blur get sigma 2.83.
    # - sharpen: an unsharp mask of a small radius each (vips's defaults).
    # - resize: vips resize and -resize, each with its own windowed kernel.
    # - rotation: the picture turned on a grown canvas, interpolated, each.
    # - convolution: the same integer 5 x 5 kernel, in integers in vips
    #   (--precision integer); ImageMagick's morphology has only floats.
    # - denoise: pictorel's denoise is a 3 x 3 median, as vips rank 3 3 4
    #   and ImageMagick's -statistic Median 3x3.
    # - equalize: a histogram equalisation each.
    pairs=(
    "convert / vips copy|$(p convert "$in" "$out")|vips copy $in $vipsOut|convert $in $magickOut"
    "convert, restarts in|$(p convert "$marked" "$out")|vips copy $marked $vipsOut|convert $marked $magickOut"
    "brightness/contrast|$(p apply "$in" "$out" --op brightness-contrast --set Brightness=120 --set Contrast=120)|vips linear $in $vipsOut 1.2 10|convert $in -brightness-contrast 10x20 $magickOut"
    "levels|$(p apply "$in" "$out" --op levels --set InputMin=10 --set InputMax=240 --set InputGamma=45 --set LevelsChannel=1)|vips linear -- $in $vipsOut 1.1 -12|convert $in -level 4%,94%,1.2 $magickOut"
    "hue/saturation|$(p apply "$in" "$out" --op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=false)|vips recomb $in $vipsOut $work/hue.mat|convert $in -modulate 100,150,111 $magickOut"
    "hue/saturation HQ|$(p apply "$in" "$out" --op hue-saturation --set Hue=20 --set Saturation=150 --set HighQuality=true)|vips recomb $in $vipsOut $work/hue.mat|convert $in -modulate 100,150,111 $magickOut"
    "blur|$(p apply "$in" "$out" --op sharpen-blur --set Sharpness=-100 --set SharpenBlurRadius=8)|vips gaussblur $in $vipsOut 2.83|convert $in -blur 0x2.83 $magickOut"
    "sharpen|$(p apply "$in" "$out" --op sharpen-blur --set Sharpness=50 --set SharpenBlurRadius=2)|vips sharpen $in $vipsOut|convert $in -sharpen 0x1 $magickOut"
    "resize 50 %|$(p apply "$in" "$out" --op resize-crop --set NewWidth=$((w / 2)) --set NewHeight=$((h / 2)))|vips resize $in $vipsOut 0.5|convert $in -resize 50% $magickOut"
    "resize 200 %|$(p apply "$in" "$out" --op resize-crop --set NewWidth=$((w * 2)) --set NewHeight=$((h * 2)))|vips resize $in $vipsOut 2|convert $in -resize 200% $magickOut"
    "rotation 10 degrees|$(p apply "$in" "$out" --op rotation --set PreciseRotation=10)|vips rotate $in $vipsOut 10|convert $in -rotate 10 $magickOut"
    "convolution 5 x 5|$(p apply "$in" "$out" --op convolution --set Matrix=$matrix)|vips conv $in $vipsOut $work/kernel.mat --precision integer|convert $in -morphology Convolve '$magickKernel' $magickOut"
    "denoise / median 3 x 3|$(p apply "$in" "$out" --op denoise)|vips rank $in $vipsOut 3 3 4|convert $in -statistic Median 3x3 $magickOut"
    "equalize|$(p apply "$in" "$out" --op equalize)|vips hist_equal $in $vipsOut|convert $in -equalize $magickOut"
    )

    echo
    echo "photo: $w x $h JPEG ($mp MP, $(($(stat -c %s "$photo") / 1048576)) MiB), no restart markers"
    printf '%-24s %-6s %9s %9s %9s %8s %8s %6s\n' pair cores pictorel vips magick p/vips p/magick peak
    for entry in "${pairs[@]}"; do
        IFS='|' read -r name mine theirs magickCommand <<<"$entry"
        if [ -n "$only" ] && [[ "$name" != *"$only"* ]]; then
            continue
        fi
        for cores in $coreCounts; do
            env=$(onCores "$cores")
            commands=("pictorel=$env $mine" "vips=$env $theirs")
            [ "$magick" = 1 ] && commands+=("magick=$env $magickCommand")
            result=$(timed "$name" "$cores" "${commands[@]}")
            if [ "$magick" != 1 ]; then
                read -r -a cells <<<"${result#"$name"}"
                result=$(printf '%-24s %-6s %9s %9s %9s %8s %8s' "$name" "${cells[@]:0:3}" - "${cells[3]:-}" -)
            fi
            peak=""
            if [ "$cores" = "$first" ] && [[ "$result" != *failed* ]]; then
                /usr/bin/time -o "$work/peak" -f %M sh -c "$env $mine" >/dev/null 2>&1
                kilobytes=$(tail -1 "$work/peak")
                size=$(identify -format '%w %h' "$out")
                peak=$(python3 -c "w, h = map(int, '$size'.split()); \
print(f'{$kilobytes * 1024 / (6 * max(w * h, $w * $h)):.2f}')")
            fi
            printf '%s %6s\n' "$result" "$peak"
        done
    done
    # info against vipsheader: the time, and pictorel-cli's peak memory in MiB.
    if [ -z "$only" ] || [[ "info" == *"$only"* ]]; then
        for cores in $coreCounts; do
            env=$(onCores "$cores")
            result=$(timed "info / vipsheader" "$cores" "pictorel=$env $cli info $in" \
                "vips=$env vipsheader $in")
            /usr/bin/time -o "$work/peak" -f %M $env "$cli" info "$in" >/dev/null 2>&1
            read -r -a cells <<<"${result#info / vipsheader}"
            printf '%-24s %-6s %9s %9s %9s %8s %8s %4sMiB\n' "info / vipsheader" "${cells[@]:0:3}" - \
                "${cells[3]:-}" - "$(($(tail -1 "$work/peak") / 1024))"
        done
    fi
done
