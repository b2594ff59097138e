#!/usr/bin/python3
"""Writes small recogniser folders whose words can be predicted from the audio.

Usage: recogniser.py OUTPUT_FOLDER

Every folder holds meta.json, vocab.json, embedding.f16 and the three graph folders
mel.mlmodelc, encoder.mlmodelc and decoder.mlmodelc (each a TorchScript model.pt).
README.md beside this script tells what the graphs do.
"""

import json
import math
import os
import shutil
import struct
import sys
from typing import Dict, List

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

import torch
from torch import Tensor

from graphs import Graph, output_folder, save_graph


SAMPLE_RATE = 16000
HOP = 160
N_FFT = 320
N_SAMPLES = 80000  # 5 s windows: longer than the default 3 s quiet-cut search span
N_ROWS = 502  # HOP * N_ROWS = N_FFT / 2 + N_SAMPLES + a tail of N_FFT / 2
VALID_FRAMES = 501
ENC_FRAMES = 63
JOINT_HIDDEN = 4
PRED_HIDDEN = 16
PRED_LAYERS = 2
DURATIONS = [0, 1, 2, 3, 4]
N_DURATIONS = len(DURATIONS)
DECODE_WIDTH = 4

# Tone frequency in Hz -> word piece. Every frequency is a whole number of cycles in one
# 20 ms analysis frame, so a steady tone lands in exactly one band.
TONES = [
    (400, "▁we"),
    (600, "▁went"),
    (800, "▁home"),
    (1000, "▁to"),
    (1200, "day"),
    (1400, "."),
    (1600, "▁hel"),
    (1800, "lo"),
    (2000, "<noise>"),
    (2200, "▁tovik"),
]
VOCAB = [piece for _, piece in TONES]
VOCAB_SIZE = len(VOCAB)
BLANK = VOCAB_SIZE
BANDS = len(TONES)
N_MELS = BANDS + 1

TONE_RATIO = 0.5  # share of an encoder frame's energy that one band must hold
ENERGY_SCALE = 1000.0  # loudness channel = mean square * this
LOUDNESS_FLOOR = 0.1  # mean square 1e-4: quieter frames are silence
TOKEN_SCORE = 10.0


def meta(**changes):
    m = {
        "sample_rate": SAMPLE_RATE,
        "hop_length": HOP,
        "n_samples": N_SAMPLES,
        "n_rows": N_ROWS,
        "n_mels": N_MELS,
        "n_fft": N_FFT,
        "preemph": 0.97,
        "n_padded_samples": HOP * N_ROWS,
        "valid_frames": VALID_FRAMES,
        "enc_frames": ENC_FRAMES,
        "joint_hidden": JOINT_HIDDEN,
        "pred_hidden": PRED_HIDDEN,
        "pred_layers": PRED_LAYERS,
        "vocab_size": VOCAB_SIZE,
        "blank_idx": BLANK,
        "durations": DURATIONS,
        "decode_width": DECODE_WIDTH,
        "model": "tovik test recogniser",
    }
    for key, value in changes.items():
        if value is None:
            del m[key]
        else:
            m[key] = value
    return m


