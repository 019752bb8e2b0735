#!/usr/bin/env bash
# Runs every fuzz target for a while from a scratch copy of its kept corpus,
# as many at once as there are processors; fails when a target finds a crash.
#   tests/fuzz/run-targets.sh <folder of the built targets> [seconds, default 20]
set -euo pipefail
targets_dir=$1
seconds=${2:-20}
corpus_dir="$(cd "$(dirname "$0")" && pwd)/corpus"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
    local target=$1
    mkdir -p "$scratch/$target/corpus" "$scratch/$target/crashes"
    cp "$corpus_dir/$target"/* "$scratch/$target/corpus/"
    if "$targets_dir/$target" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$scratch/$target/crashes/" \
        "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1; then
        echo "$target: $(grep -E '^stat::number_of_executed_units' "$scratch/$target/log" | awk '{print $2}') runs," \
            "$(grep -oE 'cov: [0-9]+' "$scratch/$target/log" | tail -1)"
    else
        echo "$target: FAILED"
        tail -n 40 "$scratch/$target/log"
        for crash in "$scratch/$target/crashes"/*; do
            [ -e "$crash" ] && echo "input (base64): $(base64 -w0 "$crash")"
        done
        return 1
    fi
}
export -f run
export targets_dir seconds corpus_dir scratch
ls "$corpus_dir" | xargs -P "$(nproc)" -I{} bash -c 'run {}'
