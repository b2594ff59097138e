/*
 * Pins down the value types around inference: which shapes a Tensor accepts, how its typed
 * accessors behave, the wording of InferenceError, the nesting of caller tags, and the conversion
 * between float and 16-bit half floats. The tests share no state and can run in any order. The
 * half-float tests work on bit patterns, first over all 65536 halves to establish the single-value
 * conversions, then over a wide sample of floats to hold the in-place rounding of a vector to the
 * single-value result.
 */
#include "speech/runtime/inference/HalfFloat.h"
#include "speech/runtime/inference/Inference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tovik;

// This constructor wants the product of the dimensions times the element width to equal the byte
// count, so int64 of shape [3] needs 24 bytes and 12 are refused. It also refuses an empty shape
// and a zero dimension, even where the bytes would match, unlike the typed initialisers tested
// next.
TEST(Tensor, ValidatingInitRefusesShapesThatDoNotFitTheBytes) {
    struct Case {
        TensorElement element;
        std::vector<int64_t> shape;
        size_t bytes;
        const char* message;
    };
    const Case cases[] = {
        {TensorElement::float32, {2, 3}, 20, "Invalid tensor: shape [2, 3] of float32 does not match 20 bytes"},
        {TensorElement::float32, {}, 4, "Invalid tensor: shape [] of float32 does not match 4 bytes"},
        {TensorElement::int32, {0, 4}, 0, "Invalid tensor: shape [0, 4] of int32 does not match 0 bytes"},
        {TensorElement::int64, {3}, 12, "Invalid tensor: shape [3] of int64 does not match 12 bytes"},
        {TensorElement::int32, {2, -2}, 16, "Invalid tensor: shape [2, -2] of int32 does not match 16 bytes"},
        // 2^62 × 4 values × 4 bytes wraps to 0 in 64 bits: must not pass as an empty tensor.
        {TensorElement::float32, {int64_t{1} << 62, 4}, 0,
         "Invalid tensor: shape [4611686018427387904, 4] of float32 does not match 0 bytes"},
    };
    for (const auto& c : cases) {
        try {
            Tensor(c.element, c.shape, std::vector<uint8_t>(c.bytes));
            // ADD_FAILURE neither returns nor throws, so the remaining cases still run.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const InferenceError& error) {
            EXPECT_EQ(error.kind(), InferenceError::Kind::invalidTensor);
            EXPECT_EQ(error.message(), c.message);
        }
    }
    const Tensor good(TensorElement::int64, {3}, std::vector<uint8_t>(24));
    EXPECT_EQ(good.elementCount(), 3);
    EXPECT_EQ(good.int64s()->size(), 3u);
}

// The element count is the product of the dimensions: 1 for an empty shape, and 0 × 4 = 0 for the
// second tensor.
TEST(Tensor, TypedInitialisersCountEmptyShapeAsOneValueAndZeroDimensionsAsNone) {
    const Tensor scalar = Tensor::float32({2.5f}, {});
    EXPECT_EQ(scalar.elementCount(), 1);
    EXPECT_EQ(scalar.floats(), std::vector<float>{2.5f});

    const Tensor none = Tensor::int32({}, {0, 4});
    EXPECT_EQ(none.elementCount(), 0);
    EXPECT_TRUE(none.bytes().empty());

    EXPECT_THROW(Tensor::float32({1, 2, 3}, {2, 2}), std::invalid_argument);
    // The product of -1 and -2 is 2, which matches the two values, so the sign of each dimension
    // has to be checked by itself.
    EXPECT_THROW(Tensor::int32({1, 2}, {-1, -2}), std::invalid_argument);
}

