/*
 * Serves sample ranges from a source that is read in sequence. SampleWindow buffers one contiguous
 * stretch, drops its front as requests advance and reads only what is lacking. Requests must
 * therefore never start before the previous stretch's start.
 */
#include "speech/runtime/audio/SampleSource.h"

#include <algorithm>
#include <stdexcept>

namespace tovik {

int64_t SpanSource::read(std::vector<float>& into, int64_t count) {
    // With 2 samples left, a request for 5 takes 2; at the end it returns 0, which the window's
    // loops treat as the end.
    const int64_t taken = std::clamp<int64_t>(count, 0, length() - position_);
    into.insert(into.end(), samples_.begin() + position_, samples_.begin() + position_ + taken);
    position_ += taken;
    return taken;
}

SampleWindow::SampleWindow(SampleSource& source) : source_(source) { source_.rewind(); }

std::span<const float> SampleWindow::range(int64_t first, int64_t end) {
    if (first < bufferStart_) throw std::logic_error("a sample window cannot go back");
    end = std::min(end, source_.length());
    // One past the last buffered sample, which is also the source's next read position.
    const auto held = [&] { return bufferStart_ + static_cast<int64_t>(buffer_.size()); };
    if (first >= held()) {
        // Nothing held is wanted any more: skip ahead without keeping what lies between.
        bufferStart_ = held();
        buffer_.clear();
        while (bufferStart_ < first) {
            const int64_t got = source_.read(buffer_, std::min<int64_t>(first - bufferStart_, 1 << 16));
            if (got == 0) break;
            bufferStart_ += got;
            buffer_.clear();
        }
    } else {
        // With [0, 100) held, range(60, 150) drops 60 samples and reads 50 more. This shifts the
        // buffer, so earlier spans become invalid.
        buffer_.erase(buffer_.begin(), buffer_.begin() + (first - bufferStart_));
        bufferStart_ = first;
    }
    while (held() < end) {
        if (source_.read(buffer_, end - held()) == 0) break;
    }
    // A source that ended during the skip leaves the start short of `first`.
    if (end <= first || bufferStart_ != first) return {};
    const int64_t available = std::min(end, held()) - first;
    return std::span<const float>(buffer_).first(static_cast<size_t>(std::max<int64_t>(available, 0)));
}

std::vector<float> SampleWindow::copy(int64_t first, int64_t end) {
    const auto samples = range(first, end);
    std::vector<float> result(samples.begin(), samples.end());
    // Pads with silence past the end: copy(90, 120) of 100 samples gives 10 samples and 20 zeros.
    result.resize(static_cast<size_t>(std::max<int64_t>(end - first, 0)), 0.0f);
    return result;
}

}  // namespace tovik
