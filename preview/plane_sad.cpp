/*
 * Sums the absolute differences between two byte planes, and in the copying variants also copies
 * the current plane over the previous one in the same pass, through scalar, SSE2 or AVX2 kernels.
 * The public calls round the length down to whole blocks of 128 or 256 bytes, set by the vector
 * level, and compare only those, while the copying calls still copy every byte. The AVX2 check
 * runs once and is cached, and a requested path the processor lacks falls back to scalar. The row
 * variant reads a pitched source and writes the previous plane packed at width bytes per row,
 * comparing exactly the bytes a packed call would.
 */
#include "preview/plane_sad.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace qv {

namespace {

// Serves as the fallback path and as the tail of sad_copy_span. The ternary keeps each difference
// non-negative without going through signed arithmetic.
uint32_t sad_scalar(const uint8_t* a, const uint8_t* b, std::size_t count) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return sum;
}

// count is a multiple of 128.
uint32_t sad_sse2(const uint8_t* a, const uint8_t* b, std::size_t count) {
    // Two accumulators split the additions into two independent chains per iteration. Each
    // _mm_sad_epu8 yields two 64-bit lane sums of 8 byte differences, at most 2040 each.
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    for (std::size_t i = 0; i < count; i += 128) {
        const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
        const __m128i* pb = reinterpret_cast<const __m128i*>(b + i);
        __m128i s0 = _mm_sad_epu8(_mm_loadu_si128(pa + 0), _mm_loadu_si128(pb + 0));
        __m128i s1 = _mm_sad_epu8(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        __m128i s2 = _mm_sad_epu8(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2));
        __m128i s3 = _mm_sad_epu8(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3));
        __m128i s4 = _mm_sad_epu8(_mm_loadu_si128(pa + 4), _mm_loadu_si128(pb + 4));
        __m128i s5 = _mm_sad_epu8(_mm_loadu_si128(pa + 5), _mm_loadu_si128(pb + 5));
        __m128i s6 = _mm_sad_epu8(_mm_loadu_si128(pa + 6), _mm_loadu_si128(pb + 6));
        __m128i s7 = _mm_sad_epu8(_mm_loadu_si128(pa + 7), _mm_loadu_si128(pb + 7));
        acc0 = _mm_add_epi64(acc0, _mm_add_epi64(_mm_add_epi64(s0, s1), _mm_add_epi64(s2, s3)));
        acc1 = _mm_add_epi64(acc1, _mm_add_epi64(_mm_add_epi64(s4, s5), _mm_add_epi64(s6, s7)));
    }
    // Folds the two 64-bit lanes into the low one and returns its low 32 bits.
    __m128i acc = _mm_add_epi64(acc0, acc1);
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
    return static_cast<uint32_t>(_mm_cvtsi128_si64(acc));
}

// Runs only after cpu_has_avx2 has said yes, since the target attribute lets these instructions
// compile without the whole file needing AVX2. Each step takes 4 × 32 bytes, so count must be a
// multiple of 128.
__attribute__((target("avx2"))) uint32_t sad_avx2(const uint8_t* a, const uint8_t* b,
                                                  std::size_t count) {
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (std::size_t i = 0; i < count; i += 128) {
        const __m256i* pa = reinterpret_cast<const __m256i*>(a + i);
        const __m256i* pb = reinterpret_cast<const __m256i*>(b + i);
        __m256i s0 = _mm256_sad_epu8(_mm256_loadu_si256(pa + 0), _mm256_loadu_si256(pb + 0));
        __m256i s1 = _mm256_sad_epu8(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1));
        __m256i s2 = _mm256_sad_epu8(_mm256_loadu_si256(pa + 2), _mm256_loadu_si256(pb + 2));
        __m256i s3 = _mm256_sad_epu8(_mm256_loadu_si256(pa + 3), _mm256_loadu_si256(pb + 3));
        acc0 = _mm256_add_epi64(acc0, _mm256_add_epi64(s0, s1));
        acc1 = _mm256_add_epi64(acc1, _mm256_add_epi64(s2, s3));
    }
    __m256i acc = _mm256_add_epi64(acc0, acc1);
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    half = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint32_t>(_mm_cvtsi128_si64(half));
}

