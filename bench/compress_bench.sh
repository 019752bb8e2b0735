#!/usr/bin/env bash
# Codec benchmark on real recordings: per qor level, and for several settings
# of flac and wavpack on the same files, the compression ratio (compressed /
# original), the realtime factors on one core (seconds of audio per wall
# second) of encoding, decoding to a WAV file and verifying, the wall time per
# sample of one channel of encoding and decoding, and the peak resident memory
# of an encode and of a decode. A long generated input shows that memory does
# not grow with the input. With CHARTS set it draws the ratio against encode
# speed and against decode speed, one point per row, as SVG (gnuplot).
#
#   bench/compress_bench.sh            # corpus found or built, 3 runs per file
#   REPEAT=1 LEVELS="2000 5000" PEERS="flac-8 wavpack-hh" bench/compress_bench.sh
#   CHARTS=docs/charts LONG_SECONDS=0 bench/compress_bench.sh
#
# Environment: QOR (the binary; default build/release/qor, built with the
# release preset when missing), CORPUS (a folder of .wav files, or "generated"
# for signals made with sox), REPEAT (runs per file, the fastest counts),
# LEVELS, PEERS (flac-N for flac -N, wavpack-FLAGS for wavpack -FLAGS),
# BASELINE (another qor binary, e.g. an older build: rows base-LEVEL beside
# qor's, left out of the charts),
# CORE (the core every command is pinned to, default 0), LONG_SECONDS (0
# skips the long input), CHARTS (a folder for the charts and their data),
# CHART_FORMAT (svg, the default, or png), VERBOSE (a line per file), KEEP
# (keep the work folder), SHORT_SECONDS (lengths of the short files whose
# processor time is measured, default "1 10"; empty skips them), SHORT_LEVELS
# (default 2000), SHORT_RUNS (runs of each command, the median counts).
#
# The short files show the fixed cost of a file: the processor time (user +
# system, from the kernel's accounting of each finished run) of encoding and
# of decoding 1 s and 10 s of 44.1 kHz 16-bit stereo cut from the corpus,
# beside flac -8.
#
# Each codec is a row of encode, decode and verify commands.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
REPEAT=${REPEAT:-3}
LEVELS=${LEVELS:-"1000 2000 3000 4000 5000 6000"}
PEERS=${PEERS:-"flac-0 flac-5 flac-8 wavpack-f wavpack-h wavpack-hh wavpack-hhx3"}
CORE=${CORE:-0}
CHARTS=${CHARTS:-}
CHART_FORMAT=${CHART_FORMAT:-svg}
BASELINE=${BASELINE:-}
LONG_SECONDS=${LONG_SECONDS:-600}
SHORT_SECONDS=${SHORT_SECONDS-"1 10"}
SHORT_LEVELS=${SHORT_LEVELS:-2000}
SHORT_RUNS=${SHORT_RUNS:-30}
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

install_missing flac:flac wavpack:wavpack wvunpack:wavpack sox:sox soxi:sox taskset:util-linux /usr/bin/time:time
[[ -z $CHARTS ]] || install_missing gnuplot:gnuplot-nox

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
declare -A SECONDS_OF SAMPLES_OF
for f in "${FILES[@]}"; do
    SECONDS_OF[$f]=$(audio_seconds "$f")
    # Samples of all channels, the unit of the per-sample times, from the
    # duration: a streamed WAV's header may declare any length.
    SAMPLES_OF[$f]=$(awk -v s="${SECONDS_OF[$f]}" -v r="$(soxi -r "$f")" -v c="$(soxi -c "$f")" \
        'BEGIN { printf "%d", s * r * c + 0.5 }')
    TOTAL_BYTES=$((TOTAL_BYTES + $(stat -c %s "$f")))
    TOTAL_SECONDS=$(awk -v a="$TOTAL_SECONDS" -v b="${SECONDS_OF[$f]}" 'BEGIN { print a + b }')
done

# ------------------------------------------------------------------ codecs
# extension_of CODEC: the output's file extension (tools add their own otherwise).
extension_of() {
    case $1 in
        qor-* | base-*) echo veq ;;
        flac-*) echo flac ;;
        wavpack-*) echo wv ;;
    esac
}

