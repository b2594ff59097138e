#pragma once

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

}  // namespace tovik
