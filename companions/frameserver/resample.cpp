/*
 * Builds and applies separable fixed-point resampling filters for 8-bit planes.
 * make_resample_program turns a kernel and a source window into a ResampleProgram: one first
 * source index per output, plus a row of int16 coefficients summing to 1 << kResampleShift.
 * resample_vertical and resample_horizontal apply a program along columns or rows. Each runs the
 * widest vector pass the processor supports first, then passes the position it stopped at to the
 * SSE2 pass, whose scalar tail finishes the row. PlaneResizer::run chains the two passes: vertical
 * into a padded scratch buffer, then horizontal into the destination.
 */
#include "companions/frameserver/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
// Defined on any x86 target. The AVX2 and AVX-512 functions below get their instruction sets from
// per-function target attributes and are chosen at run time by the CPU checks at the end.
#define QV_RESAMPLE_AVX2 1
#include <immintrin.h>
#endif

namespace qvfs {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Normalised sinc, sin(pi x) / (pi x). Near zero it returns the limit 1 instead of computing 0 /
// 0.
double sinc(double x) {
    if (std::fabs(x) < 1e-9) return 1.0;
    return std::sin(kPi * x) / (kPi * x);
}

inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Half of one output step in coefficient units; adding it before the right shift rounds each sum
// to the nearest value.
constexpr int kRound = 1 << (kResampleShift - 1);

}  // namespace

// Radius in source pixels beyond which weight returns 0 at scale 1. Lanczos uses its tap count, so
// 3 taps reach 3 pixels on each side. The final return only covers a shape outside the enum.
double ResizeKernel::support() const {
    switch (shape) {
    case Shape::point: return 0.5;
    case Shape::bilinear: return 1.0;
    case Shape::bicubic: return 2.0;
    case Shape::lanczos: return static_cast<double>(taps);
    case Shape::spline36: return 3.0;
    }
    return 1.0;
}

// Only the distance matters, so every kernel is symmetric.
double ResizeKernel::weight(double x) const {
    x = std::fabs(x);
    switch (shape) {
    case Shape::point: return x <= 0.5 ? 1.0 : 0.0;
    case Shape::bilinear: return x < 1.0 ? 1.0 - x : 0.0;
    case Shape::bicubic: {
        // The Mitchell-Netravali family: b and c as given.
        const double p0 = (6.0 - 2.0 * b) / 6.0;
        const double p2 = (-18.0 + 12.0 * b + 6.0 * c) / 6.0;
        const double p3 = (12.0 - 9.0 * b - 6.0 * c) / 6.0;
        const double q0 = (8.0 * b + 24.0 * c) / 6.0;
        const double q1 = (-12.0 * b - 48.0 * c) / 6.0;
        const double q2 = (6.0 * b + 30.0 * c) / 6.0;
        const double q3 = (-b - 6.0 * c) / 6.0;
        if (x < 1.0) return p0 + x * x * (p2 + x * p3);
        if (x < 2.0) return q0 + x * (q1 + x * (q2 + x * q3));
        return 0.0;
    }
    // The sinc is windowed by a sinc stretched to taps. Both are 0 at every nonzero integer, so an
    // integer offset gets weight 1 at 0 and 0 elsewhere.
    case Shape::lanczos: return x < taps ? sinc(x) * sinc(x / taps) : 0.0;
    // Three cubic pieces on [0,1), [1,2) and [2,3), each shifted to start at 0. The first piece is
    // 1 at 0 and 0 at 1; the other two are 0 at their left ends.
    case Shape::spline36:
        if (x < 1.0) return ((13.0 / 11.0 * x - 453.0 / 209.0) * x - 3.0 / 209.0) * x + 1.0;
        if (x < 2.0) {
            x -= 1.0;
            return ((-6.0 / 11.0 * x + 270.0 / 209.0) * x - 156.0 / 209.0) * x;
        }
        if (x < 3.0) {
            x -= 2.0;
            return ((1.0 / 11.0 * x - 45.0 / 209.0) * x + 26.0 / 209.0) * x;
        }
        return 0.0;
    }
    return 0.0;
}

