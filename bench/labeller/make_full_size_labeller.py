#!/usr/bin/python3
"""Writes a speaker-labeller folder of a realistic size with random weights, for the benchmark.

Usage: make_full_size_labeller.py OUTPUT_DIR

16 kHz audio, 25 ms frames every 10 ms, 80 mel bands. Windows of 6000 and 30000 frames (60 s and
300 s) with 4x downsampling: each encoder is a 4-layer, 256-wide transformer over the low-rate
frames; each queries graph a 2-layer decoder of 7 queries whose masks are their dot products with
the frame encodings. The voice graph is a 4-layer convolution stack over windows of 3256 frames,
one 256-wide column per 8 frames, and the embedding projects 512 statistics to 256. The graph
folder names are the test labeller's (coreml-fp16/<name>.mlmodelc/model.pt). Run with Debian's
/usr/bin/python3 (python3-torch).
"""

import json
import os
import struct
import sys
from typing import Dict

import torch
from torch import Tensor

# The graph conventions (declared inputs, the folder layout) are the test models' own.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testmodels"))
from graphs import Graph, save_graph  # noqa: E402

torch.manual_seed(1)

SAMPLE_RATE = 16000
N_MELS = 80
N_FFT = 512
DIM = 256
QUERIES = 7
VOICE_FRAMES = 3256
VOICE_MARGIN = 200
PER_COLUMN = 8
COLUMNS_DIM = 256
EMBED_DIM = 256
WINDOWS = [(60.0, 6000, "encoder_6000", "queries_6000"), (300.0, 30000, "encoder_30000", "queries_30000")]


class Encoder(Graph):
    def __init__(self, frames: int):
        super().__init__({"features": [1, frames, N_MELS]}, {"features": "float32"})
        self.project = torch.nn.Linear(N_MELS, DIM)
        self.subsample = torch.nn.Conv1d(DIM, DIM, kernel_size=4, stride=4)
        layer = torch.nn.TransformerEncoderLayer(DIM, 4, 1024, dropout=0.0, batch_first=True)
        self.layers = torch.nn.TransformerEncoder(layer, 4)
        self.frame_rate = torch.nn.Linear(DIM, DIM)

    def forward(self, features: Tensor) -> Dict[str, Tensor]:
        x = self.project(features)
        low = self.subsample(x.transpose(1, 2)).transpose(1, 2)
        low = self.layers(low)
        frames = torch.repeat_interleave(low, 4, dim=1) + self.frame_rate(x)
        return {"low": low, "frames": frames}


class Queries(Graph):
    def __init__(self, low: int, half: int):
        super().__init__({"low": [1, low, DIM], "chunk_0": [1, half, DIM], "chunk_1": [1, half, DIM]},
                         {"low": "float32", "chunk_0": "float32", "chunk_1": "float32"})
        self.queries = torch.nn.Parameter(torch.randn(1, QUERIES, DIM))
        layer = torch.nn.TransformerDecoderLayer(DIM, 4, 1024, dropout=0.0, batch_first=True)
        self.layers = torch.nn.TransformerDecoder(layer, 2)
        self.presence = torch.nn.Linear(DIM, 1)
        # Random queries that take part, so that the run builds lanes and the voice pass runs.
        with torch.no_grad():
            self.presence.bias.fill_(2.0)

    def forward(self, low: Tensor, chunk_0: Tensor, chunk_1: Tensor) -> Dict[str, Tensor]:
        q = self.layers(self.queries, low)
        scale = 1.0 / 16.0
        return {"presence": self.presence(q).squeeze(2), "embeddings": q,
                "mask_0": torch.bmm(q, chunk_0.transpose(1, 2)) * scale,
                "mask_1": torch.bmm(q, chunk_1.transpose(1, 2)) * scale}


