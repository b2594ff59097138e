// A mono signal that can be read from its start as often as needed, one pass at a time, so that
// a long recording is never held whole: the recogniser and the labeller read it window by window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tovik {

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // The number of samples every pass delivers.
    virtual int64_t length() const = 0;
    // Starts a new pass at the first sample; a pass under way ends.
    virtual void rewind() = 0;
    // Appends the pass's next min(count, what is left) samples to `into` and returns how many.
    virtual int64_t read(std::vector<float>& into, int64_t count) = 0;
};

// Samples already in memory, read without a copy of the whole.
class SpanSource final : public SampleSource {
public:
    explicit SpanSource(std::span<const float> samples) : samples_(samples) {}
    int64_t length() const override { return static_cast<int64_t>(samples_.size()); }
    void rewind() override { position_ = 0; }
    int64_t read(std::vector<float>& into, int64_t count) override;

private:
    std::span<const float> samples_;
    int64_t position_ = 0;
};

// One pass over a source as a window that only moves forward: ranges asked for in order of their
// first sample, the samples before that first sample let go.
class SampleWindow {
public:
    // Starts a pass over `source`, which must outlive the window.
    explicit SampleWindow(SampleSource& source);

    // Samples [first, end), end limited to the source's length; valid until the next call.
    // `first` must not lie before an earlier call's `first`.
    std::span<const float> range(int64_t first, int64_t end);
    // A copy of [first, end) holding exactly end - first samples: zeros stand in for any the
    // source no longer delivers (a file that shrank since it was measured), so that frame
    // arithmetic on the copy never reads past it.
    std::vector<float> copy(int64_t first, int64_t end);

private:
    SampleSource& source_;
    std::vector<float> buffer_;
    int64_t bufferStart_ = 0;
};

}  // namespace tovik
