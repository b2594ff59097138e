// Helpers of the passes that rewrite a frozen graph's layers to run on our kernels.
#pragma once

#include <torch/csrc/jit/ir/ir.h>

#include <vector>

namespace tovik {

// Every node of `kind` with `inputs` inputs in the block and the blocks inside it.
inline void collectNodes(torch::jit::Block* block, c10::Symbol kind, size_t inputs,
                         std::vector<torch::jit::Node*>& found) {
    for (torch::jit::Node* node : block->nodes()) {
        if (node->kind() == kind && node->inputs().size() == inputs) found.push_back(node);
        for (torch::jit::Block* inner : node->blocks()) collectNodes(inner, kind, inputs, found);
    }
}

// Removes a stored weight once nothing uses it any more.
inline void dropUnused(torch::jit::Value* stored) {
    if (stored->uses().empty() && stored->node()->kind() == c10::prim::Constant) stored->node()->destroy();
}

}  // namespace tovik
