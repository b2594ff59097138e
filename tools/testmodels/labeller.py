#!/usr/bin/python3
"""Writes small speaker-labeller folders whose speaker turns can be predicted from the audio,
and the two-voice recordings the tests label.

Usage: labeller.py OUTPUT_FOLDER

Every labeller folder holds coreml-fp16/ with the five graph folders (encoder_6000, queries_6000,
encoder_30000, queries_30000, voice_3256, each <name>.mlmodelc/model.pt) and the four side files
hulo_meta.json, hulo_mel_banks.f32, hulo_voice_banks.f32 and hulo_embed.f16.
README.md beside this script tells what the graphs do.
"""

import copy
import json
import math
import os
import shutil
import struct
import sys
import wave
from typing import Dict

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

import torch
from torch import Tensor

from graphs import Graph, output_folder, save_graph

SAMPLE_RATE = 16000
FRAME = 400
SHIFT = 320
N_FFT = 512
N_MELS = 16
BINS = N_FFT // 2 + 1
DIM = 8
QUERIES = 3
COLUMNS_DIM = N_MELS
EMBED_DIM = 8
VOICE_FRAMES = 200
VOICE_MARGIN = 20
VOICE_PER_COLUMN = 10
# (seconds, frames, low, chunks, encoder name, queries name)
WINDOWS = [(6.0, 300, 75, [150, 150], "encoder_6000", "queries_6000"),
           (12.0, 600, 150, [300, 300], "encoder_30000", "queries_30000")]

# Speaker voices: harmonic tones far apart, so each voice fills one half of the mel bands.
LOW_VOICE = [220.0, 440.0, 660.0]
HIGH_VOICE = [2200.0, 2750.0, 3300.0]
LOW_CENTRES = [150.0 + 100.0 * i for i in range(8)]
HIGH_CENTRES = [2000.0 + 300.0 * i for i in range(8)]
# A frame is speech when one band's log energy lies this far above the recording's mean.
SPEECH_LEVEL = 3.0


def bank_bytes():
    """16 triangular filters over the 257 bins: 8 over 150-850 Hz, 8 over 2000-4100 Hz."""
    rows = []
    for centres, width in ((LOW_CENTRES, 100.0), (HIGH_CENTRES, 300.0)):
        for centre in centres:
            row = []
            for k in range(BINS):
                hz = k * SAMPLE_RATE / N_FFT
                row.append(max(0.0, 1.0 - abs(hz - centre) / width))
            rows.append(row)
    data = struct.pack("<II", N_MELS, BINS)
    for row in rows:
        data += struct.pack(f"<{BINS}f", *row)
    return data


def half_bytes(values):
    return b"".join(struct.pack("<e", v) for v in values)


def embed_bytes(out=EMBED_DIM, columns=COLUMNS_DIM):
    """Embedding dimension o is the mean of bands 2o and 2o+1; the deviations count for nothing."""
    weights = []
    for o in range(out):
        row = [0.0] * (2 * columns)
        for band in (2 * o, 2 * o + 1):
            if band < columns:
                row[band] = 0.5
        weights.extend(row)
    return struct.pack("<II", out, 2 * columns) + half_bytes(weights) + half_bytes([0.0] * out)


