"""Helpers that every test-model generator in this folder shares (import graphs).

How a graph entry looks on disk: a folder named like "encoder.mlmodelc" holding "model.pt", a
TorchScript archive (a path that is a regular file is loaded directly). The archive's forward takes
the inputs by argument name and returns Dict[str, Tensor] keyed by output name. The exported methods
input_shapes() -> Dict[str, List[int]] and input_dtypes() -> Dict[str, str] ("float16", "float32" or
"int32") declare each input. A multi-function graph exports one more method per function (named
after it, e.g. decoder_1, decoder_2) with the same argument names and the same declarations.
Graphs compute in float32: the sessions round float16-declared inputs to half at the boundary.

A generator sets sys.dont_write_bytecode = True before importing this module, so that the source
tree gets no __pycache__ folder.

Stable API:
  Graph(input_shapes, input_dtypes)
      Base class (a torch.nn.Module) of every test graph. Subclasses call
      super().__init__(shapes, dtypes) and define forward (and any @torch.jit.export functions).
  save_graph(module, folder, name) -> path of the written archive
      Scripts the module and writes <folder>/<name>/model.pt when name ends in ".mlmodelc",
      else <folder>/<name> as a plain archive file. Parent folders are created.
  output_folder() -> str
      The generator's output folder, given as the one command-line argument; created if missing.
"""

import os
import sys
from typing import Dict, List

import torch

__all__ = ["Graph", "save_graph", "output_folder"]


class Graph(torch.nn.Module):
    declared_shapes: Dict[str, List[int]]
    declared_dtypes: Dict[str, str]

    def __init__(self, input_shapes: Dict[str, List[int]], input_dtypes: Dict[str, str]):
        super().__init__()
        for name, dtype in input_dtypes.items():
            if dtype not in ("float16", "float32", "int32"):
                raise ValueError(f"input {name}: element type {dtype} is not float16, float32 or int32")
        self.declared_shapes = {name: [int(d) for d in shape] for name, shape in input_shapes.items()}
        self.declared_dtypes = dict(input_dtypes)

    @torch.jit.export
    def input_shapes(self) -> Dict[str, List[int]]:
        return self.declared_shapes

    @torch.jit.export
    def input_dtypes(self) -> Dict[str, str]:
        return self.declared_dtypes


def save_graph(module: torch.nn.Module, folder: str, name: str) -> str:
    scripted = torch.jit.script(module.eval())
    if name.endswith(".mlmodelc"):
        path = os.path.join(folder, name, "model.pt")
    else:
        path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    scripted.save(path)
    return path


def output_folder() -> str:
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUTPUT_FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    return sys.argv[1]
