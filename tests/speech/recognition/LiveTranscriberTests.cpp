// The live transcriber over a scripted recogniser: each pass takes the next scripted answer.
#include "speech/recognition/LiveTranscriber.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace tovik {
namespace {

using namespace std::chrono_literals;
constexpr double kRate = 16000;
// Bounds the waits, so a lost update or signal shows up as a failed check and not as a hang.
constexpr auto kDeadline = 10s;

// Answers passes in order; a pass may be held until the test lets it go.
class ScriptedRecogniser {
public:
    // What one pass returns. A failing answer throws in place of its words, and a held one blocks
    // the pass until release().
    struct Answer {
        std::vector<Word> words;
        bool fails = false;
        bool held = false;
    };

    // Adds to the answers still queued and does not replace them.
    void script(std::vector<Answer> answers) {
        std::lock_guard lock(lock_);
        answers_.insert(answers_.end(), answers.begin(), answers.end());
    }
    // released_ is never reset: after one call, later held answers go straight through.
    void release() {
        std::lock_guard lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    // Returns once a pass has taken a held answer and is blocked inside the recogniser. It returns
    // void because ASSERT_TRUE needs that, and a failure leaves only this function, not the
    // calling test.
    void waitUntilHeld() {
        std::unique_lock lock(lock_);
        ASSERT_TRUE(changed_.wait_for(lock, kDeadline, [&] { return holding_; }));
    }
    // Copies under the lock, since a pass may be adding a length on another thread.
    std::vector<size_t> lengths() {
        std::lock_guard lock(lock_);
        return lengths_;
    }

    // The callable keeps a pointer to this object, so the recogniser has to outlive the
    // transcriber. The tests declare it first for that reason: locals are destroyed in reverse
    // order.
    LiveTranscriber::Transcribe transcribe() {
        return [this](std::vector<float> samples, const std::vector<std::string>& vocabulary) {
            std::unique_lock lock(lock_);
            lengths_.push_back(samples.size());
            vocabularies_.push_back(vocabulary);
            // With the script used up, a pass still succeeds and hears no words.
            Answer answer = answers_.empty() ? Answer{} : answers_.front();
            if (!answers_.empty()) answers_.pop_front();
            if (answer.held) {
                holding_ = true;
                changed_.notify_all();
                // Waiting gives up the lock, which lets release() and lengths() get in. If the
                // deadline passes first, the answer is returned anyway.
                changed_.wait_for(lock, kDeadline, [&] { return released_; });
            }
            if (answer.fails) throw std::runtime_error("the recogniser failed");
            return answer.words;
        };
    }

    // Read without the lock, so look at it only when no pass can be running any more, for example
    // after the final update.
    std::vector<std::vector<std::string>> vocabularies_;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::vector<size_t> lengths_;
    bool holding_ = false;
    bool released_ = false;
};

// The length is cut to whole samples: 0.9 s at 16000 Hz gives 14400.
std::vector<float> seconds(double s, double rate = kRate) { return std::vector<float>(static_cast<size_t>(s * rate), 0.01f); }

std::vector<std::string> texts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const Word& word : words) out.push_back(word.text);
    return out;
}

// Takes the next update in order. If none arrives, the test is marked as failed but goes on with
// an empty update, so the checks that follow may fail too.
LiveUpdate nextUpdate(LiveTranscriber& live) {
    auto update = live.updates().next(kDeadline);
    EXPECT_TRUE(update);
    return update.value_or(LiveUpdate{});
}

// The second of audio is counted in time, not in samples as they arrive: 43200 + 4800 samples at
// 48000 Hz must reach the recogniser as 16000. The pass is already counted when append returns.
TEST(LiveTranscriber, APassStartsOnceASecondOfNewAudioHasArrivedAtTheModelRate) {
    for (double rate : {kRate, 48000.0}) {
        ScriptedRecogniser recogniser;
        LiveTranscriber live(recogniser.transcribe(), kRate);
        live.append(seconds(0.9, rate), rate);
        EXPECT_EQ(live.passes(), 0) << rate;
        live.append(seconds(0.1, rate), rate);
        EXPECT_EQ(live.passes(), 1) << rate;
        nextUpdate(live);
        EXPECT_EQ(recogniser.lengths(), std::vector<size_t>{16000}) << rate;
    }
}

TEST(LiveTranscriber, FinishTwiceSendsOneFinalUpdateAndLaterAudioIsIgnored) {
    ScriptedRecogniser recogniser;
    recogniser.script({{{{"we", 0.1, 0.3}}}});
    LiveConfiguration configuration;
    configuration.vocabulary = {"Tovik"};
    LiveTranscriber live(recogniser.transcribe(), kRate, configuration);
    // Half a second is too little to start a pass, so the only one is the pass that finish() asks
    // for.
    live.append(seconds(0.5), kRate);
    live.finish();
    live.finish();
    live.append(seconds(2), kRate);
    const LiveUpdate final = nextUpdate(live);
    EXPECT_TRUE(final.isFinal);
    EXPECT_EQ(final.committedText(), "we");
    EXPECT_TRUE(final.tentativeWords.empty());
    // An empty result alone could also mean that the deadline passed; hasEnded() shows that the
    // stream is really closed.
    EXPECT_FALSE(live.updates().next(kDeadline));
    EXPECT_TRUE(live.updates().hasEnded());
    EXPECT_EQ(live.passes(), 1);
    EXPECT_EQ(recogniser.vocabularies_, std::vector<std::vector<std::string>>{{"Tovik"}});
}

