#include "speech/runtime/kernels/AttentionKernels.h"

#include "speech/runtime/kernels/RowBlocks.h"
#include "speech/runtime/kernels/Silu.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>
#include <vector>

// GCC 12's AVX-512 headers warn about their own deliberately undefined lanes (see FloatKernels.cpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tovik {

namespace {

// A namespace of its own: the kernels' sources share one unit in a unity build.
namespace attention {

#define TOVIK_ATTENTION_AVX512 __attribute__((target("avx512f")))
#define TOVIK_ATTENTION_AVX2 __attribute__((target("avx2,fma")))

// What sets one form's blocks apart. The scores of a block of query rows (one or two vectors of
// them, across a vector's lanes) are taken `keys` key frames a step: `keys` x 2 sums, two vector
// loads and a broadcast fill the registers (32 on AVX-512, 16 on AVX2). The product with the
// values takes `rows` query rows a step against a panel of two vectors of v's columns.
struct Form {
    int64_t lanes, keys, panel, rows;
};
constexpr Form avx512Form{16, 12, 32, 12};
constexpr Form avx2Form{8, 6, 16, 6};

// A block's scores stay within this much of the core's second-level cache, where the product with
// the values reads them once for each panel of v's columns: two vectors of query rows where they
// fit, one where the key frames are many (a labeller's long windows).
constexpr int64_t blockScoreBytes = 256 << 10;

int64_t queryVectors(int64_t frames, const Form& form) {
    return frames * 2 * form.lanes * static_cast<int64_t>(sizeof(float)) <= blockScoreBytes ? 2 : 1;
}

// Every head's q, k and v, with their bias, in the orders the products read: q (scaled) and k each
// [width][frames] (a width's values of every frame side by side, zeros past the last frame up to
// a whole block of query rows), so that a block's queries load as vectors and its keys broadcast
// from one stream; v in panels of `form.panel` columns, each frame's side by side, zeros past the
// last column.
struct Layout {
    int64_t frames, heads, width, model;  // model = heads * width, a frame's q (or k, or v)
    int64_t paddedFrames;                 // q's and k's frames in whole blocks of query rows
    int64_t paddedWidth;                  // v's columns in whole panels
    int64_t headFloats() const { return 2 * width * paddedFrames + paddedWidth * frames; }
};

// Rows [0, rows) of `from` (`stride` apart) turned into `width` rows of `to` (`toStride` apart),
// each value biased (bias null: not) and scaled; zeros from `rows` to `toStride`.
void transposeScalar(const float* from, int64_t rows, int64_t stride, int64_t width, int64_t firstColumn,
                     const float* bias, float scale, float* to, int64_t toStride) {
    for (int64_t d = firstColumn; d < width; ++d) {
        float* row = to + d * toStride;
        const float b = bias ? bias[d] : 0.0f;
        for (int64_t r = 0; r < rows; ++r) row[r] = (from[r * stride + d] + b) * scale;
        std::fill(row + rows, row + toStride, 0.0f);
    }
}

// transposeScalar 8 x 8 values at a time, for widths of whole vectors of 8; the rest as before.
TOVIK_ATTENTION_AVX2 void transposeAvx2(const float* from, int64_t rows, int64_t stride, int64_t width,
                                        const float* bias, float scale, float* to, int64_t toStride) {
    const int64_t columns = width / 8 * 8;
    const __m256 by = _mm256_set1_ps(scale);
    for (int64_t first = 0; first < toStride; first += 8) {
        const int64_t count = std::clamp<int64_t>(rows - first, 0, 8);
        for (int64_t d = 0; d < columns; d += 8) {
            const __m256 b = bias ? _mm256_loadu_ps(bias + d) : _mm256_setzero_ps();
            __m256 r[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                r[i] = i < count ? _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(from + (first + i) * stride + d), b), by)
                                 : _mm256_setzero_ps();
            }
            const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
            const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
            const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
            const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
            const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
            float* out = to + d * toStride + first;
            _mm256_storeu_ps(out, _mm256_permute2f128_ps(s0, s4, 0x20));
            _mm256_storeu_ps(out + toStride, _mm256_permute2f128_ps(s1, s5, 0x20));
            _mm256_storeu_ps(out + 2 * toStride, _mm256_permute2f128_ps(s2, s6, 0x20));
            _mm256_storeu_ps(out + 3 * toStride, _mm256_permute2f128_ps(s3, s7, 0x20));
            _mm256_storeu_ps(out + 4 * toStride, _mm256_permute2f128_ps(s0, s4, 0x31));
            _mm256_storeu_ps(out + 5 * toStride, _mm256_permute2f128_ps(s1, s5, 0x31));
            _mm256_storeu_ps(out + 6 * toStride, _mm256_permute2f128_ps(s2, s6, 0x31));
            _mm256_storeu_ps(out + 7 * toStride, _mm256_permute2f128_ps(s3, s7, 0x31));
        }
    }
    transposeScalar(from, rows, stride, width, columns, bias, scale, to, toStride);
}

