#include "companions/frameserver/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvfs {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
    if (std::fabs(x) < 1e-9) return 1.0;
    return std::sin(kPi * x) / (kPi * x);
}

inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr int kRound = 1 << (kResampleShift - 1);

}  // namespace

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
    case Shape::lanczos: return x < taps ? sinc(x) * sinc(x / taps) : 0.0;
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
    const double scale = static_cast<double>(out_size) / size;
    const bool point = kernel.shape == ResizeKernel::Shape::point;
    // Shrinking widens the kernel so that every source pixel contributes.
    const double filter_scale = std::min(scale, 1.0);
    const double support = point ? 0.5 : kernel.support() / filter_scale;
    const int raw_taps = point ? 1 : std::max(1, static_cast<int>(std::ceil(support * 2.0)));
    const int taps = std::min(raw_taps, in_size);
    prog.taps = taps;
    prog.stride = (taps + 7) / 8 * 8;
    prog.start.assign(static_cast<size_t>(out_size), 0);
    prog.coeff.assign(static_cast<size_t>(out_size) * static_cast<size_t>(prog.stride), 0);

    std::vector<double> w(static_cast<size_t>(raw_taps));
    std::vector<double> folded(static_cast<size_t>(taps));
    for (int i = 0; i < out_size; ++i) {
        const double centre = offset + (i + 0.5) / scale - 0.5;
        int first;
        if (point) {
            first = static_cast<int>(std::floor(centre + 0.5));
            w[0] = 1.0;
        } else {
            first = static_cast<int>(std::floor(centre - support)) + 1;
            for (int k = 0; k < raw_taps; ++k) w[static_cast<size_t>(k)] = kernel.weight((first + k - centre) * filter_scale);
        }
        const int lo = std::clamp(first, 0, in_size - taps);
        std::fill(folded.begin(), folded.end(), 0.0);
        double total = 0.0;
        for (int k = 0; k < raw_taps; ++k) {
            const int p = std::clamp(first + k, 0, in_size - 1);
            folded[static_cast<size_t>(p - lo)] += w[static_cast<size_t>(k)];
            total += w[static_cast<size_t>(k)];
        }
        if (std::fabs(total) < 1e-12) {  // a window with no weight at all: take the nearest pixel
            std::fill(folded.begin(), folded.end(), 0.0);
            folded[static_cast<size_t>(std::clamp(static_cast<int>(std::floor(centre + 0.5)), lo, lo + taps - 1) - lo)] = 1.0;
            total = 1.0;
        }
        // Fixed point with an exact sum: the rounding error goes to the largest coefficient.
        int16_t* c = &prog.coeff[static_cast<size_t>(i) * static_cast<size_t>(prog.stride)];
        int sum = 0;
        int largest = 0;
        for (int k = 0; k < taps; ++k) {
            const double v = folded[static_cast<size_t>(k)] / total * (1 << kResampleShift);
            const int q = static_cast<int>(std::lround(std::clamp(v, -32768.0, 32767.0)));
            c[k] = static_cast<int16_t>(q);
            sum += q;
            if (std::abs(q) > std::abs(c[largest])) largest = k;
        }
        c[largest] = static_cast<int16_t>(c[largest] + ((1 << kResampleShift) - sum));
        prog.start[static_cast<size_t>(i)] = lo;
    }
    return prog;
}

void resample_vertical(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int width,
                       uint8_t* dst, int dst_pitch) {
    const int taps = prog.taps;
    for (int y = 0; y < prog.out_size; ++y) {
        const int16_t* c = &prog.coeff[static_cast<size_t>(y) * static_cast<size_t>(prog.stride)];
        const uint8_t* rows = src + static_cast<std::ptrdiff_t>(prog.start[static_cast<size_t>(y)]) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        int x = 0;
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
                const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + static_cast<std::ptrdiff_t>(k + 1) * src_pitch + x)) : zero;
                const int hi = pair ? c[k + 1] : 0;
                const __m128i coef = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                                                     static_cast<uint16_t>(c[k])));
                const __m128i ab_lo = _mm_unpacklo_epi8(a, b);  // a0 b0 a1 b1 ... as bytes
                const __m128i ab_hi = _mm_unpackhi_epi8(a, b);
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(ab_lo, zero), coef));
                acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(ab_lo, zero), coef));
                acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(ab_hi, zero), coef));
                acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(ab_hi, zero), coef));
            }
            acc0 = _mm_srai_epi32(acc0, kResampleShift);
            acc1 = _mm_srai_epi32(acc1, kResampleShift);
            acc2 = _mm_srai_epi32(acc2, kResampleShift);
            acc3 = _mm_srai_epi32(acc3, kResampleShift);
            const __m128i lo = _mm_packs_epi32(acc0, acc1);
            const __m128i hi = _mm_packs_epi32(acc2, acc3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x < width; ++x) {
            int sum = kRound;
            for (int k = 0; k < taps; ++k) sum += c[k] * rows[static_cast<std::ptrdiff_t>(k) * src_pitch + x];
            out[x] = clamp_byte(sum >> kResampleShift);
        }
    }
}

void resample_horizontal(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int rows,
                         uint8_t* dst, int dst_pitch) {
    const int out_size = prog.out_size;
    const int stride = prog.stride;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * src_pitch;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        // Eight taps of one output pixel per multiply-add; four pixels summed across at once.
        auto dot = [&](int i) {
            const uint8_t* p = in + prog.start[static_cast<size_t>(i)];
            const int16_t* c = &prog.coeff[static_cast<size_t>(i) * static_cast<size_t>(stride)];
            __m128i acc = _mm_setzero_si128();
            for (int k = 0; k < stride; k += 8) {
                const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
                acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
            }
            return acc;
        };
        const __m128i round = _mm_set1_epi32(kRound);
        for (; x + 4 <= out_size; x += 4) {
            const __m128i s0 = dot(x), s1 = dot(x + 1), s2 = dot(x + 2), s3 = dot(x + 3);
            const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
            const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
            __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
            sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kResampleShift);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
            const int four = _mm_cvtsi128_si32(packed);
            std::memcpy(out + x, &four, 4);
        }
#endif
        for (; x < out_size; ++x) {
            const uint8_t* p = in + prog.start[static_cast<size_t>(x)];
            const int16_t* c = &prog.coeff[static_cast<size_t>(x) * static_cast<size_t>(stride)];
            int sum = kRound;
            for (int k = 0; k < prog.taps; ++k) sum += c[k] * p[k];
            out[x] = clamp_byte(sum >> kResampleShift);
        }
    }
}

}  // namespace qvfs