// The same sums, with each 16 or 32 bytes of `a` also stored over `b` after they were compared.
uint32_t sad_copy_sse2(const uint8_t* a, uint8_t* b, std::size_t count) {
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    // Steps 64 bytes at a time, so any multiple of 64 works, including the multiples of 128 handed
    // in by its callers.
    for (std::size_t i = 0; i < count; i += 64) {
        const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
        __m128i* pb = reinterpret_cast<__m128i*>(b + i);
        __m128i a0 = _mm_loadu_si128(pa + 0), a1 = _mm_loadu_si128(pa + 1);
        __m128i a2 = _mm_loadu_si128(pa + 2), a3 = _mm_loadu_si128(pa + 3);
        __m128i s0 = _mm_sad_epu8(a0, _mm_loadu_si128(pb + 0));
        __m128i s1 = _mm_sad_epu8(a1, _mm_loadu_si128(pb + 1));
        __m128i s2 = _mm_sad_epu8(a2, _mm_loadu_si128(pb + 2));
        __m128i s3 = _mm_sad_epu8(a3, _mm_loadu_si128(pb + 3));
        // Each store comes after the loads of both sides for its vector, so the compare sees the
        // old previous bytes. When the same pointer is passed for both, the result is just the
        // difference of equal bytes, which is 0.
        _mm_storeu_si128(pb + 0, a0);
        _mm_storeu_si128(pb + 1, a1);
        _mm_storeu_si128(pb + 2, a2);
        _mm_storeu_si128(pb + 3, a3);
        acc0 = _mm_add_epi64(acc0, _mm_add_epi64(s0, s1));
        acc1 = _mm_add_epi64(acc1, _mm_add_epi64(s2, s3));
    }
    __m128i acc = _mm_add_epi64(acc0, acc1);
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
    return static_cast<uint32_t>(_mm_cvtsi128_si64(acc));
}

__attribute__((target("avx2"))) uint32_t sad_copy_avx2(const uint8_t* a, uint8_t* b,
                                                       std::size_t count) {
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (std::size_t i = 0; i < count; i += 128) {
        const __m256i* pa = reinterpret_cast<const __m256i*>(a + i);
        __m256i* pb = reinterpret_cast<__m256i*>(b + i);
        __m256i a0 = _mm256_loadu_si256(pa + 0), a1 = _mm256_loadu_si256(pa + 1);
        __m256i a2 = _mm256_loadu_si256(pa + 2), a3 = _mm256_loadu_si256(pa + 3);
        __m256i s0 = _mm256_sad_epu8(a0, _mm256_loadu_si256(pb + 0));
        __m256i s1 = _mm256_sad_epu8(a1, _mm256_loadu_si256(pb + 1));
        __m256i s2 = _mm256_sad_epu8(a2, _mm256_loadu_si256(pb + 2));
        __m256i s3 = _mm256_sad_epu8(a3, _mm256_loadu_si256(pb + 3));
        _mm256_storeu_si256(pb + 0, a0);
        _mm256_storeu_si256(pb + 1, a1);
        _mm256_storeu_si256(pb + 2, a2);
        _mm256_storeu_si256(pb + 3, a3);
        acc0 = _mm256_add_epi64(acc0, _mm256_add_epi64(s0, s1));
        acc1 = _mm256_add_epi64(acc1, _mm256_add_epi64(s2, s3));
    }
    __m256i acc = _mm256_add_epi64(acc0, acc1);
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    half = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint32_t>(_mm_cvtsi128_si64(half));
}

bool cpu_has_avx2() {
    // Guarded by a function-local static, so the processor is queried once, and the start-up is
    // thread-safe.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// plane_sad_and_copy over any number of bytes (a row of a picture): whole vectors through the
// best path, the rest byte by byte.
uint32_t sad_copy_span(const uint8_t* a, uint8_t* b, std::size_t count) {
    // Worked case, count = 300: body = 256 through the block kernel, then two 16-byte chunks at
    // 256 and 272, then 12 bytes at 288 byte by byte.
    const std::size_t body = count / 128 * 128;
    uint32_t sum = 0;
    if (body > 0) sum = cpu_has_avx2() ? sad_copy_avx2(a, b, body) : sad_copy_sse2(a, b, body);
    std::size_t i = body;
    for (; i + 16 <= count; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i s = _mm_sad_epu8(va, vb);
        // Takes the low 32 bits of the lower lane and 16-bit word 4, which is the low part of the
        // upper lane. That suffices because each lane sum is at most 2040.
        sum += static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), va);
    }
    sum += sad_scalar(a + i, b + i, count - i);
    // Copies the bytes left after the last 16-byte chunk, which the loop above did not store.
    std::memcpy(b + i, a + i, count - i);
    return sum;
}

}  // namespace

bool sad_path_available(SadPath path) {
    return path != SadPath::avx2 || cpu_has_avx2();
}

