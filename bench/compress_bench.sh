#!/usr/bin/env bash
# Compression benchmark on real recordings: per qor level, and for flac -8 and
# wavpack -hh on the same files, the compression ratio (compressed / original),
# the realtime factor on one core (seconds of audio per wall second) and the
# peak resident memory of one run. A long generated input shows that memory
# does not grow with the input.
#
#   bench/compress_bench.sh            # corpus found or built, 3 runs per file
#   REPEAT=1 LEVELS="2000 5000" bench/compress_bench.sh
#
# Environment: QOR (the binary; default build/release/qor, built with the
# release preset when missing), CORPUS (a folder of .wav files, or "generated"
# for signals made with sox), REPEAT (runs per file, the fastest counts),
# LEVELS, LONG_SECONDS (0 skips the long input), VERBOSE (a line per file),
# KEEP (keep the work folder).
#
# Each codec is a row of encode commands; a decode column needs a decode_cmd
# case per codec and one more measure call in run_row.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPEAT=${REPEAT:-3}
LEVELS=${LEVELS:-"1000 2000 3000 4000 5000 6000"}
LONG_SECONDS=${LONG_SECONDS:-600}
QOR=${QOR:-$ROOT/build/release/qor}

log() { printf '[compress_bench] %s\n' "$*" >&2; }

