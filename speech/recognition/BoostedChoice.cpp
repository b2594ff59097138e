/*
 * Picks a phrase token over the decoder's best one and later judges that choice. chooseBoosted
 * only reads the lane's match states; checkEmission, called with the token about to be emitted,
 * advances them and opens, keeps, commits or rolls back the lane's trial.
 */
#include "speech/recognition/BoostedChoice.h"

namespace tovik {
namespace {

int64_t tokensSoFar(LaneDecode& decode, const DecodeLane& lane) {
    return static_cast<int64_t>(decode.lists().tokens[static_cast<size_t>(lane.window)].size());
}

}  // namespace

int64_t BoostedChoice::chooseBoosted(LaneDecode& decode, int64_t l, int64_t column, int64_t best) {
    const Configuration& c = decode.assets().configuration;
    if (best == c.blankIdx) return best;
    DecodeLane& lane = decode.lane(l);
    // Back at the point of the last rollback: that point is decoded without the boost.
    if (lane.rollbackMark == std::pair{lane.position + column, tokensSoFar(decode, lane)}) return best;

    const float top = decode.score(l, best, column);
    // With a margin of 6, a best score of -1 and bonuses up to 4, a token at -4.5 can reach -0.5
    // and win. One at -5.5 is within the margin but reaches at most -1.5, so the trie is not
    // walked for it.
    const float floor = top - booster_.margin();
    const float maxBonus = booster_.maxBonus();
    float running = top;
    int64_t chosen = best;
    for (int64_t r = 0; r < c.vocabSize; ++r) {
        if (r == c.blankIdx) continue;
        const float s = decode.score(l, r, column);
        if (!(s >= floor) || !(running < s + maxBonus)) continue;
        const float boosted = s + booster_.advance(lane.boost, r, best).bonus;
        // The best token earns its own bonus in this loop too, which raises the bar for the rest;
        // on a tie the earlier choice stays.
        if (boosted > running) {
            running = boosted;
            chosen = r;
        }
    }
    return chosen;
}

DecodeBooster::Emission BoostedChoice::checkEmission(LaneDecode& decode, int64_t l, int64_t token, int64_t best,
                                                     int64_t column) {
    DecodeLane& lane = decode.lane(l);
    BoostStep step = booster_.advance(lane.boost, token, best);
    if (lane.trial) {
        // Judged with the word-end flag left by the previous token, since this token decides
        // whether that word is over.
        switch (booster_.resolve(token, step.continued, lane.trial->atWordEnd)) {
        case BoostVerdict::keep:
            lane.trial->atWordEnd = step.atWordEnd;
            break;
        case BoostVerdict::commit:
            lane.trial.reset();
            break;
        case BoostVerdict::rollBack:
            decode.rollBack(l);
            return Emission::rejected;
        }
    }
    // Also reached right after a commit, so one token can close a trial and open the next. While a
    // trial is open no new snapshot is taken, and a rollback returns to the first boosted token.
    if (token != best && !lane.trial) {
        DecodeTrial trial;
        trial.position = lane.position;
        trial.label = lane.label;
        trial.emitted = lane.emitted;
        trial.count = tokensSoFar(decode, lane);
        const auto h = decode.buffers().hIn.row(l);
        const auto c = decode.buffers().cIn.row(l);
        trial.h.assign(h.begin(), h.end());
        trial.c.assign(c.begin(), c.end());
        // Must be copied before lane.boost is replaced below: the trial needs the states from
        // before this token.
        trial.boost = lane.boost;
        trial.frame = lane.position + column;
        trial.atWordEnd = step.atWordEnd;
        lane.trial = std::move(trial);
    }
    lane.boost = std::move(step.states);
    return Emission::emit;
}

}  // namespace tovik
