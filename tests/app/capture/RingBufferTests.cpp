/*
 * Checks a float ring buffer and a set of recorder statistics through their public calls. The ring
 * tests fill it with numbered samples, so a lost, repeated or reordered float shows up as a wrong
 * value, and they compare the running totals from written() and consumed() with what was accepted
 * and read. Most run on one thread, which makes the full and empty states exact; one runs a
 * producer thread against a reading test thread. The statistics test feeds blocks in sequence and
 * checks which values accumulate, which are overwritten and which are cleared by being taken.
 */
#include "app/capture/RecorderStats.h"
#include "app/capture/RingBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

using namespace tovik;

namespace {

// Counts up by one from the given start. Floats hold whole numbers exactly up to 16,777,216, so
// each sample stays distinct at the sizes used here.
std::vector<float> ramp(int64_t count, float from) {
    std::vector<float> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), from);
    return values;
}

}  // namespace

TEST(RingBuffer, WriteOfExactlyTheFreeSpaceFitsAndOneFloatMoreStoresNothing) {
    auto ring = std::make_unique<RingBuffer>();
    const auto first = ramp(RingBuffer::capacity - 10, 0);
    ASSERT_TRUE(ring->write(first.data(), static_cast<int64_t>(first.size())));

    const auto tooMany = ramp(11, 0);
    // Ten slots are free, so 11 floats must be refused whole, leaving written() unchanged.
    EXPECT_FALSE(ring->write(tooMany.data(), 11));
    EXPECT_EQ(ring->written(), RingBuffer::capacity - 10);

    EXPECT_TRUE(ring->write(tooMany.data(), 10));
    EXPECT_EQ(ring->written(), RingBuffer::capacity);
    EXPECT_FALSE(ring->write(tooMany.data(), 1));
    EXPECT_EQ(ring->written(), RingBuffer::capacity);
}

