#include "speech/runtime/kernels/FloatKernels.h"

#include "speech/runtime/kernels/RowBlocks.h"
#include "speech/runtime/kernels/Silu.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

// GCC 12's AVX-512 headers fill unused lanes from a deliberately undefined value and then warn
// about it in every function that inlines them. Only for this source: a batch goes on after it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tovik {

namespace {

// The transposes below are AVX2 instructions, which every processor with AVX-512 has too.
bool processorHasAvx2() {
    static const bool here = !floatKernelsHere().empty() && floatKernelsHere().front() == FloatKernel::avx2;
    return here;
}

#define TOVIK_AVX512 __attribute__((target("avx512f")))
#define TOVIK_AVX2 __attribute__((target("avx2,fma")))

// A panel of the packed weight: 32 output columns, two vectors.
constexpr int64_t panelWidth = 32;
// Rows of the input per inner block: 2 x 12 accumulators, 2 panel loads and a broadcast fit the
// 32 vector registers.
constexpr int64_t rowsPerBlock = 12;
// On AVX2, which has 16 vector registers of half the width, a block goes in halves of 6 rows and
// a panel in halves of 16 columns: 2 x 6 accumulators, 2 panel loads and a broadcast. A panel's
// half is one cache line of each depth's two.
constexpr int64_t narrowRows = 6;
constexpr int64_t narrowColumns = 16;
// Depths per pass over the panels: the input's slice of this many depths (rearranged, below)
// stays in the core's second-level cache while every panel of the thread goes past it.
constexpr int64_t depthBlock = 1024;
// How far ahead of the product the panel is fetched into the first-level cache, in depths: the
// panels come from memory once per call, and the processor's own prefetching stops at every page.
// The first block of rows reads the panel from memory, farther away than the second-level cache
// that the other blocks find it in: a decode's few rows, where only one block reads each panel,
// took a tenth less time with it fetched from this far ahead.
constexpr int64_t prefetchDepths = 8;
constexpr int64_t firstPrefetchDepths = 32;

struct FloatProduct {
    const float* blocks;  // the input, each block of rows as [depth][rows of the block]
    int64_t rows, depth;
    const float* packed;
    int64_t columns;
    const float* bias;  // per column, or null
    float* output;      // rows x columns
    LinearActivation activation;  // what the sums go out through
};

// A block's `count` rows of the input (the first at `from`), depth by depth from `firstDepth` on:
// the block's values for one depth lie side by side, so that the product reads one stream for the
// block instead of one for each row.
void arrangeBlockScalar(const float* from, int64_t count, int64_t depth, int64_t firstDepth, float* block) {
    for (int64_t k = firstDepth; k < depth; ++k) {
        for (int64_t i = 0; i < count; ++i) block[k * count + i] = from[i * depth + k];
    }
}

// Depths [k, k + 8) of `rows` (at most 8) rows `depth` apart, turned into 8 groups of `rows` values
// `count` apart.
TOVIK_AVX2 void transposeEight(const float* from, int64_t depth, int64_t rows, float* to, int64_t count) {
    __m256 r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = i < rows ? _mm256_loadu_ps(from + i * depth) : _mm256_setzero_ps();
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    const __m256 columns[8] = {
        _mm256_permute2f128_ps(s0, s4, 0x20), _mm256_permute2f128_ps(s1, s5, 0x20),
        _mm256_permute2f128_ps(s2, s6, 0x20), _mm256_permute2f128_ps(s3, s7, 0x20),
        _mm256_permute2f128_ps(s0, s4, 0x31), _mm256_permute2f128_ps(s1, s5, 0x31),
        _mm256_permute2f128_ps(s2, s6, 0x31), _mm256_permute2f128_ps(s3, s7, 0x31)};
    const __m256i lanes = firstLanes(rows);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        if (rows == 8) {
            _mm256_storeu_ps(to + j * count, columns[j]);
        } else if (rows == 4) {
            _mm_storeu_ps(to + j * count, _mm256_castps256_ps128(columns[j]));
        } else {
            _mm256_maskstore_ps(to + j * count, lanes, columns[j]);
        }
    }
}

