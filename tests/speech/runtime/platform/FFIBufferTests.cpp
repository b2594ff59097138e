/*
 * Pins the byte layout that FFIWriter produces and FFIReader consumes: big-endian numbers, with a
 * 32-bit length or count in front of strings and float arrays. The stream carries no type tags, so
 * a reader has to ask for fields in the order they were written. Truncated input and exaggerated
 * lengths must give zero or empty results instead of exceptions. The malloc helpers hand out
 * memory that the caller releases with std::free.
 */
#include "speech/runtime/platform/FFIBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tovik;
using Bytes = std::vector<uint8_t>;

TEST(FFIWriter, FieldsAreBigEndianWithLengthsInFront) {
    FFIWriter w;
    w.writeUInt32(1);
    w.writeFloat64(1.0);
    w.writeString("abc");
    w.writeString("");
    // The count is in elements, not bytes: one float gives 0, 0, 0, 1 and then the four bytes of
    // -2.0f, C0 00 00 00.
    w.writeFloat32Array(std::vector<float>{-2.0f});
    w.writeUInt64(0x0102030405060708ull);
    const uint8_t raw[] = {0xAA};
    w.writeRaw(raw);
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 1,
                                0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 3, 'a', 'b', 'c',
                                0, 0, 0, 0,
                                0, 0, 0, 1, 0xC0, 0, 0, 0,
                                1, 2, 3, 4, 5, 6, 7, 8,
                                0xAA}));
}

TEST(FFIReader, RoundTripsEveryField) {
    FFIWriter w;
    w.writeUInt32(7);
    w.writeUInt64(1ull << 40);
    w.writeFloat32(0.5f);
    w.writeFloat64(-0.25);
    w.writeFloat32Array(std::vector<float>{1, 2, 3});
    w.writeString("h\xC3\xA9");
    w.writeUInt32(2);  // an array of two strings
    w.writeString("x");
    w.writeString("yz");
    // writeRaw adds no length, so the count that readBytes expects is written by hand.
    w.writeUInt32(2);  // a byte string
    const uint8_t two[] = {9, 8};
    w.writeRaw(two);
    FFIReader r(w.bytes());
    EXPECT_EQ(r.readUInt32(), 7u);
    EXPECT_EQ(r.readUInt64(), 1ull << 40);
    EXPECT_EQ(r.readFloat32(), 0.5f);
    EXPECT_EQ(r.readFloat64(), -0.25);
    EXPECT_EQ(r.readFloat32Array(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(r.readString(), "h\xC3\xA9");
    EXPECT_EQ(r.readStringArray(), (std::vector<std::string>{"x", "yz"}));
    EXPECT_EQ(r.readBytes(), (Bytes{9, 8}));
    EXPECT_TRUE(r.isAtEnd());
}

TEST(FFIReader, ShortDataNeverReadsPastTheEnd) {
    FFIReader twoLeft(Bytes{1, 2});
    // Two bytes cannot fill a four-byte integer. The read gives 0 and uses up the leftovers, so
    // every later read here also finds the end.
    EXPECT_EQ(twoLeft.readUInt32(), 0u);
    EXPECT_TRUE(twoLeft.isAtEnd());
    EXPECT_EQ(twoLeft.readUInt32(), 0u);
    EXPECT_EQ(twoLeft.readFloat64(), 0.0);

    // A count of 10 over 8 remaining bytes: empty, and the next read starts at those 8 bytes.
    FFIReader array(Bytes{0, 0, 0, 10, 0, 0, 0, 5, 0, 0, 0, 6});
    EXPECT_TRUE(array.readFloat32Array().empty());
    EXPECT_EQ(array.remaining(), 8u);
    EXPECT_EQ(array.readUInt32(), 5u);

    FFIReader string(Bytes{0, 0, 0, 5, 'a', 'b', 'c'});
    // Length 5 over three bytes gives an empty string, not "abc", and skips the rest, whereas the
    // float array above leaves its bytes unread.
    EXPECT_EQ(string.readString(), "");
    EXPECT_TRUE(string.isAtEnd());

    FFIReader huge(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Four bytes for each of 0xFFFFFFFF elements would not fit in 32 bits, so the size check must
    // not wrap.
    EXPECT_TRUE(huge.readFloat32Array().empty());
    EXPECT_TRUE(huge.readBytes().empty());
    EXPECT_TRUE(huge.isAtEnd());

    // A string array claiming four billion entries yields no more than the data could hold.
    FFIReader manyEntries(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'q', 0, 0, 0});
    // Each entry needs at least its four-byte length, so the 8 bytes after the count allow two
    // entries. "q" takes five of them, and the three left are too short for a length, which makes
    // the second entry empty.
    EXPECT_EQ(manyEntries.readStringArray(), (std::vector<std::string>{"q", ""}));

    FFIReader badUtf8(Bytes{0, 0, 0, 2, 'a', 0xFF});
    // 0xFF never occurs in UTF-8, so it turns into U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(badUtf8.readString(), "a\xEF\xBF\xBD");
}

TEST(FFIReader, PointerAndFramedSourcesCopyOnlyWhatIsThere) {
    const uint8_t data[] = {0, 0, 0, 9};
    EXPECT_EQ(FFIReader(data, 4).readUInt32(), 9u);
    EXPECT_TRUE(FFIReader(nullptr, 4).isAtEnd());
    EXPECT_TRUE(FFIReader(data, -1).isAtEnd());
    EXPECT_TRUE(FFIReader(data, 0).isAtEnd());

    Bytes claimsHundred{0, 0, 0, 100};
    for (uint8_t i = 0; i < 10; ++i) claimsHundred.push_back(i);
    // The header is only an upper bound: 100 claimed with 10 present gives 10, and 1 claimed with
    // two present gives 1. Three bytes cannot hold a header and give 0.
    EXPECT_EQ(FFIReader::framed(claimsHundred).remaining(), 10u);
    EXPECT_EQ(FFIReader::framed(Bytes{0, 0, 0}).remaining(), 0u);
    EXPECT_EQ(FFIReader::framed(Bytes{0, 0, 0, 1, 7, 8}).remaining(), 1u);
}

TEST(FFIMemory, FramedBuffersAndCStringsComeFromMalloc) {
    uint8_t* empty = mallocFramed({});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Bytes(empty, empty + 4), (Bytes{0, 0, 0, 0}));
    std::free(empty);

    const Bytes payload{1, 2, 3};
    uint8_t* framed = mallocFramed(payload);
    ASSERT_NE(framed, nullptr);
    // The returned pointer carries no size, so the caller adds it up: 4 header bytes + 3 payload
    // bytes = 7.
    EXPECT_EQ(FFIReader::framed(std::span<const uint8_t>(framed, 7)).remaining(), 3u);
    EXPECT_EQ(Bytes(framed, framed + 7), (Bytes{0, 0, 0, 3, 1, 2, 3}));
    std::free(framed);

    char* text = mallocCString("h\xC3\xA9");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "h\xC3\xA9");
    std::free(text);
}
