#!/usr/bin/env bash
# Two qor builds on the same inputs: every run must end with the same exit
# status and write the same bytes (the output file and standard output).
#
#   bench/compare_builds.sh OLD_QOR NEW_QOR DATA [WORK]
#
# DATA holds the WAV inputs (bench/make_compare_inputs.py writes a set). For
# each input and each build:
#   compress at every level 1000-6000 at -t1, -t3 and -t8, from the file, from
#   the file as standard input and through a pipe (a name ending in
#   ".filein.wav" not through a pipe);
# for the old build's output at each level (at the first thread count), from
# the same three:
#   decompress to a file and to a pipe, verify, and convert to the next level
#   into a file, each at -t1, -t3 and -t8;
# for damaged copies of a few of those (header fields changed, bytes flipped
# in frames, cut short, lengthened, a tag cut or lost): decompress and verify
# as above, so that the codes and the bytes written before a failure agree;
# when a qortag lies beside each qor: listings and tag edits of a few of those
# files (untagged, an ID3v1 tag, the own tag, a WAV trailer), each on a copy.
# Then the cases where the builds may differ on purpose run once each and are
# listed beside each other, outside the check.
#
# WORK (default DATA/../compare-work) keeps each build's results under a key
# of its binaries, this script and DATA, so a later run against the same old
# build runs only the new one. LEVELS and THREADS narrow the runs; JOBS
# (default 3) inputs run at a time; QORTAG (default: qortag beside OLD_QOR, if
# any) writes the own tag that some damaged copies cut.
# Exit status 0 when every run agrees, 1 when some differ.
set -uo pipefail

export LEVELS=${LEVELS:-"1000 2000 3000 4000 5000 6000"} THREADS=${THREADS:-"1 3 8"}
unset QOR_THREADS

# one ID IN OUT ARGS...: runs $BIN and appends "ID rc output stdout stderr" to
# $RESULTS. IN is a file, |FILE to feed FILE through a pipe or <FILE to give
# it as standard input; OUT is a file name, "|" for standard output into a
# pipe, or "" for none.
one() {
    local id=$1 in=$2 out=$3 rc src=- dst=$3
    shift 3
    rm -f std err ${out:+"$out"}
    [[ $out == "|" ]] && dst=-
    case $in in
    "|"*) cat "${in#|}" | timeout -k 5 300 "$BIN" - ${dst:+"$dst"} "$@" 2>err | cat >std
          rc=${PIPESTATUS[1]} ;;
    "<"*) timeout -k 5 300 "$BIN" - ${dst:+"$dst"} "$@" <"${in#<}" 2>err | cat >std
          rc=${PIPESTATUS[0]} ;;
    *)    timeout -k 5 300 "$BIN" "$in" ${dst:+"$dst"} "$@" </dev/null 2>err | cat >std
          rc=${PIPESTATUS[0]} ;;
    esac
    [[ -n $KEEP && $rc == 0 ]] && cp "$out" "$KEEP"
    printf '%s\t%s\t%s\t%s\t%s\n' "$id" "$rc" "$(digest "$out")" "$(digest std)" \
        "$(head -c 160 err | tr '\t\n' '  ')" >>"$RESULTS"
}

digest() { if [[ -f $1 ]]; then md5sum <"$1" | cut -c1-16; else echo none; fi; }

