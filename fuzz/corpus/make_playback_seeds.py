"""Regenerates the seed data logs in playback/ with the library's own recorder: small synthetic
frames in one file, a recording split into one file per frame, and damaged copies (cut short
inside a frame; one byte of a frame body flipped). Needs the module importable, for example:

    .venv/bin/python fuzz/corpus/make_playback_seeds.py      # after scripts/setup.sh + pip install .
"""
import pathlib
import shutil
import struct
import tempfile

import orlune_api

OUT = pathlib.Path(__file__).resolve().parent / "playback"

# Preamble ("ORLN" and the file-header size) and file header, then per frame a header and the
# frame message. A frame header: seconds (i64), nanoseconds (i32), message version, index in
# the recording, message size (u32 each), message type (u16); little-endian, unpadded.
PREAMBLE_AND_FILE_HEADER = 8 + 28
FRAME_HEADER = struct.Struct("<qiIIIH")

def frames(count, first_index=0):
    """A few small frames: 2 x 3 points, the last one with its centre dropped."""
    return [
        orlune_api.create_test_frame(
            timestamp_seconds=1_700_000_000 + i,
            timestamp_nanoseconds=250_000_000 * i,
            frame_index=first_index + i,
            elevations=2,
            azimuths=3,
            range=5.0 + i,
            drop_center=(i == count - 1),
        )
        for i in range(count)
    ]


def record(path, frame_list, **limits):
    with orlune_api.OrluneRecorder(str(path), timestamp_filename=False, **limits) as recorder:
        for frame in frame_list:
            recorder.record_frame(frame)


def main():
    if OUT.exists():
        shutil.rmtree(OUT)
    OUT.mkdir()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        record(tmp / "three_frames.bin", frames(3))
        record(tmp / "split.bin", frames(3, first_index=10), frames_per_file=1)
        for path in sorted(tmp.iterdir()):
            shutil.copy(path, OUT / path.name)

    whole = (OUT / "three_frames.bin").read_bytes()
    first_message = PREAMBLE_AND_FILE_HEADER + FRAME_HEADER.size
    message_size = FRAME_HEADER.unpack_from(whole, PREAMBLE_AND_FILE_HEADER)[4]
    # Cut inside the second frame's message.
    second_message = first_message + message_size + FRAME_HEADER.size
    (OUT / "damaged_cut_short.bin").write_bytes(whole[: second_message + message_size // 2])
    # One byte in the middle of the first frame's message flipped.
    flipped = bytearray(whole)
    flipped[first_message + message_size // 2] ^= 0xFF
    (OUT / "damaged_flipped_byte.bin").write_bytes(bytes(flipped))
    for path in sorted(OUT.iterdir()):
        print(f"{path.name}: {path.stat().st_size} bytes")


if __name__ == "__main__":
    main()
