#!/usr/bin/env python3
"""Writes the WAV inputs that compare_builds.sh runs two qor builds on.

    bench/make_compare_inputs.py OUTDIR [CORPUS]

OUTDIR gets synthetic files (every one the same on every run): 8, 16 and
24 bits, mono and stereo, rates from 8 kHz to 192 kHz, lengths from 0 blocks
through a few blocks short of and over one frame to several frames; silence,
full-scale square waves, noise, low-level noise and left = right; extensible
and 18-byte fmt chunks, chunks before fmt and data, chunks and odd trailers
after the data, placeholder sizes, and inputs the reader refuses. sox adds a
sweep, pink noise and a WAV written into a pipe. From CORPUS (a folder made
by make-corpus.sh, with its MANIFEST.tsv) the shortest recording of each
bit depth, channel count and layout is copied.

A name ending in ".filein.wav" is compressed from the file only: through a
pipe its result is a deliberate change of behaviour (a size field the stream
does not reach), which compare_builds.sh shows apart from the exact check.
"""
import csv
import os
import random
import shutil
import struct
import subprocess
import sys

FRAME = 294912  # blocks per frame
PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def chunk(tag, body, size=None):
    return tag + struct.pack("<I", len(body) if size is None else size) + body


def fmt_chunk(channels, rate, bits, kind="pcm", tag=1):
    align = channels * bits // 8
    fields = (channels, rate, rate * align, align, bits)
    if kind == "extensible":
        mask = 4 if channels == 1 else 3
        body = struct.pack("<HHIIHH", 0xFFFE, *fields)
        body += struct.pack("<HHI", 22, bits, mask) + PCM_GUID
    else:
        body = struct.pack("<HHIIHH", tag, *fields)
        if kind == "fmt18":
            body += b"\0\0"
    return chunk(b"fmt ", body)


def wav(audio, channels=2, rate=44100, bits=16, fmt="pcm", tag=1, lead=b"", mid=b"",
        after=b"", data_size=None, riff_size=None):
    body = lead + fmt_chunk(channels, rate, bits, fmt, tag) + mid
    body += chunk(b"data", b"", len(audio) if data_size is None else data_size)
    body += audio + after
    size = len(body) + 4 if riff_size is None else riff_size
    return b"RIFF" + struct.pack("<I", size) + b"WAVE" + body