# encode_cmd CODEC INPUT OUTPUT: the command line that compresses INPUT.
encode_cmd() {
    case $1 in
        qor-*) echo "$QOR" "$2" "$3" "-c${1#qor-}" ;;
        base-*) echo "$BASELINE" "$2" "$3" "-c${1#base-}" ;;
        flac-*) echo flac "-${1#flac-}" -s -f -o "$3" "$2" ;;
        wavpack-*) echo wavpack "-${1#wavpack-}" -i -q -y "$2" -o "$3" ;;  # -i: streamed WAVs (data size ~0)
    esac
}

# decode_cmd CODEC INPUT OUTPUT: the command line that restores the WAV.
decode_cmd() {
    case $1 in
        qor-*) echo "$QOR" "$2" "$3" -d ;;
        base-*) echo "$BASELINE" "$2" "$3" -d ;;
        flac-*) echo flac -d -s -f -o "$3" "$2" ;;
        wavpack-*) echo wvunpack -q -y "$2" -o "$3" ;;
    esac
}

# verify_cmd CODEC INPUT: the command line that checks INPUT without output.
verify_cmd() {
    case $1 in
        qor-*) echo "$QOR" "$2" -v ;;
        base-*) echo "$BASELINE" "$2" -v ;;
        flac-*) echo flac -t -s "$2" ;;
        wavpack-*) echo wvunpack -v -q "$2" ;;
    esac
}

# measure CMD...: runs the command REPEAT times on core CORE; prints the fastest
# wall time in seconds and the largest peak RSS in KiB, or "fail".
measure() {
    local best="" rss_max=0 i start end wall rss
    for ((i = 0; i < REPEAT; i++)); do
        start=$(date +%s%N)
        if ! taskset -c "$CORE" /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>"$WORK/err"; then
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
    local codec=$1 f out back in_bytes=0 out_bytes=0 seconds=0 samples=0 failed=0
    local enc_wall=0 dec_wall=0 ver_wall=0 enc_rss=0 dec_rss=0
    local result wall rss dwall drss vwall vrss
    for f in "${FILES[@]}"; do
        out=$WORK/out.$(extension_of "$codec")
        back=$WORK/back.wav
        rm -f "$out" "$back"
        # shellcheck disable=SC2046
        result=$(measure $(encode_cmd "$codec" "$f" "$out"))
        if [[ $result == fail || ! -f $out ]]; then
            failed=$((failed + 1))
            log "$codec failed to encode $(basename "$f"): $(head -c 200 "$WORK/err")"
            continue
        fi
        read -r wall rss <<<"$result"
        # shellcheck disable=SC2046
        result=$(measure $(decode_cmd "$codec" "$out" "$back"))
        if [[ $result == fail || ! -f $back ]]; then
            failed=$((failed + 1))
            log "$codec failed to decode $(basename "$f"): $(head -c 200 "$WORK/err")"
            continue
        fi
        read -r dwall drss <<<"$result"
        # qor restores the file byte for byte; the others restore the audio.
        if [[ $codec == qor-* || $codec == base-* ]] && ! cmp -s "$f" "$back"; then
            failed=$((failed + 1))
            log "$codec did not restore $(basename "$f") byte for byte"
            continue
        fi
        # shellcheck disable=SC2046
        result=$(measure $(verify_cmd "$codec" "$out"))
        if [[ $result == fail ]]; then
            failed=$((failed + 1))
            log "$codec failed to verify $(basename "$f"): $(head -c 200 "$WORK/err")"
            continue
        fi
        read -r vwall vrss <<<"$result"
        # Failed files count in no column, so the rows stay comparable.
        in_bytes=$((in_bytes + $(stat -c %s "$f")))
        out_bytes=$((out_bytes + $(stat -c %s "$out")))
        seconds=$(awk -v a="$seconds" -v b="${SECONDS_OF[$f]}" 'BEGIN { print a + b }')
        samples=$((samples + ${SAMPLES_OF[$f]}))
        enc_wall=$(awk -v a="$enc_wall" -v b="$wall" 'BEGIN { print a + b }')
        dec_wall=$(awk -v a="$dec_wall" -v b="$dwall" 'BEGIN { print a + b }')
        ver_wall=$(awk -v a="$ver_wall" -v b="$vwall" 'BEGIN { print a + b }')
        ((rss > enc_rss)) && enc_rss=$rss
        ((drss > dec_rss)) && dec_rss=$drss
        ((vrss > dec_rss)) && dec_rss=$vrss
        [[ -n ${VERBOSE:-} ]] && log "$codec $(basename "$f") enc ${wall}s dec ${dwall}s verify ${vwall}s"
    done
    awk -v c="$codec" -v o="$out_bytes" -v i="$in_bytes" -v s="$seconds" -v e="$enc_wall" \
        -v d="$dec_wall" -v v="$ver_wall" -v er="$enc_rss" -v dr="$dec_rss" -v n="$failed" \
        -v m="$samples" -v data="$WORK/rows.tsv" 'BEGIN {
        note = n ? sprintf("  (%d files failed, left out)", n) : ""
        ratio = i > 0 ? 100 * o / i : 0
        encx = e > 0 ? s / e : 0
        decx = d > 0 ? s / d : 0
        printf "%-13s %8.2f %9.1f %9.1f %9.1f %8.1f %8.1f %8.1f %8.1f%s\n", c, ratio, encx, decx,
            (v > 0 ? s / v : 0), (m > 0 ? 1e9 * e / m : 0), (m > 0 ? 1e9 * d / m : 0),
            er / 1024, dr / 1024, note
        if (!n) printf "%s\t%.3f\t%.2f\t%.2f\n", c, ratio, encx, decx >> data }'
}