// `rows` rows of `columns` values (`stride` apart) biased (bias null: not) into rows of
// `toColumns`, zeros past `columns`.
void copyRowsScalar(const float* from, int64_t rows, int64_t stride, int64_t columns, const float* bias, float* to,
                    int64_t toColumns) {
    for (int64_t j = 0; j < rows; ++j, from += stride, to += toColumns) {
        for (int64_t c = 0; c < columns; ++c) to[c] = from[c] + (bias ? bias[c] : 0.0f);
        std::fill(to + columns, to + toColumns, 0.0f);
    }
}

// copyRowsScalar a vector at a time: a panel's row is a few vectors, too short for a call to copy.
TOVIK_ATTENTION_AVX2 void copyRowsAvx2(const float* from, int64_t rows, int64_t stride, int64_t columns,
                                       const float* bias, float* to, int64_t toColumns) {
    for (int64_t j = 0; j < rows; ++j, from += stride, to += toColumns) {
        int64_t c = 0;
        for (; c + 8 <= columns; c += 8) {
            const __m256 b = bias ? _mm256_loadu_ps(bias + c) : _mm256_setzero_ps();
            _mm256_storeu_ps(to + c, _mm256_add_ps(_mm256_loadu_ps(from + c), b));
        }
        // Masked loads only past the last whole vector: they are slow on some processors.
        for (; c < toColumns; c += 8) {
            const __m256i lanes = firstLanes(std::clamp<int64_t>(columns - c, 0, 8));
            const __m256 b = bias ? _mm256_maskload_ps(bias + c, lanes) : _mm256_setzero_ps();
            _mm256_storeu_ps(to + c, _mm256_add_ps(_mm256_maskload_ps(from + c, lanes), b));
        }
    }
}

// The transposes are AVX2 instructions, which every processor with AVX-512 has too.
bool processorHasAvx2() {
    static const bool here = !floatKernelsHere().empty() && floatKernelsHere().front() == FloatKernel::avx2;
    return here;
}

void packHead(const float* qkv, const float* qkvBias, float scale, const Layout& l, const Form& form, int64_t head,
              float* to) {
    const int64_t stride = 3 * l.model, offset = head * l.width;
    for (int64_t part = 0; part < 2; ++part) {
        const float* from = qkv + part * l.model + offset;
        const float* bias = qkvBias ? qkvBias + part * l.model + offset : nullptr;
        float* into = to + part * l.width * l.paddedFrames;
        const float by = part == 0 ? scale : 1.0f;
        if (processorHasAvx2()) {
            transposeAvx2(from, l.frames, stride, l.width, bias, by, into, l.paddedFrames);
        } else {
            transposeScalar(from, l.frames, stride, l.width, 0, bias, by, into, l.paddedFrames);
        }
    }
    float* values = to + 2 * l.width * l.paddedFrames;
    const float* valueBias = qkvBias ? qkvBias + 2 * l.model + offset : nullptr;
    for (int64_t p = 0; p < l.paddedWidth / form.panel; ++p) {
        const int64_t first = p * form.panel, columns = std::min(form.panel, l.width - first);
        float* panel = values + p * l.frames * form.panel;
        const float* from = qkv + 2 * l.model + offset + first;
        const float* bias = valueBias ? valueBias + first : nullptr;
        if (processorHasAvx2()) {
            copyRowsAvx2(from, l.frames, stride, columns, bias, panel, form.panel);
        } else {
            copyRowsScalar(from, l.frames, stride, columns, bias, panel, form.panel);
        }
    }
}

