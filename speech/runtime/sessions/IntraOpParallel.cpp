#include "speech/runtime/sessions/IntraOpParallel.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace tovik {

void parallelRanges(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk) {
    if (begin >= end) return;
#ifdef _OPENMP
    // As libtorch's parallel_for does, but without its first-call setting of the thread's count
    // from the count another thread set last: each of our threads sets its own share.
    grain = std::max<int64_t>(grain, 1);
    if (end - begin > grain && at::get_num_threads() > 1 && !omp_in_parallel()) {
        std::exception_ptr error;
        std::atomic_flag failed = ATOMIC_FLAG_INIT;
#pragma omp parallel
        {
            const int64_t ranges = std::min<int64_t>(omp_get_num_threads(), (end - begin + grain - 1) / grain);
            const int64_t size = (end - begin + ranges - 1) / ranges;
            const int64_t first = begin + omp_get_thread_num() * size;
            if (omp_get_thread_num() < ranges && first < end) {
                try {
                    chunk(first, std::min(end, first + size));
                } catch (...) {
                    if (!failed.test_and_set()) error = std::current_exception();
                }
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
#else
    // Built without OpenMP: clang's is another runtime than the GNU one libtorch runs, whose
    // thread counts it would not share. The sanitized builds, which clang makes, take one range.
    (void)grain;
#endif
    chunk(begin, end);
}

}  // namespace tovik
