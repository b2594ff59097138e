/*
 * Checks the one-shot hash against known digests, then the incremental state against the one-shot
 * result.
 */
#include "speech/models/SHA256.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(SHA256, KnownDigestsInLowerCaseHex) {
    EXPECT_EQ(SHA256::hash(std::string_view()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hash(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The first byte has a zero high half, which must still be written as a digit.
    const uint8_t bytes[] = {0x0F, 0xA0};
    EXPECT_EQ(SHA256::hex(bytes), "0fa0");
    EXPECT_EQ(SHA256::hex({}), "");
}

TEST(SHA256, FeedingInPiecesAndCopyingTheStateGiveTheSameDigest) {
    SHA256 state;
    state.update(std::string_view("ab"));
    SHA256 copy = state;
    state.update(std::string_view("c"));
    // The one-shot digest of "abc" is the yardstick for the state fed "ab" and then "c".
    const SHA256::Digest whole = SHA256::digest(std::span(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(state.finalize(), whole);
    // The copy continues on its own, untouched by the original's last update.
    copy.update(std::string_view("x"));
    EXPECT_EQ(SHA256::hex(copy.finalize()), SHA256::hash(std::string_view("abx")));
    EXPECT_EQ(state.finalize(), whole) << "finalize must not consume the state";
}