// e^x for the softmax's x <= 0 (a score less the largest): as SiLU's exponential (Silu.h), within 3
// units in the last place; below -87 it is taken as e^-87 (under 2e-38 of a sum at least 1), and a
// NaN stays one.
TOVIK_ATTENTION_AVX512 __attribute__((always_inline)) inline __m512 expOf(__m512 x) {
    return exponential(_mm512_max_ps(_mm512_set1_ps(siluConstants::expLowest), x));
}

TOVIK_ATTENTION_AVX2 __attribute__((always_inline)) inline __m256 expOf(__m256 x) {
    return exponential(_mm256_max_ps(_mm256_set1_ps(siluConstants::expLowest), x));
}

// The scores of `Keys` key frames for the block's V vectors of query rows (q and k as packed,
// `stride` apart from one width to the next), from the key bias on; each frame's go to `scores`
// side by side, and `maxima` keeps each row's largest.
template <int Keys, int V>
TOVIK_ATTENTION_AVX512 void scoresAvx512(const float* queries, const float* keys, int64_t stride, int64_t width,
                                         const float* keyBias, float* scores, float* maxima) {
    __m512 acc[Keys][V];
#pragma GCC unroll 12
    for (int j = 0; j < Keys; ++j) {
        const __m512 start = keyBias ? _mm512_set1_ps(keyBias[j]) : _mm512_setzero_ps();
        for (int v = 0; v < V; ++v) acc[j][v] = start;
    }
    for (int64_t d = 0; d < width; ++d, queries += stride, keys += stride) {
        __m512 q[V];
        for (int v = 0; v < V; ++v) q[v] = _mm512_loadu_ps(queries + 16 * v);
#pragma GCC unroll 12
        for (int j = 0; j < Keys; ++j) {
            const __m512 k = _mm512_set1_ps(keys[j]);
            for (int v = 0; v < V; ++v) acc[j][v] = _mm512_fmadd_ps(k, q[v], acc[j][v]);
        }
    }
    for (int v = 0; v < V; ++v) {
        __m512 most = _mm512_loadu_ps(maxima + 16 * v);
#pragma GCC unroll 12
        for (int j = 0; j < Keys; ++j) {
            _mm512_storeu_ps(scores + (j * V + v) * 16, acc[j][v]);
            most = _mm512_max_ps(most, acc[j][v]);
        }
        _mm512_storeu_ps(maxima + 16 * v, most);
    }
}

template <int Keys, int V>
TOVIK_ATTENTION_AVX2 void scoresAvx2(const float* queries, const float* keys, int64_t stride, int64_t width,
                                     const float* keyBias, float* scores, float* maxima) {
    __m256 acc[Keys][V];
#pragma GCC unroll 6
    for (int j = 0; j < Keys; ++j) {
        const __m256 start = keyBias ? _mm256_set1_ps(keyBias[j]) : _mm256_setzero_ps();
        for (int v = 0; v < V; ++v) acc[j][v] = start;
    }
    for (int64_t d = 0; d < width; ++d, queries += stride, keys += stride) {
        __m256 q[V];
        for (int v = 0; v < V; ++v) q[v] = _mm256_loadu_ps(queries + 8 * v);
#pragma GCC unroll 6
        for (int j = 0; j < Keys; ++j) {
            const __m256 k = _mm256_broadcast_ss(keys + j);
            for (int v = 0; v < V; ++v) acc[j][v] = _mm256_fmadd_ps(k, q[v], acc[j][v]);
        }
    }
    for (int v = 0; v < V; ++v) {
        __m256 most = _mm256_loadu_ps(maxima + 8 * v);
#pragma GCC unroll 6
        for (int j = 0; j < Keys; ++j) {
            _mm256_storeu_ps(scores + (j * V + v) * 8, acc[j][v]);
            most = _mm256_max_ps(most, acc[j][v]);
        }
        _mm256_storeu_ps(maxima + 8 * v, most);
    }
}