class Mel(Graph):
    """Per mel frame f (samples f*HOP - HOP ... f*HOP + HOP - 1): the share of the frame's
    energy in each tone band, then the frame's loudness; all times the mel mask."""

    def __init__(self):
        super().__init__(
            {"audio_rows": [1, HOP, 1, N_ROWS], "mel_mask": [1, 1, 1, VALID_FRAMES]},
            {"audio_rows": "float16", "mel_mask": "float16"},
        )
        t = torch.arange(N_FFT, dtype=torch.float64)
        columns = []
        for freq, _ in TONES:
            columns.append(torch.cos(2 * math.pi * freq * t / SAMPLE_RATE))
        for freq, _ in TONES:
            columns.append(torch.sin(2 * math.pi * freq * t / SAMPLE_RATE))
        self.register_buffer("basis", torch.stack(columns, 1).float())
        self.hop = HOP
        self.rows = N_ROWS
        self.valid = VALID_FRAMES
        self.bands = BANDS
        self.mels = N_MELS
        self.half_fft = N_FFT / 2
        self.fft = N_FFT
        self.scale = ENERGY_SCALE

    def forward(self, audio_rows: Tensor, mel_mask: Tensor) -> Dict[str, Tensor]:
        columns = audio_rows.float().reshape(self.hop, self.rows).t()
        frames = torch.cat([columns[:-1], columns[1:]], 1)[: self.valid]
        projected = frames @ self.basis
        power = projected[:, : self.bands] ** 2 + projected[:, self.bands :] ** 2
        energy = (frames * frames).sum(1)
        ratio = power / (energy.unsqueeze(1) * self.half_fft + 1e-9)
        loudness = energy / self.fft * self.scale
        out = torch.cat([ratio, loudness.unsqueeze(1)], 1).t()
        out = out * mel_mask.float().reshape(1, self.valid)
        return {"mel": out.reshape(1, self.mels, 1, self.valid)}


class Encoder(Graph):
    """Per encoder frame (8 mel frames, 80 ms): channel 0 is 1 + the tone's piece id on the
    first frame of a tone and 0 elsewhere; channel 1 is 0 (the decoder picks durations);
    channel 2 the loudness; channel 3 is 1 where the key bias and pad mask let the frame in."""

    def __init__(self, frames: int = ENC_FRAMES):
        super().__init__(
            {"mel": [1, N_MELS, 1, VALID_FRAMES], "key_bias": [1, ENC_FRAMES, 1, 1], "pad_mask": [1, 1, 1, ENC_FRAMES]},
            {"mel": "float16", "key_bias": "float16", "pad_mask": "float16"},
        )
        self.frames = frames
        self.enc = ENC_FRAMES
        self.valid = VALID_FRAMES
        self.bands = BANDS
        self.mels = N_MELS
        self.hidden = JOINT_HIDDEN
        self.tone_ratio = TONE_RATIO
        self.floor = LOUDNESS_FLOOR

    def forward(self, mel: Tensor, key_bias: Tensor, pad_mask: Tensor) -> Dict[str, Tensor]:
        m = mel.float().reshape(self.mels, self.valid)
        m = torch.nn.functional.pad(m, [0, self.enc * 8 - self.valid])
        pooled = m.reshape(self.mels, self.enc, 8).mean(2)
        share, band = pooled[: self.bands].max(0)
        loudness = pooled[self.bands]
        let_in = (key_bias.float().reshape(self.enc) > -1.0) & (pad_mask.float().reshape(self.enc) > 0.5)
        tone = (share > self.tone_ratio) & (loudness > self.floor) & let_in
        code = torch.where(tone, band.float() + 1.0, torch.zeros(self.enc))
        before = torch.cat([torch.zeros(1), code[:-1]])
        onset = torch.where(code != before, code, torch.zeros(self.enc))
        out = torch.stack([onset, torch.zeros(self.enc), loudness, let_in.float()])
        if self.frames > self.enc:
            out = torch.nn.functional.pad(out, [0, self.frames - self.enc])
        out = out[:, : self.frames]
        return {"enc_proj": out.reshape(1, self.hidden, 1, self.frames)}


class QuantisedEncoder(Encoder):
    """The encoder with its output channels passed through an identity Linear layer, quantised
    dynamically to int8 as full-size recognisers are: the codes it gives stay within rounding."""

    def __init__(self):
        super().__init__()
        self.inner = Encoder()
        self.mix = torch.nn.Linear(JOINT_HIDDEN, JOINT_HIDDEN, bias=False)
        with torch.no_grad():
            self.mix.weight.copy_(torch.eye(JOINT_HIDDEN))

    def forward(self, mel: Tensor, key_bias: Tensor, pad_mask: Tensor) -> Dict[str, Tensor]:
        out = self.inner(mel, key_bias, pad_mask)["enc_proj"].reshape(self.hidden, self.frames)
        mixed = self.mix(out.transpose(0, 1)).transpose(0, 1)
        return {"enc_proj": mixed.reshape(1, self.hidden, 1, self.frames)}


