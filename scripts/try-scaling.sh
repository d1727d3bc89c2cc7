#!/bin/bash
# Tries every recipe of docs/scaling.md on this machine: the boxes marked
# "<!-- tried: NAME -->" are taken from the guide and run with /shared
# replaced by a temporary folder, and what they write is compared with one
# whole run. GNU parallel runs with three "hosts" (a stand-in for ssh that
# runs the command here) and with this machine as ":"; as root, a single-node
# Slurm is started in the temporary folder; the Kubernetes manifests are
# checked offline and their container commands run as their pods would.
#
#   scripts/try-scaling.sh            (after a build; BUILD=build by default)
#
# Needs GNU parallel and ffmpeg (the clip and the comparison of decoded
# frames and sound); Slurm (slurm-wlm, munge) only as root. Ends with "all
# recipes tried: OK" or the first difference, and exit status 1.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build}" && pwd)
CLI=$BUILD/cli/pictorel-cli
GUIDE=$ROOT/docs/scaling.md
[ -x "$CLI" ] || { echo "no $CLI: build first (scripts/build.sh)" >&2; exit 1; }
for tool in parallel ffmpeg python3; do
    command -v "$tool" > /dev/null || { echo "try-scaling needs $tool" >&2; exit 1; }
done

T=$(mktemp -d /tmp/pictorel-scaling.XXXXXX)
SH=$T/shared
SLURM_PIDS=()
cleanup() {
    local pid
    for pid in "${SLURM_PIDS[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    for pid in "${SLURM_PIDS[@]}"; do
        while kill -0 "$pid" 2> /dev/null; do sleep 0.1; done
    done
    rm -rf "$T"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# The box after "<!-- tried: NAME -->", with /shared in the temporary folder.
recipe() {
    local text
    text=$(awk -v name="$1" '
        $0 == "<!-- tried: " name " -->" { on = 1; next }
        on && /^```/ { if (started) exit; started = 1; next }
        on && started { print }' "$GUIDE")
    [ -n "$text" ] || fail "docs/scaling.md has no box \"tried: $1\""
    printf '%s\n' "${text//\/shared/$SH}"
}

# Runs a recipe's shell box here, with the settings given before it.
run_recipe() {
    local name=$1
    shift
    step "recipe $name"
    (cd "$T" && eval "$*" && eval "$(recipe "$name")")
}

# pictorel-cli on the PATH, as on every host, and ssh that runs here.
mkdir -p "$T/bin" "$SH/in"
ln -s "$CLI" "$T/bin/pictorel-cli"
cat > "$T/bin/ssh-here" << 'EOF'
#!/bin/sh
# ssh HOST -- COMMAND...: the command run on this machine.
shift 2
exec sh -c "$*"
EOF
chmod +x "$T/bin/ssh-here"
export PATH="$T/bin:$PATH"

PICTURES=66
step "pictures: $PICTURES JPEG photos of 1 to 12 megapixels, odd names, one unreadable, a folder named like one"
sizes=(1224x816 1732x1155 2450x1633 3000x2000 3464x2309 4000x3000)
names=()
for i in $(seq 0 $((PICTURES - 1))); do
    case $((i % 8)) in
        0) name="IMG $i.jpg" ;;
        1) name="été_$i.JPEG" ;;
        2) name="line$i"$'\n'"break.jpg" ;;
        3) name="p$i.jpe" ;;
        4) name="p$i.jfif" ;;
        *) name="p$i.jpg" ;;
    esac
    names+=("$name")
    size=${sizes[$((i % 6))]}
    pictorel-cli apply "$ROOT/tests/data/photo.jpg" "$SH/in/$name" --op resize-crop \
        --set NewWidth="${size%x*}" --set NewHeight="${size#*x}" --set ResizeMode=2 \
        --set LeftCrop=$((i % 7)) --quiet 2> /dev/null &
    [ $((i % 8)) -eq 7 ] && wait
done
wait
echo "broken" > "$SH/in/broken.jpg"
mkdir "$SH/in/folder.jpg"
cat > "$SH/steps.json" << 'EOF'
{"format": "pictorel-batch", "version": 1, "steps": [
  {"op": "brightness-contrast", "Brightness": 110, "Contrast": 110},
  {"op": "hue-saturation", "Hue": 10, "Saturation": 120},
  {"op": "sharpen-blur", "Sharpness": 40, "SharpenBlurRadius": 2}]}
EOF
step "a 30 s clip with sound (750 pictures at 25 fps, 900 output frames at 30 fps)"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=160x120:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -c:v mpeg2video -q:v 4 \
    -c:a mp2 "$SH/tape.mpg"

step "one whole run of each"
mkdir -p "$T/whole"
status=0
/usr/bin/time -f "%M" -o "$T/peak.txt" pictorel-cli batch --folder "$SH/in" "$T/whole" \
    --batch "$SH/steps.json" --jobs 4 --quiet 2> "$T/whole.log" || status=$?
[ "$status" -eq 3 ] || fail "the whole run ended with $status, not 3 (broken.jpg failed)"
echo "   peak resident of a run of 4 jobs: $(( $(tail -1 "$T/peak.txt") / 1024 )) MB"
pictorel-cli video --in "$SH/tape.mpg" --dest-rate 30 --noise-reduction --quiet \
    --out "$T/whole.mkv" 2> /dev/null

# The pictures written must be the whole run's, byte for byte, nothing else.
same_pictures() {
    diff -r "$T/whole" "$1" > /dev/null || fail "$2: the pictures differ from the whole run's"
    echo "   $2: the whole run's $(find "$T/whole" -type f -printf . | wc -c) pictures, byte for byte"
}
# The manifests' summaries must add up to the whole run.
manifests_add_up() {
    python3 - "$1" "$2" "$PICTURES" << 'EOF'
import json, pathlib, sys
pictures = int(sys.argv[3])
written = skipped = failed = shards = 0
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.jsonl")):
    summary = json.loads(path.read_text().splitlines()[-1])["summary"]
    written += summary["written"]; skipped += summary["skipped"]; failed += summary["failed"]
    shards += 1
    assert summary["exit_code"] in (0, 3), (path, summary)
assert (written, skipped, failed) == (pictures, 1, 1), (sys.argv[2], written, skipped, failed)
print(f"   {sys.argv[2]}: {shards} manifests: {pictures} written, 1 skipped, 1 failed")
EOF
}
# The joined video: the whole render's decoded frames and sound.
same_video() {
    local what
    for what in v a; do
        [ "$(ffmpeg -v error -i "$T/whole.mkv" -map 0:$what -f md5 -)" = \
          "$(ffmpeg -v error -i "$1" -map 0:$what -f md5 -)" ] ||
            fail "$2: the joined video's $what stream differs from the whole render's"
    done
    echo "   $2: the whole render's $(ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=nb_read_frames -of csv=p=0 "$1") frames and its sound"
}

# ---- GNU parallel: three hosts, then this machine as ":".
SETTINGS='HOSTS=1/node1,1/node2,1/node3; CORES=4; SHARDS=12; OPTIONS="--dest-rate 30 --noise-reduction"; CHUNK=250'
export PARALLEL_SSH=$T/bin/ssh-here
run_recipe parallel-folder "$SETTINGS" > "$T/parallel.log" 2>&1 || true
grep -q "^shard 5/12, " "$T/parallel.log" || fail "the shards' lines do not name them"
same_pictures "$SH/out" "parallel, three hosts"
manifests_add_up "$SH/manifests" "parallel, three hosts"
python3 - "$SH/joblog.txt" << 'EOF'
import sys
rows = [line.split("\t") for line in open(sys.argv[1]).read().splitlines()[1:]]
hosts = {row[1] for row in rows}
codes = sorted(int(row[6]) for row in rows)
assert hosts == {"node1", "node2", "node3"}, hosts
assert codes == [0] * 11 + [3], codes
print(f"   joblog: 12 shards on {sorted(hosts)}, exit 3 for the shard with broken.jpg")
EOF

step "a shard killed part way (kill -9), resumed by --retry-failed"
rm -rf "$SH/out" "$SH/manifests" "$SH/joblog.txt"
mkdir -p "$SH/out"
# Temporary files as a killed write leaves them.
echo half > "$SH/out/.p5.jpg.Xa3kLm"
run_recipe parallel-folder "$SETTINGS" > "$T/killed.log" 2>&1 &
runner=$!
victim=""
for _ in $(seq 1 3000); do
    # The shard's own process (started by its name), not the shells around it.
    victim=$(pgrep -f -- "^pictorel-cli batch .*--manifest $SH/manifests/7.jsonl" | head -1 || true)
    [ -n "$victim" ] && break
    sleep 0.01
done
[ -n "$victim" ] || fail "shard 7 never started"
sleep 0.05
kill -9 "$victim" 2> /dev/null || true
wait "$runner" || true
# Killed through ssh, the shard ends with 137 (128 + 9); here, with signal 9.
awk -F'\t' 'NR > 1 && ($7 == 137 || $8 == 9)' "$SH/joblog.txt" | grep -q . ||
    fail "the joblog shows no killed shard"
run_recipe parallel-retry "$SETTINGS" > "$T/retry.log" 2>&1 || true
cat "$T/killed.log" "$T/retry.log" | grep -q "removed the stale temporary file .p5.jpg.Xa3kLm" ||
    fail "the resumed run did not remove the stale temporary file"
same_pictures "$SH/out" "parallel, after the kill and the retry"

step "this machine as the host \":\""
rm -rf "$SH/out" "$SH/manifests" "$SH/joblog.txt"
run_recipe parallel-folder 'HOSTS=1/:; CORES=8; SHARDS=5' > /dev/null 2>&1 || true
same_pictures "$SH/out" "parallel, 1/:"
manifests_add_up "$SH/manifests" "parallel, 1/:"

run_recipe video-chunks "$SETTINGS"
[ "$(cat "$SH/chunks.txt" | tr '\n' ' ')" = "0-249 250-499 500-749 750-999 " ] ||
    fail "the chunk list from --count is $(cat "$SH/chunks.txt" | tr '\n' ' ')"
run_recipe parallel-video "$SETTINGS" > "$T/video.log" 2>&1 || fail "the video chunks or the join failed"
same_video "$SH/tape.mkv" "parallel video chunks, joined"

# ---- Slurm, as root: munged, slurmctld and slurmd in the temporary folder.
if [ "$(id -u)" -eq 0 ] && command -v slurmctld > /dev/null && command -v munged > /dev/null; then
    step "a single-node Slurm in $T/slurm"
    S=$T/slurm
    mkdir -p "$S/state" "$S/spool" "$S/munge"
    chmod 700 "$S/munge"
    mungekey -c -k "$S/munge/key" 2> /dev/null || dd if=/dev/urandom of="$S/munge/key" bs=1024 count=1 2> /dev/null
    chmod 400 "$S/munge/key"
    munged -f --key-file="$S/munge/key" --socket="$S/munge/socket" --pid-file="$S/munge/pid" \
        --log-file="$S/munge/log" --seed-file="$S/munge/seed"
    SLURM_PIDS+=("$(cat "$S/munge/pid")")
    port=$((20000 + RANDOM % 20000))
    cpus=$(( $(nproc) < 8 ? $(nproc) : 8 ))
    host=$(hostname -s)
    cat > "$S/slurm.conf" << EOF
ClusterName=pictorel-try
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$S/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$S/state
SlurmdSpoolDir=$S/spool
SlurmctldPidFile=$S/slurmctld.pid
SlurmdPidFile=$S/slurmd.pid
SlurmctldLogFile=$S/slurmctld.log
SlurmdLogFile=$S/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=8000 State=UNKNOWN
PartitionName=try Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF=$S/slurm.conf
    slurmctld -f "$S/slurm.conf"
    for _ in $(seq 1 100); do [ -s "$S/slurmctld.pid" ] && break; sleep 0.1; done
    SLURM_PIDS+=("$(cat "$S/slurmctld.pid")")
    slurmd -f "$S/slurm.conf" -N "$host"
    for _ in $(seq 1 100); do [ -s "$S/slurmd.pid" ] && break; sleep 0.1; done
    SLURM_PIDS+=("$(cat "$S/slurmd.pid")")
    for _ in $(seq 1 100); do
        sinfo -h -o %t 2> /dev/null | grep -q idle && break
        sleep 0.2
    done
    sinfo -h -o "%t" | grep -q idle || fail "the Slurm node did not come up (see $S/*.log)"
    echo "   node $host: $cpus CPUs, controller on port $port"

    # Waits until no job of ours is in the queue.
    slurm_wait() {
        for _ in $(seq 1 3000); do
            [ -z "$(squeue -h -o %i)" ] && return 0
            sleep 0.2
        done
        fail "the Slurm jobs did not end"
    }
    rm -rf "$SH/out" "$SH/manifests" "$SH/logs"
    recipe slurm-script > "$T/pictorel.sh"
    recipe slurm-video-script > "$T/pictorel-video.sh"
    # The node has at most 8 cores: 4 shards of 2 at a time.
    SLURM_SETTINGS='SHARDS=64; CPUS=2; MEM=1G'
    run_recipe slurm-submit "$SLURM_SETTINGS"
    slurm_wait
    same_pictures "$SH/out" "Slurm array of 64 shards"
    manifests_add_up "$SH/manifests" "Slurm array of 64 shards"
    # Shard 17 again: its pictures, removed, are written again, the same bytes.
    shard17=$(python3 - "$SH/manifests/17.jsonl" "$SH/out" << 'EOF'
import base64, json, os, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
names = [base64.b64decode(line["name_base64"]) for line in lines[:-1] if line["status"] == "written"]
for name in names:
    os.remove(os.path.join(os.fsencode(sys.argv[2]), name))
print(len(names))
EOF
)
    [ "$shard17" -gt 0 ] || fail "shard 17 of 64 wrote no picture to remove"
    rm -f "$SH/manifests/17.jsonl"
    run_recipe slurm-rerun "$SLURM_SETTINGS"
    slurm_wait
    grep -q '"shard":"17/64"' "$SH/manifests/17.jsonl" || fail "the rerun was not shard 17 of 64"
    echo "   sbatch --array=17: shard 17/64 again, its $shard17 pictures written anew"
    same_pictures "$SH/out" "Slurm, after the rerun"

    rm -rf "$SH/chunks" "$SH/tape.mkv"
    mkdir -p "$SH/chunks"
    run_recipe slurm-video-submit "$SETTINGS; $SLURM_SETTINGS"
    slurm_wait
    same_video "$SH/tape.mkv" "Slurm video array sized from --count, joined after it"
else
    step "Slurm not tried (needs root, slurm-wlm and munge)"
fi

# ---- Kubernetes: the manifests checked, their commands run as the pods would.
step "Kubernetes manifests"
recipe kubernetes-folder > "$T/job.yaml"
recipe kubernetes-video > "$T/job-video.yaml"
python3 "$ROOT/scripts/check-kubernetes-job.py" "$T/job.yaml" "$T/job-video.yaml"
rm -rf "$SH/out" "$SH/manifests" "$SH/chunks" "$SH/tape.mkv"
python3 - "$T/job.yaml" "$T/job-video.yaml" << 'EOF'
import os, subprocess, sys, yaml
for path in sys.argv[1:]:
    job = yaml.safe_load(open(path))
    spec = job["spec"]
    pod = spec["template"]["spec"]
    codes = {}
    for index in range(spec["completions"]):
        env = dict(os.environ, JOB_COMPLETION_INDEX=str(index))
        for container in pod.get("initContainers", []) + pod["containers"]:
            command = container.get("command", []) + container.get("args", [])
            run = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if container in pod["containers"]:
                codes[run.returncode] = codes.get(run.returncode, 0) + 1
    print(f"   {job['metadata']['name']}: {spec['completions']} indexes run, exit statuses {codes}")
EOF
same_pictures "$SH/out" "the Kubernetes folder Job's commands"
manifests_add_up "$SH/manifests" "the Kubernetes folder Job's commands"
pictorel-cli join-video "$SH"/chunks/*.mkv --out "$SH/tape.mkv" 2> /dev/null
same_video "$SH/tape.mkv" "the Kubernetes video Job's chunks, joined"

echo "all recipes tried: OK"
