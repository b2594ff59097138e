// The labeller's model folder: where its graphs and side files lie for each precision, the file
// table the model store fetches, the opened folder (sessions and raw side files), the session
// name of a graph, and the split of a recording's frames into pieces.
#pragma once

#include "speech/models/ModelDistribution.h"
#include "speech/models/StoredModel.h"
#include "speech/runtime/inference/Inference.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::hulo {

inline constexpr const char* metaFile = "hulo_meta.json";
inline constexpr const char* melBanksFile = "hulo_mel_banks.f32";
inline constexpr const char* voiceBanksFile = "hulo_voice_banks.f32";
inline constexpr const char* embedFile = "hulo_embed.f16";
inline constexpr const char* modelID = "hulo";
inline constexpr const char* modelVersion = "v0.3.4";

enum class ModelVariant { fp16, int8 };
inline constexpr ModelVariant allModelVariants[] = {ModelVariant::fp16, ModelVariant::int8};

std::string_view rawValue(ModelVariant variant);
std::optional<ModelVariant> modelVariant(std::string_view raw);
bool isPublished(ModelVariant variant, ModelPlatform platform);
std::string folder(ModelVariant variant, ModelPlatform platform);
std::map<ModelPlatform, std::vector<std::string>> platformFiles(ModelVariant variant);
ModelDistribution distribution(ModelVariant variant, const std::string& revision = modelVersion);

// `signature` when given, else the last non-empty "/" part of `compiled` up to its first ".".
std::string sessionName(const std::string& compiled, const std::optional<std::string>& signature);

struct Piece {
    int64_t first = 0;
    int64_t end = 0;
    bool operator==(const Piece&) const = default;

    // Consecutive pieces of at most `size` frames covering [0, frames). `size` must be positive
    // when the frames do not fit one piece.
    static std::vector<Piece> split(int64_t frames, int64_t size);
};

using Sessions = std::map<std::string, std::shared_ptr<InferenceSession>>;

struct ModelAssets {
    static constexpr std::array<const char*, 5> graphNames = {"encoder_6000", "queries_6000", "encoder_30000",
                                                              "queries_30000", "voice_3256"};
    static constexpr std::array<const char*, 4> sidecarNames = {metaFile, melBanksFile, voiceBanksFile, embedFile};

    std::string metaJSON;
    std::vector<uint8_t> melBanks;
    std::vector<uint8_t> voiceBanks;
    std::vector<uint8_t> embedding;
    Sessions sessions;

    // Opens the five graphs one after another, then reads the side files whole.
    static ModelAssets load(const StoredModel& model, ModelVariant variant, ComputeUnits computeUnits);
};

}  // namespace tovik::hulo