install_missing() {
    local -a need=()
    local pair
    for pair in "$@"; do
        if [[ $pair == /* ]]; then
            [[ -e ${pair%%:*} ]] || need+=("${pair#*:}")
        else
            command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
        fi
    done
    ((${#need[@]})) || return 0
    log "apt-get install ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 || {
        apt-get update -qq >/dev/null
        apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
    }
}

install_missing flac:flac wavpack:wavpack sox:sox soxi:sox taskset:util-linux /usr/bin/time:time

if [[ ! -x $QOR ]]; then
    log "building the release preset"
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target qor >/dev/null)
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/compress_bench.XXXXXX")
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$WORK"' EXIT

# ------------------------------------------------------------------ corpus
generate_corpus() {
    local dir=$WORK/generated
    mkdir -p "$dir"
    sox -R -n -r 44100 -b 16 -c 2 -t wavpcm "$dir/tones.wav" synth 30 pluck C3 pluck G3 tremolo 3 30 gain -6
    sox -R -n -r 44100 -b 16 -c 2 -t wavpcm "$dir/noise.wav" synth 30 brownnoise gain -12
    sox -R -n -r 48000 -b 24 -c 2 -t wavpcm "$dir/sweep24.wav" synth 20 sine 40-12000 gain -3
    echo "$dir"
}

find_corpus() {
    if [[ ${CORPUS:-} == generated ]]; then
        generate_corpus
        return
    fi
    local dir
    for dir in "${CORPUS:-}" "$ROOT/../corpus/dev" "$ROOT/build/bench-corpus"; do
        [[ -n $dir ]] && compgen -G "$dir/*.wav" >/dev/null && { echo "$dir"; return; }
    done
    local maker=$ROOT/../shared/corpus/make-corpus.sh
    if [[ -f $maker ]]; then
        log "building the corpus (the first time takes a while)"
        if bash "$maker" dev "$ROOT/build/bench-corpus" >&2; then
            echo "$ROOT/build/bench-corpus"
            return
        fi
        log "corpus build failed; using generated signals"
    fi
    generate_corpus
}

CORPUS_DIR=$(find_corpus)
mapfile -t FILES < <(ls "$CORPUS_DIR"/*.wav)

# Seconds of audio of a file: the manifest's, else sox's own count.
audio_seconds() {
    local file=$1 manifest=$CORPUS_DIR/MANIFEST.tsv seconds=""
    [[ -f $manifest ]] && seconds=$(awk -F'\t' -v f="$(basename "$file")" '$1 == f { print $2 }' "$manifest")
    [[ -n $seconds ]] || seconds=$(soxi -D "$file")
    echo "$seconds"
}

TOTAL_BYTES=0
TOTAL_SECONDS=0
declare -A SECONDS_OF
for f in "${FILES[@]}"; do
    SECONDS_OF[$f]=$(audio_seconds "$f")
    TOTAL_BYTES=$((TOTAL_BYTES + $(stat -c %s "$f")))
    TOTAL_SECONDS=$(awk -v a="$TOTAL_SECONDS" -v b="${SECONDS_OF[$f]}" 'BEGIN { print a + b }')
done

# ------------------------------------------------------------------ codecs
# extension_of CODEC: the output's file extension (tools add their own otherwise).
extension_of() {
    case $1 in
        qor-*) echo veq ;;
        flac) echo flac ;;
        wavpack) echo wv ;;
    esac
}

# encode_cmd CODEC INPUT OUTPUT: the command line that compresses INPUT.
encode_cmd() {
    case $1 in
        qor-*) echo "$QOR" "$2" "$3" "-c${1#qor-}" ;;
        flac) echo flac -8 -s -f -o "$3" "$2" ;;
        wavpack) echo wavpack -hh -i -q -y "$2" -o "$3" ;;  # -i: streamed WAVs (data size ~0)
    esac
}

# measure CMD...: runs the command REPEAT times on core 0; prints the fastest
# wall time in seconds and the largest peak RSS in KiB, or "fail".
measure() {
    local best="" rss_max=0 i start end wall rss
    for ((i = 0; i < REPEAT; i++)); do
        start=$(date +%s%N)
        if ! taskset -c 0 /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>"$WORK/err"; then
            echo fail
            return
        fi
        end=$(date +%s%N)
        wall=$((end - start))
        [[ -z $best || $wall -lt $best ]] && best=$wall
        rss=$(tail -n1 "$WORK/rss")
        ((rss > rss_max)) && rss_max=$rss
    done
    awk -v ns="$best" -v rss="$rss_max" 'BEGIN { printf "%.6f %d\n", ns / 1e9, rss }'
}

# run_row CODEC: one table row over the whole corpus.
run_row() {
    local codec=$1 f out in_bytes=0 out_bytes=0 seconds=0 wall_total=0 rss_max=0 failed=0
    local result wall rss
    for f in "${FILES[@]}"; do
        out=$WORK/out.$(extension_of "$codec")
        rm -f "$out"
        # shellcheck disable=SC2046
        result=$(measure $(encode_cmd "$codec" "$f" "$out"))
        if [[ $result == fail ]]; then
            failed=$((failed + 1))
            log "$codec failed on $(basename "$f"): $(head -c 200 "$WORK/err")"
            continue
        fi
        read -r wall rss <<<"$result"
        if [[ ! -f $out ]]; then
            failed=$((failed + 1))
            log "$codec wrote no $out for $(basename "$f")"
            continue
        fi
        # Failed files count in no column, so the rows stay comparable.
        in_bytes=$((in_bytes + $(stat -c %s "$f")))
        out_bytes=$((out_bytes + $(stat -c %s "$out")))
        seconds=$(awk -v a="$seconds" -v b="${SECONDS_OF[$f]}" 'BEGIN { print a + b }')
        wall_total=$(awk -v a="$wall_total" -v b="$wall" 'BEGIN { print a + b }')
        ((rss > rss_max)) && rss_max=$rss
        [[ -n ${VERBOSE:-} ]] && log "$codec $(basename "$f") ${wall}s ${rss}KiB"
    done
    awk -v c="$codec" -v o="$out_bytes" -v i="$in_bytes" -v w="$wall_total" \
        -v s="$seconds" -v r="$rss_max" -v n="$failed" 'BEGIN {
        note = n ? sprintf("  (%d files failed, left out)", n) : ""
        printf "%-10s %9.2f %12.1f %14.1f%s\n", c, (i > 0 ? 100 * o / i : 0), (w > 0 ? s / w : 0),
            r / 1024, note }'
}

printf 'corpus: %s (%d files, %.1f s of audio, %.1f MiB)\n' "$CORPUS_DIR" "${#FILES[@]}" \
    "$TOTAL_SECONDS" "$(awk -v b="$TOTAL_BYTES" 'BEGIN { print b / 1048576 }')"
printf 'qor: %s; %d run(s) per file on core 0, the fastest counts\n\n' "$QOR" "$REPEAT"
printf '%-10s %9s %12s %14s\n' codec "ratio %" "realtime x" "peak RSS MiB"
for level in $LEVELS; do run_row "qor-$level"; done
run_row flac
run_row wavpack

if ((LONG_SECONDS > 0)); then
    long=$WORK/long.wav
    sox -R -n -r 44100 -b 16 -c 2 -t wavpcm "$long" synth "$LONG_SECONDS" pinknoise gain -10
    printf '\nlong input: %d s of generated 44.1 kHz 16-bit stereo (%.0f MiB)\n' "$LONG_SECONDS" \
        "$(awk -v b="$(stat -c %s "$long")" 'BEGIN { print b / 1048576 }')"
    printf '%-10s %12s %14s\n' codec "realtime x" "peak RSS MiB"
    for level in 2000 5000; do
        # shellcheck disable=SC2046
        result=$(REPEAT=1 measure $(encode_cmd "qor-$level" "$long" "$WORK/long.veq"))
        if [[ $result == fail ]]; then
            printf '%-10s failed: %s\n' "qor-$level" "$(head -c 200 "$WORK/err")"
            continue
        fi
        read -r wall rss <<<"$result"
        awk -v c="qor-$level" -v w="$wall" -v s="$LONG_SECONDS" -v r="$rss" \
            'BEGIN { printf "%-10s %12.1f %14.1f\n", c, s / w, r / 1024 }'
    done
fi