ResampleProgram make_resample_program(const ResizeKernel& kernel, int in_size, double offset,
                                      double size, int out_size) {
    ResampleProgram prog;
    prog.out_size = out_size;
    // The window is size source pixels from offset, which may be fractional, mapped onto out_size
    // outputs; for example, 1920 onto 960 is scale 0.5.
    const double scale = static_cast<double>(out_size) / size;
    const bool point = kernel.shape == ResizeKernel::Shape::point;
    // Shrinking widens the kernel so that every source pixel contributes.
    const double filter_scale = std::min(scale, 1.0);
    // Example: bicubic (support 2) shrinking at scale 0.5 gets support 4 and ceil(8) = 8 raw taps.
    // Enlarging keeps support 2 and 4 taps. Point always uses one tap.
    const double support = point ? 0.5 : kernel.support() / filter_scale;
    const int raw_taps = point ? 1 : std::max(1, static_cast<int>(std::ceil(support * 2.0)));
    // There are never more taps than input pixels; surplus raw weights are folded onto the window
    // below.
    const int taps = std::min(raw_taps, in_size);
    prog.taps = taps;
    // taps is rounded up to a multiple of 8, so 6 taps take 8 slots. coeff starts at zero and only
    // k < taps is written, so the padding slots add nothing when the SIMD passes read whole groups
    // of eight.
    prog.stride = (taps + 7) / 8 * 8;
    prog.start.assign(static_cast<size_t>(out_size), 0);
    prog.coeff.assign(static_cast<size_t>(out_size) * static_cast<size_t>(prog.stride), 0);

    std::vector<double> w(static_cast<size_t>(raw_taps));
    std::vector<double> folded(static_cast<size_t>(taps));
    for (int i = 0; i < out_size; ++i) {
        // Source coordinate of output i's centre when pixel centres are aligned. At scale 0.5 and
        // offset 0, output 0 centres at 0.5, between inputs 0 and 1.
        const double centre = offset + (i + 0.5) / scale - 0.5;
        int first;
        if (point) {
            first = static_cast<int>(std::floor(centre + 0.5));
            w[0] = 1.0;
        } else {
            // First source index whose weight can be nonzero: centre 0.5 with support 4 gives
            // floor(-3.5) + 1 = -3. Distances are multiplied by filter_scale, which widens the
            // kernel when shrinking.
            first = static_cast<int>(std::floor(centre - support)) + 1;
            for (int k = 0; k < raw_taps; ++k) w[static_cast<size_t>(k)] = kernel.weight((first + k - centre) * filter_scale);
        }
        // The window start is clamped so that lo to lo + taps - 1 lies inside the input; first -3
        // with 1920 inputs gives lo 0.
        const int lo = std::clamp(first, 0, in_size - taps);
        std::fill(folded.begin(), folded.end(), 0.0);
        double total = 0.0;
        for (int k = 0; k < raw_taps; ++k) {
            // Out-of-range taps add their weight to the nearest edge pixel. Every clamped position
            // falls inside the window, whether taps equals raw_taps or equals in_size.
            const int p = std::clamp(first + k, 0, in_size - 1);
            folded[static_cast<size_t>(p - lo)] += w[static_cast<size_t>(k)];
            total += w[static_cast<size_t>(k)];
        }
        if (std::fabs(total) < 1e-12) {  // a window with no weight at all: take the nearest pixel
            std::fill(folded.begin(), folded.end(), 0.0);
            // The nearest pixel is clamped into the window and takes the whole weight, and total
            // becomes 1, so no division by zero follows.
            folded[static_cast<size_t>(std::clamp(static_cast<int>(std::floor(centre + 0.5)), lo, lo + taps - 1) - lo)] = 1.0;
            total = 1.0;
        }
        // Fixed point with an exact sum: the rounding error goes to the largest coefficient.
        int16_t* c = &prog.coeff[static_cast<size_t>(i) * static_cast<size_t>(prog.stride)];
        int sum = 0;
        int largest = 0;
        for (int k = 0; k < taps; ++k) {
            // Dividing by the total normalises the weights, so four equal weights each become a
            // quarter of 1 << kResampleShift, whatever the kernel's own scale.
            const double v = folded[static_cast<size_t>(k)] / total * (1 << kResampleShift);
            // Clamping to the int16 range keeps the conversion defined when a ratio is very large.
            const int q = static_cast<int>(std::lround(std::clamp(v, -32768.0, 32767.0)));
            c[k] = static_cast<int16_t>(q);
            sum += q;
            if (std::abs(q) > std::abs(c[largest])) largest = k;
        }
        // The rounding remainder goes to the largest coefficient, where it changes the weight
        // least. The row then sums to exactly 1 << kResampleShift, so a flat input stays flat.
        c[largest] = static_cast<int16_t>(c[largest] + ((1 << kResampleShift) - sum));
        prog.start[static_cast<size_t>(i)] = lo;
    }
    return prog;
}

