#!/usr/bin/env python3
"""Writes the small seed corpus of each fuzz target into OUT/<target>/ (one file per seed)."""
import json
import math
import os
import struct
import sys


def caf(frames, data_size=-1, channels=2, rate=48000.0):
    desc = struct.pack(">dIIIIII", rate, 0x6C70636D, 3, 4 * channels, 1, channels, 32)
    samples = b"".join(struct.pack("<f", math.sin(i / 10.0) * 0.5) for i in range(frames * channels))
    size = data_size if data_size >= 0 else 0xFFFFFFFFFFFFFFFF
    return (b"caff" + struct.pack(">HH", 1, 0) + b"desc" + struct.pack(">Q", 32) + desc +
            b"data" + struct.pack(">Q", size) + struct.pack(">I", 0) + samples)


def wav(samples, rate=16000, channels=1, bits=16):
    data = b"".join(struct.pack("<h", int(8000 * math.sin(i / 7.0))) for i in range(samples * channels))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * bits // 8, channels * bits // 8, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fixture(name):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app", "transcripts", "fixtures")
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def metadata(**changes):
    m = {"sample_rate": 16000, "hop_length": 160, "n_samples": 16000, "n_rows": 100, "n_mels": 8,
         "n_fft": 512, "preemph": 0.97, "n_padded_samples": 16000, "valid_frames": 100, "enc_frames": 13,
         "joint_hidden": 8, "pred_hidden": 8, "pred_layers": 1, "vocab_size": 4, "blank_idx": 4,
         "durations": [0, 1, 2], "decode_width": 4}
    m.update(changes)
    return json.dumps(m).encode()


SEEDS = {
    "capture": {
        "open-ended": caf(64),
        "closed": caf(64, data_size=4 + 64 * 8),
        "short-size": caf(64, data_size=4 + 8 * 8),
        "no-frames": caf(0),
        "mono": caf(32, channels=1),
        "loud": caf(1)[:-8] + struct.pack("<ff", 1e10, float("nan")),
    },
    "wav": {
        "mono": wav(200),
        "stereo": wav(100, channels=2),
        "one-hertz": wav(50, rate=1),
        "empty": wav(0),
    },
    "sidecar": {
        "sidecar": json.dumps({"created": "2025-03-14T09:26:53Z", "markers": [1.5, 12.3], "duration": 80.5,
                               "recording": False, "color": "blue", "location": {"latitude": 52.1, "longitude": 5.1}}).encode(),
        "notes": json.dumps({"notes": {"1.5": "begin", "12.3": "see a/b"}}).encode(),
        "big-integer": b'{"created": "2025-03-14T09:26:53Z", "n": 123456789012345678901234567890}',
        "duplicate": b'{"created": "2025-03-14T09:26:53Z", "a": 1, "a": 2}',
        "odd-markers": b'{"created": "2025-03-14T09:26:53+02:00", "markers": [1, "x", null]}',
    },
    "manifest": {
        "manifest": b"KRV1\nR\tencoder/\nF\tencoder/model.pt\t1234\t" + b"ab" * 32 + b"\nF\tmeta.json\t10\t" + b"00" * 32,
        "empty": b"KRV1",
    },
    "tree_listing": {
        "listing": json.dumps([
            {"type": "directory", "oid": "1f", "size": 0, "path": "encoder.mlmodelc"},
            {"type": "file", "oid": "2e", "size": 1234, "path": "encoder.mlmodelc/model.pt",
             "lfs": {"oid": "ab" * 32, "size": 1234, "pointerSize": 134}, "xetHash": "cd" * 32},
            {"type": "file", "oid": "3d", "size": 10, "path": "meta.json", "lfs": None},
        ]).encode(),
        "empty": b"[]",
        "nested-extras": b'[{"type": "file", "path": "a", "size": 1, "x": {"y": [[{"z": null}], true, 1.5e300]}}]',
        "duplicate-keys": b'[{"type": "file", "path": "a", "size": 1, "lfs": {"oid": "ab"}, "lfs": null, "size": 2}]',
        "wrong-types": b'[{"type": "file", "path": 1, "size": "1", "lfs": "ab"}]',
        "huge-size": b'[{"type": "file", "path": "a", "size": 99999999999999999999}]',
        "deep": b'[{"type": "file", "path": "a", "size": 1, "deep": ' + b"[" * 5000 + b"]" * 5000 + b"}]",
    },
    "recogniser_metadata": {
        "meta": metadata(),
        "huge-rate": metadata(sample_rate=2 ** 40),
        "negative": metadata(hop_length=-1),
    },
    "transcript": {
        "conversation": fixture("conversation.json"),
        "silent": fixture("silent.json"),
        "minimal": b'{"segments": []}',
        "big-numbers": b'{"segments": [{"words": [{"text": "a", "start": 1e308, "end": -1e308}]}], "crosstalkRemoved": 99999999999999999999}',
        "not-utf8": b'{"segments": [{"speaker": "\xff", "words": [{"text": "\xc3", "start": 0, "end": 1}]}]}',
        "odd-types": b'{"segments": [{"channel": 7, "speakerNumber": "2", "words": [1, null]}], "speakerNames": {"A": 1}, "recorded": "2024-05-01T08:30:00.5+02:00"}',
    },
}


def main():
    out = sys.argv[1]
    for target, seeds in SEEDS.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