// Each score turned into e^(score - its row's largest), and each row's sum of them. Two frames a
// step, so that four chains of the exponential's dependent steps run side by side.
template <int V>
TOVIK_ATTENTION_AVX512 void numeratorsAvx512(float* scores, int64_t frames, const float* maxima, float* sums) {
    __m512 most[V], sum[2][V];
    for (int v = 0; v < V; ++v) {
        most[v] = _mm512_loadu_ps(maxima + 16 * v);
        sum[0][v] = sum[1][v] = _mm512_setzero_ps();
    }
    int64_t j = 0;
    for (; j + 2 <= frames; j += 2) {
        for (int u = 0; u < 2; ++u) {
            for (int v = 0; v < V; ++v) {
                float* at = scores + ((j + u) * V + v) * 16;
                const __m512 e = expOf(_mm512_sub_ps(_mm512_loadu_ps(at), most[v]));
                _mm512_storeu_ps(at, e);
                sum[u][v] = _mm512_add_ps(sum[u][v], e);
            }
        }
    }
    for (; j < frames; ++j) {
        for (int v = 0; v < V; ++v) {
            float* at = scores + (j * V + v) * 16;
            const __m512 e = expOf(_mm512_sub_ps(_mm512_loadu_ps(at), most[v]));
            _mm512_storeu_ps(at, e);
            sum[0][v] = _mm512_add_ps(sum[0][v], e);
        }
    }
    for (int v = 0; v < V; ++v) _mm512_storeu_ps(sums + 16 * v, _mm512_add_ps(sum[0][v], sum[1][v]));
}

template <int V>
TOVIK_ATTENTION_AVX2 void numeratorsAvx2(float* scores, int64_t frames, const float* maxima, float* sums) {
    __m256 most[V], sum[2][V];
    for (int v = 0; v < V; ++v) {
        most[v] = _mm256_loadu_ps(maxima + 8 * v);
        sum[0][v] = sum[1][v] = _mm256_setzero_ps();
    }
    int64_t j = 0;
    for (; j + 2 <= frames; j += 2) {
        for (int u = 0; u < 2; ++u) {
            for (int v = 0; v < V; ++v) {
                float* at = scores + ((j + u) * V + v) * 8;
                const __m256 e = expOf(_mm256_sub_ps(_mm256_loadu_ps(at), most[v]));
                _mm256_storeu_ps(at, e);
                sum[u][v] = _mm256_add_ps(sum[u][v], e);
            }
        }
    }
    for (; j < frames; ++j) {
        for (int v = 0; v < V; ++v) {
            float* at = scores + (j * V + v) * 8;
            const __m256 e = expOf(_mm256_sub_ps(_mm256_loadu_ps(at), most[v]));
            _mm256_storeu_ps(at, e);
            sum[0][v] = _mm256_add_ps(sum[0][v], e);
        }
    }
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(sums + 8 * v, _mm256_add_ps(sum[0][v], sum[1][v]));
}