namespace {

// Output row y is a weighted sum of taps source rows starting at start[y]. Columns before x_from
// were already written by a wider pass. SSE2 does 16 columns per step, and the scalar loop does
// the rest with the same rounding.
void vertical_sse2(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int width, uint8_t* dst,
                   int dst_pitch, int x_from) {
    const int taps = prog.taps;
    for (int y = 0; y < prog.out_size; ++y) {
        const int16_t* c = &prog.coeff[static_cast<size_t>(y) * static_cast<size_t>(prog.stride)];
        const uint8_t* rows = src + static_cast<std::ptrdiff_t>(prog.start[static_cast<size_t>(y)]) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        int x = x_from;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i round = _mm_set1_epi32(kRound);
        for (; x + 16 <= width; x += 16) {
            __m128i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
            // Two source rows per step: their pixels interleaved as 16-bit pairs, one
            // multiply-add per pair of coefficients.
            for (int k = 0; k < taps; k += 2) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + static_cast<std::ptrdiff_t>(k) * src_pitch + x));
                const bool pair = k + 1 < taps;
                // An odd last tap is paired with zero pixels and coefficient 0, so the
                // multiply-add reduces to that tap alone.
                const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + static_cast<std::ptrdiff_t>(k + 1) * src_pitch + x)) : zero;
                const int hi = pair ? c[k + 1] : 0;
                // One 32-bit word holds row k's coefficient in the low half and row k + 1's in the
                // high half, matching the a, b order of the interleaved pixels.
                const __m128i coef = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                                                     static_cast<uint16_t>(c[k])));
                const __m128i ab_lo = _mm_unpacklo_epi8(a, b);  // a0 b0 a1 b1 ... as bytes
                const __m128i ab_hi = _mm_unpackhi_epi8(a, b);
                // Widening the interleaved bytes gives one (a, b) pair per 32-bit lane, and madd
                // makes c[k] * a + c[k + 1] * b. acc0 to acc3 hold columns 0-3, 4-7, 8-11 and
                // 12-15.
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(ab_lo, zero), coef));
                acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(ab_lo, zero), coef));
                acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(ab_hi, zero), coef));
                acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(ab_hi, zero), coef));
            }
            acc0 = _mm_srai_epi32(acc0, kResampleShift);
            acc1 = _mm_srai_epi32(acc1, kResampleShift);
            acc2 = _mm_srai_epi32(acc2, kResampleShift);
            acc3 = _mm_srai_epi32(acc3, kResampleShift);
            // The saturating packs to 16 and then unsigned 8 bits clamp to 0..255, as clamp_byte
            // does in the scalar loop.
            const __m128i lo = _mm_packs_epi32(acc0, acc1);
            const __m128i hi = _mm_packs_epi32(acc2, acc3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
        }
