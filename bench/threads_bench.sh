#!/usr/bin/env bash
# Thread scaling on long real inputs: 44.1 kHz 16-bit stereo built from the
# corpus recordings, 600 s (90 frames) and 176 s (27 frames) by default. For
# each input, level and thread count: the wall time of an encode into a file
# (its sync and rename included), of a decode into a file and of a decode to
# /dev/null, each with its speed-up over one thread of qor beside the ideal
# for the input's frame count, the processor time, and the peak resident
# memory; all pinned to one set of cores, with flac -8 and wavpack -hh (one
# thread) in the same run. Every output is written to a new name, so that no
# run pays for dropping the pages of the file it replaces.
#
#   bench/threads_bench.sh                     # cores 0-14, levels 2000 5000
#   CORES=0-7 THREADS="1 2 4 8" bench/threads_bench.sh
#
# Beside it, "separate ×" is what the machine gives separate processes: the
# input cut into t equal pieces, each encoded (and decoded into a file) by
# its own one-thread qor on its own core, all at once, over one thread on the
# whole input. Cores that slow each other down (shared caches, memory, a
# host's other guests) hold both below the ideal alike.
#
# The ideal speed-up is the work in frames (the short last frame counted by
# its share) over the rounds of frames t threads need: 7.48 for 600 s and 6.58
# for 176 s at 8 threads.
#
# Environment: QOR (the binary; default build/release/qor), CORPUS (a folder
# of .wav files; default /work/corpus or ../corpus), CORES (a taskset list),
# THREADS, LEVELS, SECONDS_LIST (lengths of the inputs), REPEAT (runs per
# command, the median counts; default 3), PEERS (0 leaves flac and wavpack
# out), KEEP (keep the work folder).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
QOR=${QOR:-$ROOT/build/release/qor}
CORES=${CORES:-0-14}
THREADS=${THREADS:-"1 2 4 8 15"}
# Every speed-up is over one thread, so one thread always runs.
[[ " $THREADS " == *" 1 "* ]] || THREADS="1 $THREADS"
LEVELS=${LEVELS:-"2000 5000"}
SECONDS_LIST=${SECONDS_LIST:-"600 176"}
REPEAT=${REPEAT:-3}
PEERS=${PEERS:-1}

log() { printf '[threads_bench] %s\n' "$*" >&2; }
# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

for tool in flac wavpack wvunpack sox taskset /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { log "needs $tool (apt-get install flac wavpack sox time)"; exit 1; }
done
bench_build_qor

CORPUS=${CORPUS:-}
bench_find_corpus
bench_make_work threads_bench

# ------------------------------------------------------------- the inputs
log "building the inputs from $CORPUS"
bench_join_corpus

# make_input SECONDS: the corpus repeated and cut to that length.
make_input() {
    local seconds=$1 repeats
    repeats=$(awk -v a="$all_seconds" -v l="$seconds" 'BEGIN { r = int(l / a); print r }')
    sox -R "$WORK/all.wav" -t wavpcm "$WORK/in$seconds.wav" repeat "$repeats" trim 0 "$seconds"
    echo "$WORK/in$seconds.wav"
}

# ideal BLOCKS THREADS: the speed-up t threads could reach on that many
# blocks, frames of 294912 blocks coded whole by one thread each.
ideal() {
    awk -v b="$1" -v t="$2" 'BEGIN {
        full = int(b / 294912); part = (b - full * 294912) / 294912
        rounds = int((full + t - 1) / t)
        if (part > 0 && full % t == 0) rounds += part
        printf "%.2f", (full + part) / rounds }'
}

