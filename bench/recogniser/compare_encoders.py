#!/usr/bin/python3
"""How far one recogniser's encoder output lies from another's, on the same windows.

Usage: compare_encoders.py REFERENCE_DIR OTHER_DIR [WINDOWS [frozen]]

Runs both encoder graphs (REFERENCE_DIR/encoder.mlmodelc/model.pt, the same for OTHER_DIR) with
the application's libtorch on the same windows of speech-like noise and prints, as one JSON line,
the largest relative L2 error and the smallest cosine of the other's output against the
reference's: the check that an int8 encoder stays within the error its float one allows. With
"frozen", the other graph is first prepared as the runtime loads int8 graphs: frozen for inference,
with 8-bit activations where the processor's products add in 32 bits.
"""

import json
import os
import sys

import torch


def products_add_in_full_width():
    """Whether this processor has AVX-512 VNNI, as the runtime asks before it lets the quantised
    layers' activations take all 8 bits."""
    with open("/proc/cpuinfo", encoding="utf-8") as f:
        return any(line.startswith("flags") and "avx512_vnni" in line.split() for line in f)


def full_range_activations(module):
    """What the runtime does to a quantised graph where products add in 32 bits: every dynamically
    quantised Linear layer takes 8-bit activations instead of the 7 bits libtorch writes. Call it
    before the graph first runs."""
    graph = module.graph
    full_range = None
    for node in graph.findAllNodes("quantized::linear_dynamic"):
        if len(list(node.inputs())) < 3 or node.inputsAt(2).toIValue() is not True:
            continue
        if full_range is None:
            full_range = graph.insertConstant(False)
            full_range.node().moveBefore(next(iter(graph.nodes())))
        node.replaceInput(2, full_range)
    return module


def load(folder, frozen):
    """The folder's encoder as written, or with "frozen" as the runtime loads a quantised one."""
    module = torch.jit.load(os.path.join(folder, "encoder.mlmodelc", "model.pt")).eval()
    if not frozen:
        return module
    module = torch.jit.optimize_for_inference(torch.jit.freeze(module))
    return full_range_activations(module) if products_add_in_full_width() else module


def main():
    reference_dir, other_dir = sys.argv[1], sys.argv[2]
    windows = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    frozen = len(sys.argv) > 4 and sys.argv[4] == "frozen"
    if "onednn" in torch.backends.quantized.supported_engines:
        torch.backends.quantized.engine = "onednn"
    with open(os.path.join(reference_dir, "meta.json"), encoding="utf-8") as f:
        meta = json.load(f)
    generator = torch.Generator().manual_seed(7)
    inputs = [torch.rand(1, meta["n_mels"], 1, meta["valid_frames"], generator=generator) * 2 - 1
              for _ in range(windows)]
    key_bias = torch.zeros(1, meta["enc_frames"], 1, 1)
    pad_mask = torch.ones(1, 1, 1, meta["enc_frames"])
    outputs = []
    # One graph at a time, so that both never stay in memory together.
    for folder, freeze in ((reference_dir, False), (other_dir, frozen)):
        module = load(folder, freeze)
        with torch.inference_mode():
            outputs.append([module(mel, key_bias, pad_mask)["enc_proj"].flatten().double() for mel in inputs])
        del module
    worst_error, worst_cosine = 0.0, 1.0
    for x, y in zip(*outputs):
        worst_error = max(worst_error, float((x - y).norm() / x.norm()))
        worst_cosine = min(worst_cosine, float(torch.dot(x, y) / (x.norm() * y.norm())))
    print(json.dumps({"windows": windows, "relative_error": worst_error, "cosine": worst_cosine}))


if __name__ == "__main__":
    main()