#endif
        // This scalar loop finishes the columns no vector step covered.
        for (; x < width; ++x) {
            int sum = kRound;
            for (int k = 0; k < taps; ++k) sum += c[k] * rows[static_cast<std::ptrdiff_t>(k) * src_pitch + x];
            out[x] = clamp_byte(sum >> kResampleShift);
        }
    }
}

// For each row, output x reads stride source bytes from start[x]. Coefficients past taps are zero,
// but those bytes are still read, so the source rows must be readable that far.
void horizontal_sse2(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int rows, uint8_t* dst,
                     int dst_pitch, int x_from) {
    const int out_size = prog.out_size;
    const int stride = prog.stride;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        int x = x_from;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        // Eight taps of one output pixel per multiply-add; four pixels summed across at once.
        auto dot = [&](int i) {
            const uint8_t* p = in + prog.start[static_cast<size_t>(i)];
            const int16_t* c = &prog.coeff[static_cast<size_t>(i) * static_cast<size_t>(stride)];
            __m128i acc = _mm_setzero_si128();
            for (int k = 0; k < stride; k += 8) {
                // Eight source bytes are widened to 16 bits and multiplied by eight coefficients;
                // madd leaves four 32-bit partial sums.
                const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
                acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
            }
            return acc;
        };
        const __m128i round = _mm_set1_epi32(kRound);
        for (; x + 4 <= out_size; x += 4) {
            const __m128i s0 = dot(x), s1 = dot(x + 1), s2 = dot(x + 2), s3 = dot(x + 3);
            // These unpacks and adds transpose the four vectors, so lane j of sum ends with the
            // full total for output x + j.
            const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
            const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
            __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
            sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kResampleShift);
            // The packs saturate to 0..255, and the low four bytes are the four outputs in order.
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
            const int four = _mm_cvtsi128_si32(packed);
            std::memcpy(out + x, &four, 4);
        }
#endif
        // Scalar tail over the last outputs; it reads only taps bytes, not stride.
        for (; x < out_size; ++x) {
            const uint8_t* p = in + prog.start[static_cast<size_t>(x)];
            const int16_t* c = &prog.coeff[static_cast<size_t>(x) * static_cast<size_t>(stride)];
            int sum = kRound;
            for (int k = 0; k < prog.taps; ++k) sum += c[k] * p[k];
            out[x] = clamp_byte(sum >> kResampleShift);
        }
    }
}

#if defined(QV_RESAMPLE_AVX2)

// The same passes with 256-bit vectors: 32 pixels per step vertically; horizontally two
// outputs per multiply-add when they have eight taps, otherwise one output per sixteen taps.
// They leave the last columns (fewer than a full step) to the SSE2 passes.
// Coefficients k and k + 1 as one 32-bit word each (an odd last one pairs with 0), for the
// multiply-adds of two interleaved rows.
void pair_words(const int16_t* c, int taps, std::vector<int>& pairs) {
    // Writes (taps + 1) / 2 words, so pairs must be at least that long, as both callers make it.
    for (int k = 0; k < taps; k += 2) {
        const int hi = k + 1 < taps ? c[k + 1] : 0;
        pairs[static_cast<size_t>(k / 2)] =
            static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) | static_cast<uint16_t>(c[k]));
    }
}

// Two source rows' 32 pixels times their coefficient pair `coef`, added to the four sums:
// the rows interleaved as 16-bit pairs, one multiply-add per pair.
__attribute__((target("avx2"))) inline void add_row_pair(__m256i& acc0, __m256i& acc1, __m256i& acc2, __m256i& acc3,
                                                         __m256i a, __m256i b, __m256i coef) {
    const __m256i zero = _mm256_setzero_si256();
    // Unpacks work inside each 128-bit lane, so acc0 gets columns 0-3 and 16-19, acc1 gets 4-7 and
    // 20-23, and so on.
    const __m256i ab_lo = _mm256_unpacklo_epi8(a, b);
    const __m256i ab_hi = _mm256_unpackhi_epi8(a, b);
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(ab_lo, zero), coef));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(ab_lo, zero), coef));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(ab_hi, zero), coef));
    acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(ab_hi, zero), coef));
}