# measure OUTPUT CMD...: runs the command REPEAT times pinned to CORES, OUTPUT
# (a file, or /dev/null) removed before each run; prints the median wall
# time and the median processor time (user + system) in seconds, and the
# largest peak RSS in MiB, or "fail".
measure() {
    local output=$1 rss_max=0 i start end rss cpu
    shift
    local -a walls=() cpus=()
    for ((i = 0; i < REPEAT; i++)); do
        [[ $output == /dev/null ]] || rm -f "$output"
        start=$(date +%s%N)
        if ! taskset -c "$CORES" /usr/bin/time -f '%M %U %S' -o "$WORK/rss" "$@" >/dev/null 2>"$WORK/err"; then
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

# median VALUES...: the middle one (the lower middle one of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# most VALUES...: the largest.
most() { printf '%s\n' "$@" | sort -g | tail -n1; }
# ratio_median "BASES" "VALUES": the median of base / value, pair by pair.
ratio_median() {
    awk -v b="$1" -v v="$2" 'BEGIN {
        n = split(b, bs, " "); split(v, vs, " ")
        for (i = 1; i <= n; i++) r[i] = bs[i] / vs[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
        printf "%.2f", r[int((n + 1) / 2)] }'
}

# The cores of CORES, one per line.
mapfile -t CORE_LIST < <(tr ',' '\n' <<<"$CORES" | awk -F- '{
    if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')

# separate THREADS LEVEL: what the machine gives separate processes, as the
# yardstick for the threads: the input cut into THREADS equal pieces, each
# encoded (then decoded into a file) by its own one-thread qor, all at once,
# each pinned to its own core. Prints the median wall seconds of the
# encodes and of the decodes.
separate() {
    local t=$1 level=$2 i r start end piece
    local -a encs=() decs=() pids=()
    piece=$(awk -v s="$SECONDS_IN" -v t="$t" 'BEGIN { printf "%.6f", s / t }')
    for ((i = 0; i < t; i++)); do
        sox "$INPUT" -t wavpcm "$WORK/piece$i.wav" trim "$(awk -v p="$piece" -v i="$i" \
            'BEGIN { printf "%.6f", p * i }')" "$piece"
    done
    for ((r = 0; r < REPEAT; r++)); do
        for mode in encode decode; do
            rm -f "$WORK"/piece*.back.wav
            [[ $mode == encode ]] && rm -f "$WORK"/piece*.veq
            pids=()
            start=$(date +%s%N)
            for ((i = 0; i < t; i++)); do
                if [[ $mode == encode ]]; then
                    taskset -c "${CORE_LIST[i % ${#CORE_LIST[@]}]}" "$QOR" "$WORK/piece$i.wav" \
                        "$WORK/piece$i.veq" "-c$level" -t1 >/dev/null 2>&1 &
                else
                    taskset -c "${CORE_LIST[i % ${#CORE_LIST[@]}]}" "$QOR" "$WORK/piece$i.veq" \
                        "$WORK/piece$i.back.wav" -d -t1 >/dev/null 2>&1 &
                fi
                pids+=($!)
            done
            wait "${pids[@]}"
            end=$(date +%s%N)
            if [[ $mode == encode ]]; then encs+=($((end - start))); else decs+=($((end - start))); fi
        done
    done
    rm -f "$WORK"/piece*
    awk -v e="$(printf '%s\n' "${encs[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
        -v d="$(printf '%s\n' "${decs[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
        'BEGIN { printf "%.3f %.3f\n", e / 1e9, d / 1e9 }'
}

row_peer() {
    local name=$1 out=$2 enc_cmd=$3 dec_cmd=$4 null_cmd=$5 enc enc_cpu enc_mib dec dec_cpu dec_mib null
    # shellcheck disable=SC2086
    read -r enc enc_cpu enc_mib <<<"$(measure "$out" $enc_cmd)"
    # shellcheck disable=SC2086
    read -r dec dec_cpu dec_mib <<<"$(measure "$WORK/back.wav" $dec_cmd)"
    # shellcheck disable=SC2086
    read -r null _ _ <<<"$(measure /dev/null $null_cmd)"
    printf '| %s | 1 | | | %.3f | | %.3f | | %.3f | | %s / %s | %s | %s | audio |\n' "$name" "$enc" "$dec" "$null" \
        "$enc_cpu" "$dec_cpu" "$enc_mib" "$dec_mib"
    rm -f "$out" "$WORK/back.wav"
}

# On a shared machine the wall time shows how many cores a run got as much as
# how it scales; the processor time beside it shows the work stayed the same.
for seconds in $SECONDS_LIST; do
    INPUT=$(make_input "$seconds")
    SECONDS_IN=$(soxi -D "$INPUT")
    BLOCKS=$(soxi -s "$INPUT")
    FRAMES=$(awk -v b="$BLOCKS" 'BEGIN { f = int(b / 294912); if (f * 294912 < b) f++; print f }')
    log "input: ${SECONDS_IN} s, ${FRAMES} frames; cores $CORES; load at start $(load)"
    printf '\n%s s input, %s frames; cores %s; median of %s rounds; load at start %s\n\n' "$seconds" "$FRAMES" \
        "$CORES" "$REPEAT" "$(load)"
    printf '| codec | threads | ideal × | separate × enc/dec | encode s | encode × | decode to file s | × | decode to /dev/null s | × | cpu s enc/dec | encode MiB | decode MiB | restored |\n'
    printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
    for level in $LEVELS; do
        declare -A ENC=() DEC=() NUL=() ECPU=() DCPU=() EMIB=() DMIB=() SENC=() SDEC=() SAME=()
        # The thread counts take turns, round by round, so that a drift of
        # the machine's speed reaches all of them alike; a speed-up is the
        # median of the rounds' own ratios.
        for ((round = 0; round < REPEAT; round++)); do
            for threads in $THREADS; do
                out=$WORK/out.veq back=$WORK/back.wav
                read -r enc enc_cpu enc_mib <<<"$(REPEAT=1 measure "$out" "$QOR" "$INPUT" "$out" \
                    "-c$level" "-t$threads")"
                read -r null _ _ <<<"$(REPEAT=1 measure /dev/null "$QOR" "$out" /dev/null -d "-t$threads")"
                read -r dec dec_cpu dec_mib <<<"$(REPEAT=1 measure "$back" "$QOR" "$out" "$back" -d \
                    "-t$threads")"
                ENC[$threads]+=" $enc" DEC[$threads]+=" $dec" NUL[$threads]+=" $null"
                ECPU[$threads]+=" $enc_cpu" DCPU[$threads]+=" $dec_cpu"
                EMIB[$threads]+=" $enc_mib" DMIB[$threads]+=" $dec_mib"
                if ((round == 0)); then
                    same=no
                    cmp -s "$INPUT" "$back" && same=yes
                    if [[ $threads == 1 ]]; then
                        cp "$out" "$WORK/single.veq"
                    elif ! cmp -s "$out" "$WORK/single.veq"; then
                        same="$same, FILE DIFFERS FROM -t1"
                    fi
                    SAME[$threads]=$same
                fi
                if [[ $threads == 1 ]]; then
                    SENC[$threads]+=" $enc" SDEC[$threads]+=" $dec"
                else
                    read -r sep_enc sep_dec <<<"$(REPEAT=1 separate "$threads" "$level")"
                    SENC[$threads]+=" $sep_enc" SDEC[$threads]+=" $sep_dec"
                fi
            done
        done
        for threads in $THREADS; do
            # shellcheck disable=SC2086
            printf '| qor -c%s | %s | %s | %s / %s | %s | %s | %s | %s | %s | %s | %s / %s | %s | %s | %s |\n' \
                "$level" "$threads" "$(ideal "$BLOCKS" "$threads")" \
                "$(ratio_median "${ENC[1]}" "${SENC[$threads]}")" \
                "$(ratio_median "${DEC[1]}" "${SDEC[$threads]}")" \
                "$(median ${ENC[$threads]})" "$(ratio_median "${ENC[1]}" "${ENC[$threads]}")" \
                "$(median ${DEC[$threads]})" "$(ratio_median "${DEC[1]}" "${DEC[$threads]}")" \
                "$(median ${NUL[$threads]})" "$(ratio_median "${NUL[1]}" "${NUL[$threads]}")" \
                "$(median ${ECPU[$threads]})" "$(median ${DCPU[$threads]})" \
                "$(most ${EMIB[$threads]})" "$(most ${DMIB[$threads]})" "${SAME[$threads]}"
        done
        unset ENC DEC NUL ECPU DCPU EMIB DMIB SENC SDEC SAME
    done
    if [[ $PEERS != 0 ]]; then
        row_peer "flac -8" "$WORK/o.flac" "flac -8 -s -f -o $WORK/o.flac $INPUT" \
            "flac -d -s -f -o $WORK/back.wav $WORK/o.flac" "flac -d -s -f -o /dev/null $WORK/o.flac"
        row_peer "wavpack -hh" "$WORK/o.wv" "wavpack -hh -q -y $INPUT -o $WORK/o.wv" \
            "wvunpack -q -y $WORK/o.wv -o $WORK/back.wav" "wvunpack -q -y $WORK/o.wv -o /dev/null"
    fi
    rm -f "$INPUT"
done

log "load at end $(load)"