# draw_charts DIR: the ratio against encode and decode speed, one point per
# row, from the rows of this run (kept beside the charts as rows.tsv).
draw_charts() {
    local dir=$1 kind column terminal=svg
    [[ $CHART_FORMAT == png ]] && terminal=pngcairo
    mkdir -p "$dir"
    {
        printf '# codec\tratio %%\tencode x realtime\tdecode x realtime\n'
        cat "$WORK/rows.tsv"
    } >"$dir/rows.tsv"
    for kind in encode decode; do
        column=3
        [[ $kind == decode ]] && column=4
        gnuplot <<GNUPLOT
set terminal $terminal size 800,520 font "sans,12" background "white"
set output "$dir/ratio-vs-$kind.$CHART_FORMAT"
set title "Compressed size against $kind speed: one core, ${#FILES[@]} recordings, $(printf '%.0f' "$TOTAL_SECONDS") s"
set xlabel "$kind speed (times realtime, log scale; further right is faster)"
set ylabel "compressed size (% of the WAV; lower is smaller)"
set logscale x
set grid
set key top left
set datafile separator "\t"
set offsets graph 0.1, graph 0.1, graph 0.06, graph 0.06
plot "< grep '^qor' '$dir/rows.tsv'" using $column:2 with linespoints pt 7 ps 1.2 lc rgb "#c0392b" title "qor", \
     "< grep '^qor-[135]' '$dir/rows.tsv'" using $column:2:("-c".substr(stringcolumn(1), 5, 8)) with labels offset char 3.5,0.6 notitle, \
     "< grep '^qor-[246]' '$dir/rows.tsv'" using $column:2:("-c".substr(stringcolumn(1), 5, 8)) with labels offset char 3.5,-0.6 notitle, \
     "< grep '^flac' '$dir/rows.tsv'" using $column:2 with linespoints pt 5 ps 1.1 lc rgb "#2471a3" title "flac", \
     "" using $column:2:("-".substr(stringcolumn(1), 6, 9)) with labels offset char -2.5,0 notitle, \
     "< grep '^wavpack' '$dir/rows.tsv'" using $column:2 with linespoints pt 9 ps 1.2 lc rgb "#1e8449" title "wavpack", \
     "" using $column:2:("-".substr(stringcolumn(1), 9, 16)) with labels offset char -3.5,0 notitle
GNUPLOT
    done
    log "charts in $dir"
}

printf 'corpus: %s (%d files, %.1f s of audio, %.1f MiB)\n' "$CORPUS_DIR" "${#FILES[@]}" \
    "$TOTAL_SECONDS" "$(awk -v b="$TOTAL_BYTES" 'BEGIN { print b / 1048576 }')"
printf 'qor: %s; %d run(s) per file on core %s, the fastest counts\n' "$QOR" "$REPEAT" "$CORE"
printf '(x: seconds of audio per wall second; ns: wall time per sample of one channel)\n\n'
printf '%-13s %8s %9s %9s %9s %8s %8s %8s %8s\n' codec "ratio %" "enc x" "dec x" "verify x" \
    "enc ns" "dec ns" "enc MiB" "dec MiB"
: >"$WORK/rows.tsv"
for level in $LEVELS; do
    run_row "qor-$level"
    [[ -z $BASELINE ]] || run_row "base-$level"
