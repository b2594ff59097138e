#!/usr/bin/python3
"""Profiles one window of a recogniser's encoder graph, op by op, for the benchmark's notes.

Usage: profile_encoder.py RECOGNISER_DIR [THREADS [frozen]]

Loads RECOGNISER_DIR/encoder.mlmodelc/model.pt with the same libtorch the application links
(Debian's python3-torch), the oneDNN quantised engine the runtime chooses, warms it on two windows
and prints where one window's time goes, by op, and the window's time. With "frozen" the graph is
first frozen and optimised for inference as the runtime may do at load.
"""

import json
import os
import sys
import time

import torch

sys.dont_write_bytecode = True
from compare_encoders import full_range_activations, products_add_in_full_width  # noqa: E402


def main():
    folder = sys.argv[1]
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    frozen = len(sys.argv) > 3 and sys.argv[3] == "frozen"
    torch.set_num_threads(threads)
    if "onednn" in torch.backends.quantized.supported_engines:
        torch.backends.quantized.engine = "onednn"
    with open(os.path.join(folder, "meta.json"), encoding="utf-8") as f:
        meta = json.load(f)
    module = torch.jit.load(os.path.join(folder, "encoder.mlmodelc", "model.pt")).eval()
    if frozen:
        module = torch.jit.optimize_for_inference(torch.jit.freeze(module))
        if products_add_in_full_width():
            full_range_activations(module)
    generator = torch.Generator().manual_seed(7)
    mel = torch.rand(1, meta["n_mels"], 1, meta["valid_frames"], generator=generator) * 2 - 1
    key_bias = torch.zeros(1, meta["enc_frames"], 1, 1)
    pad_mask = torch.ones(1, 1, 1, meta["enc_frames"])
    with torch.inference_mode():
        for _ in range(2):
            module(mel, key_bias, pad_mask)
        start = time.perf_counter()
        module(mel, key_bias, pad_mask)
        seconds = time.perf_counter() - start
        with torch.profiler.profile(activities=[torch.profiler.ProfilerActivity.CPU], record_shapes=True) as profile:
            module(mel, key_bias, pad_mask)
    print(f"one window: {seconds:.3f} s on {threads} threads ({'frozen' if frozen else 'as written'})")
    # By input shape: the same op on different shapes (the attention's two products, the layers'
    # widths) costs differently. oneDNN's prepacked convolutions of a frozen graph
    # (prim::mkldnn_convolution) are not recorded: their time shows as the forward's own.
    print(profile.key_averages(group_by_input_shape=True).table(
        sort_by="self_cpu_time_total", row_limit=18, max_name_column_width=30, max_shapes_column_width=60))


if __name__ == "__main__":
    main()
