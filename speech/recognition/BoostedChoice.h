// The decode's token choice when a transcription names phrases to prefer: a phrase token that
// scores close to the best is taken provisionally, and the lane keeps what it needs to undo the
// choice until the booster confirms the phrase word or rejects it.
#pragma once

#include "speech/recognition/Booster.h"
#include "speech/recognition/LaneDecode.h"

namespace tovik {

class BoostedChoice final : public DecodeBooster {
public:
    explicit BoostedChoice(const Booster& booster) : booster_(booster) {}

    int64_t chooseBoosted(LaneDecode& decode, int64_t lane, int64_t column, int64_t best) override;
    Emission checkEmission(LaneDecode& decode, int64_t lane, int64_t token, int64_t best, int64_t column) override;

private:
    const Booster& booster_;
};

}  // namespace tovik