class Voice(Graph):
    def __init__(self):
        super().__init__({"mel": [1, VOICE_FRAMES, N_MELS]}, {"mel": "float32"})
        self.convs = torch.nn.Sequential(
            torch.nn.Conv2d(1, 32, 3, stride=(1, 2), padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(32, 32, 3, stride=(1, 2), padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(32, 64, 3, stride=(2, 2), padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(64, 64, 3, stride=(2, 2), padding=1), torch.nn.ReLU())
        self.columns = torch.nn.Linear(64 * 5 * 2, COLUMNS_DIM)
        self.column_count = VOICE_FRAMES // PER_COLUMN

    def forward(self, mel: Tensor) -> Dict[str, Tensor]:
        x = self.convs(mel.unsqueeze(1))             # [1, 64, frames / 4, 5]
        x = x.permute(0, 2, 1, 3).reshape(1, self.column_count, 640)
        return {"columns": self.columns(x)}


def banks():
    values = torch.rand(N_MELS, N_FFT // 2 + 1).tolist()
    return struct.pack("<II", N_MELS, N_FFT // 2 + 1) + b"".join(struct.pack("<257f", *row) for row in values)


def frontend():
    return {"frame_samples": 400, "shift_samples": 160, "n_fft": N_FFT, "n_mels": N_MELS,
            "preemphasis": 0.97, "scale": 32768.0, "log_floor": 1e-10}


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUTPUT_DIR")
    variant = os.path.join(sys.argv[1], "coreml-fp16")
    windows = []
    for seconds, frames, encoder, queries in WINDOWS:
        with torch.no_grad():
            save_graph(Encoder(frames), variant, encoder + ".mlmodelc")
            save_graph(Queries(frames // 4, frames // 2), variant, queries + ".mlmodelc")
        windows.append({"seconds": seconds, "frames": frames, "low": frames // 4, "chunks": [frames // 2] * 2,
                        "encoder": {"compiled": encoder + ".mlmodelc", "inputs": ["features"],
                                    "outputs": ["low", "frames"]},
                        "queries": {"compiled": queries + ".mlmodelc", "inputs": ["low", "chunk_0", "chunk_1"],
                                    "outputs": ["presence", "embeddings", "mask_0", "mask_1"]}})
    save_graph(Voice(), variant, "voice_3256.mlmodelc")
    meta = {
        "schema": 2,
        "model": {"id": "hulo", "architecture": "eend_m2f", "dim": DIM, "queries": QUERIES},
        "audio": {"sample_rate": SAMPLE_RATE},
        "frontend": frontend(),
        "frames": {"step_s": 0.01, "first_centre_s": 0.0125, "downsample": 4},
        "windows": windows,
        "voice": {"compiled": "voice_3256.mlmodelc", "inputs": ["mel"], "outputs": ["columns"],
                  "mel_frames": VOICE_FRAMES, "margin_mel_frames": VOICE_MARGIN, "mel_frames_per_column": PER_COLUMN,
                  "columns_dim": COLUMNS_DIM, "frontend": frontend(),
                  "embedding": {"weights": "hulo_embed.f16", "dim": EMBED_DIM}},
        "join": {"cosine": 0.6, "min_solo_s": 1.0, "voiceless": "fold"},
        "decision": {"presence_threshold": 0.5, "mask_threshold": 0.5, "rule": "product", "pool": 1},
    }
    with open(os.path.join(variant, "hulo_meta.json"), "w") as f:
        json.dump(meta, f, indent=2)
    for name in ("hulo_mel_banks.f32", "hulo_voice_banks.f32"):
        with open(os.path.join(variant, name), "wb") as f:
            f.write(banks())
    weights = (torch.randn(EMBED_DIM * (2 * COLUMNS_DIM + 1)) * 0.05).tolist()
    with open(os.path.join(variant, "hulo_embed.f16"), "wb") as f:
        f.write(struct.pack("<II", EMBED_DIM, 2 * COLUMNS_DIM) + b"".join(struct.pack("<e", w) for w in weights))


if __name__ == "__main__":
    main()