# job PHASE BIN RESULTDIR FILE: the runs of one input (compress) or one
# compressed file (decode, damaged) into RESULTDIR/parts.
job() {
    local phase=$1 file=$4 name level t next
    BIN=$2 KEEP=""
    name=$(basename "$file")
    RESULTS=$3/parts/$phase.$name.tsv
    mkdir -p "$3/tmp/$phase.$name" && cd "$3/tmp/$phase.$name" || exit 1
    : >"$RESULTS"
    if [[ $phase == tags ]]; then
        RUN=$phase/$name tags "$(dirname "$BIN")/qortag" "$file"
        cd / && rm -rf "$3/tmp/$phase.$name"
        return
    fi
    for t in $THREADS; do
        if [[ $phase == compress ]]; then
            for level in $LEVELS; do
                [[ $t == "${THREADS%% *}" && -n $REF ]] && KEEP=$REF/$name.$level.veq
                one "$phase/$name/c$level-t$t-file" "$file" out.veq -c$level -t$t
                KEEP=""
                one "$phase/$name/c$level-t$t-stdin" "<$file" out.veq -c$level -t$t
                [[ $name == *.filein.wav ]] ||
                    one "$phase/$name/c$level-t$t-pipe" "|$file" out.veq -c$level -t$t
            done
            continue
        fi
        for in in "$file" "<$file" "|$file"; do
            local how=file
            [[ $in == "<"* ]] && how=stdin
            [[ $in == "|"* ]] && how=pipe
            one "$phase/$name/d-t$t-$how-file" "$in" out.wav -d -t$t
            one "$phase/$name/d-t$t-$how-pipe" "$in" "|" -d -t$t
            one "$phase/$name/v-t$t-$how" "$in" "" -v -t$t
            if [[ $phase == decode ]]; then
                level=${name%.veq}; level=${level##*.}
                next=$((level % 6000 + 1000))
                one "$phase/$name/n$next-t$t-$how-file" "$in" out.veq -n$next -t$t
            fi
        done
    done
    cd / && rm -rf "$3/tmp/$phase.$name"
}

# tags QORTAG FILE: the listing and each edit on a fresh copy of FILE.
tags() {
    local edit rc
    printf 'Album=\xc3\x84lbum\nYear=2026\n' >fields.txt
    for edit in "" "-s Artist=A -s Title=T" "-s Comment=" "-r Title" "-r artist" "--clear" \
        "--import-id3v1" "--import fields.txt" "--export out.txt"; do
        cp "$2" f.veq && rm -f out.txt
        timeout -k 5 60 "$1" $edit f.veq </dev/null >std 2>err
        rc=$?
        printf '%s\t%s\t%s\t%s\t%s\n' "$RUN/${edit:-list}" "$rc" "$(digest f.veq)" \
            "$(cat std out.txt 2>/dev/null | md5sum | cut -c1-16)" "$(head -c 160 err | tr '\t\n' '  ')" >>"$RESULTS"
    done
}

if [[ ${1:-} == --job ]]; then
    shift
    REF=${REF:-}
    job "$@"
    exit 0
fi

[[ $# == 3 || $# == 4 ]] || { sed -n '2,/^set/p' "$0" | sed 's/^# \{0,1\}//;$d' >&2; exit 2; }
OLD=$(realpath "$1") NEW=$(realpath "$2") DATA=$(realpath "$3")
WORK=$(realpath -m "${4:-$DATA/../compare-work}")
JOBS=${JOBS:-3}
QORTAG=${QORTAG:-$(dirname "$OLD")/qortag}
SELF=$(realpath "$0")
log() { printf '[compare_builds] %s\n' "$*" >&2; }
mkdir -p "$WORK"
mapfile -t INPUTS < <(find "$DATA" -maxdepth 1 -name '*.wav' | sort)
((${#INPUTS[@]})) || { log "no .wav files in $DATA"; exit 2; }
datakey=$(find "$DATA" -maxdepth 1 -name '*.wav' -printf '%f %s %T@\n' | sort | md5sum | cut -c1-8)

# The results of one build, made once per binary, script and data.
results_of() {
    local bin=$1 dir
    dir=$WORK/$( (cat "$bin" "$SELF" "$(dirname "$bin")"/qortag 2>/dev/null; echo "$LEVELS $THREADS") |
        md5sum | cut -c1-12)-$datakey
    if [[ ! -f $dir/results.tsv ]]; then
        rm -rf "$dir" && mkdir -p "$dir/parts"
        log "running $bin into $dir"
        {
            local ref=""
            [[ $bin == "$OLD" ]] && ref=$WORK/ref && rm -rf "$ref" && mkdir -p "$ref"
            printf '%s\n' "${INPUTS[@]}" | REF=$ref xargs -P "$JOBS" -I{} "$SELF" --job compress "$bin" "$dir" {}
            [[ $bin == "$OLD" ]] && make_damaged
            find "$WORK/ref" -name '*.veq' | sort | xargs -P "$JOBS" -I{} "$SELF" --job decode "$bin" "$dir" {}
            find "$WORK/damaged" -name '*.veq' | sort | xargs -P "$JOBS" -I{} "$SELF" --job damaged "$bin" "$dir" {}
            [[ -x $(dirname "$bin")/qortag ]] && for f in "$WORK"/ref/{noise-16s-44k-4097,corpus-dev_m09_*}.wav.[24]000.veq \
                "$WORK"/damaged/*-{id3v1,tag-kept}.[15]000.veq; do
                [[ -f $f ]] && "$SELF" --job tags "$bin" "$dir" "$f"
            done
        } >&2
        sort "$dir"/parts/*.tsv >"$dir/results.tsv.part" && mv "$dir/results.tsv.part" "$dir/results.tsv"
    fi
    echo "$dir/results.tsv"
}

# Damaged copies of a few of the old build's outputs. Every change is fixed
# (offsets from the file's size), so both builds decode the same files.
make_damaged() {
    local dir=$WORK/damaged base f
    rm -rf "$dir" && mkdir -p "$dir"
    for base in noise-16s-44k-885513.wav.2000 noise-16s-44k-885513.wav.5000 \
        noise-24s-96k-589829.wav.3000 noise-8m-8k-294914.wav.1000 \
        corpus-dev_m09_fof_sectoid_metal_madness_trailer.wav.4000 \
        corpus-dev_s06_codec2_david4_8bit_odd.wav.6000; do
        f=$WORK/ref/$base.veq
        [[ -f $f ]] || { log "no $f: its damaged copies are left out"; continue; }
        python3 - "$f" "$dir/${base%%.wav*}" "${base##*.}" <<'PYTHON'
import random, struct, sys
src, stem, level = sys.argv[1:]
data = open(src, "rb").read()
n = len(data)
def put(name, b):
    open(f"{stem}-{name}.{level}.veq", "wb").write(b)
def field(offset, fmt, value):
    b = bytearray(data); struct.pack_into(fmt, b, offset, value); return bytes(b)
def flip(offset):
    b = bytearray(data); b[offset] ^= 0xFF; return bytes(b)
for v in (3930, 3940, 3950):
    put(f"version{v}", field(4, "<H", v))
for lv in (0, 1500, 7000):
    put(f"level{lv}", field(6, "<H", lv))
for off in (8, 10, 12, 16, 20, 24, 28, 33, 40):
    put(f"flip{off}", flip(off))
for part in (5, 30, 50, 70, 95):
    put(f"flip-{part}pc", flip(n * part // 100))
put("flip-last", flip(n - 1))
for cut in (0, 16, 40, n // 2, n - 100, n - 1):
    put(f"cut{cut}", data[:cut])
put("plus1", data + b"\0")
put("plus4096", data + random.Random(1).randbytes(4096))
tag = b"TAG" + b"Title".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + bytes(64) + b"\x0c"
put("id3v1", data + tag)
put("id3v1-cut1", data + tag[:-1])
put("id3v1-lost", data + b"TAX" + tag[3:])
put("id3v2-front", b"ID3\x03\x00\x00\x00\x00\x00\x76" + bytes(118) + data)
put("junk-front", random.Random(2).randbytes(300) + data)
PYTHON
        if [[ -x $QORTAG ]]; then  # the own tag, written by the old build's tool
            cp "$f" "$dir/t.veq" && "$QORTAG" -s Artist=Someone -s Title=Something "$dir/t.veq" >/dev/null 2>&1 &&
                python3 - "$dir/t.veq" "$(stat -c %s "$f")" "$dir/${base%%.wav*}" "${base##*.}" <<'PYTHON'
import sys
data, end, stem, level = open(sys.argv[1], "rb").read(), int(sys.argv[2]), sys.argv[3], sys.argv[4]
for name, b in (("kept", data), ("cut1", data[:-1]), ("cut32", data[:-32]),
                ("first32", data[:end + 32]), ("first32-lost", data[:end] + data[end + 32:])):
    open(f"{stem}-tag-{name}.{level}.veq", "wb").write(b)
PYTHON
            rm -f "$dir/t.veq"
        fi
    done
}

old=$(results_of "$OLD") new=$(results_of "$NEW")
runs=$(wc -l <"$new")
diffs=$(awk -F'\t' 'NR == FNR { old[$1] = $2 "\t" $3 "\t" $4; next }
    !($1 in old) { print "only new: " $1; next }
    old[$1] != $2 "\t" $3 "\t" $4 { print $1 ": old " old[$1] " / new " $2 "\t" $3 "\t" $4 }
    { delete old[$1] }
    END { for (id in old) print "only old: " id }' "$old" "$new" | sort)
messages=$(awk -F'\t' 'NR == FNR { line[$1] = $5; next }
    ($1 in line) && line[$1] != $5 { print "  " line[$1] "  =>  " $5 }' "$old" "$new" | sort | uniq -c | sort -rn)
log "inputs: ${#INPUTS[@]}, compressed files decoded: $(find "$WORK/ref" -name '*.veq' | wc -l), damaged: $(find "$WORK/damaged" -name '*.veq' | wc -l)"
log "runs per build: $runs ($(cut -f1 "$new" | cut -d/ -f1 | sort | uniq -c | tr -s ' ' | paste -sd,))"
if [[ -n $messages ]]; then
    log "error lines that changed (count, old, new):"
    printf '%s\n' "$messages" | head -40 >&2
fi

# The cases where a change of behaviour was intended: each runs once per build
# in a fresh folder; what it leaves there and its status are shown side by side.
probe() {
    local name=$1 cmd=$2 bin seen=()
    for bin in "$OLD" "$NEW"; do
        local dir=$WORK/probe
        rm -rf "$dir" && mkdir -p "$dir" && cp "$DATA/noise-16s-44k-4097.wav" "$dir/a.wav"
        cp "$WORK/ref/noise-16s-44k-4097.wav.2000.veq" "$dir/a.veq"
        (cd "$dir" && Q=$bin DATA=$DATA REF=$WORK/ref DAMAGED=$WORK/damaged timeout -k 5 120 bash -o pipefail -c "$cmd" </dev/null >std 2>err
         echo "rc=$?" >status)
        seen+=("$(cat "$dir/status") $(cd "$dir" && for f in *; do
            [[ $f == err || $f == status || ! -s $f ]] || printf '%s=%s ' "$f" "$(md5sum <"$f" | cut -c1-6)"; done)")
    done
    printf '%-8s %-24s old: %-44s new: %s\n' "$([[ ${seen[0]} == "${seen[1]}" ]] && echo same || echo differs)" \
        "$name" "${seen[0]}" "${seen[1]}"
}
if [[ ! -f $WORK/ref/noise-16s-44k-4097.wav.2000.veq || ! -f $WORK/damaged/noise-16s-44k-885513-tag-cut1.2000.veq ]]; then
    log "the cases that may differ on purpose need the inputs of make_compare_inputs.py and level 2000"
else
log "cases that may differ on purpose (status, then each file left: name=digest):"
{
probe compress-to-pipe         '$Q a.wav file.veq -c2000; $Q a.wav - -c2000 -t3 | cat >out'
probe compress-to-redirect     '$Q a.wav file.veq -c4000; $Q a.wav - -c4000 >out'
probe convert-to-pipe          '$Q a.veq file.veq -n3000; $Q a.veq - -n3000 -t3 | cat >out'
probe convert-to-redirect      '$Q a.veq file.veq -n5000; $Q a.veq - -n5000 >out'
probe compress-onto-wav        'cp a.wav b.wav; $Q a.wav b.wav -c2000'
probe decompress-onto-veq      'cp a.veq b.veq; $Q a.veq b.veq -d'
probe compress-onto-empty      ': >b.veq; $Q a.wav b.veq -c2000'
probe second-mode              '$Q a.wav b.veq -c1000 -c5000'
probe extra-word               '$Q a.wav b.veq -c1000 foo'
probe extra-option             '$Q a.veq b.wav -d -x'
probe salvage-word             '$Q $DAMAGED/noise-16s-44k-885513-flip-50pc.2000.veq b.wav -d --salvage'
probe pipe-truncated           'cat $DATA/layout-truncated.filein.wav | $Q - b.veq -c2000'
probe pipe-declared-longer     'cat $DATA/layout-declared-longer.filein.wav | $Q - b.veq -c2000'
probe pipe-declared-zero       'cat $DATA/layout-declared-zero.filein.wav | $Q - b.veq -c2000'
for v in 3929 3961 9999 65535; do
    h=$(printf '%04x' $v)
    probe "version$v-decompress" "cp a.veq v.veq; printf '\\x${h:2}\\x${h:0:2}' | dd of=v.veq bs=1 seek=4 conv=notrunc 2>/dev/null; \$Q v.veq b.wav -d"
done
probe fifo-reader-leaves       'mkfifo f; head -c 1000 f >/dev/null & timeout -k 2 20 $Q $REF/noise-16s-44k-885513.wav.2000.veq f -d'
probe failed-decode-keeps-wav  'cp a.wav b.wav; $Q $DAMAGED/noise-16s-44k-885513-flip-50pc.2000.veq b.wav -d -t3'
probe stdin-is-output          'cp a.wav w.wav; $Q - w.wav -c2000 <w.wav'
probe batch-form               'cp a.wav c.wav; $Q -c2000 c.wav'
probe tag-json                 '$(dirname $Q)/qortag --json $DAMAGED/*885513-tag-kept.2000.veq'
probe tag-torn-list            '$(dirname $Q)/qortag $DAMAGED/*885513-tag-cut1.2000.veq'
probe tag-torn-clear           'cp $DAMAGED/*885513-tag-cut1.2000.veq t.veq; $(dirname $Q)/qortag --clear t.veq'
probe tag-version              '$(dirname $Q)/qortag --version'
probe help                     '$Q --help'
probe version                  '$Q --version'
} >&2
fi

if [[ -n $diffs ]]; then
    log "$(grep -c . <<<"$diffs") of $runs runs differ:"
    printf '%s\n' "$diffs"
    exit 1
fi
log "all $runs runs agree"