// arrangeBlock by 8 x 8 transposes, 16 depths a step so that each row's cache line is used whole
// before the next: rows a power of two floats apart share cache sets, and read 8 depths at a time
// they evict each other's lines before their second half is read.
TOVIK_AVX2 void arrangeBlockAvx2(const float* from, int64_t count, int64_t depth, float* block) {
    int64_t k = 0;
    for (; k + 16 <= depth; k += 16) {
        for (int64_t i = 0; i < count; i += 8) {
            const int64_t rows = std::min<int64_t>(8, count - i);
            transposeEight(from + i * depth + k, depth, rows, block + k * count + i, count);
            transposeEight(from + i * depth + k + 8, depth, rows, block + (k + 8) * count + i, count);
        }
    }
    arrangeBlockScalar(from, count, depth, k, block);
}

// Rows [row, row + rowsPerBlock) of the input arranged so: by transposes wherever the AVX2 form
// runs (its instructions are the transposes' too), which every processor with AVX-512 has.
void arrangeBlock(const float* input, int64_t rows, int64_t depth, int64_t row, float* block) {
    const int64_t count = std::min(rowsPerBlock, rows - row);
    const float* from = input + row * depth;
    if (processorHasAvx2()) {
        arrangeBlockAvx2(from, count, depth, block);
    } else {
        arrangeBlockScalar(from, count, depth, 0, block);
    }
}

