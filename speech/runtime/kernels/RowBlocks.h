#pragma once

#include <immintrin.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tovik {

// The kernels' blocks of rows are templates on their row count, so that the compiler keeps each
// row's sums in registers: calls `block` with the count of a block of 1 to `Most` rows as a constant.
template <int Most = 12, typename Block>
void withRowCount(int64_t rows, Block&& block) {
    [&]<int... counts>(std::integer_sequence<int, counts...>) {
        static_cast<void>(
            ((rows == counts + 1 ? (block(std::integral_constant<int, counts + 1>{}), true) : false) || ...));
    }(std::make_integer_sequence<int, Most>{});
}

// A mask of the first `count` (at most 8) lanes of an AVX2 vector, for the kernels' partial panels.
__attribute__((target("avx2"))) inline __m256i firstLanes(int64_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

}  // namespace tovik
