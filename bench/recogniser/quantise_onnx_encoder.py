#!/usr/bin/python3
"""Rewrites the benchmark's float ONNX encoder into the int8 encoder the peer runs.

Usage: quantise_onnx_encoder.py FLOAT.onnx INT8.onnx

The rewrite is ONNX Runtime's dynamic quantisation with its defaults: every MatMul or Gemm whose
weight is a constant 2-D tensor takes its activation through DynamicQuantizeLinear (uint8, a
scale and a zero point per call), multiplies it with MatMulInteger by the weight quantised to
int8 once (symmetric, one scale per tensor), casts the int32 product to float and multiplies it
by the two scales; a Gemm keeps its bias as an Add after that. ONNX Runtime's graph optimiser then
fuses each group into its own quantised matrix product, as it does for a model quantised by its
own tool. Everything else stays float. Run with Debian's /usr/bin/python3 (python3-onnx).
"""

import os
import sys

import numpy
import onnx
from onnx import helper, numpy_helper


def weight_int8(weight: numpy.ndarray):
    """The weight in int8, symmetric, with one scale for the whole tensor."""
    largest = float(numpy.abs(weight).max())
    scale = largest / 127.0 if largest > 0 else 1.0
    quantised = numpy.clip(numpy.rint(weight / scale), -127, 127).astype(numpy.int8)
    return quantised, numpy.float32(scale)


def attribute(node, name, default):
    for a in node.attribute:
        if a.name == name:
            return helper.get_attribute_value(a)
    return default


def quantise(model: onnx.ModelProto) -> int:
    graph = model.graph
    constants = {t.name: t for t in graph.initializer}
    uses = {}
    for node in graph.node:
        for name in node.input:
            uses[name] = uses.get(name, 0) + 1
    nodes = []
    added = []
    rewritten = 0
    for node in graph.node:
        weight_name = node.input[1] if len(node.input) > 1 else ""
        weight = constants.get(weight_name)
        plain_gemm = node.op_type == "Gemm" and attribute(node, "transA", 0) == 0 and \
            attribute(node, "alpha", 1.0) == 1.0 and attribute(node, "beta", 1.0) == 1.0
        if node.op_type not in ("MatMul", "Gemm") or weight is None or len(weight.dims) != 2 or \
                (node.op_type == "Gemm" and not plain_gemm):
            nodes.append(node)
            continue
        values = numpy_helper.to_array(weight).astype(numpy.float32)
        if node.op_type == "Gemm" and attribute(node, "transB", 0):
            values = values.T
        quantised, scale = weight_int8(numpy.ascontiguousarray(values))
        base = node.name or node.output[0]
        names = {k: f"{base}_{k}" for k in ("q", "a_scale", "a_zero", "w", "w_scale", "w_zero", "int32", "float",
                                            "scale", "product")}
        added += [numpy_helper.from_array(quantised, names["w"]),
                  numpy_helper.from_array(numpy.array(scale, dtype=numpy.float32), names["w_scale"]),
                  numpy_helper.from_array(numpy.array(0, dtype=numpy.int8), names["w_zero"])]
        activation = node.input[0]
        has_bias = node.op_type == "Gemm" and len(node.input) > 2 and node.input[2]
        product = names["product"] if has_bias else node.output[0]
        nodes += [
            helper.make_node("DynamicQuantizeLinear", [activation], [names["q"], names["a_scale"], names["a_zero"]],
                             name=base + "_quantise"),
            helper.make_node("MatMulInteger", [names["q"], names["w"], names["a_zero"], names["w_zero"]],
                             [names["int32"]], name=base + "_matmul"),
            helper.make_node("Cast", [names["int32"]], [names["float"]], to=onnx.TensorProto.FLOAT,
                             name=base + "_cast"),
            helper.make_node("Mul", [names["a_scale"], names["w_scale"]], [names["scale"]], name=base + "_scales"),
            helper.make_node("Mul", [names["float"], names["scale"]], [product], name=base + "_scale"),
        ]
        if has_bias:
            nodes.append(helper.make_node("Add", [product, node.input[2]], [node.output[0]], name=base + "_bias"))
        uses[weight_name] -= 1
        rewritten += 1
    del graph.node[:]
    graph.node.extend(nodes)
    # The float weights no other node reads go; the int8 ones join.
    kept = [t for t in graph.initializer if uses.get(t.name, 0) > 0]
    del graph.initializer[:]
    graph.initializer.extend(kept + added)
    return rewritten


def main():
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} FLOAT.onnx INT8.onnx")
    model = onnx.load(sys.argv[1])  # with the weights beside it
    rewritten = quantise(model)
    if rewritten == 0:
        sys.exit("no MatMul or Gemm with a constant 2-D weight: nothing to quantise")
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    data = os.path.basename(sys.argv[2]) + ".data"
    onnx.save_model(model, sys.argv[2], save_as_external_data=True, all_tensors_to_one_file=True, location=data)
    print(f"quantised {rewritten} matrix products to int8")


if __name__ == "__main__":
    main()
