"""Generic graphs for the session tests: known arithmetic on named inputs, so that every
conversion rule at the graph boundary can be checked value by value.

generic/generic.mlmodelc  inputs "features" [1, 4] declared float16, "tokens" [1, 3] declared int32
    forward  -> "scaled"  features * 2                  float32 [1, 4]
                "counts"  tokens + 1                     int32 [1, 3] (float32 when fed floats)
                "flat"    tokens + 1, one dimension      int32 [3]
                "halved"  features / 2 as float16        float16 [1, 4]
                "empty"   no columns of tokens           int32 [1, 0]
    tripled  -> "scaled"  features * 3 (a second function with the same inputs)
    again    -> forward under another name
generic/plain.pt          the same graph as a plain archive file
generic/wide.mlmodelc     "features" declared float32 [2, 5]: forward -> "scaled" features * 2
generic/quantised-copy.mlmodelc  "features" declared float32 [256, 1]: forward -> "copied", features
                          through a 1x1 Linear layer of weight 1 quantised dynamically to int8 (the
                          activations' rounding shows: 0 ... 255 come back exact only on 8 bits)
generic/convolution.mlmodelc  "features" declared float32 [1, 2, 12, 10]: forward -> "mixed", two
                          3x3 convolutions (the second strided), each followed by a ReLU, then a
                          Linear layer over the flattened channels: the layers a frozen graph
                          rewrites
generic/recurrent.mlmodelc  "features" [5, 24], "hidden" and "cell" [5, 40], all float32: forward
                          -> "hidden" and "cell" after two LSTM cells (the first with biases, the
                          second without) from the given state, and "projected", a Linear layer of
                          the last hidden state: a decode step's layers, which a frozen graph
                          rewrites
generic/feed-forward.mlmodelc  "features" [6, 20] float32: forward -> "mixed", x + (a layer norm,
                          a Linear layer to 40, SiLU, a Linear layer back to 20) / 2 as an
                          encoder's feed-forward block has it, and "gate" and "gated", a third
                          Linear layer's output before and after a SiLU: the SiLU that alone takes
                          a Linear layer's output goes into the rewritten layer, the other stays
generic/quantised-layers.mlmodelc  "features" [7, 70] float32: forward -> "mixed", two Linear layers
                          with biases quantised dynamically to int8, the first per output channel,
                          the second per tensor, a ReLU between them, and "gated", a third such
                          layer (per tensor) through a SiLU: the quantised layers a frozen graph
                          rewrites, and the SiLU that goes into one
"""

import sys
from typing import Dict

import torch

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
from graphs import Graph, output_folder, save_graph  # noqa: E402


class Generic(Graph):
    def __init__(self):
        super().__init__({"features": [1, 4], "tokens": [1, 3]},
                         {"features": "float16", "tokens": "int32"})

    def forward(self, features: torch.Tensor, tokens: torch.Tensor) -> Dict[str, torch.Tensor]:
        counts = tokens + 1
        return {
            "scaled": features * 2.0,
            "counts": counts,
            "flat": counts.reshape(-1),
            "halved": (features / 2.0).to(torch.float16),
            "empty": counts[:, :0],
        }

    @torch.jit.export
    def tripled(self, features: torch.Tensor, tokens: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"scaled": features * 3.0}


class Wide(Graph):
    def __init__(self):
        super().__init__({"features": [2, 5]}, {"features": "float32"})

    def forward(self, features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"scaled": features * 2.0}


class QuantisedCopy(Graph):
    def __init__(self):
        super().__init__({"features": [256, 1]}, {"features": "float32"})
        self.copy = torch.nn.Linear(1, 1, bias=False)
        with torch.no_grad():
            self.copy.weight.fill_(1.0)

    def forward(self, features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"copied": self.copy(features)}


class QuantisedLayers(Graph):
    def __init__(self):
        super().__init__({"features": [7, 70]}, {"features": "float32"})
        torch.manual_seed(4)
        self.first = torch.nn.Linear(70, 33)
        self.second = torch.nn.Linear(33, 9)
        self.gate = torch.nn.Linear(70, 5)

    def forward(self, features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"mixed": self.second(torch.relu(self.first(features))),
                "gated": torch.nn.functional.silu(self.gate(features * 4.0))}


class Convolution(Graph):
    def __init__(self):
        super().__init__({"features": [1, 2, 12, 10]}, {"features": "float32"})
        torch.manual_seed(3)
        self.layers = torch.nn.Sequential(
            torch.nn.Conv2d(2, 8, 3, padding=1), torch.nn.ReLU(),
            torch.nn.Conv2d(8, 8, 3, stride=2, padding=1), torch.nn.ReLU())
        self.mix = torch.nn.Linear(8 * 5, 6)

    def forward(self, features: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = self.layers(features)  # [1, 8, 6, 5]
        return {"mixed": self.mix(x.permute(0, 2, 1, 3).reshape(6, 40))}


class FeedForward(Graph):
    def __init__(self):
        super().__init__({"features": [6, 20]}, {"features": "float32"})
        torch.manual_seed(5)
        self.norm = torch.nn.LayerNorm(20)
        self.up = torch.nn.Linear(20, 40)
        self.down = torch.nn.Linear(40, 20)
        self.gate = torch.nn.Linear(20, 7)

    def forward(self, features: torch.Tensor) -> Dict[str, torch.Tensor]:
        # Sums of a few units either way, so that SiLU meets both its sides.
        x = features * 3.0
        gate = self.gate(x)
        return {"mixed": x + 0.5 * self.down(torch.nn.functional.silu(self.up(self.norm(x)))),
                "gate": gate, "gated": torch.nn.functional.silu(gate)}


class Recurrent(Graph):
    def __init__(self):
        super().__init__({"features": [5, 24], "hidden": [5, 40], "cell": [5, 40]},
                         {"features": "float32", "hidden": "float32", "cell": "float32"})
        torch.manual_seed(4)
        self.first = torch.nn.LSTMCell(24, 40)
        self.second = torch.nn.LSTMCell(40, 40, bias=False)
        self.project = torch.nn.Linear(40, 7)

    def forward(self, features: torch.Tensor, hidden: torch.Tensor, cell: torch.Tensor) -> Dict[str, torch.Tensor]:
        h, c = self.first(features, (hidden, cell))
        h, c = self.second(h, (h, c))
        return {"hidden": h, "cell": c, "projected": self.project(h)}


def main():
    folder = output_folder() + "/generic"
    save_graph(Generic(), folder, "generic.mlmodelc", functions=["again"])
    save_graph(Generic(), folder, "plain.pt")
    save_graph(Wide(), folder, "wide.mlmodelc")
    save_graph(Convolution(), folder, "convolution.mlmodelc")
    save_graph(Recurrent(), folder, "recurrent.mlmodelc")
    save_graph(FeedForward(), folder, "feed-forward.mlmodelc")
    torch.backends.quantized.engine = "onednn"
    copy = torch.quantization.quantize_dynamic(QuantisedCopy(), {torch.nn.Linear}, dtype=torch.qint8)
    save_graph(copy, folder, "quantised-copy.mlmodelc")
    layers = torch.quantization.quantize_dynamic(
        QuantisedLayers(), {"first": torch.quantization.per_channel_dynamic_qconfig,
                            "second": torch.quantization.default_dynamic_qconfig,
                            "gate": torch.quantization.default_dynamic_qconfig}, dtype=torch.qint8)
    save_graph(layers, folder, "quantised-layers.mlmodelc")


if __name__ == "__main__":
    main()