__attribute__((target("avx2"))) int vertical_avx2(const ResampleProgram& prog, const uint8_t* src, int src_pitch,
                                                  int width, uint8_t* dst, int dst_pitch, int x_from) {
    const int taps = prog.taps;
    // Only whole 32-column blocks from x_from are done. The return value is the first column not
    // written: width 100 and x_from 64 give 96, so 96..99 go to SSE2.
    const int done = x_from + (width - x_from) / 32 * 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(kRound);
    // Coefficient pairs as one word each, made once per output row (an odd last tap pairs
    // with 0).
    std::vector<int> pairs(static_cast<size_t>((taps + 1) / 2));
    for (int y = 0; y < prog.out_size; ++y) {
        const int16_t* c = &prog.coeff[static_cast<size_t>(y) * static_cast<size_t>(prog.stride)];
        const uint8_t* rows = src + static_cast<std::ptrdiff_t>(prog.start[static_cast<size_t>(y)]) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        pair_words(c, taps, pairs);
        const int full_pairs = taps / 2;
        for (int x = x_from; x < done; x += 32) {
            __m256i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
            const uint8_t* row = rows + x;
            // Each pair consumes two source rows, so row advances by two pitches.
            for (int k = 0; k < full_pairs; ++k, row += 2 * static_cast<std::ptrdiff_t>(src_pitch))
                add_row_pair(acc0, acc1, acc2, acc3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + src_pitch)),
                             _mm256_set1_epi32(pairs[static_cast<size_t>(k)]));
            if (taps % 2 != 0)  // the last row alone, beside a row of zeros
                add_row_pair(acc0, acc1, acc2, acc3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), zero,
                             _mm256_set1_epi32(pairs[static_cast<size_t>(full_pairs)]));
            // Every step above stays within its 128-bit lane, so packing per lane restores order.
            const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kResampleShift), _mm256_srai_epi32(acc1, kResampleShift));
            const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kResampleShift), _mm256_srai_epi32(acc3, kResampleShift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
        }
    }
    return done;
}

// Four outputs' sums (each a vector of four partial sums) as four bytes.
__attribute__((target("avx2"))) inline uint32_t four_bytes(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kRound)), kResampleShift);
    // Only the low four bytes are read by the caller; the upper ones are ignored.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
}

// Outputs i and i + 1 of eight taps each: their partial sums in the two lanes.
__attribute__((target("avx2"))) inline __m256i pair_dot(const uint8_t* in, const int* start, const int16_t* coeff, int i) {
    // Works only for stride 8, where output i + 1's coefficients follow i's at coeff + 8i. The low
    // lane computes output i and the high lane output i + 1.
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + start[i]));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + start[i + 1]));
    const __m256i px = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
    return _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff + static_cast<std::ptrdiff_t>(i) * 8)));
}

// Output i of `stride` taps: four partial sums.
__attribute__((target("avx2"))) inline __m128i wide_dot(const uint8_t* in, const int* start, const int16_t* coeff, int stride,
                                                        int i) {
    const uint8_t* p = in + start[i];
    const int16_t* c = coeff + static_cast<std::ptrdiff_t>(i) * stride;
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    // Sixteen taps per 256-bit step, then the two lanes are added. stride is a multiple of 8, so
    // at most one group of eight remains for the 128-bit multiply-add.
    for (; k + 16 <= stride; k += 16) {
        const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k))));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (k < stride) {
        const __m128i px = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
    }
    return sum;
}

