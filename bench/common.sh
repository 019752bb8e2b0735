# shellcheck shell=bash
# The prologue the shell benchmarks share; sourced after ROOT, QOR, CORPUS
# and log() are set.

# Builds the release preset's qor when QOR is not there.
bench_build_qor() {
    if [[ ! -x $QOR ]]; then
        log "building the release preset"
        (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target qor >/dev/null)
    fi
}

# Sets CORPUS to the first folder of .wav files among CORPUS, /work/corpus,
# ../corpus and build/bench-corpus; stops when there is none.
bench_find_corpus() {
    local dir
    for dir in "$CORPUS" /work/corpus "$ROOT/../corpus" "$ROOT/build/bench-corpus"; do
        [[ -n $dir ]] && compgen -G "$dir/*.wav" >/dev/null && { CORPUS=$dir; break; }
    done
    compgen -G "$CORPUS/*.wav" >/dev/null || { log "no corpus of .wav files found (set CORPUS)"; exit 1; }
}

# Sets WORK to a new folder named after NAME, removed at exit unless KEEP is set.
bench_make_work() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    [[ -n ${KEEP:-} ]] || trap 'rm -rf "$WORK"' EXIT
}

# Every corpus recording as 44.1 kHz 16-bit stereo, one after another, in
# $WORK/all.wav; sets all_seconds to its length.
bench_join_corpus() {
    local parts=() f part
    for f in "$CORPUS"/*.wav; do
        part=$WORK/part${#parts[@]}.wav
        sox -R -D "$f" -r 44100 -b 16 -c 2 -t wavpcm "$part" 2>/dev/null && parts+=("$part")
    done
    sox -R "${parts[@]}" -t wavpcm "$WORK/all.wav"
    rm -f "${parts[@]}"
    # shellcheck disable=SC2034  # read by the sourcing script
    all_seconds=$(soxi -D "$WORK/all.wav")
}