def audio(blocks, channels=2, bits=16, kind="noise", seed=1):
    """Interleaved little-endian samples (8 bits unsigned) of one signal kind."""
    rng = random.Random(seed)
    width = bits // 8
    count = blocks * channels
    if kind == "noise":
        return rng.randbytes(count * width)
    if kind == "silence":
        return (b"\x80" if bits == 8 else b"\0") * (count * width)
    low, high = {8: (b"\x00", b"\xff"), 16: (b"\x00\x80", b"\xff\x7f"),
                 24: (b"\x00\x00\x80", b"\xff\xff\x7f")}[bits]
    if kind in ("square", "alternate"):
        half = 50 if kind == "square" else 1
        period = (high * channels) * half + (low * channels) * half
        return (period * (blocks // (2 * half) + 1))[:count * width]
    if kind == "low":  # samples in -128 ... 127 (8 bits: 124 ... 131)
        r = rng.randbytes(count)
        if bits == 8:
            return r.translate(bytes(124 + (v & 7) for v in range(256)))
        sign = bytes(0xFF if v & 0x80 else 0 for v in range(256))
        out = bytearray(count * width)
        out[0::width] = r
        for lane in range(1, width):
            out[lane::width] = r.translate(sign)
        return bytes(out)
    if kind == "same":  # left = right
        one = rng.randbytes(blocks * width)
        out = bytearray(count * width)
        for lane in range(width):
            for ch in range(channels):
                out[ch * width + lane::channels * width] = one[lane::width]
        return bytes(out)
    raise ValueError(kind)


def synthetic():
    """(name, bytes) of every synthetic input."""
    files = []
    lengths = [0, 1, 2, 4097, FRAME - 3, FRAME, FRAME + 1, FRAME + 3, 3 * FRAME + 777]
    for n in lengths:
        files.append((f"noise-16s-44k-{n}.wav", wav(audio(n, seed=n))))
    for n in [0, 1, FRAME - 1, FRAME, FRAME + 2]:
        files.append((f"noise-8m-8k-{n}.wav", wav(audio(n, 1, 8, seed=n), 1, 8000, 8)))
    for n in [1, FRAME + 3, 2 * FRAME + 5]:
        a = audio(n, 2, 24, seed=n)
        files.append((f"noise-24s-96k-{n}.wav", wav(a, 2, 96000, 24, "extensible")))
    for bits, channels, rate in [(8, 2, 11025), (16, 1, 32000), (24, 1, 192000), (16, 2, 1)]:
        a = audio(100003, channels, bits, "low", seed=bits)
        files.append((f"low-{bits}-{channels}ch-{rate}.wav", wav(a, channels, rate, bits)))
    long = FRAME + FRAME // 2
    for kind in ["silence", "square", "alternate", "low", "same"]:
        files.append((f"{kind}-16s-{long}.wav", wav(audio(long, kind=kind, seed=7))))
    for bits in [8, 24]:
        for kind in ["silence", "square", "same"]:
            a = audio(FRAME + 11, 2, bits, kind, seed=bits)
            files.append((f"{kind}-{bits}s-{FRAME + 11}.wav", wav(a, 2, 48000, bits)))

    a = audio(50000, seed=3)
    a8 = audio(30001, 1, 8, seed=4)
    info = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 6) + b"maker\0")
    layouts = {
        "extensible-16": wav(a, fmt="extensible"),
        "fmt18": wav(a, fmt="fmt18"),
        "fact-before-data": wav(a, mid=chunk(b"fact", struct.pack("<I", 50000))),
        "list-before-fmt": wav(a, lead=info),
        "junk-before-fmt": wav(a, lead=chunk(b"JUNK", bytes(28))),
        "list-after-data": wav(a, after=info),
        "trailer-1": wav(a, after=b"\x07"),
        "trailer-3": wav(a, after=b"abc"),
        "trailer-1001": wav(a, after=random.Random(5).randbytes(1001)),
        "trailer-zeros": wav(a, after=bytes(64)),
        "odd-8bit-pad": wav(a8, 1, 8000, 8, after=b"\0"),
        "odd-chunk-before-data": wav(a, mid=chunk(b"note", b"odd")),
        "riff-size-wrong": wav(a, riff_size=12345),
        "riff-size-zero": wav(a, riff_size=0),
        "placeholder-ffffffff": wav(a, data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF),
        "placeholder-7ffff000": wav(a, data_size=0x7FFFF000, riff_size=0x7FFFF024),
        "placeholder-7fffffff": wav(a, data_size=0x7FFFFFFF),
        "placeholder-80000000": wav(a, data_size=0x80000000),
        "placeholder-ffffffff-trailer": wav(a, data_size=0xFFFFFFFF, after=b"tail"),
        # refused by the reader, in both builds alike
        "bad-float": wav(a, tag=3),
        "bad-32bit": wav(audio(1000, 2, 32), bits=32),
        "bad-3ch": wav(audio(999, 3), channels=3),
        "bad-partial-block": wav(a + b"\1", data_size=len(a) + 1),
        "bad-no-data": wav(b"")[:-8],
        "bad-not-riff": b"RIFX" + wav(a)[4:],
        "bad-empty": b"",
        # a size the stream does not reach (cut short, or only the data size
        # too large) and a data size of 0: the same from a file, changed through a pipe
        "truncated.filein": wav(a + a)[:44 + len(a)],
        "declared-longer.filein": wav(a, data_size=len(a) * 2),
        "declared-zero.filein": wav(a, data_size=0),
    }
    files += [(f"layout-{name}.wav", data) for name, data in layouts.items()]
    return files


def sox_made(outdir):
    runs = {
        "sox-sweep-24s-48k.wav": ["-r", "48000", "-b", "24", "-c", "2", "{}",
                                  "synth", "9", "sine", "20:20000", "sine", "30:18000"],
        "sox-pink-16s-44k.wav": ["-r", "44100", "-b", "16", "-c", "2", "{}",
                                 "synth", "8", "pinknoise", "gain", "-3"],
        "sox-tones-8m-22k.wav": ["-r", "22050", "-b", "8", "-c", "1", "{}",
                                 "synth", "5", "square", "440", "gain", "-6"],
    }
    for name, args in runs.items():
        target = os.path.join(outdir, name)
        subprocess.run(["sox", "-R", "-n"] + [target if a == "{}" else a for a in args],
                       check=True)
    # Written into a pipe: sox leaves its placeholder sizes.
    with open(os.path.join(outdir, "sox-piped-16s-44k.wav"), "wb") as out:
        subprocess.run(["sox", "-R", "-V1", "-n", "-r", "44100", "-b", "16", "-c", "2",
                        "-t", "wav", "-", "synth", "7", "sine", "440", "sine", "550"],
                       stdout=out, check=True)


def corpus(source, outdir):
    chosen = {}
    with open(os.path.join(source, "MANIFEST.tsv")) as manifest:
        for row in csv.DictReader(manifest, delimiter="\t"):
            key = (row["bits"], row["channels"], row["layout"])
            if key not in chosen or float(row["seconds"]) < float(chosen[key]["seconds"]):
                chosen[key] = row
    for row in chosen.values():
        shutil.copyfile(os.path.join(source, row["file"]),
                        os.path.join(outdir, "corpus-" + row["file"]))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_compare_inputs.py OUTDIR [CORPUS]")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, data in synthetic():
        with open(os.path.join(outdir, name), "wb") as out:
            out.write(data)
    sox_made(outdir)
    if len(sys.argv) == 3:
        corpus(sys.argv[2], outdir)


if __name__ == "__main__":
    main()
