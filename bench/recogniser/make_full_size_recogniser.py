#!/usr/bin/python3
"""Writes a recogniser folder of the real model's size with random weights, for the benchmark.

Usage: make_full_size_recogniser.py OUTPUT_DIR [QUANTISED_DIR [ENCODER.onnx]]

With QUANTISED_DIR it also writes the same recogniser with its encoder's Linear layers quantised
dynamically to int8, weights per output channel (mel and decoder graphs shared as hard links);
with ENCODER.onnx, the float encoder exported to ONNX (opset 17) for the peer in the benchmark.

128 mel bins; a 24-layer, 1024-wide conformer encoder after 8x subsampling; a 2-layer, 640-wide
LSTM prediction network; 8192 pieces plus the blank, and 5 durations. 15 s windows. The words
it hears mean nothing; the joint favours the blank so that tokens come about as often as in speech.
The folder takes about 2.5 GB. Run with Debian's /usr/bin/python3 (python3-torch).
"""

import json
import math
import os
import struct
import sys
from typing import Dict, List

import torch
from torch import Tensor

# The graph conventions (declared inputs, functions, the folder layout) are the test models' own.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testmodels"))
from graphs import Graph, save_graph  # noqa: E402

torch.manual_seed(1)

SAMPLE_RATE = 16000
HOP = 160
N_FFT = 512
N_SAMPLES = 15 * SAMPLE_RATE
N_ROWS = -(-(N_FFT // 2 + N_SAMPLES + N_FFT // 2) // HOP)
VALID_FRAMES = N_SAMPLES // HOP + 1
ENC_FRAMES = -(-VALID_FRAMES // 8)
N_MELS = 128
D_MODEL = 1024
LAYERS = 24
HEADS = 8
FFN = 4096
CONV_KERNEL = 9
SUB_CHANNELS = 256
JOINT_HIDDEN = 640
PRED_HIDDEN = 640
PRED_LAYERS = 2
VOCAB_SIZE = 8192
DURATIONS = [0, 1, 2, 3, 4]
DECODE_WIDTH = 4
LANES = 8
BLANK_BIAS = 1.2  # the blank wins about four frames in five


class Mel(Graph):
    def __init__(self):
        super().__init__({"audio_rows": [1, HOP, 1, N_ROWS], "mel_mask": [1, 1, 1, VALID_FRAMES]},
                         {"audio_rows": "float16", "mel_mask": "float16"})
        n = torch.arange(N_FFT, dtype=torch.float64)
        window = 0.5 - 0.5 * torch.cos(2 * math.pi * n / N_FFT)
        k = torch.arange(N_FFT // 2 + 1, dtype=torch.float64)
        angle = 2 * math.pi * n.unsqueeze(1) * k.unsqueeze(0) / N_FFT
        basis = torch.cat([torch.cos(angle), torch.sin(angle)], 1) * window.unsqueeze(1)
        self.register_buffer("basis", basis.float())
        self.register_buffer("bank", torch.rand(N_FFT // 2 + 1, N_MELS) / N_MELS)
        self.hop = HOP
        self.rows = N_ROWS
        self.valid = VALID_FRAMES
        self.fft = N_FFT
        self.bins = N_FFT // 2 + 1
        self.mels = N_MELS

    def forward(self, audio_rows: Tensor, mel_mask: Tensor) -> Dict[str, Tensor]:
        hops = audio_rows.float().reshape(self.hop, self.rows).t()
        frames = torch.cat([hops[0 : self.valid], hops[1 : self.valid + 1], hops[2 : self.valid + 2],
                            hops[3 : self.valid + 3]], 1)[:, : self.fft]
        spectrum = frames @ self.basis
        power = spectrum[:, : self.bins] ** 2 + spectrum[:, self.bins :] ** 2
        mel = torch.log(power @ self.bank + 1e-6).t() * mel_mask.float().reshape(1, self.valid)
        return {"mel": mel.reshape(1, self.mels, 1, self.valid)}


class FeedForward(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = torch.nn.LayerNorm(D_MODEL)
        self.up = torch.nn.Linear(D_MODEL, FFN)
        self.down = torch.nn.Linear(FFN, D_MODEL)

    def forward(self, x: Tensor) -> Tensor:
        return self.down(torch.nn.functional.silu(self.up(self.norm(x))))


class SelfAttention(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = torch.nn.LayerNorm(D_MODEL)
        self.qkv = torch.nn.Linear(D_MODEL, 3 * D_MODEL)
        self.out = torch.nn.Linear(D_MODEL, D_MODEL)
        self.heads = HEADS
        self.width = D_MODEL // HEADS
        self.model = D_MODEL

    def forward(self, x: Tensor, bias: Tensor) -> Tensor:
        t = x.shape[0]
        q, k, v = self.qkv(self.norm(x)).reshape(t, 3, self.heads, self.width).permute(1, 2, 0, 3).unbind(0)
        scores = q @ k.transpose(1, 2) / math.sqrt(self.width) + bias.reshape(1, 1, t)
        y = torch.softmax(scores, -1) @ v
        return self.out(y.permute(1, 0, 2).reshape(t, self.model))


class Convolution(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = torch.nn.LayerNorm(D_MODEL)
        self.pointwise_in = torch.nn.Linear(D_MODEL, 2 * D_MODEL)
        self.depthwise = torch.nn.Conv1d(D_MODEL, D_MODEL, CONV_KERNEL, padding=CONV_KERNEL // 2, groups=D_MODEL)
        self.mid_norm = torch.nn.LayerNorm(D_MODEL)
        self.pointwise_out = torch.nn.Linear(D_MODEL, D_MODEL)

    def forward(self, x: Tensor) -> Tensor:
        y = torch.nn.functional.glu(self.pointwise_in(self.norm(x)), -1)
        y = self.depthwise(y.t().unsqueeze(0)).squeeze(0).t()
        return self.pointwise_out(torch.nn.functional.silu(self.mid_norm(y)))


class ConformerLayer(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.ffn1 = FeedForward()
        self.attention = SelfAttention()
        self.conv = Convolution()
        self.ffn2 = FeedForward()
        self.norm = torch.nn.LayerNorm(D_MODEL)

    def forward(self, x: Tensor, bias: Tensor) -> Tensor:
        x = x + 0.5 * self.ffn1(x)
        x = x + self.attention(x, bias)
        x = x + self.conv(x)
        x = x + 0.5 * self.ffn2(x)
        return self.norm(x)


class Encoder(Graph):
    def __init__(self):
        super().__init__({"mel": [1, N_MELS, 1, VALID_FRAMES], "key_bias": [1, ENC_FRAMES, 1, 1],
                          "pad_mask": [1, 1, 1, ENC_FRAMES]},
                         {"mel": "float16", "key_bias": "float16", "pad_mask": "float16"})
        self.subsampling = torch.nn.Sequential(
            torch.nn.Conv2d(1, SUB_CHANNELS, 3, stride=2, padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(SUB_CHANNELS, SUB_CHANNELS, 3, stride=2, padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(SUB_CHANNELS, SUB_CHANNELS, 3, stride=2, padding=1), torch.nn.ReLU())
        self.project_in = torch.nn.Linear(SUB_CHANNELS * (N_MELS // 8), D_MODEL)
        self.layers = torch.nn.ModuleList([ConformerLayer() for _ in range(LAYERS)])
        self.project_out = torch.nn.Linear(D_MODEL, JOINT_HIDDEN)
        self.mels = N_MELS
        self.valid = VALID_FRAMES
        self.enc = ENC_FRAMES
        self.joint = JOINT_HIDDEN

    def forward(self, mel: Tensor, key_bias: Tensor, pad_mask: Tensor) -> Dict[str, Tensor]:
        x = mel.float().reshape(1, 1, self.mels, self.valid).transpose(2, 3)
        x = self.subsampling(x)  # [1, C, T/8, F/8]
        x = x.permute(0, 2, 1, 3).reshape(x.shape[2], -1)[: self.enc]
        x = self.project_in(x)
        bias = key_bias.float().reshape(self.enc) + (pad_mask.float().reshape(self.enc) - 1.0) * 40000.0
        for layer in self.layers:
            x = layer(x, bias)
        out = self.project_out(x).t()
        return {"enc_proj": out.reshape(1, self.joint, 1, self.enc)}


class Decoder(Graph):
    def __init__(self):
        state = PRED_LAYERS * PRED_HIDDEN
        shapes = {"embed": [LANES, PRED_HIDDEN, 1, 1], "h_in": [LANES, state, 1, 1],
                  "c_in": [LANES, state, 1, 1], "enc_step": [LANES, JOINT_HIDDEN, 1, DECODE_WIDTH]}
        super().__init__(shapes, {name: "float16" for name in shapes})
        self.cells = torch.nn.ModuleList([torch.nn.LSTMCell(PRED_HIDDEN, PRED_HIDDEN) for _ in range(PRED_LAYERS)])
        self.pred_project = torch.nn.Linear(PRED_HIDDEN, JOINT_HIDDEN)
        self.joint = torch.nn.Linear(JOINT_HIDDEN, VOCAB_SIZE + 1 + len(DURATIONS))
        with torch.no_grad():
            self.joint.bias[VOCAB_SIZE] += BLANK_BIAS
        self.hidden = PRED_HIDDEN
        self.layers = PRED_LAYERS
        self.joint_hidden = JOINT_HIDDEN
        self.rows = VOCAB_SIZE + 1 + len(DURATIONS)

    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        lanes = embed.shape[0]
        width = enc_step.shape[3]
        x = embed.float().reshape(lanes, self.hidden)
        h = h_in.float().reshape(lanes, self.layers, self.hidden)
        c = c_in.float().reshape(lanes, self.layers, self.hidden)
        hs: List[Tensor] = []
        cs: List[Tensor] = []
        i = 0
        for cell in self.cells:
            x, state = cell(x, (h[:, i], c[:, i]))
            hs.append(x)
            cs.append(state)
            i += 1
        pred = self.pred_project(x)
        enc = enc_step.float().reshape(lanes, self.joint_hidden, width).transpose(1, 2)
        # Every lane's columns in one matrix product: a transposed (strided) input would make
        # the joint one product per lane, each repacking the whole joint weight.
        hidden = torch.tanh(enc + pred.unsqueeze(1)).reshape(lanes * width, self.joint_hidden)
        logits = self.joint(hidden).reshape(lanes, width, self.rows).transpose(1, 2)
        return {"logits": logits.reshape(lanes, self.rows, 1, width),
                "h_out": torch.stack(hs, 1).reshape(lanes, self.layers * self.hidden, 1, 1),
                "c_out": torch.stack(cs, 1).reshape(lanes, self.layers * self.hidden, 1, 1)}


def save(module: torch.nn.Module, folder: str, functions=()):
    save_graph(module, os.path.dirname(folder), os.path.basename(folder), functions)


def pieces() -> List[str]:
    letters = "abcdefghijklmnopqrstuvwxyz"
    out = []
    for i in range(VOCAB_SIZE):
        text = letters[i % 26] + letters[(i // 26) % 26] + letters[(i // 676) % 26]
        out.append(("\u2581" if i % 3 == 0 else "") + text)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    meta = {
        "sample_rate": SAMPLE_RATE, "hop_length": HOP, "n_samples": N_SAMPLES, "n_rows": N_ROWS,
        "n_mels": N_MELS, "n_fft": N_FFT, "preemph": 0.97, "n_padded_samples": HOP * N_ROWS,
        "valid_frames": VALID_FRAMES, "enc_frames": ENC_FRAMES, "joint_hidden": JOINT_HIDDEN,
        "pred_hidden": PRED_HIDDEN, "pred_layers": PRED_LAYERS, "vocab_size": VOCAB_SIZE,
        "blank_idx": VOCAB_SIZE, "durations": DURATIONS, "decode_width": DECODE_WIDTH,
        "model": "tovik benchmark recogniser (random weights)",
    }
    with open(os.path.join(out, "meta.json"), "w", encoding="utf-8") as f:
        json.dump(meta, f, indent=2)
    with open(os.path.join(out, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(pieces(), f, ensure_ascii=False)
    embedding = (torch.randn(VOCAB_SIZE + 1, PRED_HIDDEN) * 0.1).half().numpy().tobytes()
    with open(os.path.join(out, "embedding.f16"), "wb") as f:
        f.write(embedding)
    with torch.no_grad():
        save(Mel(), os.path.join(out, "mel.mlmodelc"))
        encoder = Encoder()
        for name, parameter in encoder.named_parameters():
            if parameter.dim() > 1:
                torch.nn.init.normal_(parameter, std=0.02)
        print("encoder parameters:", sum(p.numel() for p in encoder.parameters()))
        save(encoder, os.path.join(out, "encoder.mlmodelc"))
        save(Decoder(), os.path.join(out, "decoder.mlmodelc"), ("decoder_1", "decoder_2", "decoder_4"))
        if len(sys.argv) > 2:
            write_quantised(out, sys.argv[2], encoder)
        if len(sys.argv) > 3:
            export_onnx(encoder, sys.argv[3])


def write_quantised(out: str, folder: str, encoder: torch.nn.Module):
    os.makedirs(folder, exist_ok=True)
    for name in ("meta.json", "vocab.json", "embedding.f16", "mel.mlmodelc/model.pt", "decoder.mlmodelc/model.pt"):
        target = os.path.join(folder, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.exists(target):
            os.remove(target)
        os.link(os.path.join(out, name), target)
    torch.backends.quantized.engine = "onednn"
    # One scale per output channel: with one per tensor the encoder's output lies about 3.9 % from
    # the float one's, above what ONNX Runtime's int8 encoder gives.
    quantised = torch.quantization.quantize_dynamic(
        encoder, {torch.nn.Linear: torch.quantization.per_channel_dynamic_qconfig}, dtype=torch.qint8)
    save(quantised, os.path.join(folder, "encoder.mlmodelc"))


def export_onnx(encoder: torch.nn.Module, path: str):
    # Above 2 GB the weights go to files of their own beside the graph: give it a folder.
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    mel = torch.randn(1, N_MELS, 1, VALID_FRAMES)
    key_bias = torch.zeros(1, ENC_FRAMES, 1, 1)
    pad_mask = torch.ones(1, 1, 1, ENC_FRAMES)
    torch.onnx.export(encoder.eval(), (mel, key_bias, pad_mask), path, opset_version=17,
                      input_names=["mel", "key_bias", "pad_mask"], output_names=["enc_proj"])


if __name__ == "__main__":
    main()
