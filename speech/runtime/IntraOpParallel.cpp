#include "speech/runtime/IntraOpParallel.h"

#include <ATen/Parallel.h>

namespace tovik {

void parallelRanges(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk) {
#ifdef _OPENMP
    at::parallel_for(begin, end, grain, chunk);
#else
    // Built without OpenMP: clang's is another runtime than the GNU one libtorch runs, whose
    // thread counts it would not share. The sanitized builds, which clang makes, take one range.
    (void)grain;
    if (begin < end) chunk(begin, end);
#endif
}

}  // namespace tovik
