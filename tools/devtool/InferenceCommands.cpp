// tovik-devtool graph-run: runs one graph on inputs from a JSON file and prints its outputs.
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "tools/devtool/Command.h"

#include <fstream>
#include <limits>

namespace tovik::devtool {
namespace {

Tensor inputTensor(const std::string& name, const nlohmann::json& description) {
    const auto element = tensorElement(description.at("element").get<std::string>());
    if (!element) throw std::runtime_error("input " + name + ": element must be int32, int64 or float32");
    const auto shape = description.at("shape").get<std::vector<int64_t>>();
    const auto& values = description.at("values");
    switch (*element) {
    case TensorElement::float32: return Tensor::float32(values.get<std::vector<float>>(), shape);
    case TensorElement::int64: return Tensor::int64(values.get<std::vector<int64_t>>(), shape);
    case TensorElement::int32: {
        std::vector<int32_t> ints;
        for (int64_t value : values.get<std::vector<int64_t>>()) {
            if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
                throw std::runtime_error("input " + name + ": " + std::to_string(value) + " is outside int32");
            }
            ints.push_back(static_cast<int32_t>(value));
        }
        return Tensor::int32(ints, shape);
    }
    }
    throw std::runtime_error("input " + name + ": unknown element");
}

nlohmann::ordered_json graphRun(const Arguments& given) {
    Arguments args = given;
    const auto function = takeOption(args, "--function");
    const std::string folder = positional(args, 0, "FOLDER");
    const std::string inputsPath = positional(args, 1, "INPUTS.json");

    const std::vector<uint8_t> text = readFileBytes(inputsPath);
    const nlohmann::json request = nlohmann::json::parse(text.begin(), text.end());
    std::map<std::string, Tensor> inputs;
    for (const auto& [name, description] : request.at("inputs").items()) inputs.emplace(name, inputTensor(name, description));
    const auto names = request.at("outputs").get<std::vector<std::string>>();

    TorchScriptSession session(folder, function);
    const auto outputs = session.run(inputs, names);

    nlohmann::ordered_json result;
    result["function"] = function ? nlohmann::ordered_json(*function) : nlohmann::ordered_json();
    result["outputs"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < outputs.size(); ++i) {
        nlohmann::ordered_json entry;
        entry["name"] = names[i];
        entry["element"] = rawValue(outputs[i].element());
        entry["shape"] = outputs[i].shape();
        if (auto ints = outputs[i].int32s()) entry["values"] = *ints;
        else if (auto floats = outputs[i].floats()) entry["values"] = *floats;
        else entry["values"] = *outputs[i].int64s();
        result["outputs"].push_back(entry);
    }
    return result;
}

Registration graphRunCommand{
    "graph-run",
    "FOLDER INPUTS.json [--function NAME]   "
    "(INPUTS.json: {\"inputs\": {NAME: {\"element\", \"shape\", \"values\"}}, \"outputs\": [NAME, ...]})",
    graphRun};

}  // namespace
}  // namespace tovik::devtool
