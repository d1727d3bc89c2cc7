#!/usr/bin/env bash
# The cost of refusing a hostile picture: time and peak resident memory of
# `pictorel-cli info` on small files whose headers claim far more than the
# pixel limit, or than their data or the system's ImageMagick policy allows.
# The goal: each refused in under 0.2 s and 64 MB.
#
#   bench/refusals.sh [BUILD_DIR]        (default: build)
#
# Each line: the case, the file's size, seconds, peak MiB, the exit status and
# the start of the message.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/cli/pictorel-cli
work=${WORK:-${TMPDIR:-/tmp}/pictorel-refusals}
[ -x /usr/bin/time ] || { echo "refusals: /usr/bin/time is missing" >&2; exit 1; }
[ -x "$cli" ] || { echo "refusals: no $cli (build first)" >&2; exit 1; }
mkdir -p "$work"

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(name, w, h, depth, colour, rows):
    row = b'\0' * (1 + w * (3 if colour == 2 else 1) * depth // 8)
    z = zlib.compressobj(9)
    data = b''.join(z.compress(row) for _ in range(rows)) + z.flush()
    open(f'{work}/{name}', 'wb').write(b'\x89PNG\r\n\x1a\n' +
        chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, 0)) +
        chunk(b'IDAT', data) + chunk(b'IEND', b''))
png('over-limit.png', 30000, 30000, 8, 0, 1)            # 900 MP from its header
png('policy-width.png', 17000, 2, 16, 2, 2)             # beyond 16000 a side
# RLA of 20000 x 20000 whose scan lines all point at one record (80 KB).
w = h = 20000
header = bytearray(740)
for at, v in ((10, w - 1), (14, h - 1), (20, 3), (658, 8)):
    struct.pack_into('>h', header, at, v)
packets = b''.join(bytes([min(128, w - x) - 1, 200]) for x in range(0, w, 128))
record = (struct.pack('>H', len(packets)) + packets) * 3
open(f'{work}/shared-lines.rla', 'wb').write(bytes(header) + struct.pack('>I', 740 + 4 * h) * h + record)
# Grey SGI of 12000 x 11000 in run-length rows: its pixel cache passes the
# policy's disk limit.
w, h = 12000, 11000
row = b''.join(bytes([min(127, w - x), 0]) for x in range(0, w, 127)) + b'\0'
start = 512 + 8 * h
sgi = struct.pack('>HBBHHHH', 474, 1, 1, 2, w, h, 1).ljust(512, b'\0')
sgi += b''.join(struct.pack('>I', start + i * len(row)) for i in range(h))
sgi += struct.pack('>I', len(row)) * h + row * h
open(f'{work}/policy-cache.sgi', 'wb').write(sgi)
PY

printf '%-20s %9s %8s %8s %5s  %s\n' case bytes seconds peakMiB exit message
for f in over-limit.png policy-width.png shared-lines.rla policy-cache.sgi; do
    status=0
    /usr/bin/time -f '%e %M' -o "$work/time" "$cli" info "$work/$f" >/dev/null 2>"$work/said" || status=$?
    read -r seconds kilobytes < <(tail -1 "$work/time")
    printf '%-20s %9s %8s %8s %5s  %s\n' "$f" "$(stat -c %s "$work/$f")" "$seconds" \
        "$((kilobytes / 1024))" "$status" "$(sed 's/.*": //' "$work/said" | head -c 70)"
done
