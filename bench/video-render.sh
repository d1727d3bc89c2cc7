#!/usr/bin/env bash
# Times whole `pictorel-cli video` renders against ffmpeg doing comparable
# work, the commands of each pair alternating round by round (a machine whose
# load changes slows them alike), on 7 cores (taskset -c 0-6, 7 threads) and
# on one (taskset -c 0, 1 thread; ffmpeg -threads 1 -filter_threads 1):
#  - a copy of 200 BMP frames (720 x 576, 32-bit) into a folder of BMP frames;
#  - the enhanced engine deinterlacing them to 50p with noise reduction and
#    VHS cleanup (400 frames) against ffmpeg's bwdif (one frame per field)
#    and hqdn3d;
#  - the same from an H.264 file of the same frames (one group of pictures,
#    as libx264 makes a short clip), against ffmpeg decoding the file alone.
# The frames are a grainy pan over tests/data/photo.jpg, interlaced upper
# field first, made once by ffmpeg in the work folder (a memory file system
# by default). Prints median seconds and the medians of the rounds' ratios.
#
#   bench/video-render.sh [BUILD_DIR] [OTHER_CLI]   (OTHER_CLI: a second build's
#                                                   pictorel-cli, timed alongside)
#   RUNS=3 WARMUP=1 CORES="7 1" WORK=/dev/shm/pictorel-video bench/video-render.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:-}
cli=$build/cli/pictorel-cli
runs=${RUNS:-3}
warmup=${WARMUP:-1}
coreCounts=${CORES:-7 1}
work=${WORK:-/dev/shm/pictorel-video}

for tool in ffmpeg taskset python3; do
    command -v "$tool" >/dev/null || { echo "video-render: $tool is missing" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "video-render: no $cli (build first)" >&2; exit 1; }
mkdir -p "$work"
cd "$work"
if [ ! -s grainy.mp4 ]; then
    ffmpeg -hide_banner -loglevel error -y -framerate 50 -loop 1 -i "$root/tests/data/photo.jpg" \
        -vf "scale=2112:1728:flags=bicubic,crop=720:576:x='mod(3*n\,1380)':y='mod(n\,1150)',noise=alls=10:allf=t,tinterlace=mode=interleave_top,setfield=tff" \
        -frames:v 200 -c:v ffv1 source.mkv
    rm -rf bmp && mkdir bmp
    ffmpeg -hide_banner -loglevel error -i source.mkv -pix_fmt bgra bmp/f%04d.bmp
    ffmpeg -hide_banner -loglevel error -y -i source.mkv -c:v libx264 -crf 18 -pix_fmt yuv420p \
        -flags +ildct+ilme -x264opts tff=1 grainy.mp4
fi

cat > timed.py <<'PY'
import statistics, sys
sys.path.insert(0, sys.argv[1])
from paired_runs import CommandFailed, measure, median_ratio
runs, warmup, name = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
commands = [a.split("=", 1) for a in sys.argv[5:]]
try:
    times, _ = measure(commands, runs, warmup)
except CommandFailed as failure:
    sys.exit(f"{name}: {failure}")
labels = [label for label, _ in commands]
print(f"{name:<34}", " ".join(f"{l} {statistics.median(times[l]):6.3f}" for l in labels), " ",
      " ".join(f"{labels[0]}/{l} {median_ratio(times[labels[0]], times[l]):.2f}" for l in labels[1:]))
PY

enhanced="--source-mode upper --output-mode progressive --dest-rate 50 --noise-reduction --vhs --engine enhanced --quiet"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for cores in $coreCounts; do
    cpus=0; [ "$cores" -gt 1 ] && cpus=0-$((cores - 1))
    ff="taskset -c $cpus ffmpeg -hide_banner -loglevel error"
    [ "$cores" -eq 1 ] && ff="$ff -threads 1 -filter_threads 1"
    p() { echo "rm -rf $2; taskset -c $cpus $1 video --threads $cores --out $2 $3"; }
    pairs=(
        "copy, $cores cores|$(p "$cli" out --in\ bmp\ --quiet)|$(p "$other" other --in\ bmp\ --quiet)|rm -rf ff; mkdir ff; $ff -i bmp/f%04d.bmp -pix_fmt bgra ff/f%04d.bmp"
        "enhanced NR VHS, $cores cores|$(p "$cli" out "--in bmp $enhanced")|$(p "$other" other "--in bmp $enhanced")|rm -rf ff; mkdir ff; $ff -i bmp/f%04d.bmp -vf bwdif=mode=send_field:parity=tff,hqdn3d -pix_fmt bgra ff/f%04d.bmp"
        "H.264 enhanced NR VHS, $cores cores|$(p "$cli" out "--in grainy.mp4 $enhanced")|$(p "$other" other "--in grainy.mp4 $enhanced")|$ff -i grainy.mp4 -f null -"
    )
    for pair in "${pairs[@]}"; do
        IFS='|' read -r name mine theirs peer <<<"$pair"
        if [ -n "$other" ]; then
            python3 timed.py "$root/bench" "$runs" "$warmup" "$name" "pictorel=$mine" "other=$theirs" "ffmpeg=$peer"
        else
            python3 timed.py "$root/bench" "$runs" "$warmup" "$name" "pictorel=$mine" "ffmpeg=$peer"
        fi
    done
done