TEST(RingBuffer, WritesAndReadsAcrossTheEndOfStorageKeepTheOrder) {
    auto ring = std::make_unique<RingBuffer>();
    std::vector<float> out(RingBuffer::capacity);
    const auto filler = ramp(900'000, 0);
    // Moves both positions to 900,000 while leaving the ring empty, so the next 100,000 floats
    // wrap after 60,000.
    ASSERT_TRUE(ring->write(filler.data(), 900'000));
    ASSERT_EQ(ring->read(out.data(), 900'000), 900'000);

    // Both the write and the read below straddle slot 960,000.
    const auto crossing = ramp(100'000, 1'000'000);
    ASSERT_TRUE(ring->write(crossing.data(), 100'000));
    std::vector<float> got(100'000);
    ASSERT_EQ(ring->read(got.data(), 30'000), 30'000);
    // Asks for more than remains: 100,000 requested, 70,000 returned.
    ASSERT_EQ(ring->read(got.data() + 30'000, 100'000), 70'000);
    EXPECT_EQ(got, crossing);
    EXPECT_EQ(ring->written(), ring->consumed());
}

TEST(RingBuffer, ReadOfAnEmptyRingReturnsZeroAndConsumesNothing) {
    auto ring = std::make_unique<RingBuffer>();
    float out[4] = {};
    EXPECT_EQ(ring->read(out, 4), 0);
    EXPECT_EQ(ring->consumed(), 0);
    const float one[2] = {1, 2};
    ASSERT_TRUE(ring->write(one, 2));
    EXPECT_EQ(ring->read(out, 4), 2);
    EXPECT_EQ(ring->read(out, 4), 0);
    EXPECT_EQ(ring->consumed(), 2);
}

TEST(RingBuffer, StalledConsumerLosesWholeRefusedBlocksAndNeverAFragment) {
    auto ring = std::make_unique<RingBuffer>();
    // 962 does not divide the capacity, so the last refused block would have fitted partly.
    constexpr int64_t block = 962;
    int64_t accepted = 0;
    for (int64_t b = 0; b < 1200; ++b) {
        const std::vector<float> samples(block, static_cast<float>(b));
        if (ring->write(samples.data(), block)) {
            // Nothing is read during the loop, so free space never grows. After one refusal b runs
            // ahead of accepted, and any later success fails here.
            EXPECT_EQ(b, accepted) << "a block was taken after the ring refused one";
            ++accepted;
        }
    }
    // With 960,000 slots this is 997 blocks, or 959,114 floats, leaving 886 slots unused.
    EXPECT_EQ(accepted, RingBuffer::capacity / block);

    std::vector<float> out(RingBuffer::capacity);
    const int64_t n = ring->read(out.data(), RingBuffer::capacity);
    ASSERT_EQ(n, accepted * block);
    // Integer division recovers the block number: sample 1,000 belongs to block 1.
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<float>(i / block)) << i;

    const std::vector<float> later(block, 5000.0f);
    ASSERT_TRUE(ring->write(later.data(), block));
    ASSERT_EQ(ring->read(out.data(), RingBuffer::capacity), block);
    EXPECT_EQ(out[0], 5000.0f);
    EXPECT_EQ(out[block - 1], 5000.0f);
}

TEST(RingBuffer, ConcurrentProducerAndConsumerPassEverySampleInOrder) {
    auto ring = std::make_unique<RingBuffer>();
    // Must be a multiple of block (3,125 blocks), so that the consumer's count lands exactly on
    // total.
    constexpr int64_t total = 3'000'000;
    constexpr int64_t block = 960;
    std::thread producer([&] {
        std::vector<float> samples(block);
        for (int64_t at = 0; at < total;) {
            std::iota(samples.begin(), samples.end(), static_cast<float>(at % 1'000'000));
            // A refused block leaves at unchanged, so the same samples are retried.
            if (ring->write(samples.data(), block)) at += block;
            else std::this_thread::yield();
        }
    });
    std::vector<float> out(4096);
    int64_t received = 0;
    bool inOrder = true;
    while (received < total) {
        const int64_t n = ring->read(out.data(), static_cast<int64_t>(out.size()));
        for (int64_t i = 0; i < n; ++i) {
            const int64_t index = received + i;
            // The modulo applies to the block start only, matching the producer. Index 1,000,300
            // lies 940 into the block at 999,360, so 1,000,300 is expected, not 300.
            const float expected = static_cast<float>((index - index % block) % 1'000'000 + index % block);
            // Mismatches are only recorded, because an ASSERT returning early would destroy a
            // joinable thread and terminate the program.
            inOrder = inOrder && out[static_cast<size_t>(i)] == expected;
        }
        received += n;
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, total);
}

TEST(RecorderStats, PeaksKeepTheLargestValueWhileTheLevelFollowsTheLatestBlock) {
    RecorderStats stats;
    EXPECT_EQ(stats.systemPeak(), 0.0f);
    EXPECT_EQ(stats.microphonePeak(), 0.0f);
    EXPECT_EQ(stats.level(), 0.0f);
    EXPECT_EQ(stats.resumeHostTime(), 0u);

    struct Block { float mic, system; };
    for (const Block b : {Block{0.2f, 0.7f}, Block{0.9f, 0.1f}, Block{0.0f, 0.0f}}) {
        stats.raiseMicrophonePeak(b.mic);
        stats.raiseSystemPeak(b.system);
        // The level goes 0.7, 0.9, 0.0, ending at the silent block while the peaks stay.
        stats.storeLevel(std::max(b.mic, b.system));
    }
    EXPECT_EQ(stats.microphonePeak(), 0.9f);
    EXPECT_EQ(stats.systemPeak(), 0.7f);
    EXPECT_EQ(stats.level(), 0.0f);

    stats.storeLastBlock(12345, 480);
    EXPECT_EQ(stats.lastHostTime(), 12345u);
    EXPECT_EQ(stats.lastFrames(), 480);

    stats.storeResumeHostTime(777);
    EXPECT_EQ(stats.takeResumeHostTime(), 777u);
    // The first take cleared the stored time, so a resume is seen once.
    EXPECT_EQ(stats.takeResumeHostTime(), 0u);
}
