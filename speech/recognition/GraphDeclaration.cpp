/*
 * Loads a TorchScript archive and, if its module has an input_shapes method, turns the dictionary
 * that method returns into a map from input name to shape.
 */
#include "speech/recognition/GraphDeclaration.h"

#include "speech/runtime/CoreMLSession.h"

#include <torch/script.h>

namespace tovik {

std::map<std::string, std::vector<int64_t>> declaredInputShapes(const std::filesystem::path& graph) {
    // A directory is read through the model.pt inside it; any other path is loaded as it stands.
    const std::filesystem::path archive = std::filesystem::is_directory(graph) ? graph / "model.pt" : graph;
    std::map<std::string, std::vector<int64_t>> shapes;
    try {
        torch::jit::Module module = torch::jit::load(archive.string());
        auto method = module.find_method("input_shapes");
        if (!method) return shapes;
        for (const auto& entry : (*method)({}).toGenericDict()) {
            shapes[entry.key().toStringRef()] = entry.value().toIntVector();
        }
    } catch (const c10::Error& error) {
        throw GraphError(error.what_without_backtrace());
    }
    return shapes;
}

}  // namespace tovik