TEST(Tensor, AccessorsNeverConvertBetweenElementTypes) {
    const Tensor ints = Tensor::int32({1, 2}, {2});
    // float32 is as wide as int32, so the bytes would fit; the accessor still returns nothing
    // because the element type differs.
    EXPECT_FALSE(ints.floats());
    EXPECT_FALSE(ints.int64s());
    EXPECT_EQ(ints.int32s(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Tensor::int64({-7}, {1}).int64s(), std::vector<int64_t>{-7});
}

TEST(Tensor, ElementNamesAreExactLowerCase) {
    EXPECT_EQ(tensorElement("int32"), TensorElement::int32);
    EXPECT_EQ(tensorElement("int64"), TensorElement::int64);
    EXPECT_EQ(tensorElement("float32"), TensorElement::float32);
    // Case, a trailing space and an element type outside the three all give an empty result.
    for (const char* other : {"Float32", "INT32", "float16", "", "float32 "}) EXPECT_FALSE(tensorElement(other)) << other;
    EXPECT_EQ(byteWidth(TensorElement::int64), 8);
    EXPECT_EQ(byteWidth(TensorElement::float32), 4);
}

TEST(InferenceError, MessagesCarryTheirPrefix) {
    EXPECT_EQ(InferenceError::sessionUnavailable("x").message(), "Inference session unavailable: x");
    EXPECT_EQ(InferenceError::runFailed("y").message(), "Inference failed: y");
    EXPECT_STREQ(InferenceError::invalidTensor("z").what(), "Invalid tensor: z");
}

TEST(InferenceError, AnOutputOfAnotherShapeThanTheBufferFailsTheRun) {
    const Tensor output = Tensor::float32(std::vector<float>(8), {1, 8});
    EXPECT_NO_THROW(requireOutputShape(output, "logits", {1, 8}));
    // [8] and [1, 8, 1] hold the same eight values as [1, 8], so the check must compare the shapes
    // themselves and not their element counts.
    for (const std::vector<int64_t>& expected : {std::vector<int64_t>{1, 4}, {8}, {1, 8, 1}}) {
        try {
            requireOutputShape(output, "logits", expected);
            ADD_FAILURE() << shapeText(expected) << " accepted";
        } catch (const InferenceError& error) {
            EXPECT_EQ(error.message(), "Inference failed: the model returned 'logits' with shape [1, 8] where " +
                                           shapeText(expected) + " was expected");
        }
    }
}

TEST(InferenceContext, CallerIsBoundForAScopeOnly) {
    EXPECT_FALSE(InferenceContext::caller());
    {
        InferenceContext::CallerScope outer("labeller");
        EXPECT_EQ(InferenceContext::caller(), "labeller");
        {
            // An empty tag hides the outer one instead of inheriting it, and the outer tag returns
            // when this scope ends.
            InferenceContext::CallerScope inner(std::nullopt);
            EXPECT_FALSE(InferenceContext::caller());
        }
        EXPECT_EQ(InferenceContext::caller(), "labeller");
    }
    EXPECT_FALSE(InferenceContext::caller());
}

namespace {
float bitsToFloat(uint32_t bits) {
    float value;
    // Copies the bits unchanged; a cast would convert the number, and reading through a float
    // pointer would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
}  // namespace

TEST(HalfFloat, EveryHalfRoundTripsAndMidpointsRoundToEven) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 before reaching 0x10000
    // and the loop would never end.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const auto half = static_cast<uint16_t>(h);
        const float value = halfToFloat(half);
        // A NaN never equals itself, so it only has to come back as some NaN; its payload bits are
        // not compared.
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(value)))) << h;
            continue;
        }
        ASSERT_EQ(floatToHalf(value), half) << h;
        // Between this half and the next one of the same sign (up to infinity included).
        if ((h & 0x7FFF) >= 0x7C00) continue;
        // Past the largest half the next step would be 65536: its midpoint rounds to infinity.
        const float next = ((h + 1) & 0x7FFF) == 0x7C00 ? std::copysign(65536.0f, value)
                                                        : halfToFloat(static_cast<uint16_t>(h + 1));
        // Exact in float: a half has 11 significant bits, the midpoint needs one more, and a float
        // has 24. For 0x3C00 it is 1 + 2^-11, between 1 and 1 + 2^-10.
        const float middle = value + (next - value) / 2;
        // A tie goes to the pattern whose last bit is 0: 0x3C00 stays, 0x3C01 goes up to 0x3C02,
        // and 0x7BFF goes to 0x7C00, which is infinity.
        const uint16_t even = (h & 1) ? static_cast<uint16_t>(h + 1) : half;
        ASSERT_EQ(floatToHalf(middle), even) << h;
        // One float step to either side of the midpoint is no longer a tie and must go to the
        // nearer half.
        ASSERT_EQ(floatToHalf(std::nextafter(middle, value)), half) << h;
        ASSERT_EQ(floatToHalf(std::nextafter(middle, next)), static_cast<uint16_t>(h + 1)) << h;
    }
}

TEST(HalfFloat, OutOfRangeValuesSaturateOrVanish) {
    EXPECT_EQ(floatToHalf(65504.0f), 0x7BFF);
    EXPECT_EQ(floatToHalf(1e6f), 0x7C00);
    EXPECT_EQ(floatToHalf(-1e6f), 0xFC00);
    EXPECT_EQ(floatToHalf(std::numeric_limits<float>::infinity()), 0x7C00);
    EXPECT_EQ(floatToHalf(1e-10f), 0x0000);
    EXPECT_EQ(floatToHalf(-1e-10f), 0x8000);
    EXPECT_EQ(floatToHalf(bitsToFloat(0x00000001)), 0x0000);  // float subnormal
    EXPECT_EQ(floatToHalf(0.1f), 0x2E66);
}

TEST(HalfFloat, RoundingInPlaceAgreesWithTheExactRoundingForEveryKindOfFloat) {
    // Every 4099th bit pattern reaches every exponent and both signs, NaNs and infinities
    // included; the patterns around the normal range's edges are taken whole.
    std::vector<uint32_t> patterns;
    // A 64-bit counter, since a 32-bit one could never exceed 0xFFFFFFFF and would wrap around
    // forever.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) patterns.push_back(static_cast<uint32_t>(bits));
    for (uint32_t edge : {0x38800000u, 0x477FF000u, 0x477FE000u, 0x387FF000u}) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            // Covers 0x2000 patterns below the edge and as many from it upwards. In the normal
            // range 0x2000 is one step of a half, as a float keeps 13 more fraction bits.
            for (uint32_t d = 0; d < 0x4000; ++d) patterns.push_back((edge - 0x2000 + d) | sign);
        }
    }
    std::vector<float> values;
    for (uint32_t bits : patterns) values.push_back(bitsToFloat(bits));
    // Overwrites the values, so the loop below rebuilds each input from its pattern.
    roundToHalf(values);
    for (size_t i = 0; i < patterns.size(); ++i) {
        const float exact = roundedToHalf(bitsToFloat(patterns[i]));
        if (std::isnan(exact)) {
            ASSERT_TRUE(std::isnan(values[i])) << patterns[i];
        } else {
            uint32_t got, want;
            std::memcpy(&got, &values[i], sizeof got);
            std::memcpy(&want, &exact, sizeof want);
            // Comparing bits also tells -0 from 0, which == on floats would treat as equal.
            ASSERT_EQ(got, want) << std::hex << patterns[i];
        }
    }
}
