/*
 * Checks the WAV decoder and encoder byte by byte. The helpers build RIFF files from separate
 * chunks, so a test can reorder, cut or misdescribe them and see which error or which samples come
 * out. Encoder tests read header fields back at fixed offsets and probe the limits of the 32-bit
 * and 16-bit fields. Files made by sox, and soxi's reading of written files, compare both
 * directions with an independent implementation. Sample comparisons are mostly exact, because
 * 16-bit values divided by 32768 fit a float without rounding.
 */
#include "speech/runtime/audio/AudioIOError.h"
#include "speech/runtime/audio/WAV.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::runCommand;
using tovik::test::shellQuote;
using Bytes = std::vector<uint8_t>;

namespace {

// Least significant byte first, as RIFF wants, whatever the byte order of the machine.
void put32(Bytes& b, uint32_t v) { for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s)); }
void put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
void tag(Bytes& b, const char* t) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i])); }

// The size field is separate from the body so that a test can claim more than is there. No pad
// byte is added; a test with an odd body appends its own.
Bytes chunk(const char* id, const Bytes& body, uint32_t claimedSize) {
    Bytes b;
    tag(b, id);
    put32(b, claimedSize);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
Bytes chunk(const char* id, const Bytes& body) { return chunk(id, body, uint32_t(body.size())); }

// The 16 bytes of a plain format chunk. For 2 channels, 8000 Hz and 16 bits the byte rate is 32000
// and the block size 4. Sample widths below 8 bits in mono give a block size of 0.
Bytes fmtBody(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    put16(b, formatTag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, uint16_t(channels * bits / 8));
    put16(b, bits);
    return b;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes b;
    tag(b, "RIFF");
    put32(b, 0);  // never read
    tag(b, "WAVE");
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

Bytes pcm16Data(std::initializer_list<int16_t> values) {
    Bytes b;
    for (int16_t v : values) put16(b, uint16_t(v));
    return b;
}

// Returns the WAVError so that a test can check both its kind and its text. If decoding succeeds,
// the failure is recorded and a placeholder error returned, which lets the remaining checks run;
// other exception types pass through.
WAVError decodeError(const Bytes& bytes) {
    try {
        WAV::decode(bytes);
    } catch (const WAVError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded";
    return WAVError::unsupported("decoded");
}

Bytes fileBytes(const std::filesystem::path& path) {
    const std::string s = readFile(path);
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(WAVDecode, MalformedContainersAreRefusedWithTheirCase) {
    // A RIFF header without chunks is 12 bytes, so this is one byte short.
    Bytes eleven = riff({});
    eleven.resize(11);
    EXPECT_EQ(decodeError(eleven).kind(), WAVError::Kind::notRIFF);
    Bytes notWave = riff({chunk("data", {})});
    // Bytes 8 to 11 hold the form type; RIFF alone is not enough.
    std::memcpy(notWave.data() + 8, "WAVX", 4);
    EXPECT_EQ(decodeError(notWave).kind(), WAVError::Kind::notRIFF);
    Bytes nineteen = riff({chunk("junk", {1, 2, 3, 4, 5, 6, 7, 8})});
    // 12 bytes of RIFF header plus 7 of the 8 that a chunk header needs.
    nineteen.resize(19);
    EXPECT_EQ(decodeError(nineteen).kind(), WAVError::Kind::truncated);
    // A complete format chunk with no data chunk after it also counts as truncated.
    EXPECT_EQ(decodeError(riff({chunk("fmt ", fmtBody(1, 1, 8000, 16))})).kind(), WAVError::Kind::truncated);
    Bytes shortFmt = riff({chunk("fmt ", fmtBody(1, 1, 8000, 16))});
    // 12 + 8 + 16 = 36 bytes, cut to 35, so the format body lacks its last byte.
    shortFmt.resize(shortFmt.size() - 1);
    EXPECT_EQ(decodeError(shortFmt).kind(), WAVError::Kind::truncated);
}

TEST(WAVDecode, UnsupportedFormatsNameWhatIsWrong) {
    // Eight zero bytes give every format some data, so a refusal comes from the format and not
    // from a missing chunk.
    const Bytes data = chunk("data", {0, 0, 0, 0, 0, 0, 0, 0});
    struct Case { Bytes fmt; const char* text; };
    for (const Case& c : {Case{fmtBody(1, 1, 0, 16), "sample rate 0"},
                          Case{fmtBody(1, 1, 8000, 4), "0 bits/sample"},
                          Case{fmtBody(1, 1, 8000, 12), "PCM 12-bit"},
                          Case{fmtBody(3, 1, 8000, 16), "float 16-bit"},
                          Case{fmtBody(2, 1, 8000, 16), "format tag 2"}}) {
        const WAVError error = decodeError(riff({chunk("fmt ", c.fmt), data}));
        EXPECT_EQ(error.kind(), WAVError::Kind::unsupported) << c.text;
        EXPECT_EQ(error.text(), c.text);
    }
    // An extensible format chunk too close to the end of the file to hold its sub-format.
    EXPECT_EQ(decodeError(riff({data, chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16))})).text(), "format tag 65534");
    // Without any format chunk the rate stays 0.
    EXPECT_EQ(decodeError(riff({data})).text(), "sample rate 0");
}

// Samples are divided by 32768, so -32768 becomes exactly -1 and 16384 becomes 0.5, while the
// largest value stays just below 1. The data chunk may come before the format chunk, so the
// decoder cannot convert samples as it meets them.
TEST(WAVDecode, ChunksInAnyOrderWithOddPaddingAndShortData) {
    const Bytes fmt = chunk("fmt ", fmtBody(1, 2, 8000, 16));
    const Bytes data = chunk("data", pcm16Data({-32768, 16384, 0, 32767}));
    const PCM usual = WAV::decode(riff({fmt, data}));
    EXPECT_EQ(usual.samples, (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}));
    EXPECT_EQ(usual.sampleRate, 8000.0);
    EXPECT_EQ(usual.channels, 2);
    EXPECT_EQ(WAV::decode(riff({data, fmt})).samples, usual.samples);

    // The size field says 3 and leaves out the pad byte. A decoder that skipped only 3 bytes would
    // look for the next chunk one byte too early and miss the data.
    Bytes odd = chunk("junk", {1, 2, 3});
    odd.push_back(0);  // pad byte
    EXPECT_EQ(WAV::decode(riff({fmt, odd, data})).samples, usual.samples);

    // A data chunk claiming more than the file holds yields the whole samples present.
    const PCM cut = WAV::decode(riff({fmt, chunk("data", pcm16Data({100, 200}), 1000), {7}}));
    // The chunk claims 1000 bytes but only 5 follow: two 16-bit samples and a stray byte that
    // makes no whole sample.
    EXPECT_EQ(cut.samples, (std::vector<float>{100 * 0x1p-15f, 200 * 0x1p-15f}));
}

TEST(WAVDecode, EightBitIsUnsignedAndExtensibleSubformatSelectsFloat) {
    // Eight-bit samples are centred on 128: (0 - 128) / 128 = -1, and (255 - 128) / 128 =
    // 0.9921875.
    const PCM eight = WAV::decode(riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", {0, 128, 255})}));
    EXPECT_EQ(eight.samples, (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));

    Bytes extensible = fmtBody(0xFFFE, 1, 8000, 32);
    // 22 bytes of extension follow: 2 for the valid bits, 4 for the channel mask and 16 for the
    // sub-format. With the 16 basic bytes and this 2-byte length the body is 40 bytes.
    put16(extensible, 22);
    put16(extensible, 32);
    put32(extensible, 4);
    const uint8_t floatGuid[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    extensible.insert(extensible.end(), floatGuid, floatGuid + 16);
    ASSERT_EQ(extensible.size(), 40u);
    Bytes floats;
    // -3.5 lies outside the usual range of -1 to 1 and must come back as it is; float data is not
    // clamped on decoding.
    for (float f : {0.25f, -3.5f}) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(floats, u);
    }
    EXPECT_EQ(WAV::decode(riff({chunk("fmt ", extensible), chunk("data", floats)})).samples,
              (std::vector<float>{0.25f, -3.5f}));
}

// Files that sox writes decode to the samples sox itself reads back, within one step of the format.
TEST(WAVDecode, SoxFilesOfEveryEncodingMatchSoxOwnDecoding) {
    TempDir dir;
    // `step` is the allowed difference. For 32-bit integers it is 2^-24 and not 2^-31, since a
    // float carries only 24 significant bits.
    struct Case { const char* options; int channels; double step; };
    for (const Case& c : {Case{"-b 8 -e unsigned-integer", 1, 1.0 / 128},
                          Case{"-b 16 -e signed-integer", 2, 0x1p-15},
                          Case{"-b 24 -e signed-integer", 1, 0x1p-23},
                          Case{"-b 32 -e signed-integer", 2, 0x1p-24},
                          Case{"-b 32 -e floating-point", 1, 1e-7},
                          Case{"-b 64 -e floating-point", 2, 1e-7},
                          Case{"-b 16 -e signed-integer", 3, 0x1p-15}}) {
        SCOPED_TRACE(std::string(c.options) + " channels " + std::to_string(c.channels));
        const auto wav = dir / "in.wav";
        const auto raw = dir / "out.f32";
        // -D turns off dithering, which would add random noise and make the two decodings differ.
        const std::string make = "sox -D -n -r 22050 -c " + std::to_string(c.channels) + " " + c.options + " " +
                                 shellQuote(wav.string()) + " synth 0.2 sine 440 sine 1234 sine 97 gain -2";
        ASSERT_EQ(runCommand(make).status, 0);
        ASSERT_EQ(runCommand("sox -D " + shellQuote(wav.string()) + " -t f32 " + shellQuote(raw.string())).status, 0);
        const Bytes bytes = fileBytes(wav);
        if (c.channels > 2) {
            // The format tag sits at offset 20, after the 12-byte RIFF header and the 8-byte chunk
            // header. More than two channels make sox write the extensible form, so this case
            // covers that path with a real file.
            ASSERT_EQ(bytes[20] | bytes[21] << 8, 0xFFFE) << "expected an extensible file";
        }

        const PCM pcm = WAV::decode(bytes);
        const std::string expected = readFile(raw);
        // The raw file has no header, just 4 bytes per sample. The sizes must match before the
        // loop reads from it.
        ASSERT_EQ(pcm.samples.size() * 4, expected.size());
        EXPECT_EQ(pcm.channels, c.channels);
        EXPECT_EQ(pcm.sampleRate, 22050.0);
        for (size_t i = 0; i < pcm.samples.size(); ++i) {
            float want;
            std::memcpy(&want, expected.data() + 4 * i, 4);
            ASSERT_NEAR(pcm.samples[i], want, c.step) << "sample " << i;
        }
    }
}

// Input is clamped to -1 to 1 and scaled by 32767, so -32768 never appears. 0.5 gives 16383.5,
// which rounds away from zero to 16384, and -0.5 gives -16384. NaN comes out as the positive
// maximum.
TEST(WAVEncode, SamplesClampAndRoundHalfAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Bytes bytes = WAV::encode(std::vector<float>{1.5f, -2.0f, 0.5f, nan, -inf, -0.5f}, 8000, 1);
    ASSERT_EQ(bytes.size(), 44u + 12u);
    std::vector<int16_t> values;
    for (size_t i = 44; i < bytes.size(); i += 2) values.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
    EXPECT_EQ(values, (std::vector<int16_t>{32767, -32767, 16384, 32767, -32767, -16384}));
}

TEST(WAVEncode, HeaderFieldsOfAnEmptyMonoFile) {
    const Bytes bytes = WAV::encode(std::vector<float>{}, 16000, 1);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte header: 44 - 8 = 36.
    EXPECT_EQ(readLittleEndianUInt32(bytes, 4), 36u);
    EXPECT_EQ(readLittleEndianUInt32(bytes, 24), 16000u);
    // Bytes per second, 16000 * 1 * 2; the field at 32 is the 2 bytes of one frame.
    EXPECT_EQ(readLittleEndianUInt32(bytes, 28), 32000u);
    EXPECT_EQ(bytes[32] | bytes[33] << 8, 2);
    EXPECT_EQ(readLittleEndianUInt32(bytes, 40), 0u);
    // Four bytes from offset 41 would end one byte past the 44.
    EXPECT_THROW(readLittleEndianUInt32(bytes, 41), std::out_of_range);
    // Adding 4 to this offset wraps around to 2, so a bounds check on that sum would wrongly pass.
    EXPECT_THROW(readLittleEndianUInt32(bytes, SIZE_MAX - 1), std::out_of_range);
}

TEST(WAVEncode, DataBeyondFourGibibytesIsRefusedNotWrapped) {
    // The RIFF size is the tightest field: 2 bytes per sample plus 36 must fit 32 bits. That gives
    // 2147483629 samples and a size of 4294967294; one sample more would make exactly 2^32 and
    // wrap to 0.
    const int64_t largest = (int64_t{0xFFFFFFFF} - 36) / 2;
    const Bytes header = WAV::header(largest, 48000, 2);
    EXPECT_EQ(readLittleEndianUInt32(header, 4), uint32_t(2 * largest + 36));
    EXPECT_EQ(readLittleEndianUInt32(header, 40), uint32_t(2 * largest));
    // Doubling 2^32 leaves 0 in its low 32 bits, and doubling the largest int64_t overflows, so
    // the count has to be checked before it is multiplied.
    for (int64_t count : {largest + 1, int64_t{1} << 32, std::numeric_limits<int64_t>::max(), int64_t{-1}}) {
        EXPECT_THROW(WAV::header(count, 48000, 2), AudioIOError) << count;
    }
    // The channel count has a 16-bit field, at most 65535, and the sample rate a 32-bit one.
    // header takes only the count, so neither test needs the data itself.
    EXPECT_THROW(WAV::header(10, 48000, 70000), AudioIOError);
    EXPECT_THROW(WAV::header(10, int64_t{1} << 40, 1), AudioIOError);
}

TEST(WAVWrite, FileInSeveralBlocksIsAcceptedBySoxiAndDecodesBack) {
    TempDir dir;
    const auto path = dir / "out.wav";
    std::vector<float> samples(2 * 70001);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.8f;
    WAV::write(samples, 16000, 2, path);

    const std::string quoted = shellQuote(path.string());
    EXPECT_EQ(runCommand("soxi -r " + quoted).output, "16000\n");
    EXPECT_EQ(runCommand("soxi -c " + quoted).output, "2\n");
    // soxi -s counts samples per channel, hence 70001 and not 140002.
    EXPECT_EQ(runCommand("soxi -s " + quoted).output, "70001\n");
    EXPECT_EQ(runCommand("soxi -b " + quoted).output, "16\n");

    const Bytes bytes = fileBytes(path);
    // Writing to disk must give the same bytes as encoding in memory, with nothing lost or
    // repeated between blocks.
    EXPECT_EQ(bytes, WAV::encode(samples, 16000, 2));
    const PCM back = WAV::decode(bytes);
    ASSERT_EQ(back.samples.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Encoding scales by 32767 and decoding divides by 32768, so samples do not return
        // unchanged. The expected value goes through pcm16 to allow for that and for the rounding.
        ASSERT_EQ(back.samples[i], static_cast<float>(WAV::pcm16(samples[i])) * 0x1p-15f) << i;
    }
}

// The parent folder is not created on demand. The error kind is decodeFailed even though this is a
// write.
TEST(WAVWrite, UncreatableFileNamesThePath) {
    TempDir dir;
    const auto path = dir / "missing" / "out.wav";
    try {
        WAV::write(std::vector<float>{0.1f}, 8000, 1, path);
        FAIL() << "wrote into a missing folder";
    } catch (const AudioIOError& error) {
        EXPECT_EQ(error.kind(), AudioIOError::Kind::decodeFailed);
        EXPECT_EQ(error.message(), "cannot create " + path.string());
    }
}
