"""The Python module against the command line: the files it writes are the
command line's, byte for byte, and what it reads is the PCM of the WAV file
that went in, taken apart here by numpy alone."""

import io
import json
import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

import qor

ROOT = pathlib.Path(__file__).resolve().parents[2]
QOR = os.environ.get("QOR_BINARY", str(ROOT / "build/release/qor"))
QORTAG = os.environ.get("QORTAG_BINARY", str(pathlib.Path(QOR).with_name("qortag")))

FRAME_BLOCKS = 294912  # blocks in one frame of a compressed file
RATE = 44100

# Error codes of the library; the command line exits with their low 8 bits.
INVALID_INPUT_FILE = 1002
INVALID_CHECKSUM = 1009
BAD_PARAMETER = 5000

DTYPES = {8: np.uint8, 16: np.int16, 24: np.int32}


def samples(bits, channels, frames, seed=1):
    """A random walk, so that it compresses, holding both extreme values."""
    rng = np.random.default_rng(seed)
    low, high = (0, 255) if bits == 8 else (-(1 << (bits - 1)), (1 << (bits - 1)) - 1)
    steps = rng.integers(-(1 << (bits - 4)), 1 << (bits - 4), (frames, channels))
    walk = np.clip(np.cumsum(steps, axis=0) + (128 if bits == 8 else 0), low, high)
    walk[0, 0], walk[1, -1] = low, high
    return walk.astype(DTYPES[bits])


def wav_bytes(data, bits, rate=RATE):
    """The canonical 44-byte header and the interleaved little-endian PCM."""
    channels = data.shape[1]
    if bits == 24:
        pcm = data.astype("<i4").view(np.uint8).reshape(-1, 4)[:, :3].tobytes()
    else:
        pcm = data.astype(np.dtype(DTYPES[bits]).newbyteorder("<")).tobytes()
    align = channels * bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt "
    header += struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits)
    return header + b"data" + struct.pack("<I", len(pcm)) + pcm


def run(*arguments):
    return subprocess.run([QOR, *map(str, arguments)], capture_output=True).returncode


def cli_compress(tmp_path, data, bits, name="cli", level=2000):
    wav = tmp_path / f"{name}.wav"
    wav.write_bytes(wav_bytes(data, bits))
    veq = tmp_path / f"{name}.veq"
    assert run(wav, veq, f"-c{level}") == 0
    return veq


@pytest.fixture(scope="module")
def long_stereo(tmp_path_factory):
    """Three frames and a bit of 16-bit stereo, made by the command line."""
    folder = tmp_path_factory.mktemp("long")
    data = samples(16, 2, 3 * FRAME_BLOCKS + 777, seed=7)
    return cli_compress(folder, data, 16), data


@pytest.mark.parametrize("bits", [8, 16, 24])
@pytest.mark.parametrize("channels", [1, 2])
def test_round_trip_is_the_command_lines_file(tmp_path, bits, channels):
    # Past one frame, and an odd byte count for 8-bit mono.
    data = samples(bits, channels, FRAME_BLOCKS + 5001)
    veq = tmp_path / "py.veq"
    # Mono goes in as a plain vector, as the sound-file modules allow.
    qor.write(str(veq), data[:, 0] if channels == 1 else data, RATE)
    cli = cli_compress(tmp_path, data, bits)
    assert veq.read_bytes() == cli.read_bytes()

    wav = tmp_path / "back.wav"
    assert run(veq, wav, "-d") == 0
    assert wav.read_bytes() == wav_bytes(data, bits)

    back, rate = qor.read(str(cli))
    assert rate == RATE
    assert back.dtype == DTYPES[bits] and back.shape == data.shape
    np.testing.assert_array_equal(back, data)


@pytest.mark.parametrize("kind", [str, pathlib.Path, os.fsencode])
def test_file_names_as_str_bytes_and_paths(tmp_path, kind):
    # A name that is not UTF-8 reaches the file system as its bytes.
    name = kind(os.fsdecode(os.fsencode(str(tmp_path)) + b"/caf\xe9.veq"))
    data = samples(8, 1, 1000)
    qor.write(name, data, RATE)
    assert os.path.exists(os.fsencode(str(tmp_path)) + b"/caf\xe9.veq")
    np.testing.assert_array_equal(qor.read(name)[0], data)
    qor.verify(name)
    assert qor.info(name)["file"] == os.fsdecode(name)
    with qor.Decoder(name) as decoder:
        assert decoder.frames == 1000