__attribute__((target("avx2"))) int horizontal_avx2(const ResampleProgram& prog, const uint8_t* src, int src_pitch,
                                                    int rows, uint8_t* dst, int dst_pitch) {
    const int out_size = prog.out_size;
    const int stride = prog.stride;
    // Covers outputs below out_size / 8 * 8 on every row and returns that count; 1366 outputs give
    // 1360, so six go to SSE2.
    const int done = out_size / 8 * 8;
    const int* start = prog.start.data();
    const int16_t* coeff = prog.coeff.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        if (stride == 8) {
            // Two outputs per vector: eight source pixels and eight coefficients in each lane.
            for (int x = 0; x < done; x += 8) {
                const __m256i h0 = _mm256_hadd_epi32(pair_dot(in, start, coeff, x), pair_dot(in, start, coeff, x + 2));
                const __m256i h1 = _mm256_hadd_epi32(pair_dot(in, start, coeff, x + 4), pair_dot(in, start, coeff, x + 6));
                __m256i h = _mm256_hadd_epi32(h0, h1);  // lane 0: outputs 0 2 4 6, lane 1: 1 3 5 7
                h = _mm256_srai_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(kRound)), kResampleShift);
                const __m128i even = _mm256_castsi256_si128(h);
                const __m128i odd = _mm256_extracti128_si256(h, 1);
                // Interleaving the even and odd lanes restores the order 0..7 before packing to
                // bytes.
                const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
            }
        } else {
            // For any other stride: four outputs per step, each from wide_dot.
            for (int x = 0; x < done; x += 4) {
                const uint32_t four = four_bytes(wide_dot(in, start, coeff, stride, x), wide_dot(in, start, coeff, stride, x + 1),
                                                 wide_dot(in, start, coeff, stride, x + 2), wide_dot(in, start, coeff, stride, x + 3));
                std::memcpy(out + x, &four, 4);
            }
        }
    }
    return done;
}