TEST(LiveTranscriber, FinishDuringAPassLetsItCompleteThenRunsTheFinalPass) {
    ScriptedRecogniser recogniser;
    ScriptedRecogniser::Answer held{{{"we", 0.1, 0.3}, {"went", 0.5, 0.8}}};
    held.held = true;
    recogniser.script({held, {{{"we", 0.1, 0.3}, {"went", 0.5, 0.8}, {"home", 1.0, 1.2}}}});
    LiveTranscriber live(recogniser.transcribe(), kRate);
    live.append(seconds(1.0), kRate);
    // Makes sure finish() falls inside the first pass and not before it.
    recogniser.waitUntilHeld();
    live.finish();
    recogniser.release();
    const LiveUpdate first = nextUpdate(live);
    EXPECT_FALSE(first.isFinal);
    // A first pass has no earlier one to agree with, so its words are all tentative. The final
    // pass commits everything, even "home", which was heard only once.
    EXPECT_TRUE(first.committedWords.empty());
    EXPECT_EQ(first.tentativeText(), "we went");
    const LiveUpdate final = nextUpdate(live);
    EXPECT_TRUE(final.isFinal);
    EXPECT_EQ(final.text(), "we went home");
    EXPECT_TRUE(final.tentativeWords.empty());
    EXPECT_FALSE(live.updates().next(kDeadline));
}

TEST(LiveTranscriber, WordsCommitOnAgreementWithinTheToleranceOrByAgeInALongBuffer) {
    ScriptedRecogniser recogniser;
    recogniser.script({
        {{{"we", 0.1, 0.3}, {"went", 0.5, 0.8}}},
        // "went" moved by 0.3 s: not agreed, so it and every later word stay tentative.
        {{{"we", 0.15, 0.3}, {"went", 0.8, 1.0}, {"home", 1.4, 1.6}}},
        {},
    });
    LiveTranscriber live(recogniser.transcribe(), kRate);
    live.append(seconds(1.0), kRate);
    nextUpdate(live);
    live.append(seconds(1.0), kRate);
    const LiveUpdate second = nextUpdate(live);
    // "we" starts 0.05 s later than in the first pass, which still counts as agreement.
    EXPECT_EQ(second.committedText(), "we");
    EXPECT_EQ(second.tentativeText(), "went home");

    ScriptedRecogniser aged;
    // There is no earlier pass here, so only age can commit a word, and age is taken from its end.
    // In 12 s of audio "went" ends 3 s back and commits; "home" ends 2.5 s back and stays
    // tentative, although it starts before "went" ends.
    aged.script({{{{"we", 1.0, 2.0}, {"went", 5.0, 9.0}, {"home", 8.5, 9.5}, {"today", 10.0, 11.0}}}});
    LiveTranscriber longer(aged.transcribe(), kRate);
    longer.append(seconds(12.0), kRate);
    const LiveUpdate update = nextUpdate(longer);
    EXPECT_EQ(texts(update.committedWords), (std::vector<std::string>{"we", "went"}));
    EXPECT_EQ(update.tentativeText(), "home today");
}

TEST(LiveTranscriber, AFailedPassKeepsTheCommittedWordsAndDropsTheTentativeOnes) {
    ScriptedRecogniser recogniser;
    ScriptedRecogniser::Answer failing;
    failing.fails = true;
    // The second pass agrees on "we" and leaves "home" tentative, so the failing third pass has
    // one word to keep and one to drop.
    recogniser.script({{{{"we", 0.1, 0.3}, {"went", 0.5, 0.8}}}, {{{"we", 0.1, 0.3}, {"home", 1.2, 1.5}}}, failing});
    LiveTranscriber live(recogniser.transcribe(), kRate);
    for (int pass = 0; pass < 2; ++pass) {
        live.append(seconds(1.0), kRate);
        // Waiting for the update ends the pass before more audio comes, so each added second
        // starts a pass of its own.
        nextUpdate(live);
    }
    live.append(seconds(1.0), kRate);
    // A failure still sends an update, and the stream stays open.
    const LiveUpdate failed = nextUpdate(live);
    EXPECT_FALSE(failed.isFinal);
    EXPECT_EQ(failed.committedText(), "we");
    EXPECT_TRUE(failed.tentativeWords.empty());
}

TEST(LiveTranscriber, QuietPointIsTheCentreOfTheFirstQuietestFrameNearTheTarget) {
    std::vector<float> samples(static_cast<size_t>(4 * kRate), 0.5f);
    // Two equally silent frames at 1.5 s and 2.2 s: the earlier wins.
    for (double at : {1.5, 2.2}) {
        // 320 samples are 20 ms, so the frame at 1.5 s has its centre at 1.51 s. The one at 2.2 s
        // is nearer to the target of 2.0 s, but distance does not break the tie.
        std::fill_n(samples.begin() + static_cast<ptrdiff_t>(at * kRate), 320, 0.0f);
    }
    EXPECT_DOUBLE_EQ(LiveTranscriber::quietPoint(samples, 2.0, kRate), 1.51);
    // With no audio near the target, as here at 10 s in a 4 s buffer or below with no samples, the
    // target itself comes back.
    EXPECT_DOUBLE_EQ(LiveTranscriber::quietPoint(samples, 10.0, kRate), 10.0);
    EXPECT_DOUBLE_EQ(LiveTranscriber::quietPoint({}, 0.5, kRate), 0.5);
}

}  // namespace
}  // namespace tovik