@pytest.mark.parametrize("threads", [1, 4])
def test_file_objects_in_memory(tmp_path, threads):
    data = samples(16, 2, 2 * FRAME_BLOCKS + 99)
    cli = cli_compress(tmp_path, data, 16)
    memory = io.BytesIO()
    qor.write(memory, data, RATE, threads=threads)
    assert memory.getvalue() == cli.read_bytes()

    memory.seek(0)
    back, rate = qor.read(memory, start=FRAME_BLOCKS - 3, threads=threads)
    assert rate == RATE
    np.testing.assert_array_equal(back, data[FRAME_BLOCKS - 3 :])
    with open(cli, "rb") as file, qor.Decoder(file, threads=threads) as decoder:
        assert decoder.seek(FRAME_BLOCKS + 5) == FRAME_BLOCKS + 5
        np.testing.assert_array_equal(decoder.read(), data[FRAME_BLOCKS + 5 :])
        decoder.seek(0)
        np.testing.assert_array_equal(decoder.read(10), data[:10])

    for call in (qor.info, qor.verify):
        with pytest.raises(qor.Error) as refused:
            call(io.BytesIO(cli.read_bytes()))
        assert refused.value.code == BAD_PARAMETER
    with pytest.raises(qor.Error) as failed:
        qor.read(io.BytesIO(wav_bytes(data[:100], 16)))
    assert failed.value.code == INVALID_INPUT_FILE
    # A refused write gives the file object nothing.
    memory = io.BytesIO()
    with pytest.raises(qor.Error):
        qor.write(memory, data, RATE, level=2500)
    assert memory.getvalue() == b""


def test_any_memory_layout_writes_the_same_file(tmp_path):
    data = samples(16, 2, 30000)
    layouts = [data, np.asfortranarray(data), data.astype(">i2"), np.repeat(data, 2, axis=0)[::2]]
    files = []
    for number, layout in enumerate(layouts):
        out = tmp_path / f"{number}.veq"
        qor.write(str(out), layout, RATE)
        files.append(out.read_bytes())
    assert all(f == files[0] for f in files)


@pytest.mark.parametrize(
    "start, stop",
    [
        (0, None),
        (FRAME_BLOCKS - 10, FRAME_BLOCKS + 10),  # across a frame boundary
        (2 * FRAME_BLOCKS, None),  # from a frame start to the end
        (-100, None),  # negative counts from the end
        (5, -5),
        (1000, 10**9),  # a stop past the end ends at the end
        (500, 100),  # stop before start: nothing
        (10**9, None),  # start past the end: nothing
    ],
)
def test_range_read_is_the_slice(long_stereo, start, stop):
    veq, data = long_stereo
    part, _ = qor.read(str(veq), start=start, stop=stop)
    expected = data[start:stop]
    assert part.shape == expected.shape
    np.testing.assert_array_equal(part, expected)


@pytest.mark.parametrize("bits", [8, 16, 24])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_float_read_is_scaled_to_unit_range(tmp_path, bits, dtype):
    data = samples(bits, 2, 20000)
    veq = cli_compress(tmp_path, data, bits)
    scaled, _ = qor.read(str(veq), dtype=dtype)
    assert scaled.dtype == np.dtype(dtype)
    # 8-bit PCM is unsigned around 128; every depth divides by 2^(bits-1).
    centred = data.astype(np.float64) - (128 if bits == 8 else 0)
    np.testing.assert_array_equal(scaled, (centred / 2.0 ** (bits - 1)).astype(dtype))
    assert scaled.min() == -1.0 and scaled.max() < 1.0


@pytest.mark.parametrize(
    "data, bits, words",
    [
        (np.zeros((100, 2), np.float32), None, "float"),
        (np.zeros((100, 2), np.float64), None, "float"),
        (np.zeros((100, 2), np.int8), None, "int8"),
        (np.full((100, 2), 1 << 23, np.int32), None, "8388607"),  # beyond 24 bits
        (np.full((100, 2), -(1 << 23) - 1, np.int32), 24, "8388607"),
        (np.zeros((100, 2), np.int16), 24, "bits=24"),
        (np.zeros((10, 2, 2), np.int16), None, "shape"),
        (np.zeros((100, 0), np.int16), None, "channel"),
        (np.zeros((0, 2), np.int16), None, "bad parameter"),  # no audio, as the command line
    ],
)
def test_write_refusals_leave_no_file(tmp_path, data, bits, words):
    veq = tmp_path / "out.veq"
    with pytest.raises(qor.Error) as refused:
        qor.write(str(veq), data, RATE, bits=bits)
    assert refused.value.code == BAD_PARAMETER
    assert words in str(refused.value)
    assert not veq.exists()


