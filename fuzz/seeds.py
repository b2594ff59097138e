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


def hulo_meta(voice=True, **changes):
    frontend = {"frame_samples": 40, "shift_samples": 32, "n_fft": 64, "n_mels": 4,
                "preemphasis": 0.97, "scale": 1.0, "log_floor": 1e-10}
    m = {"schema": 2, "model": {"id": "hulo", "architecture": "eend_m2f", "dim": 8, "queries": 3},
         "audio": {"sample_rate": 16000}, "frontend": frontend,
         "frames": {"step_s": 0.002, "first_centre_s": 0.00125, "downsample": 4},
         "windows": [{"seconds": 6.0, "frames": 300, "low": 75, "chunks": [150, 150],
                      "encoder": {"compiled": "encoder_6000.mlmodelc", "inputs": ["features"], "outputs": ["low", "frames"]},
                      "queries": {"compiled": "queries_6000.mlmodelc", "inputs": ["low", "chunk_0", "chunk_1"],
                                  "outputs": ["presence", "embeddings", "mask_0", "mask_1"]}}],
         "decision": {"presence_threshold": 0.5, "mask_threshold": 0.5, "rule": "product", "pool": 1}}
    if voice:
        m["voice"] = {"compiled": "voice_3256.mlmodelc", "inputs": ["mel"], "outputs": ["columns"],
                      "mel_frames": 200, "margin_mel_frames": 20, "mel_frames_per_column": 10, "columns_dim": 4,
                      "frontend": frontend, "embedding": {"weights": "hulo_embed.f16", "dim": 2}}
        m["join"] = {"cosine": 0.6, "min_solo_s": 1.0, "voiceless": "fold"}
    m.update(changes)
    return json.dumps(m).encode()


def banks(rows=4, columns=33):
    return struct.pack("<II", rows, columns) + b"".join(struct.pack("<f", 1.0 / (1 + r + c))
                                                         for r in range(rows) for c in range(columns))


def embedding(out=2, inputs=8):
    return struct.pack("<II", out, inputs) + b"".join(struct.pack("<e", 0.25) for _ in range(out * (inputs + 1)))


def hulo_files(meta, mel=None, voice=None, embed=None):
    parts = [meta, banks() if mel is None else mel, banks() if voice is None else voice]
    return b"".join(struct.pack("<I", len(p)) + p for p in parts) + (embedding() if embed is None else embed)


def events(*payloads, end=b"\n\n"):
    return b"".join(b"data: " + (p if isinstance(p, bytes) else json.dumps(p).encode()) + end for p in payloads)


def delta(text, finish=None):
    return {"id": "c1", "object": "chat.completion.chunk", "model": "m",
            "choices": [{"index": 0, "delta": {"content": text} if text is not None else {}, "finish_reason": finish}]}


def lock(**models):
    return json.dumps({name: {"repo": "corvent-labs/" + name, "commit": "c0ffee",
                              "files": {path: {"size": size, "sha256": "ab" * 32} for path, size in files}}
                       for name, files in models.items()}).encode()


def box(kind, *parts):
    payload = b"".join(parts)
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def timed(kind, scale, duration, version=0):
    if version == 1:
        return box(kind, struct.pack(">B3xQQIQ", 1, 0, 0, scale, duration), b"\0" * 4)
    return box(kind, struct.pack(">B3xIIII", 0, 0, 0, scale, duration), b"\0" * 4)