done
for peer in $PEERS; do run_row "$peer"; done
[[ -z $CHARTS ]] || draw_charts "$CHARTS"

if ((LONG_SECONDS > 0)); then
    long=$WORK/long.wav
    sox -R -n -r 44100 -b 16 -c 2 -t wavpcm "$long" synth "$LONG_SECONDS" pinknoise gain -10
    printf '\nlong input: %d s of generated 44.1 kHz 16-bit stereo (%.0f MiB)\n' "$LONG_SECONDS" \
        "$(awk -v b="$(stat -c %s "$long")" 'BEGIN { print b / 1048576 }')"
    printf '%-10s %12s %14s %12s %14s\n' codec "enc x" "enc MiB" "dec x" "dec MiB"
    for level in 2000 5000; do
        # shellcheck disable=SC2046
        result=$(REPEAT=1 measure $(encode_cmd "qor-$level" "$long" "$WORK/long.veq"))
        if [[ $result == fail ]]; then
            printf '%-10s failed: %s\n' "qor-$level" "$(head -c 200 "$WORK/err")"
            continue
        fi
        read -r wall rss <<<"$result"
        # shellcheck disable=SC2046
        result=$(REPEAT=1 measure $(decode_cmd "qor-$level" "$WORK/long.veq" "$WORK/long-back.wav"))
        if [[ $result == fail ]]; then
            printf '%-10s decode failed: %s\n' "qor-$level" "$(head -c 200 "$WORK/err")"
            continue
        fi
        read -r dwall drss <<<"$result"
        awk -v c="qor-$level" -v w="$wall" -v s="$LONG_SECONDS" -v r="$rss" -v dw="$dwall" -v dr="$drss" \
            'BEGIN { printf "%-10s %12.1f %14.1f %12.1f %14.1f\n", c, s / w, r / 1024, s / dw, dr / 1024 }'
        rm -f "$WORK/long-back.wav"
    done
fi

# cpu_ms CMD...: the median processor time of SHORT_RUNS runs on core CORE,
# in milliseconds, or "fail".
cpu_ms() {
    taskset -c "$CORE" python3 - "$SHORT_RUNS" "$@" <<'PYTHON'
import resource, subprocess, sys
runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    if subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
        print("fail")
        sys.exit(0)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
times.sort()
print("%.2f" % times[len(times) // 2])
PYTHON
}

if [[ -n $SHORT_SECONDS ]]; then
    # The first recording long enough, as 44.1 kHz 16-bit stereo.
    longest=$(printf '%s\n' "${SHORT_SECONDS}" | tr ' ' '\n' | sort -n | tail -n1)
    source_file=""
    for f in "${FILES[@]}"; do
        if awk -v s="${SECONDS_OF[$f]}" -v l="$longest" 'BEGIN { exit !(s >= l) }'; then
            source_file=$f
            break
        fi
    done
    if [[ -z $source_file ]]; then
        log "no recording of ${longest} s for the short files"
    else
        printf '\nshort files: cut from %s, 44.1 kHz 16-bit stereo; processor time in ms, median of %d runs on core %s\n' \
            "$(basename "$source_file")" "$SHORT_RUNS" "$CORE"
        printf '%-13s %8s %12s %12s %10s\n' codec seconds "enc cpu ms" "dec cpu ms" "ratio %"
        for seconds in $SHORT_SECONDS; do
            short=$WORK/short$seconds.wav
            sox -R "$source_file" -r 44100 -b 16 -c 2 -t wavpcm "$short" trim 0 "$seconds"
            for codec in $(printf 'qor-%s ' $SHORT_LEVELS) flac-8; do
                out=$WORK/short.$(extension_of "$codec")
                rm -f "$out"
                # shellcheck disable=SC2046
                enc=$(cpu_ms $(encode_cmd "$codec" "$short" "$out"))
                # shellcheck disable=SC2046
                dec=$(cpu_ms $(decode_cmd "$codec" "$out" "$WORK/short-back.wav"))
                awk -v c="$codec" -v s="$seconds" -v e="$enc" -v d="$dec" -v o="$(stat -c %s "$out")" \
                    -v i="$(stat -c %s "$short")" 'BEGIN { printf "%-13s %8s %12s %12s %10.2f\n", c, s, e, d, 100 * o / i }'
                rm -f "$out" "$WORK/short-back.wav"
            done
        done
    fi
fi