def quantised(module: torch.nn.Module) -> torch.nn.Module:
    torch.backends.quantized.engine = "onednn"
    return torch.quantization.quantize_dynamic(module, {torch.nn.Linear}, dtype=torch.qint8)


def decode_step(
    embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor, vocab_size: int, hidden: int, layers: int, nd: int, score: float
) -> Dict[str, Tensor]:
    """Per lane and column: channel 0 of enc_step = 0 scores the blank, = 1 + id scores piece id;
    channel 1 = 1 + i forces duration index i, 0 lets the step choose: a blank moves to the next
    column holding a piece (or past the last column), a piece lasts 1 + (n + 2) mod 3 frames for
    the n-th piece of the window from the second on, 1 frame for the first. h counts the pieces
    emitted in the window, c sums the embedding rows the pieces were predicted from."""
    lanes = embed.shape[0]
    width = enc_step.shape[3]
    blank = vocab_size
    code = torch.round(enc_step[:, 0, 0, :].float())
    forced = torch.round(enc_step[:, 1, 0, :].float())
    e = embed.float().reshape(lanes, hidden)
    h = h_in.float().reshape(lanes, layers * hidden)
    c = c_in.float().reshape(lanes, layers * hidden)

    token = torch.where(code >= 1.0, code - 1.0, torch.full_like(code, float(blank)))
    token = torch.clamp(token, 0.0, float(blank)).long()
    is_piece = token != blank

    gap = torch.zeros(lanes, width)
    following = torch.full([lanes], float(width))
    for j in range(width - 1, -1, -1):
        gap[:, j] = following - float(j)
        following = torch.where(is_piece[:, j], torch.full_like(following, float(j)), following)
    blank_duration = torch.clamp(gap, 1.0, float(nd - 1))

    emitted = torch.round(h[:, 0])
    from_blank = torch.round(c[:, blank])
    after_first = (e[:, blank] < 0.5).float()
    piece_duration = 1.0 + torch.remainder(emitted + from_blank + after_first, 3.0)
    piece_duration = torch.clamp(piece_duration, 0.0, float(nd - 1)).unsqueeze(1).expand(lanes, width)

    chosen = torch.where(is_piece, piece_duration, blank_duration)
    chosen = torch.where(forced >= 1.0, forced - 1.0, chosen)
    chosen = torch.clamp(chosen, 0.0, float(nd - 1)).long()

    logits = torch.zeros(lanes, vocab_size + 1 + nd, width)
    logits[:, : vocab_size + 1, :].scatter_(1, token.unsqueeze(1), score)
    logits[:, vocab_size + 1 :, :].scatter_(1, chosen.unsqueeze(1), score)
    h_out = h + 1.0
    c_out = c + e.repeat(1, layers)
    return {
        "logits": logits.reshape(lanes, vocab_size + 1 + nd, 1, width),
        "h_out": h_out.reshape(lanes, layers * hidden, 1, 1),
        "c_out": c_out.reshape(lanes, layers * hidden, 1, 1),
    }


def decoder_shapes(lanes: int, embed_name: str = "embed") -> Dict[str, List[int]]:
    state = PRED_LAYERS * PRED_HIDDEN
    return {
        embed_name: [lanes, PRED_HIDDEN, 1, 1],
        "h_in": [lanes, state, 1, 1],
        "c_in": [lanes, state, 1, 1],
        "enc_step": [lanes, JOINT_HIDDEN, 1, DECODE_WIDTH],
    }