// The context of `Rows` query rows (their numerators `lanes` apart in each frame's, from the
// first) against one panel of v, each row divided by its sum (`inverse`, the sums' reciprocals) on
// its way out to `columns` (at most the panel's) of the output rows `stride` apart.
template <int Rows>
TOVIK_ATTENTION_AVX512 void contextAvx512(const float* numerators, int64_t lanes, const float* values, int64_t frames,
                                          int64_t columns, const float* inverse, float* out, int64_t stride) {
    const __mmask16 masks[2] = {
        static_cast<__mmask16>(columns >= 16 ? 0xFFFF : (1u << columns) - 1),
        static_cast<__mmask16>(columns >= 32 ? 0xFFFF : columns <= 16 ? 0 : (1u << (columns - 16)) - 1)};
    __m512 acc[Rows][2];
#pragma GCC unroll 12
    for (int i = 0; i < Rows; ++i) acc[i][0] = acc[i][1] = _mm512_setzero_ps();
    for (int64_t j = 0; j < frames; ++j, values += 32, numerators += lanes) {
        const __m512 v0 = _mm512_loadu_ps(values);
        const __m512 v1 = _mm512_loadu_ps(values + 16);
#pragma GCC unroll 12
        for (int i = 0; i < Rows; ++i) {
            const __m512 p = _mm512_set1_ps(numerators[i]);
            acc[i][0] = _mm512_fmadd_ps(p, v0, acc[i][0]);
            acc[i][1] = _mm512_fmadd_ps(p, v1, acc[i][1]);
        }
    }
#pragma GCC unroll 12
    for (int i = 0; i < Rows; ++i) {
        const __m512 r = _mm512_set1_ps(inverse[i]);
        _mm512_mask_storeu_ps(out + i * stride, masks[0], _mm512_mul_ps(acc[i][0], r));
        _mm512_mask_storeu_ps(out + i * stride + 16, masks[1], _mm512_mul_ps(acc[i][1], r));
    }
}

template <int Rows>
TOVIK_ATTENTION_AVX2 void contextAvx2(const float* numerators, int64_t lanes, const float* values, int64_t frames,
                                      int64_t columns, const float* inverse, float* out, int64_t stride) {
    __m256 acc[Rows][2];
#pragma GCC unroll 6
    for (int i = 0; i < Rows; ++i) acc[i][0] = acc[i][1] = _mm256_setzero_ps();
    for (int64_t j = 0; j < frames; ++j, values += 16, numerators += lanes) {
        const __m256 v0 = _mm256_loadu_ps(values);
        const __m256 v1 = _mm256_loadu_ps(values + 8);
#pragma GCC unroll 6
        for (int i = 0; i < Rows; ++i) {
            const __m256 p = _mm256_broadcast_ss(numerators + i);
            acc[i][0] = _mm256_fmadd_ps(p, v0, acc[i][0]);
            acc[i][1] = _mm256_fmadd_ps(p, v1, acc[i][1]);
        }
    }
    // Masked stores are slow on some processors (see FloatKernels.cpp): only a partial panel's.
    const bool whole = columns == 16;
    const __m256i masks[2] = {firstLanes(std::min<int64_t>(columns, 8)), firstLanes(std::max<int64_t>(columns - 8, 0))};
#pragma GCC unroll 6
    for (int i = 0; i < Rows; ++i) {
        const __m256 r = _mm256_set1_ps(inverse[i]);
        const __m256 c0 = _mm256_mul_ps(acc[i][0], r), c1 = _mm256_mul_ps(acc[i][1], r);
        if (whole) {
            _mm256_storeu_ps(out + i * stride, c0);
            _mm256_storeu_ps(out + i * stride + 8, c1);
        } else {
            _mm256_maskstore_ps(out + i * stride, masks[0], c0);
            _mm256_maskstore_ps(out + i * stride + 8, masks[1], c1);
        }
    }
}

struct Call {
    const float* keyBias;
    float* context;
    Layout layout;
    const float* packed;  // every head's, layout.headFloats() apart
};