// The vertical pass with 512-bit vectors, 64 pixels per step, where the processor has them
// (the 256-bit pass takes the rest of the row). GCC 12 warns about the "undefined" operand its
// own 512-bit shift intrinsics pass; the warning is about the header, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw"))) int vertical_avx512(const ResampleProgram& prog, const uint8_t* src,
                                                                int src_pitch, int width, uint8_t* dst, int dst_pitch) {
    const int taps = prog.taps;
    // Starts at column 0 and writes 64-column blocks; the return value becomes x_from for the AVX2
    // pass.
    const int done = width / 64 * 64;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i round = _mm512_set1_epi32(kRound);
    std::vector<int> pairs(static_cast<size_t>((taps + 1) / 2));
    for (int y = 0; y < prog.out_size; ++y) {
        const int16_t* c = &prog.coeff[static_cast<size_t>(y) * static_cast<size_t>(prog.stride)];
        const uint8_t* rows = src + static_cast<std::ptrdiff_t>(prog.start[static_cast<size_t>(y)]) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        pair_words(c, taps, pairs);
        for (int x = 0; x < done; x += 64) {
            __m512i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
            const uint8_t* row = rows + x;
            for (int k = 0; k < taps; k += 2, row += 2 * static_cast<std::ptrdiff_t>(src_pitch)) {
                const __m512i a = _mm512_loadu_si512(row);
                // As in the SSE2 pass, an odd last tap pairs with a zero row, and the matching
                // high coefficient from pair_words is 0.
                const __m512i b = k + 1 < taps ? _mm512_loadu_si512(row + src_pitch) : zero;
                const __m512i coef = _mm512_set1_epi32(pairs[static_cast<size_t>(k / 2)]);
                const __m512i ab_lo = _mm512_unpacklo_epi8(a, b);
                const __m512i ab_hi = _mm512_unpackhi_epi8(a, b);
                acc0 = _mm512_add_epi32(acc0, _mm512_madd_epi16(_mm512_unpacklo_epi8(ab_lo, zero), coef));
                acc1 = _mm512_add_epi32(acc1, _mm512_madd_epi16(_mm512_unpackhi_epi8(ab_lo, zero), coef));
                acc2 = _mm512_add_epi32(acc2, _mm512_madd_epi16(_mm512_unpacklo_epi8(ab_hi, zero), coef));
                acc3 = _mm512_add_epi32(acc3, _mm512_madd_epi16(_mm512_unpackhi_epi8(ab_hi, zero), coef));
            }
            // As in the 256-bit pass, every step stays within its 128-bit lane.
            const __m512i lo = _mm512_packs_epi32(_mm512_srai_epi32(acc0, kResampleShift), _mm512_srai_epi32(acc1, kResampleShift));
            const __m512i hi = _mm512_packs_epi32(_mm512_srai_epi32(acc2, kResampleShift), _mm512_srai_epi32(acc3, kResampleShift));
            _mm512_storeu_si512(out + x, _mm512_packus_epi16(lo, hi));
        }
    }
    return done;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool use_avx512() {
    // Checked once and kept in a function-local static; both features are needed for the 512-bit
    // byte unpacks and packs.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool use_avx2() {
    // Also checked once; resample_vertical tries AVX-512 only when this is true.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

void resample_vertical(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int width, uint8_t* dst,
                       int dst_pitch) {
    // Each pass starts where the previous one stopped: AVX-512 from 0, AVX2 from there, then SSE2
    // and scalar. Each column 0..width-1 of every output row is written once.
    int done = 0;
#if defined(QV_RESAMPLE_AVX2)
    if (use_avx2()) {
        if (use_avx512()) done = vertical_avx512(prog, src, src_pitch, width, dst, dst_pitch);
        done = vertical_avx2(prog, src, src_pitch, width, dst, dst_pitch, done);
    }
#endif
    vertical_sse2(prog, src, src_pitch, width, dst, dst_pitch, done);
}

void resample_horizontal(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int rows, uint8_t* dst,
                         int dst_pitch) {
    // Same chaining over output indices: AVX2 covers whole groups of eight when available, and
    // SSE2 starts from that count.
    int done = 0;
#if defined(QV_RESAMPLE_AVX2)
    if (use_avx2()) done = horizontal_avx2(prog, src, src_pitch, rows, dst, dst_pitch);
#endif
    horizontal_sse2(prog, src, src_pitch, rows, dst, dst_pitch, done);
}

void PlaneResizer::run(const uint8_t* src, int src_pitch, int src_width, uint8_t* dst, int dst_pitch,
                       int dst_width, int dst_rows, std::vector<uint8_t>& scratch) const {
    // The vertical pass runs first, so the horizontal pass works on dst_rows rows instead of the
    // full source height.
    const uint8_t* from = src;
    int from_pitch = src_pitch;
    if (vertical) {
        // Rows of the vertical result keep the padding the horizontal pass reads past.
        const int pitch = (src_width + 63) / 64 * 64 + 64;
        // scratch belongs to the caller, so a caller can keep reusing one buffer for dst_rows rows
        // of src_width pixels.
        scratch.resize(static_cast<size_t>(pitch) * static_cast<size_t>(dst_rows));
        resample_vertical(v, from, from_pitch, src_width, scratch.data(), pitch);
        from = scratch.data();
        from_pitch = pitch;
    }
    if (horizontal) {
        resample_horizontal(h, from, from_pitch, dst_rows, dst, dst_pitch);
    } else {
        // Without a horizontal pass, dst_width bytes of each row are copied, from the vertical
        // result if there was one and otherwise from src.
        for (int y = 0; y < dst_rows; ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dst_pitch, from + static_cast<std::ptrdiff_t>(y) * from_pitch,
                        static_cast<size_t>(dst_width));
    }
}

}  // namespace qvfs