class DecoderBase(Graph):
    def __init__(self, shapes: Dict[str, List[int]]):
        super().__init__(shapes, {name: "float16" for name in shapes})
        self.vocab_size = VOCAB_SIZE
        self.hidden = PRED_HIDDEN
        self.layers = PRED_LAYERS
        self.nd = N_DURATIONS
        self.score = TOKEN_SCORE


class Decoder(DecoderBase):
    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_1(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_2(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_4(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_8(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)


def runner_up_step(
    embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor, vocab_size: int, hidden: int, layers: int, nd: int, score: float
) -> Dict[str, Tensor]:
    """decode_step, plus a second piece per column for the booster's tests: where channel 3 is 2 or
    more, channel 2 = 1 + id names a piece that scores (channel 3 - 2) below the best. The encoder
    writes at most 1 into channel 3, so audio decodes as with the plain decoder."""
    out = decode_step(embed, h_in, c_in, enc_step, vocab_size, hidden, layers, nd, score)
    lanes = enc_step.shape[0]
    width = enc_step.shape[3]
    logits = out["logits"].reshape(lanes, vocab_size + 1 + nd, width).clone()
    code = torch.round(enc_step[:, 2, 0, :].float())
    gap = enc_step[:, 3, 0, :].float() - 2.0
    active = (code >= 1.0) & (gap >= 0.0)
    token = torch.clamp(code - 1.0, 0.0, float(vocab_size - 1)).long().unsqueeze(1)
    tokens = logits[:, :vocab_size, :]
    current = tokens.gather(1, token).squeeze(1)
    tokens.scatter_(1, token, torch.where(active, score - gap, current).unsqueeze(1))
    out["logits"] = logits.reshape(lanes, vocab_size + 1 + nd, 1, width)
    return out


class DecoderRunnerUp(DecoderBase):
    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return runner_up_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_1(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return runner_up_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_2(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return runner_up_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_4(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return runner_up_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)


class DecoderWithout2(DecoderBase):
    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_1(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    @torch.jit.export
    def decoder_4(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)


class DecoderWithoutEmbed(DecoderBase):
    def forward(self, embedding: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return decode_step(embedding, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)


class DecoderWideState(DecoderBase):
    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        out = decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)
        h = out["h_out"]
        out["h_out"] = torch.cat([h, h], 1)
        return out


class FailingDecoder(Decoder):
    """Fails every step once a lane has emitted three pieces, as a graph failing at run time does."""

    def checked(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        if bool((h_in.float() >= 3.0).any()):
            raise RuntimeError("decode step failed")
        return decode_step(embed, h_in, c_in, enc_step, self.vocab_size, self.hidden, self.layers, self.nd, self.score)

    def forward(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return self.checked(embed, h_in, c_in, enc_step)

    @torch.jit.export
    def decoder_1(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return self.checked(embed, h_in, c_in, enc_step)

    @torch.jit.export
    def decoder_2(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return self.checked(embed, h_in, c_in, enc_step)

    @torch.jit.export
    def decoder_4(self, embed: Tensor, h_in: Tensor, c_in: Tensor, enc_step: Tensor) -> Dict[str, Tensor]:
        return self.checked(embed, h_in, c_in, enc_step)


def save(module: torch.nn.Module, folder: str):
    save_graph(module, os.path.dirname(folder), os.path.basename(folder))


def embedding_bytes() -> bytes:
    rows = []
    for t in range(VOCAB_SIZE + 1):
        rows.extend(1.0 if i == t else 0.0 for i in range(PRED_HIDDEN))
    return struct.pack("<%de" % len(rows), *rows)


def write_plain(folder: str, meta_json=None, vocab=None, embedding=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "meta.json"), "w", encoding="utf-8") as f:
        json.dump(meta() if meta_json is None else meta_json, f, indent=2)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(VOCAB if vocab is None else vocab, f, ensure_ascii=False)
    with open(os.path.join(folder, "embedding.f16"), "wb") as f:
        f.write(embedding_bytes() if embedding is None else embedding)


def write_model(folder: str, lanes: int, decoder_class=Decoder, encoder=None):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_plain(folder)
    save(Mel(), os.path.join(folder, "mel.mlmodelc"))
    save(Encoder() if encoder is None else encoder, os.path.join(folder, "encoder.mlmodelc"))
    save(decoder_class(decoder_shapes(lanes)), os.path.join(folder, "decoder.mlmodelc"))


def copy_model(source: str, folder: str):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(source, folder)


def write_broken(out: str, good: str):
    root = os.path.join(out, "recogniser-broken")
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)

    def variant(name):
        folder = os.path.join(root, name)
        copy_model(good, folder)
        return folder

    for graph in ("mel", "encoder", "decoder"):
        shutil.rmtree(os.path.join(variant("missing-" + graph), graph + ".mlmodelc"))
    os.remove(os.path.join(variant("missing-meta"), "meta.json"))

    metadata_cases = {
        "missing-key": meta(decode_width=None),
        "wrong-type": meta(hop_length="160"),
        "bad-geometry": meta(hop_length=0),
        "zero-valid-frames": meta(valid_frames=0),
        "bad-vocabulary": meta(blank_idx=-1),
        "negative-duration": meta(durations=[0, 1, -2]),
        "bad-decode-geometry": meta(decode_width=0),
        "oversized-geometry": meta(pred_hidden=2**62),
    }
    for name, m in metadata_cases.items():
        write_plain(variant(name), meta_json=m)
    with open(os.path.join(variant("malformed-meta"), "meta.json"), "w") as f:
        f.write('{"sample_rate": 16000,')
    write_plain(variant("short-vocabulary"), vocab=VOCAB[:-1])
    write_plain(variant("short-embedding"), embedding=embedding_bytes()[:-1])

    folder = variant("decoder-without-embed")
    shutil.rmtree(os.path.join(folder, "decoder.mlmodelc"))
    save(DecoderWithoutEmbed(decoder_shapes(8, "embedding")), os.path.join(folder, "decoder.mlmodelc"))

    folder = variant("decoder-without-lanes")
    shutil.rmtree(os.path.join(folder, "decoder.mlmodelc"))
    save(Decoder(decoder_shapes(0)), os.path.join(folder, "decoder.mlmodelc"))

    folder = variant("corrupt-encoder")
    with open(os.path.join(folder, "encoder.mlmodelc", "model.pt"), "wb") as f:
        f.write(b"this is no TorchScript archive")

    folder = variant("encoder-long-output")
    shutil.rmtree(os.path.join(folder, "encoder.mlmodelc"))
    save(Encoder(frames=ENC_FRAMES + 1), os.path.join(folder, "encoder.mlmodelc"))

    folder = variant("decoder-wide-state")
    shutil.rmtree(os.path.join(folder, "decoder.mlmodelc"))
    save(DecoderWideState(decoder_shapes(8)), os.path.join(folder, "decoder.mlmodelc"))

    # The decoder is made for two prediction layers, the metadata says one.
    write_plain(variant("metadata-disagrees-with-decoder"), meta_json=meta(pred_layers=1))


def main():
    out = output_folder()
    good = os.path.join(out, "recogniser")
    write_model(good, 8)
    write_model(os.path.join(out, "recogniser-lanes1"), 1)
    write_model(os.path.join(out, "recogniser-lanes16"), 16)
    write_model(os.path.join(out, "recogniser-no-decoder2"), 8, DecoderWithout2)
    write_model(os.path.join(out, "recogniser-runner-up"), 8, DecoderRunnerUp)
    write_model(os.path.join(out, "recogniser-quantised"), 8, encoder=quantised(QuantisedEncoder()))
    write_model(os.path.join(out, "recogniser-failing-decode"), 8, FailingDecoder)
    write_broken(out, good)


if __name__ == "__main__":
    main()