def test_a_refused_write_keeps_the_existing_file(tmp_path):
    veq = tmp_path / "kept.veq"
    veq.write_bytes(b"old contents")
    with pytest.raises(qor.Error):
        qor.write(str(veq), np.zeros((10, 2), np.int16), RATE, level=2500)
    assert veq.read_bytes() == b"old contents"


def test_missing_and_foreign_files_raise_invalid_input(tmp_path):
    missing = tmp_path / "missing.veq"
    foreign = tmp_path / "foreign.veq"
    foreign.write_bytes(wav_bytes(samples(16, 2, 1000), 16))
    assert run(foreign, tmp_path / "out.wav", "-d") == INVALID_INPUT_FILE & 0xFF
    for path in (missing, foreign):
        for call in (qor.read, qor.info, qor.verify, qor.Decoder):
            with pytest.raises(qor.Error) as failed:
                call(str(path))
            assert failed.value.code == INVALID_INPUT_FILE
            assert str(failed.value) == f"{path}: invalid input file"


def test_damaged_frame_fails_read_and_verify(tmp_path):
    data = samples(16, 2, 2 * FRAME_BLOCKS)
    veq = cli_compress(tmp_path, data, 16)
    damaged = bytearray(veq.read_bytes())
    damaged[len(damaged) // 4] ^= 0x5A
    veq.write_bytes(bytes(damaged))
    assert run(veq, "-v") == INVALID_CHECKSUM & 0xFF
    with pytest.raises(qor.Error) as failed:
        qor.verify(str(veq))
    assert failed.value.code == INVALID_CHECKSUM
    with pytest.raises(qor.Error) as failed:
        qor.read(str(veq))
    assert failed.value.code == INVALID_CHECKSUM
    # The second frame is undamaged and decodes on its own.
    part, _ = qor.read(str(veq), start=FRAME_BLOCKS)
    np.testing.assert_array_equal(part, data[FRAME_BLOCKS:])


def test_threads_change_nothing(tmp_path, long_stereo):
    veq, data = long_stereo
    one, _ = qor.read(str(veq), threads=1)
    four, _ = qor.read(str(veq), threads=4)
    np.testing.assert_array_equal(one, data)
    np.testing.assert_array_equal(four, one)
    written = []
    for threads in (1, 4):
        out = tmp_path / f"t{threads}.veq"
        qor.write(str(out), data, RATE, level=3000, threads=threads)
        written.append(out.read_bytes())
    assert written[0] == written[1]
    for bad in (0, 257):
        with pytest.raises(qor.Error) as refused:
            qor.read(str(veq), threads=bad)
        assert refused.value.code == BAD_PARAMETER


def test_decoder_reads_seeks_and_iterates(long_stereo):
    veq, data = long_stereo
    with qor.Decoder(str(veq), threads=2) as decoder:
        assert (decoder.samplerate, decoder.channels, decoder.bits) == (RATE, 2, 16)
        assert decoder.frames == len(decoder) == len(data)
        np.testing.assert_array_equal(decoder.read(1000), data[:1000])
        # Backwards into another frame, forwards from the position, from the end.
        assert decoder.seek(FRAME_BLOCKS + 3) == FRAME_BLOCKS + 3
        np.testing.assert_array_equal(decoder.read(10), data[FRAME_BLOCKS + 3 : FRAME_BLOCKS + 13])
        assert decoder.seek(-20, 1) == FRAME_BLOCKS - 7
        np.testing.assert_array_equal(decoder.read(14), data[FRAME_BLOCKS - 7 : FRAME_BLOCKS + 7])
        assert decoder.seek(-5, 2) == len(data) - 5
        np.testing.assert_array_equal(decoder.read(), data[-5:])
        assert decoder.read(10).shape == (0, 2)
        assert decoder.seek(0, 2) == len(data)
        decoder.seek(1)
        np.testing.assert_array_equal(decoder.read(2, dtype="float64"), data[1:3] / 32768.0)

        decoder.seek(0)
        blocks = list(decoder.blocks(100000))
        assert [len(b) for b in blocks[:-1]] == [100000] * (len(blocks) - 1)
        np.testing.assert_array_equal(np.concatenate(blocks), data)

        for frame, whence in ((len(data) + 1, 0), (-1, 0), (1, 3)):
            with pytest.raises(qor.Error) as refused:
                decoder.seek(frame, whence)
            assert refused.value.code == BAD_PARAMETER
    assert decoder.closed
    with pytest.raises(qor.Error):
        decoder.read(1)


def id3v1(title, artist):
    """An ID3v1 record with Latin-1 texts, genre 255 (none)."""
    return b"TAG" + title.ljust(30, b"\0") + artist.ljust(30, b"\0") + bytes(30 + 4 + 30) + b"\xff"


@pytest.mark.parametrize("tagging", ["own", "id3v1"])
def test_info_is_qortags_json(tmp_path, tagging):
    data = samples(24, 1, 50000)
    veq = tmp_path / "tagged.veq"
    qor.write(str(veq), data, 48000, level=4000)
    if tagging == "own":
        edit = subprocess.run([QORTAG, "-s", "Artist=Ünïcode", "-a", "Title=One", "-a", "Title=Two",
                               str(veq)])
        assert edit.returncode == 0
    else:
        with open(veq, "ab") as out:
            out.write(id3v1(b"Caf\xe9", "Ünïcode".encode("latin-1")))
    listed = subprocess.run([QORTAG, "--json", str(veq)], capture_output=True, check=True)
    info = qor.info(str(veq))
    assert info == json.loads(listed.stdout)
    assert {"name": "Artist", "values": ["Ünïcode"]} in info["fields"]
    if tagging == "own":
        assert {"name": "Title", "values": ["One", "Two"]} in info["fields"]
    assert (info["tag"], info["levelName"], info["blocks"]) == (tagging, "extra high", 50000)


def test_version_is_the_command_lines():
    shown = subprocess.run([QOR, "--version"], capture_output=True, text=True, check=True)
    assert shown.stdout.splitlines()[0] == f"qor {qor.__version__}"


@pytest.mark.parametrize("album", [True, False])
def test_replay_gain_writes_qortags_files(tmp_path, album):
    loud = cli_compress(tmp_path, samples(16, 2, 50000, seed=3), 16, name="loud")
    quiet = cli_compress(tmp_path, samples(16, 1, 40000, seed=4) // 8, 16, name="quiet")
    mine = [tmp_path / "mine-loud.veq", tmp_path / "mine-quiet.veq"]
    for source, copy in zip([loud, quiet], mine):
        copy.write_bytes(source.read_bytes())
    flags = [] if album else ["--track-only"]
    tagged = subprocess.run([QORTAG, "--add-replay-gain", *flags, loud, quiet],
                            capture_output=True)
    if b"built without ReplayGain" in tagged.stderr:
        with pytest.raises(qor.Error) as failure:
            qor.add_replay_gain(mine)
        assert failure.value.code == -1
        pytest.skip("built without ReplayGain")
    assert tagged.returncode == 0
    qor.add_replay_gain([mine[0], str(mine[1])], album=album, threads=2)
    assert [m.read_bytes() for m in mine] == [loud.read_bytes(), quiet.read_bytes()]
    names = [field["name"] for field in qor.info(mine[0])["fields"]]
    assert "REPLAYGAIN_TRACK_GAIN" in names and ("REPLAYGAIN_ALBUM_GAIN" in names) == album

    subprocess.run([QORTAG, "--remove-replay-gain", loud, quiet], capture_output=True, check=True)
    qor.remove_replay_gain(mine)
    assert [m.read_bytes() for m in mine] == [loud.read_bytes(), quiet.read_bytes()]

    wav = tmp_path / "loud.wav"
    with pytest.raises(qor.Error) as failure:
        qor.add_replay_gain([mine[0], wav])
    assert failure.value.code == INVALID_INPUT_FILE and str(wav) in str(failure.value)
    assert mine[0].read_bytes() == loud.read_bytes()
