#!/usr/bin/env bash
# What the Python module adds to decoding: a 3-minute 16-bit stereo file made
# of real recordings, decoded on one thread by qor.read into an array and by
# the command line into a WAV file, alternately, pinned to one core. Quotes
# the fastest run of each and their ratio, for wall and processor time, per
# level; the module should add no more than 5 %. The command line's verify,
# which decodes and checks without writing anything, shows the decoding
# alone; a float32 read, which adds a conversion pass, is listed too.
#
#   bench/python_bench.sh
#   REPEAT=9 LEVELS="2000" CORE=3 bench/python_bench.sh
#
# Environment: BUILD (a build folder holding qor and python/module, default
# build/release, built with the release preset when missing), PYTHON (the
# interpreter; default the one that build was configured for), CORPUS (a
# folder of .wav files; default ../corpus beside the tree), REPEAT (runs of
# each, default 5), LEVELS (default "1000 2000 3000"), CORE (default 0),
# SECONDS_LONG (length of the file, default 180).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
REPEAT=${REPEAT:-5}
LEVELS=${LEVELS:-"1000 2000 3000"}
CORE=${CORE:-0}
SECONDS_LONG=${SECONDS_LONG:-180}

log() { printf '[python_bench] %s\n' "$*" >&2; }

if [[ ! -x $BUILD/qor ]] || ! compgen -G "$BUILD/python/module/qor.*" >/dev/null; then
    log "building the release preset"
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi
compgen -G "$BUILD/python/module/qor.*" >/dev/null || {
    log "no Python module in $BUILD (see the configure step's line about it)"
    exit 1
}
PYTHON=${PYTHON:-$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$BUILD/CMakeCache.txt")}
command -v sox >/dev/null && command -v taskset >/dev/null || {
    log "needs sox and taskset (apt-get install sox util-linux)"
    exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/python_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The 44.1 kHz 16-bit stereo recordings of the corpus, one after another
# until the length is reached; generated music when there is no corpus.
sources=()
for dir in "${CORPUS:-}" "$ROOT/../corpus" "$ROOT/../corpus/dev"; do
    [[ -n $dir ]] && compgen -G "$dir/*.wav" >/dev/null || continue
    for file in "$dir"/*.wav; do
        [[ $(soxi -r "$file") == 44100 && $(soxi -c "$file") == 2 && $(soxi -b "$file") == 16 ]] &&
            sources+=("$file")
    done
    break
done
long=$WORK/long.wav
if ((${#sources[@]})); then
    log "${#sources[@]} recordings from $(dirname "${sources[0]}")"
    sox -V1 -R "${sources[@]}" "${sources[@]}" "${sources[@]}" -t wavpcm "$long" trim 0 "$SECONDS_LONG"
else
    log "no corpus: generated music"
    sox -R -n -r 44100 -b 16 -c 2 -t wavpcm "$long" synth "$SECONDS_LONG" pluck C3 pluck G3 tremolo 3 30 gain -6
fi

printf 'file: %s s of 16-bit stereo 44.1 kHz, %d runs each, pinned to core %s, fastest run\n' \
    "$(soxi -D "$long")" "$REPEAT" "$CORE"
printf '%-6s %-22s %9s %9s %8s %8s\n' level decoder wall_s cpu_s wall_x cpu_x
for level in $LEVELS; do
    "$BUILD/qor" "$long" "$WORK/long.veq" "-c$level" >/dev/null 2>&1
    PYTHONPATH=$BUILD/python/module taskset -c "$CORE" "$PYTHON" - "$BUILD/qor" "$WORK" \
        "$REPEAT" "$level" <<'PY'
import os, resource, subprocess, sys, time
import qor

binary, work, repeat, level = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
veq, wav = f"{work}/long.veq", f"{work}/out.wav"

def command_line(*mode):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([binary, veq, *mode, "-t1"], check=True, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if os.path.exists(wav):
        os.unlink(wav)
    return wall, cpu

def module(dtype):
    start, cpu_start = time.perf_counter(), time.process_time()
    data, _ = qor.read(veq, dtype=dtype, threads=1)
    result = time.perf_counter() - start, time.process_time() - cpu_start
    del data
    return result

rows = {"command line to a file": [], "command line verify": [], "qor.read": [],
        "qor.read float32": []}
for _ in range(repeat):
    rows["command line to a file"].append(command_line(wav, "-d"))
    rows["command line verify"].append(command_line("-v"))
    rows["qor.read"].append(module(None))
    rows["qor.read float32"].append(module("float32"))
base_wall = min(w for w, _ in rows["command line to a file"])
base_cpu = min(c for _, c in rows["command line to a file"])
for name, runs in rows.items():
    wall, cpu = min(w for w, _ in runs), min(c for _, c in runs)
    print(f"{level:<6} {name:<22} {wall:9.3f} {cpu:9.3f} {wall / base_wall:8.3f} {cpu / base_cpu:8.3f}")
PY
done
