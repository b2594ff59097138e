/*
 * Maps a precision and a platform to folder names and the list of files to fetch, and holds two
 * small rules used when a model is loaded and run. The file table is built from the publication
 * rule and the folder name together, so the two must agree. Session names and pieces are computed
 * from their arguments alone.
 */
#include "speech/speakers/ModelAssets.h"

namespace tovik::hulo {

std::string_view rawValue(ModelVariant variant) { return variant == ModelVariant::fp16 ? "fp16" : "int8"; }

// The inverse of rawValue; the match is exact, so "FP16" gives nullopt.
std::optional<ModelVariant> modelVariant(std::string_view raw) {
    if (raw == "fp16") return ModelVariant::fp16;
    if (raw == "int8") return ModelVariant::int8;
    return std::nullopt;
}

bool isPublished(ModelVariant variant, ModelPlatform platform) {
    return platform == ModelPlatform::apple || variant == ModelVariant::int8;
}

// Off Apple the variant is ignored, so fp16 would also get the int8 folder; platformFiles asks
// isPublished first.
std::string folder(ModelVariant variant, ModelPlatform platform) {
    if (platform == ModelPlatform::apple) return "coreml-" + std::string(rawValue(variant));
    return "litert-int8";
}

std::map<ModelPlatform, std::vector<std::string>> platformFiles(ModelVariant variant) {
    std::map<ModelPlatform, std::vector<std::string>> files;
    for (ModelPlatform platform : allModelPlatforms) {
        // An unpublished pair gets no entry at all, not an empty list.
        if (!isPublished(variant, platform)) continue;
        const std::string base = folder(variant, platform);
        std::vector<std::string> list;
        if (platform == ModelPlatform::apple) {
            for (const char* name : ModelAssets::graphNames) list.push_back(base + "/" + name + ".mlmodelc/");
        } else {
            list.push_back(base + "/hulo.tflite");
        }
        for (const char* name : ModelAssets::sidecarNames) list.push_back(base + "/" + name);
        files.emplace(platform, std::move(list));
    }
    return files;
}

ModelDistribution distribution(ModelVariant variant, const std::string& revision) {
    return {std::string("corvent-labs/") + modelID, revision, platformFiles(variant), {}};
}

std::string sessionName(const std::string& compiled, const std::optional<std::string>& signature) {
    if (signature) return *signature;
    std::string last;
    size_t start = 0;
    while (start <= compiled.size()) {
        const size_t slash = compiled.find('/', start);
        const size_t end = slash == std::string::npos ? compiled.size() : slash;
        // Empty parts are skipped, so the trailing slash in "coreml-int8/encoder_6000.mlmodelc/"
        // does no harm and the result is "encoder_6000".
        if (end > start) last = compiled.substr(start, end - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return last.substr(0, last.find('.'));
}

// 25 frames at size 10 give [0, 10), [10, 20) and [20, 25). No frames still give one empty piece,
// never an empty list.
std::vector<Piece> Piece::split(int64_t frames, int64_t size) {
    // A size below 1 would never advance; the model loader refuses such windows.
    if (size >= frames || size < 1) return {{0, std::max<int64_t>(frames, 0)}};
    std::vector<Piece> pieces;
    for (int64_t start = 0; start < frames; start += size) pieces.push_back({start, std::min(start + size, frames)});
    return pieces;
}

}  // namespace tovik::hulo