class Encoder(Graph):
    """Per frame: channel 0 = 1 where the low voice speaks, channel 1 = 1 where the high voice
    speaks; the low-rate output is the mean over each group of 4 frames."""

    def __init__(self, frames: int):
        super().__init__({"features": [1, frames, N_MELS]}, {"features": "float32"})
        self.frames = frames
        self.dim = DIM
        self.speech_level = SPEECH_LEVEL

    def forward(self, features: Tensor) -> Dict[str, Tensor]:
        low_level = features[0, :, :8].max(dim=1).values
        high_level = features[0, :, 8:].max(dim=1).values
        speech = torch.maximum(low_level, high_level) > self.speech_level
        low = (speech & (low_level >= high_level)).float()
        high = (speech & (high_level > low_level)).float()
        rows = torch.zeros(self.frames, self.dim)
        rows[:, 0] = low
        rows[:, 1] = high
        pooled = rows.reshape(self.frames // 4, 4, self.dim).mean(dim=1)
        return {"low": pooled.unsqueeze(0), "frames": rows.unsqueeze(0)}


class Queries(Graph):
    """Query 0 is the voice heard first in the window, query 1 the other one, query 2 never speaks:
    the slots of two pieces say nothing about who is who across them."""

    def __init__(self, low: int, chunks):
        super().__init__({"low": [1, low, DIM], "chunk_0": [1, chunks[0], DIM], "chunk_1": [1, chunks[1], DIM]},
                         {"low": "float32", "chunk_0": "float32", "chunk_1": "float32"})
        self.first_chunk = chunks[0]
        self.queries = QUERIES
        self.dim = DIM

    def forward(self, low: Tensor, chunk_0: Tensor, chunk_1: Tensor) -> Dict[str, Tensor]:
        rows = torch.cat([chunk_0, chunk_1], dim=1)[0]
        frames = rows.shape[0]
        a = rows[:, 0] > 0.5
        b = rows[:, 1] > 0.5
        index = torch.arange(frames)
        first_a = torch.where(a, index, torch.full_like(index, frames)).min()
        first_b = torch.where(b, index, torch.full_like(index, frames)).min()
        a_first = first_a <= first_b
        slot0 = torch.where(a_first, a, b)
        slot1 = torch.where(a_first, b, a)
        slots = torch.stack([slot0, slot1, torch.zeros_like(a)])
        mask = torch.where(slots, torch.tensor(8.0), torch.tensor(-8.0))
        presence = torch.where(slots.any(dim=1), torch.tensor(8.0), torch.tensor(-8.0))
        embeddings = torch.zeros(self.queries, self.dim) + low.mean() * 0
        return {"presence": presence.unsqueeze(0), "embeddings": embeddings.unsqueeze(0),
                "mask_0": mask[:, :self.first_chunk].unsqueeze(0), "mask_1": mask[:, self.first_chunk:].unsqueeze(0)}


class Voice(Graph):
    """Column j is the mean of mel rows j*10 .. j*10+9."""

    def __init__(self):
        super().__init__({"mel": [1, VOICE_FRAMES, N_MELS]}, {"mel": "float32"})
        self.columns = VOICE_FRAMES // VOICE_PER_COLUMN
        self.per_column = VOICE_PER_COLUMN
        self.mels = N_MELS

    def forward(self, mel: Tensor) -> Dict[str, Tensor]:
        columns = mel[0].reshape(self.columns, self.per_column, self.mels).mean(dim=1)
        return {"columns": columns.unsqueeze(0)}


class Failing(Graph):
    """A voice graph that fails every run: proves a run never reached it."""

    def __init__(self):
        super().__init__({"mel": [1, VOICE_FRAMES, N_MELS]}, {"mel": "float32"})

    def forward(self, mel: Tensor) -> Dict[str, Tensor]:
        if bool(mel.numel() > 0):
            raise RuntimeError("the voice graph ran")
        return {"columns": mel}


def frontend_info():
    return {"frame_samples": FRAME, "shift_samples": SHIFT, "n_fft": N_FFT, "n_mels": N_MELS,
            "preemphasis": 0.97, "scale": 1.0, "log_floor": 1e-10}


def metadata():
    windows = []
    for seconds, frames, low, chunks, encoder, queries in WINDOWS:
        windows.append({
            "seconds": seconds, "frames": frames, "low": low, "chunks": chunks,
            "encoder": {"compiled": encoder + ".mlmodelc", "inputs": ["features"], "outputs": ["low", "frames"]},
            "queries": {"compiled": queries + ".mlmodelc", "inputs": ["low", "chunk_0", "chunk_1"],
                        "outputs": ["presence", "embeddings", "mask_0", "mask_1"]},
        })
    # Largest first: the loader orders them by size.
    windows.reverse()
    return {
        "schema": 2,
        "model": {"id": "hulo", "architecture": "eend_m2f", "dim": DIM, "queries": QUERIES},
        "audio": {"sample_rate": SAMPLE_RATE},
        "frontend": frontend_info(),
        "frames": {"step_s": SHIFT / SAMPLE_RATE, "first_centre_s": FRAME / 2 / SAMPLE_RATE, "downsample": 4},
        "windows": windows,
        "voice": {"compiled": "voice_3256.mlmodelc", "inputs": ["mel"], "outputs": ["columns"],
                  "mel_frames": VOICE_FRAMES, "margin_mel_frames": VOICE_MARGIN,
                  "mel_frames_per_column": VOICE_PER_COLUMN, "columns_dim": COLUMNS_DIM,
                  "frontend": frontend_info(), "embedding": {"weights": "hulo_embed.f16", "dim": EMBED_DIM}},
        "join": {"cosine": 0.6, "min_solo_s": 1.0, "voiceless": "fold"},
        "decision": {"presence_threshold": 0.5, "mask_threshold": 0.5, "rule": "product", "pool": 1},
    }


def write_side_files(variant, meta, banks=None, voice_banks=None, embed=None):
    os.makedirs(variant, exist_ok=True)
    with open(os.path.join(variant, "hulo_meta.json"), "w") as f:
        json.dump(meta, f, indent=2)
    for name, data in (("hulo_mel_banks.f32", banks if banks is not None else bank_bytes()),
                       ("hulo_voice_banks.f32", voice_banks if voice_banks is not None else bank_bytes()),
                       ("hulo_embed.f16", embed if embed is not None else embed_bytes())):
        with open(os.path.join(variant, name), "wb") as f:
            f.write(data)


def write_labeller(root, meta=None, voice=None):
    variant = os.path.join(root, "coreml-fp16")
    for seconds, frames, low, chunks, encoder, queries in WINDOWS:
        save_graph(Encoder(frames), variant, encoder + ".mlmodelc")
        save_graph(Queries(low, chunks), variant, queries + ".mlmodelc")
    save_graph(voice if voice is not None else Voice(), variant, "voice_3256.mlmodelc")
    write_side_files(variant, meta if meta is not None else metadata())


def broken_cases():
    """Folder name -> change to a copy of the good folder's files."""
    def meta_change(change):
        def apply(variant):
            meta = metadata()
            change(meta)
            write_side_files(variant, meta)
        return apply

    def side_file(name, data):
        def apply(variant):
            with open(os.path.join(variant, name), "wb") as f:
                f.write(data)
        return apply

    def remove(name):
        return lambda variant: shutil.rmtree(os.path.join(variant, name))

    def set_key(path, value):
        def change(meta):
            target = meta
            for key in path[:-1]:
                target = target[key]
            target[path[-1]] = value
        return meta_change(change)

    def without(path):
        def change(meta):
            target = meta
            for key in path[:-1]:
                target = target[key]
            del target[path[-1]]
        return meta_change(change)

    banks = bank_bytes()
    return {
        "wrong-id": set_key(["model", "id"], "hula"),
        "schema-3": set_key(["schema"], 3),
        "no-window": set_key(["windows"], []),
        "uneven-steps": set_key(["windows", 1, "low"], 70),
        "chunks-short": set_key(["windows", 1, "chunks"], [150, 100]),
        "queries-inputs": set_key(["windows", 1, "queries", "inputs"], ["low", "chunk_0"]),
        "unknown-graph": set_key(["windows", 0, "encoder", "compiled"], "encoder_9999.mlmodelc"),
        "voice-without-join": without(["join"]),
        "voice-not-columns": set_key(["voice", "margin_mel_frames"], 25),
        "zero-per-column": set_key(["voice", "mel_frames_per_column"], 0),
        "voice-margins": set_key(["voice", "margin_mel_frames"], 100),
        "voice-outputs": set_key(["voice", "outputs"], []),
        "encoder-outputs": set_key(["windows", 0, "encoder", "outputs"], ["low"]),
        "queries-outputs": set_key(["windows", 0, "queries", "outputs"], ["presence", "embeddings", "mask_0"]),
        "zero-frames": meta_change(lambda m: m["windows"][1].update({"frames": 0, "low": 0, "chunks": [],
                                                                      "queries": dict(m["windows"][1]["queries"],
                                                                                      inputs=["low"])})),
        "zero-downsample": set_key(["frames", "downsample"], 0),
        "zero-step": set_key(["frames", "step_s"], 0.0),
        "frame-one": set_key(["frontend", "frame_samples"], 1),
        "frame-above-fft": set_key(["frontend", "frame_samples"], 600),
        "zero-shift": set_key(["frontend", "shift_samples"], 0),
        "zero-fft": set_key(["frontend", "n_fft"], 0),
        "unknown-rule": set_key(["decision", "rule"], "vote"),
        "missing-key": without(["frames", "first_centre_s"]),
        "truncated-banks": side_file("hulo_mel_banks.f32", banks[:7]),
        "long-banks": side_file("hulo_mel_banks.f32", banks + b"\0"),
        "banks-shape": side_file("hulo_mel_banks.f32",
                                 struct.pack("<II", 12, BINS) + b"\0" * (4 * 12 * BINS)),
        "truncated-embedding": side_file("hulo_embed.f16", b"\0" * 5),
        "odd-embedding": side_file("hulo_embed.f16", embed_bytes()[:-2]),
        "embedding-disagrees": side_file("hulo_embed.f16", embed_bytes(out=6)),
        "corrupt-encoder": side_file("encoder_6000.mlmodelc/model.pt", b"not a graph"),
        "missing-voice-graph": remove("voice_3256.mlmodelc"),
    }


def tone(duration, frequencies, amplitude=0.1):
    """A harmonic tone with 10 ms raised-cosine edges."""
    count = int(round(duration * SAMPLE_RATE))
    ramp = int(0.01 * SAMPLE_RATE)
    samples = []
    for n in range(count):
        t = n / SAMPLE_RATE
        value = sum(math.sin(2 * math.pi * f * t) for f in frequencies) * amplitude / len(frequencies)
        edge = min(n, count - 1 - n)
        if edge < ramp:
            value *= 0.5 - 0.5 * math.cos(math.pi * edge / ramp)
        samples.append(value)
    return samples


def write_voices(path, seconds, schedule):
    """schedule: (start s, end s, "low" or "high"). 16-bit mono WAVE at the model's rate."""
    samples = [0.0] * int(seconds * SAMPLE_RATE)
    for start, end, voice in schedule:
        first = int(round(start * SAMPLE_RATE))
        for i, value in enumerate(tone(end - start, LOW_VOICE if voice == "low" else HIGH_VOICE)):
            samples[first + i] += value
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(SAMPLE_RATE)
        f.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767))))) for v in samples))


