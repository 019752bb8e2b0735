#!/usr/bin/env bash
# Many files at once: FILES inputs of SECONDS each (44.1 kHz 16-bit stereo
# cut from the corpus recordings at different places), compressed at LEVEL
# by the batch form on every core (`qor -cLEVEL -tN *.wav`), by a shell loop
# of one-file runs at -t1, by N such runs at a time through xargs -P (what
# the cores give under the load of the moment), and by `flac -8 *.wav`, all
# pinned to the same cores in one run. Prints the wall times with the loop's time over each,
# the processor time, the peak resident memory, and whether every batch
# output equals the loop's file.
#
#   bench/batch_bench.sh                       # cores 0-7, 20 files of 180 s
#   CORES=0-14 FILES=40 bench/batch_bench.sh
#
# Environment: QOR (the binary; default build/release/qor), CORPUS (a folder
# of .wav files; default /work/corpus or ../corpus), CORES (a taskset list),
# THREADS (default: the number of cores in CORES), FILES, LENGTH (seconds
# each), LEVEL, REPEAT (runs per command, the median counts; default 1), KEEP.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
QOR=${QOR:-$ROOT/build/release/qor}
CORES=${CORES:-0-7}
FILES=${FILES:-20}
SECONDS_EACH=${LENGTH:-180}
LEVEL=${LEVEL:-2000}
REPEAT=${REPEAT:-1}

log() { printf '[batch_bench] %s\n' "$*" >&2; }
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

for tool in flac sox soxi taskset /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { log "needs $tool (apt-get install flac sox time)"; exit 1; }
done
bench_build_qor
# The number of cores in a taskset list such as 0-7,9.
count_cores() {
    awk -v list="$1" 'BEGIN { n = split(list, parts, ","); c = 0
        for (i = 1; i <= n; i++) { if (split(parts[i], r, "-") == 2) c += r[2] - r[1] + 1; else c++ }
        print c }'
}
THREADS=${THREADS:-$(count_cores "$CORES")}

CORPUS=${CORPUS:-}
bench_find_corpus
bench_make_work batch_bench

# ------------------------------------------------------------- the inputs
log "building $FILES inputs of $SECONDS_EACH s from $CORPUS"
bench_join_corpus
# Long enough to cut every input at its own offset.
repeats=$(awk -v a="$all_seconds" -v n="$FILES" -v s="$SECONDS_EACH" 'BEGIN { print int((s + n * 37) / a) + 1 }')
sox -R "$WORK/all.wav" -t wavpcm "$WORK/long.wav" repeat "$repeats"
rm -f "$WORK/all.wav"
mkdir -p "$WORK/in"
for ((i = 0; i < FILES; i++)); do
    sox -R "$WORK/long.wav" -t wavpcm "$(printf '%s/in/song%02d.wav' "$WORK" "$i")" trim $((i * 37)) "$SECONDS_EACH"
done
rm -f "$WORK/long.wav"
audio_seconds=$(awk -v n="$FILES" -v s="$SECONDS_EACH" 'BEGIN { print n * s }')

# measure FOLDER CMD...: runs the command REPEAT times in a fresh copy of the
# inputs at FOLDER, pinned to CORES; prints the median wall time and the
# median processor time (user + system) in seconds, and the largest peak RSS
# in MiB, or "fail". The last run's outputs stay in FOLDER.
measure() {
    local folder=$1 rss_max=0 i start end rss cpu
    shift
    local -a walls=() cpus=()
    for ((i = 0; i < REPEAT; i++)); do
        rm -rf "$folder"
        cp -r "$WORK/in" "$folder"
        sync
        start=$(date +%s%N)
        if ! (cd "$folder" && taskset -c "$CORES" /usr/bin/time -f '%M %U %S' -o "$WORK/rss" \
            bash -c "$*" >/dev/null 2>"$WORK/err"); then
            echo fail
            return
        fi
        end=$(date +%s%N)
        walls+=($((end - start)))
        read -r rss cpu <<<"$(tail -n1 "$WORK/rss" | awk '{ print $1, $2 + $3 }')"
        cpus+=("$cpu")
        ((rss > rss_max)) && rss_max=$rss
    done
    local wall
    wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    awk -v ns="$wall" -v cpu="$cpu" -v rss="$rss_max" 'BEGIN { printf "%.3f %.2f %.0f\n", ns / 1e9, cpu, rss / 1024 }'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

log "cores $CORES, $THREADS threads; load at start $(load)"
read -r loop loop_cpu loop_mib <<<"$(measure "$WORK/loop" \
    "for f in *.wav; do '$QOR' \"\$f\" \"\${f%.wav}.veq\" -c$LEVEL -t1 || exit 1; done")"
read -r batch batch_cpu batch_mib <<<"$(measure "$WORK/batch" "'$QOR' -c$LEVEL -t$THREADS *.wav")"
# What the cores give to as many separate one-file processes at a time: the
# most a batch can reach under the load of the moment.
read -r procs procs_cpu procs_mib <<<"$(measure "$WORK/procs" \
    "printf '%s\\0' *.wav | xargs -0 -P$THREADS -I{} '$QOR' {} {}.veq -c$LEVEL -t1")"
read -r peer peer_cpu peer_mib <<<"$(measure "$WORK/flac" "flac -8 -s *.wav")"

same=yes
for f in "$WORK"/loop/*.veq; do
    cmp -s "$f" "$WORK/batch/$(basename "$f")" || same="no: $(basename "$f") differs"
done
ratio=$(cat "$WORK"/batch/*.veq | wc -c | awk -v w="$(cat "$WORK"/in/*.wav | wc -c)" '{ printf "%.2f", 100 * $1 / w }')
flac_ratio=$(cat "$WORK"/flac/*.flac | wc -c | awk -v w="$(cat "$WORK"/in/*.wav | wc -c)" '{ printf "%.2f", 100 * $1 / w }')

printf '\n%s files of %s s (44.1 kHz 16-bit stereo), level %s; cores %s, %s threads; median of %s; load at end %s\n\n' \
    "$FILES" "$SECONDS_EACH" "$LEVEL" "$CORES" "$THREADS" "$REPEAT" "$(load)"
printf '| command | wall s | loop s / wall s | × real time | cpu s | peak MiB | size %% of WAV |\n'
printf '|---|---|---|---|---|---|---|\n'
row() {
    awk -v n="$1" -v w="$2" -v l="$loop" -v a="$audio_seconds" -v c="$3" -v m="$4" -v r="$5" 'BEGIN {
        printf "| %s | %.2f | %.2f | %.0f | %s | %s | %s |\n", n, w, l / w, a / w, c, m, r }'
}
row "qor -c$LEVEL -t$THREADS *.wav" "$batch" "$batch_cpu" "$batch_mib" "$ratio"
row "for f in *.wav; do qor \$f … -c$LEVEL -t1; done" "$loop" "$loop_cpu" "$loop_mib" "$ratio"
row "xargs -P$THREADS: $THREADS one-file -t1 runs at a time" "$procs" "$procs_cpu" "$procs_mib" "$ratio"
row "flac -8 *.wav" "$peer" "$peer_cpu" "$peer_mib" "$flac_ratio"
printf '\nbatch outputs identical to the -t1 loop: %s\n' "$same"
