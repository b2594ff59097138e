#pragma once

#include <cstdint>
#include <functional>

namespace tovik {

// Runs `chunk` over [begin, end), split into at most one range per thread of the calling thread's
// share of libtorch's intra-op threads (its OpenMP team), each range at least `grain` long; waits
// for every range. libtorch's own parallel_for is a template that runs the whole range on the
// calling thread unless the source including it is compiled for OpenMP, as this one alone is
// (with GCC; see the source). The first exception a range throws is thrown here.
void parallelRanges(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk);

}  // namespace tovik