# The long recording: three pieces of 12, 12 and 6 s; the third and fifth turns cross the piece
# boundaries at 12 and 24 s.
LONG_SCHEDULE = [(0.5, 5.0, "low"), (6.0, 9.0, "high"), (10.0, 15.0, "low"), (16.0, 22.0, "high"),
                 (23.0, 29.0, "low")]
SHORT_SCHEDULE = [(0.5, 2.0, "high"), (2.5, 4.5, "low")]


def main():
    out = os.path.join(output_folder(), "labeller")
    shutil.rmtree(out, ignore_errors=True)
    good = os.path.join(out, "good")
    write_labeller(good)
    no_voice = metadata()
    del no_voice["voice"]
    write_labeller(os.path.join(out, "no-voice"), meta=no_voice)
    write_labeller(os.path.join(out, "failing-voice"), voice=Failing())
    for name, change in broken_cases().items():
        folder = os.path.join(out, "broken", name)
        shutil.copytree(good, folder)
        change(os.path.join(folder, "coreml-fp16"))
    write_voices(os.path.join(out, "two-voices-30s.wav"), 30.0, LONG_SCHEDULE)
    write_voices(os.path.join(out, "two-voices-5s.wav"), 5.0, SHORT_SCHEDULE)


if __name__ == "__main__":
    main()
