#!/usr/bin/env bash
# Thread scaling on a long real input: about ten minutes of 44.1 kHz 16-bit
# stereo built from the corpus recordings (about 90 frames). For each level
# and thread count, the wall time and peak resident memory of an encode and
# of a decode, and the wall time of a verify, all pinned to one set of cores,
# with flac -8 and wavpack -hh (one thread) in the same run. Speed-ups are
# against one thread of qor.
#
#   bench/threads_bench.sh                     # cores 0-14, levels 2000 5000
#   CORES=0-7 THREADS="1 2 4 8" bench/threads_bench.sh
#
# Environment: QOR (the binary; default build/release/qor), CORPUS (a folder
# of .wav files; default /work/corpus or ../corpus), CORES (a taskset list),
# THREADS, LEVELS, SECONDS_LONG (length of the input), REPEAT (runs per
# command, the fastest counts), KEEP (keep the work folder).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
QOR=${QOR:-$ROOT/build/release/qor}
CORES=${CORES:-0-14}
THREADS=${THREADS:-"1 2 4 8 15"}
LEVELS=${LEVELS:-"2000 5000"}
SECONDS_LONG=${SECONDS_LONG:-600}
REPEAT=${REPEAT:-1}

log() { printf '[threads_bench] %s\n' "$*" >&2; }

for tool in flac wavpack wvunpack sox taskset /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { log "needs $tool (apt-get install flac wavpack sox time)"; exit 1; }
done
if [[ ! -x $QOR ]]; then
    log "building the release preset"
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target qor >/dev/null)
fi

CORPUS=${CORPUS:-}
for dir in "$CORPUS" /work/corpus "$ROOT/../corpus" "$ROOT/build/bench-corpus"; do
    [[ -n $dir ]] && compgen -G "$dir/*.wav" >/dev/null && { CORPUS=$dir; break; }
done
compgen -G "$CORPUS/*.wav" >/dev/null || { log "no corpus of .wav files found (set CORPUS)"; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/threads_bench.XXXXXX")
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$WORK"' EXIT

# ------------------------------------------------------------- the input
log "building a ${SECONDS_LONG} s input from $CORPUS"
parts=()
for f in "$CORPUS"/*.wav; do
    part=$WORK/part${#parts[@]}.wav
    sox -R -D "$f" -r 44100 -b 16 -c 2 -t wavpcm "$part" 2>/dev/null && parts+=("$part")
done
sox -R "${parts[@]}" -t wavpcm "$WORK/all.wav"
all_seconds=$(soxi -D "$WORK/all.wav")
repeats=$(awk -v a="$all_seconds" -v l="$SECONDS_LONG" 'BEGIN { r = int(l / a); print r }')
sox -R "$WORK/all.wav" -t wavpcm "$WORK/long.wav" repeat "$repeats" trim 0 "$SECONDS_LONG"
rm -f "${parts[@]}" "$WORK/all.wav"
INPUT=$WORK/long.wav
SECONDS_IN=$(soxi -D "$INPUT")
FRAMES=$(awk -v s="$SECONDS_IN" 'BEGIN { b = s * 44100; f = int(b / 294912); if (f * 294912 < b) f++; print f }')

# measure CMD...: runs the command REPEAT times pinned to CORES; prints the
# fastest wall time and that run's processor time (user + system) in
# seconds, and the largest peak RSS in MiB, or "fail".
measure() {
    local best="" best_cpu=0 rss_max=0 i start end wall rss cpu
    for ((i = 0; i < REPEAT; i++)); do
        start=$(date +%s%N)
        if ! taskset -c "$CORES" /usr/bin/time -f '%M %U %S' -o "$WORK/rss" "$@" >/dev/null 2>"$WORK/err"; then
            echo fail
            return
        fi
        end=$(date +%s%N)
        wall=$((end - start))
        read -r rss cpu <<<"$(tail -n1 "$WORK/rss" | awk '{ print $1, $2 + $3 }')"
        if [[ -z $best || $wall -lt $best ]]; then
            best=$wall
            best_cpu=$cpu
        fi
        ((rss > rss_max)) && rss_max=$rss
    done
    awk -v ns="$best" -v cpu="$best_cpu" -v rss="$rss_max" 'BEGIN { printf "%.3f %.2f %.0f\n", ns / 1e9, cpu, rss / 1024 }'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# On a shared machine the wall time shows how many cores a run got as much as
# how it scales; the processor time beside it shows the work stayed the same.
log "input: ${SECONDS_IN} s, ${FRAMES} frames; cores $CORES; load at start $(load)"
printf '| codec | threads | encode s | encode × | decode s | decode × | verify s | verify × | cpu s enc/dec | encode MiB | decode MiB | restored |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'

for level in $LEVELS; do
    base_enc="" base_dec="" base_ver=""
    for threads in $THREADS; do
        out=$WORK/out.veq back=$WORK/back.wav
        rm -f "$out" "$back"
        read -r enc enc_cpu enc_mib <<<"$(measure "$QOR" "$INPUT" "$out" "-c$level" "-t$threads")"
        read -r dec dec_cpu dec_mib <<<"$(measure "$QOR" "$out" "$back" -d "-t$threads")"
        read -r ver ver_cpu ver_mib <<<"$(measure "$QOR" "$out" -v "-t$threads")"
        same=no
        cmp -s "$INPUT" "$back" && same=yes
        if [[ $threads == 1 ]]; then
            base_enc=$enc base_dec=$dec base_ver=$ver
            cp "$out" "$WORK/single.veq"
        elif ! cmp -s "$out" "$WORK/single.veq"; then
            same="$same, FILE DIFFERS FROM -t1"
        fi
        awk -v l="$level" -v t="$threads" -v e="$enc" -v d="$dec" -v v="$ver" -v be="$base_enc" \
            -v bd="$base_dec" -v bv="$base_ver" -v ec="$enc_cpu" -v dc="$dec_cpu" -v em="$enc_mib" \
            -v dm="$dec_mib" -v s="$same" 'BEGIN {
            printf "| qor -c%s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s / %s | %s | %s | %s |\n",
                l, t, e, be / e, d, bd / d, v, bv / v, ec, dc, em, dm, s }'
    done
done

row_peer() {
    local name=$1 out=$2 enc_cmd=$3 dec_cmd=$4 ver_cmd=$5 enc enc_cpu enc_mib dec dec_cpu dec_mib ver ver_cpu ver_mib
    # shellcheck disable=SC2086
    read -r enc enc_cpu enc_mib <<<"$(measure $enc_cmd)"
    # shellcheck disable=SC2086
    read -r dec dec_cpu dec_mib <<<"$(measure $dec_cmd)"
    # shellcheck disable=SC2086
    read -r ver ver_cpu ver_mib <<<"$(measure $ver_cmd)"
    printf '| %s | 1 | %.2f | | %.2f | | %.2f | | %s / %s | %s | %s | audio |\n' "$name" "$enc" "$dec" "$ver" \
        "$enc_cpu" "$dec_cpu" "$enc_mib" "$dec_mib"
    rm -f "$out" "$WORK/back.wav"
}
row_peer "flac -8" "$WORK/o.flac" "flac -8 -s -f -o $WORK/o.flac $INPUT" "flac -d -s -f -o $WORK/back.wav $WORK/o.flac" \
    "flac -t -s $WORK/o.flac"
row_peer "wavpack -hh" "$WORK/o.wv" "wavpack -hh -q -y $INPUT -o $WORK/o.wv" "wvunpack -q -y $WORK/o.wv -o $WORK/back.wav" \
    "wvunpack -q -v $WORK/o.wv"

log "load at end $(load)"