SadPath best_sad_path() { return cpu_has_avx2() ? SadPath::avx2 : SadPath::sse2; }

// Level 0 or 1 (or less) gives 128-byte blocks; any higher level gives 256.
int sad_block_bytes(int vector_level) { return vector_level <= 1 ? 128 : 256; }

uint32_t plane_sad(SadPath path, const uint8_t* a, const uint8_t* b, int32_t n, int vector_level) {
    if (n <= 0) return 0;
    const std::size_t block = static_cast<std::size_t>(sad_block_bytes(vector_level));
    // Bytes past the last whole block are ignored. Example: n = 1000 at level 2 compares 3 × 256 =
    // 768 bytes; n = 200 at level 2 compares none and returns 0.
    const std::size_t count = static_cast<std::size_t>(n) / block * block;
    if (count == 0) return 0;
    // Both vector kernels accept any multiple of 128, so a 256-byte block size suits them as well.
    if (!sad_path_available(path)) path = SadPath::scalar;
    switch (path) {
        case SadPath::avx2: return sad_avx2(a, b, count);
        case SadPath::sse2: return sad_sse2(a, b, count);
        case SadPath::scalar: break;
    }
    return sad_scalar(a, b, count);
}

uint32_t plane_sad_and_copy(SadPath path, const uint8_t* current, uint8_t* previous, int32_t n,
                            int vector_level) {
    if (n <= 0) return 0;
    const std::size_t block = static_cast<std::size_t>(sad_block_bytes(vector_level));
    const std::size_t size = static_cast<std::size_t>(n);
    // May be 0. Then the kernels do nothing and the memcpy below copies all n bytes.
    const std::size_t count = size / block * block;
    if (!sad_path_available(path)) path = SadPath::scalar;
    uint32_t sum = 0;
    switch (path) {
        case SadPath::avx2: sum = sad_copy_avx2(current, previous, count); break;
        case SadPath::sse2: sum = sad_copy_sse2(current, previous, count); break;
        case SadPath::scalar:
            sum = sad_scalar(current, previous, count);
            std::memcpy(previous, current, count);
            break;
    }
    // The bytes after the last whole block are copied, not compared.
    std::memcpy(previous + count, current + count, size - count);
    return sum;
}

uint32_t plane_sad_and_copy(const uint8_t* current, uint8_t* previous, int32_t n, int vector_level) {
    // Chosen once per process and shared by every later call.
    static const SadPath best = best_sad_path();
    return plane_sad_and_copy(best, current, previous, n, vector_level);
}

uint32_t plane_sad_and_copy_rows(const uint8_t* current, std::ptrdiff_t pitch, int32_t width,
                                 int32_t rows, uint8_t* previous, int vector_level) {
    if (width <= 0 || rows <= 0) return 0;
    const std::size_t row = static_cast<std::size_t>(width);
    const std::size_t size = row * static_cast<std::size_t>(rows);
    // A packed source with a size that fits int32_t takes the single contiguous call. Otherwise
    // the rows are walked one by one with the same compare boundary.
    if (pitch == width && size <= INT32_MAX)
        return plane_sad_and_copy(current, previous, static_cast<int32_t>(size), vector_level);
    const std::size_t block = static_cast<std::size_t>(sad_block_bytes(vector_level));
    // Example: width 100, 3 rows, level 1 gives 300 bytes and count 256. Rows 0 and 1 compare all
    // 100 bytes. Row 2 compares 56 and only copies its last 44.
    const std::size_t count = size / block * block;  // the bytes compared, as in plane_sad
    uint32_t sum = 0;
    // `at` is the row's offset in the packed previous plane, always width bytes per row. The
    // source row is reached through pitch, which may be larger or negative.
    for (std::size_t r = 0, at = 0; r < static_cast<std::size_t>(rows); ++r, at += row) {
        const uint8_t* src = current + static_cast<std::ptrdiff_t>(r) * pitch;
        // Rows wholly past the compare boundary are only copied.
        const std::size_t compared = at >= count ? 0 : std::min(row, count - at);
        sum += sad_copy_span(src, previous + at, compared);
        std::memcpy(previous + at + compared, src + compared, row - compared);
    }
    return sum;
}

// Same cached best path as the copying variant; `b` is only read here.
uint32_t plane_sad(const uint8_t* a, const uint8_t* b, int32_t n, int vector_level) {
    static const SadPath best = best_sad_path();
    return plane_sad(best, a, b, n, vector_level);
}

}  // namespace qv
