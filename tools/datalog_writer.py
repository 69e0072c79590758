"""Data-log files and serialized frames written from Python, byte by byte, for tests, the demo
and benchmarks (the library itself writes them with its recorder).

File layout (all integers little-endian, no padding):

    offset 0    prefix          8 bytes   b"ORLN", file_header_size u32 (28)
    offset 8    file header    28 bytes   created s i64, ns i32, api version u32, 26 u32, 0 u64
    offset 36   frame header   26 bytes   ts s i64, ns i32, message version u32,
                                          frame_index_log u32, data_size u32, message_type u16
                frame body     data_size  one stream-framed Cap'n Proto OrluneFrame message
                ...            repeated to the end of the file

A frame body is one segment: the root pointer, the OrluneFrame struct (three pointers:
header, config, points), the header struct (2 data words: messageType u16 @0, deviceType i8
@2, frameIndex u32 @4, deviceNumber u16 @8; 5 pointers: timestamp, proto, api, firmware and
hdl versions), the timestamp (2 data words), two version words, then the points as an
inline-composite list of 6-word structs. The config pointer is left null (empty text).
"""
import struct

import numpy as np

MAGIC = b"ORLN"
PREAMBLE_SIZE = 36
FRAME_HEADER_SIZE = 26
# API 0.3.5, release type 5, component API (2), packed as the file header stores it.
API_VERSION_WORD = 0x00030552
# The same versions as the wire's bytes: major, minor, patch, component * 16 + release type.
API_VERSION_BYTES = bytes([0, 3, 5, 0x25])
PROTO_VERSION_BYTES = bytes([0, 2, 2, 0x15])

MESSAGE_POINT_GROUP = 1
MESSAGE_ORLUNE_FRAME = 2
DROP_VALID = 1

# One point as the wire's 6-word struct lays it out.
POINT_DTYPE = np.dtype(
    {
        "names": [
            "nanosecs_since_frame", "point_index", "x", "y", "z", "radial_vel", "snr_linear",
            "calibrated_reflectance", "noise_mean_estimate", "min_ramp_snr", "drop_reason",
        ],
        "formats": ["<i4", "<u4"] + ["<f4"] * 8 + ["<u2"],
        "offsets": [0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40],
        "itemsize": 48,
    }
)


def make_points(n, drop_reason=DROP_VALID, range_m=10.0):
    """`n` points on a ring at `range_m`, all with `drop_reason` (a scalar or a sequence)."""
    points = np.zeros(n, dtype=POINT_DTYPE)
    angle = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False, dtype=np.float64)
    points["x"] = (range_m * np.cos(angle)).astype(np.float32)
    points["y"] = (range_m * np.sin(angle)).astype(np.float32)
    points["z"] = np.float32(1.0)
    points["snr_linear"] = np.float32(20.0)
    points["point_index"] = np.arange(n, dtype=np.uint32)
    points["nanosecs_since_frame"] = np.arange(n, dtype=np.int32)
    points["drop_reason"] = drop_reason
    return points


def _struct_pointer(at, target, data_words, pointers):
    offset = target - (at + 1)
    return ((offset << 2) & 0xFFFFFFFF) | (data_words << 32) | (pointers << 48)


def _list_pointer(at, target, words):
    offset = target - (at + 1)
    return 1 | ((offset << 2) & 0xFFFFFFFF) | (7 << 32) | (words << 35)


def encode_frame(frame_index=0, seconds=0, nanoseconds=0, points=None, message_type=2,
                 device_type=-1, device_number=1):
    """One stream-framed OrluneFrame message; `points` is an array of POINT_DTYPE."""
    if points is None:
        points = np.zeros(0, dtype=POINT_DTYPE)
    points = np.ascontiguousarray(points, dtype=POINT_DTYPE)
    n = len(points)
    head = [0] * 15
    head[0] = _struct_pointer(0, 1, 0, 3)      # root -> frame
    head[1] = _struct_pointer(1, 4, 2, 5)      # frame.header
    head[2] = 0                                # frame.config: null
    head[3] = _list_pointer(3, 15, n * 6)      # frame.points -> tag word at 15
    head[4] = (message_type & 0xFFFF) | ((device_type & 0xFF) << 16) | (
        (frame_index & 0xFFFFFFFF) << 32)
    head[5] = device_number & 0xFFFF
    head[6] = _struct_pointer(6, 11, 2, 0)     # header.timestamp
    head[7] = _struct_pointer(7, 13, 1, 0)     # header.protoVersion
    head[8] = _struct_pointer(8, 14, 1, 0)     # header.apiVersion
    head[9] = 0                                # firmware: null
    head[10] = 0                               # hdl: null
    segment = bytearray(struct.pack("<15Q", *head))
    segment[11 * 8:13 * 8] = struct.pack("<qi4x", seconds, nanoseconds)
    segment[13 * 8:14 * 8] = PROTO_VERSION_BYTES + bytes(4)
    segment[14 * 8:15 * 8] = API_VERSION_BYTES + bytes(4)
    segment += struct.pack("<Q", (n << 2) | (6 << 32))  # list tag: n elements of 6 words
    segment += points.tobytes()
    words = len(segment) // 8
    return struct.pack("<II", 0, words) + bytes(segment)


def preamble(created_seconds=1_700_000_000, created_nanoseconds=0, magic=MAGIC,
             file_header_size=28):
    return (magic + struct.pack("<I", file_header_size)
            + struct.pack("<qiIIQ", created_seconds, created_nanoseconds, API_VERSION_WORD,
                          FRAME_HEADER_SIZE, 0))


def frame_record(body, seconds=0, nanoseconds=0, message_type=MESSAGE_ORLUNE_FRAME,
                 frame_index_log=0):
    """A frame header followed by `body`."""
    header = struct.pack("<qiIIIH", seconds, nanoseconds, 0x00020215, frame_index_log,
                         len(body), message_type)
    return header + body


def write_log(path, frames, **preamble_args):
    """Writes a data log of `frames`: (seconds, nanoseconds, body[, message_type]) tuples."""
    with open(path, "wb") as f:
        f.write(preamble(**preamble_args))
        for i, frame in enumerate(frames):
            seconds, nanoseconds, body, *rest = frame
            message_type = rest[0] if rest else MESSAGE_ORLUNE_FRAME
            f.write(frame_record(body, seconds, nanoseconds, message_type, i))