// Adds depths [from, to) of rows [row, row + Rows) times the panel into the output's 32 columns;
// from the first depth on, the sums start at the bias.
template <int Rows>
TOVIK_AVX512 void addBlockProduct(const FloatProduct& p, int64_t row, int64_t panel, int64_t from, int64_t to) {
    const int64_t first = panel * panelWidth;
    const int64_t count = std::min(panelWidth, p.columns - first);
    const __mmask16 masks[2] = {
        static_cast<__mmask16>(count >= 16 ? 0xFFFF : (1u << count) - 1),
        static_cast<__mmask16>(count >= 32 ? 0xFFFF : count <= 16 ? 0 : (1u << (count - 16)) - 1)};
    float* out = p.output + row * p.columns + first;
    __m512 acc[Rows][2];
    if (from == 0) {
        for (int h = 0; h < 2; ++h) {
            const __m512 start = p.bias ? _mm512_maskz_loadu_ps(masks[h], p.bias + first + h * 16) : _mm512_setzero_ps();
#pragma GCC unroll 12
            for (int i = 0; i < Rows; ++i) acc[i][h] = start;
        }
    } else {
#pragma GCC unroll 12
        for (int i = 0; i < Rows; ++i) {
            acc[i][0] = _mm512_maskz_loadu_ps(masks[0], out + i * p.columns);
            acc[i][1] = _mm512_maskz_loadu_ps(masks[1], out + i * p.columns + 16);
        }
    }
    const float* weights = p.packed + (panel * p.depth + from) * panelWidth;
    const float* in = p.blocks + row * p.depth + from * Rows;
    const int64_t ahead = (row == 0 ? firstPrefetchDepths : prefetchDepths) * panelWidth;
    for (int64_t k = from; k < to; ++k, weights += panelWidth, in += Rows) {
        _mm_prefetch(reinterpret_cast<const char*>(weights + ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(weights + ahead + 16), _MM_HINT_T0);
        const __m512 w0 = _mm512_loadu_ps(weights);
        const __m512 w1 = _mm512_loadu_ps(weights + 16);
#pragma GCC unroll 12
        for (int i = 0; i < Rows; ++i) {
            const __m512 a = _mm512_set1_ps(in[i]);
            acc[i][0] = _mm512_fmadd_ps(a, w0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(a, w1, acc[i][1]);
        }
    }
    if (to == p.depth && p.activation == LinearActivation::silu) {
#pragma GCC unroll 12
        for (int i = 0; i < Rows; ++i) {
            acc[i][0] = silu(acc[i][0]);
            acc[i][1] = silu(acc[i][1]);
        }
    } else if (to == p.depth && p.activation == LinearActivation::relu) {
        // max gives its second operand where either is a NaN: a NaN sum stays one, as libtorch's.
        const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 12
        for (int i = 0; i < Rows; ++i) {
            acc[i][0] = _mm512_max_ps(zero, acc[i][0]);
            acc[i][1] = _mm512_max_ps(zero, acc[i][1]);
        }
    }
#pragma GCC unroll 12
    for (int i = 0; i < Rows; ++i) {
        _mm512_mask_storeu_ps(out + i * p.columns, masks[0], acc[i][0]);
        _mm512_mask_storeu_ps(out + i * p.columns + 16, masks[1], acc[i][1]);
    }
}

// addBlockProduct on AVX2, for rows [row + sub, row + sub + Rows) of the block at `row` (of
// `blockRows` rows) and the panel's columns [half * 16, half * 16 + 16).
template <int Rows>
TOVIK_AVX2 void addHalfBlockProduct(const FloatProduct& p, int64_t row, int64_t blockRows, int64_t sub, int64_t panel,
                                    int64_t half, int64_t from, int64_t to) {
    const int64_t first = panel * panelWidth + half * narrowColumns;
    const int64_t count = std::min(narrowColumns, p.columns - first);
    const __m256i masks[2] = {firstLanes(std::min<int64_t>(count, 8)), firstLanes(std::max<int64_t>(count - 8, 0))};
    // Masked stores are slow on some processors (a dozen cycles each on AMD's): only a panel's
    // last, partial half takes them.
    const bool whole = count == narrowColumns;
    float* out = p.output + (row + sub) * p.columns + first;
    __m256 acc[Rows][2];
    if (from == 0) {
        for (int h = 0; h < 2; ++h) {
            const __m256 start = p.bias ? _mm256_maskload_ps(p.bias + first + h * 8, masks[h]) : _mm256_setzero_ps();
#pragma GCC unroll 6
            for (int i = 0; i < Rows; ++i) acc[i][h] = start;
        }
    } else {
#pragma GCC unroll 6
        for (int i = 0; i < Rows; ++i) {
            const float* sums = out + i * p.columns;
            acc[i][0] = whole ? _mm256_loadu_ps(sums) : _mm256_maskload_ps(sums, masks[0]);
            acc[i][1] = whole ? _mm256_loadu_ps(sums + 8) : _mm256_maskload_ps(sums + 8, masks[1]);
        }
    }
    const int64_t ahead = (row == 0 && sub == 0 ? firstPrefetchDepths : prefetchDepths) * panelWidth;
    // Both addresses only where there is a depth: a layer without inputs has no storage for them.
    if (from < to) {
        // Running pointers, so that a step's addresses are two additions rather than products.
        const float* weights = p.packed + (panel * p.depth + from) * panelWidth + half * narrowColumns;
        const float* const last = weights + (to - from) * panelWidth;
        const float* in = p.blocks + row * p.depth + from * blockRows + sub;
        for (; weights != last; weights += panelWidth, in += blockRows) {
            _mm_prefetch(reinterpret_cast<const char*>(weights + ahead), _MM_HINT_T0);
            const __m256 w0 = _mm256_loadu_ps(weights);
            const __m256 w1 = _mm256_loadu_ps(weights + 8);
#pragma GCC unroll 6
            for (int i = 0; i < Rows; ++i) {
                const __m256 a = _mm256_broadcast_ss(in + i);
                acc[i][0] = _mm256_fmadd_ps(a, w0, acc[i][0]);
                acc[i][1] = _mm256_fmadd_ps(a, w1, acc[i][1]);
            }
        }
    }
    if (to == p.depth && p.activation == LinearActivation::silu) {
#pragma GCC unroll 6
        for (int i = 0; i < Rows; ++i) {
            acc[i][0] = silu(acc[i][0]);
            acc[i][1] = silu(acc[i][1]);
        }
    } else if (to == p.depth && p.activation == LinearActivation::relu) {
        // A NaN sum stays one (see addBlockProduct).
        const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 6
        for (int i = 0; i < Rows; ++i) {
            acc[i][0] = _mm256_max_ps(zero, acc[i][0]);
            acc[i][1] = _mm256_max_ps(zero, acc[i][1]);
        }
    }
    if (whole) {
#pragma GCC unroll 6
        for (int i = 0; i < Rows; ++i) {
            _mm256_storeu_ps(out + i * p.columns, acc[i][0]);
            _mm256_storeu_ps(out + i * p.columns + 8, acc[i][1]);
        }
        return;
    }
#pragma GCC unroll 6
    for (int i = 0; i < Rows; ++i) {
        _mm256_maskstore_ps(out + i * p.columns, masks[0], acc[i][0]);
        _mm256_maskstore_ps(out + i * p.columns + 8, masks[1], acc[i][1]);
    }
}

// One panel's product for the depths [from, to), every block of rows.
void addPanelProduct(const FloatProduct& p, int64_t panel, int64_t from, int64_t to, FloatKernel kernel) {
    if (kernel == FloatKernel::avx512) {
        for (int64_t row = 0; row < p.rows; row += rowsPerBlock) {
            withRowCount(std::min(rowsPerBlock, p.rows - row),
                         [&](auto count) { addBlockProduct<decltype(count)::value>(p, row, panel, from, to); });
        }
        return;
    }
    const int64_t halves = p.columns - panel * panelWidth > narrowColumns ? 2 : 1;
    for (int64_t half = 0; half < halves; ++half) {
        for (int64_t row = 0; row < p.rows; row += rowsPerBlock) {
            const int64_t blockRows = std::min(rowsPerBlock, p.rows - row);
            // A block of more than 6 rows goes in two halves as even as they come: a last block of
            // 8 as 6 and 2 would leave the 2 with as many loads as products.
            const int64_t step = blockRows > narrowRows ? (blockRows + 1) / 2 : blockRows;
            for (int64_t sub = 0; sub < blockRows; sub += step) {
                withRowCount<narrowRows>(std::min(step, blockRows - sub), [&](auto count) {
                    addHalfBlockProduct<decltype(count)::value>(p, row, blockRows, sub, panel, half, from, to);
                });
            }
        }
    }
}

}  // namespace

int64_t packedLinearSize(int64_t columns, int64_t depth) {
    return (columns + panelWidth - 1) / panelWidth * panelWidth * depth;
}

void packLinearWeight(const float* weight, int64_t columns, int64_t depth, float* packed) {
    std::fill_n(packed, packedLinearSize(columns, depth), 0.0f);
    // A layer without inputs has nothing to pack (and its weight may hold no storage at all).
    if (depth == 0) return;
    for (int64_t n = 0; n < columns; ++n) {
        float* panel = packed + (n / panelWidth) * depth * panelWidth + n % panelWidth;
        const float* column = weight + n * depth;
        for (int64_t k = 0; k < depth; ++k) panel[k * panelWidth] = column[k];
    }
}

void floatLinear(const float* input, int64_t rows, int64_t depth, const float* packed, int64_t columns,
                 std::span<const float> bias, float* output, FloatKernel kernel, LinearActivation activation,
                 RangeRunner share) {
    if (rows == 0 || columns == 0) return;
    // Block b of the arranged input starts at b * rowsPerBlock * depth, the row's own offset.
    thread_local std::vector<float> arranged;
    arranged.resize(static_cast<size_t>(rows * depth));
    float* blocks = arranged.data();
    const int64_t rowBlocks = (rows + rowsPerBlock - 1) / rowsPerBlock;
    share(0, rowBlocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) arrangeBlock(input, rows, depth, b * rowsPerBlock, blocks + b * rowsPerBlock * depth);
    });
    const FloatProduct p{blocks, rows, depth, packed, columns, bias.empty() ? nullptr : bias.data(), output,
                         activation};
    const int64_t panels = (columns + panelWidth - 1) / panelWidth;
    // At least one pass, so that a layer without inputs still writes its bias.
    const int64_t passes = std::max<int64_t>(1, (depth + depthBlock - 1) / depthBlock);
    share(0, panels, 1, [&](int64_t begin, int64_t end) {
        for (int64_t pass = 0; pass < passes; ++pass) {
            const int64_t from = pass * depthBlock, to = std::min(depth, from + depthBlock);
            for (int64_t panel = begin; panel < end; ++panel) addPanelProduct(p, panel, from, to, kernel);
        }
    });
}

}  // namespace tovik

#undef TOVIK_AVX512
#undef TOVIK_AVX2
#pragma GCC diagnostic pop