// One head's block of query rows from `first`: its scores, their softmax and its context, on the
// form's kernels with V vectors of query rows. `scratch` holds the scores and the rows' maxima,
// sums and their reciprocals.
template <int V>
void attendBlock(const Call& c, const Form& form, bool wide, int64_t head, int64_t first, float* scratch) {
    const Layout& l = c.layout;
    const int64_t lanes = V * form.lanes, count = std::min(lanes, l.frames - first);
    float* scores = scratch;
    float* maxima = scores + l.frames * lanes;
    float* sums = maxima + lanes;
    float* inverse = sums + lanes;
    std::fill_n(maxima, lanes, -std::numeric_limits<float>::infinity());
    const float* queries = c.packed + head * l.headFloats() + first;
    const float* keys = c.packed + head * l.headFloats() + l.width * l.paddedFrames;
    const float* values = c.packed + head * l.headFloats() + 2 * l.width * l.paddedFrames;
    for (int64_t j = 0; j < l.frames; j += form.keys) {
        const float* bias = c.keyBias ? c.keyBias + j : nullptr;
        float* into = scores + j * lanes;
        if (wide) {
            withRowCount<12>(std::min(form.keys, l.frames - j), [&](auto n) {
                scoresAvx512<decltype(n)::value, V>(queries, keys + j, l.paddedFrames, l.width, bias, into, maxima);
            });
        } else {
            withRowCount<6>(std::min(form.keys, l.frames - j), [&](auto n) {
                scoresAvx2<decltype(n)::value, V>(queries, keys + j, l.paddedFrames, l.width, bias, into, maxima);
            });
        }
    }
    if (wide) {
        numeratorsAvx512<V>(scores, l.frames, maxima, sums);
    } else {
        numeratorsAvx2<V>(scores, l.frames, maxima, sums);
    }
    for (int64_t i = 0; i < lanes; ++i) inverse[i] = 1.0f / sums[i];
    const int64_t panels = l.paddedWidth / form.panel;
    for (int64_t sub = 0; sub < count; sub += form.rows) {
        const int64_t rows = std::min(form.rows, count - sub);
        for (int64_t p = 0; p < panels; ++p) {
            const int64_t columns = std::min(form.panel, l.width - p * form.panel);
            const float* panel = values + p * l.frames * form.panel;
            float* out = c.context + (first + sub) * l.model + head * l.width + p * form.panel;
            if (wide) {
                withRowCount<12>(rows, [&](auto n) {
                    contextAvx512<decltype(n)::value>(scores + sub, lanes, panel, l.frames, columns, inverse + sub,
                                                      out, l.model);
                });
            } else {
                withRowCount<6>(rows, [&](auto n) {
                    contextAvx2<decltype(n)::value>(scores + sub, lanes, panel, l.frames, columns, inverse + sub, out,
                                                    l.model);
                });
            }
        }
    }
}

}  // namespace attention

}  // namespace

void selfAttention(const float* qkv, int64_t frames, int64_t heads, int64_t width, const float* qkvBias, float scale,
                   const float* keyBias, float* context, FloatKernel kernel, RangeRunner ranges) {
    using namespace attention;
    if (frames <= 0 || heads <= 0 || width <= 0) return;
    const bool wide = kernel == FloatKernel::avx512;
    const Form& form = wide ? avx512Form : avx2Form;
    const int64_t paddedWidth = (width + form.panel - 1) / form.panel * form.panel;
    const int64_t vectors = queryVectors(frames, form), lanes = vectors * form.lanes;
    const int64_t blocks = (frames + lanes - 1) / lanes;
    const Layout layout{frames, heads, width, heads * width, blocks * lanes, paddedWidth};
    // Every head's q, k and v packed first, then every head's blocks of query rows: two hand-offs,
    // so that no block waits for another's packing.
    thread_local std::vector<float> packed;
    packed.resize(static_cast<size_t>(heads * layout.headFloats()));
    float* const into = packed.data();
    ranges(0, heads, 1, [&](int64_t begin, int64_t end) {
        for (int64_t head = begin; head < end; ++head) {
            packHead(qkv, qkvBias, scale, layout, form, head, into + head * layout.headFloats());
        }
    });
    const Call call{keyBias, context, layout, into};
    ranges(0, heads * blocks, 1, [&](int64_t begin, int64_t end) {
        thread_local std::vector<float> scratch;
        scratch.resize(static_cast<size_t>((frames + 3) * lanes));
        for (int64_t task = begin; task < end; ++task) {
            const int64_t head = task / blocks, first = task % blocks * lanes;
            if (vectors == 2) {
                attendBlock<2>(call, form, wide, head, first, scratch.data());
            } else {
                attendBlock<1>(call, form, wide, head, first, scratch.data());
            }
        }
    });
}

}  // namespace tovik

#undef TOVIK_ATTENTION_AVX512
#undef TOVIK_ATTENTION_AVX2
#pragma GCC diagnostic pop
