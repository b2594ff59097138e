// The input shapes a compiled graph declares for itself, read from its archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovik {

// The declared shape of every input the graph names; empty when it declares none. A graph that
// cannot be loaded fails with GraphError, the runtime's own text.
std::map<std::string, std::vector<int64_t>> declaredInputShapes(const std::filesystem::path& graph);

}  // namespace tovik