def m4a(rate=48000, frames=48000, movie_scale=1000, edit=True, version=0, codec=b"mp4a", fragmented=False):
    """A sound track's header as our recordings have it: movie and media headers, one edit, one entry."""
    entry = box(codec, b"\0" * 6 + struct.pack(">H", 1) + b"\0" * 8 + struct.pack(">HHHHI", 2, 16, 0, 0, rate << 16))
    stbl = box(b"stbl", box(b"stsd", struct.pack(">II", 0, 1), entry))
    mdia = box(b"mdia", timed(b"mdhd", rate, frames, version),
               box(b"hdlr", struct.pack(">II4s", 0, 0, b"soun"), b"\0" * 12), box(b"minf", stbl))
    edits = box(b"edts", box(b"elst", struct.pack(">II", 0, 1),
                                     struct.pack(">IiHH", frames * movie_scale // rate, 1024, 1, 0))) if edit else b""
    moov = box(b"moov", timed(b"mvhd", movie_scale, frames * movie_scale // rate, version),
               box(b"trak", edits, mdia), box(b"mvex") if fragmented else b"")
    return box(b"ftyp", b"M4A \0\0\0\0isom") + moov + box(b"mdat", b"\0" * 64)


def riff(fmt_fields, data_size=None, data=b"\0" * 64, fact=None):
    fmt = struct.pack("<HHIIHH", *fmt_fields)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if fact is not None:
        chunks += b"fact" + struct.pack("<II", 4, fact)
    chunks += b"data" + struct.pack("<I", len(data) if data_size is None else data_size) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


# The first byte of a header_length seed names the extension (fuzz/HeaderLengthFuzz.cpp).
M4A, MP4, WAV, CAF, MP3, FLAC, AIFF = b"\x00", b"\x01", b"\x04", b"\x06", b"\x07", b"\x08", b"\x09"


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
    "hulo_model": {
        "voice": hulo_files(hulo_meta()),
        "no-voice": hulo_files(hulo_meta(voice=False)),
        "banks-shape": hulo_files(hulo_meta(), mel=banks(rows=3)),
        "short-embedding": hulo_files(hulo_meta(), embed=embedding()[:-2]),
        "big-fft": hulo_files(hulo_meta(frontend={"frame_samples": 2, "shift_samples": 1, "n_fft": 2 ** 40, "n_mels": 4,
                                                  "preemphasis": 0.0, "scale": 1.0, "log_floor": 0.0})),
        "not-json": hulo_files(b"{\"schema\": 2,"),
    },
    "chat_answer": {
        "stream": b"\x07" + events({"choices": [{"index": 0, "delta": {"role": "assistant"}}]}, delta("## Summary\n"),
                                   delta("Friday."), delta(None, "stop"), b"[DONE]"),
        "crlf-done-only": b"\x00" + events(delta("a"), delta("b"), b"[DONE]", end=b"\r\n\r\n"),
        "cut": b"\x10" + events(delta("half an"), delta(" answer")),
        "error-event": b"\x03" + events({"error": {"code": 500, "message": "the context is full"}}),
        "filtered": b"\x20" + events(delta("x", "content_filter")),
        "whole": b"\xff" + json.dumps({"choices": [{"index": 0, "finish_reason": "stop",
                                                      "message": {"role": "assistant", "content": "## Summary\nOk."}}]}).encode(),
        "comments-and-odd-lines": b"\x01" + b": ping\n\nevent: x\ndata:{\"choices\":[]}\n\ndata: 3\n\n" + events(delta("z", "length")),
    },
    "marker_notes": {
        "notes": json.dumps({"notes": {"1.5": "begin", "12.3": "see a/b"}}).encode(),
        "odd-notes": json.dumps({"notes": {"0.0": "  two\nlines\u2028 ", "3.0": "\u200d\U0001F469\u200d\U0001F4BB" * 120,
                                           "-0.0": "negative", "1e3": "far", "x": "not a time"}}).encode(),
        "not-text": b'{"notes": {"1.5": 1, "2.5": "kept?"}}',
        "not-utf8": b'{"notes": {"1.5": "\xff\xfe"}}',
        "deep": b'{"notes": {}, "x": ' + b"[" * 3000 + b"]" * 3000 + b"}",
    },
    "model_lock": {
        "lock": lock(sayo=[("encoder.mlmodelc/model.pt", 1234), ("meta.json", 10)], hulo=[("hulo_meta.json", 5)]),
        "negative": lock(sayo=[("a", -1)]),
        "overflow": lock(sayo=[("a", 2 ** 63 - 1), ("b", 1)]),
        "reserved": lock(**{".download": [("a", 1)], ".lock-sha256": [("b", 1)]}),
        "cache-folder": lock(sayo=[(".krv-meta/manifest", 1), ("./.krv-meta/x", 1)]),
        "escaping": lock(sayo=[("a/../../b", 1), ("/abs", 1)]),
        "unicode": lock(**{"cafe\u0301": [("e\u0301/\u00e9", 1)]}),
    },
    "preferences": {
        "shared": json.dumps({"appLanguage": "nl", "showInDock": False, "llm.contextSize": 4096,
                              "shortcut.record": {"keyCode": 15, "modifiers": 6400},
                              "AppleLanguages": ["nl"], "player.lastPlayed": {"$data": "eyJ4IjoxfQ=="}}).encode(),
        "empty": b"",
        "array": b"[1, 2]",
        "cut": b'{"micUID": "x"',
        "deep": b'{"a": ' + b"[" * 100000 + b"]" * 100000 + b"}",
        "brackets-in-texts": b'{"a": "[[[{{{\\"", "b": [[[{"c": "]]]"}]]]}',
        "numbers": b'{"a": 1e400, "b": -0.0, "c": 18446744073709551615, "d": -9223372036854775809}',
        "not-utf8": b'{"micUID": "\xff\xfe"}',
    },
    "release_notes": {
        "plain": "Sneller.\n\n- Stiller & kleiner, a < b".encode(),
        "html": b"<h1>Nieuw</h1><p>Sneller &amp; <a href=\"javascript:x()\">stiller</a><img src=\"/etc/x\"></p>"
                b"<ul><li>een</li><li>twee<br>drie</li></ul>",
        "scripts": b"<p>a<script>alert('<p>x</p>')</script>b<style>p{}</style>c<!-- d -->e</p>",
        "references": b"&#233;&#xE9;&eacute;&#0;&#x110000;&#xD800;&amp;&lt;b&gt;&amp",
        "nested": b"<b>" * 20000 + b"x" + b"</b>" * 20000,
        "quotes": b"<a title='>' href=\"x>y\">link</a><img src=x onerror=alert(1)",
        "long": ("\u00e9" * 30000).encode(),
    },
    "header_length": {
        "m4a": M4A + m4a(),
        "m4a-64-bit-times": M4A + m4a(version=1),
        "m4a-no-edit": M4A + m4a(edit=False),
        "alac-mp4": MP4 + m4a(rate=44100, frames=44100 * 3, codec=b"alac"),
        "m4a-no-scale": M4A + m4a(movie_scale=0),
        "m4a-fragmented": M4A + m4a(fragmented=True),
        "m4a-large-size": M4A + struct.pack(">I4sQ", 1, b"moov", 2 ** 63) + b"\0" * 16,
        "wav": WAV + riff((1, 2, 16000, 64000, 4, 16), data=b"\0" * 64),
        "wav-float-fact": WAV + riff((3, 1, 48000, 192000, 4, 32), data=b"\0" * 64, fact=16),
        "wav-zero-bits": WAV + riff((1, 1, 16000, 0, 0, 0)),
        "wav-streamed": WAV + riff((1, 1, 16000, 32000, 2, 16), data_size=0xFFFFFFFF),
        "caf": CAF + caf(16, data_size=4 + 16 * 8),
        "mp3": MP3 + b"ID3\x04\0\0\0\0\0\0" + b"\xff\xfb\x90\x64" + b"\0" * 64,
        "flac": FLAC + b"fLaC\x80\0\0\x22" + b"\x10\0\x10\0" + b"\0" * 30,
        "aiff": AIFF + b"FORM\0\0\0\x2eAIFFCOMM\0\0\0\x12\0\x01\0\0\0\x10\0\x10\x40\x0e\xac\x44" + b"\0" * 6,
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
