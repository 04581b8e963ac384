// The resize passes against a plain sum over the same fixed-point coefficients, at widths and
// heights that leave every kind of remainder to the vector paths' tails, for every kernel and
// for shrinking, enlarging and shifted source areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "companions/frameserver/resample.h"

namespace {

using qvfs::ResampleProgram;
using qvfs::ResizeKernel;

// Computes one output sample the slow way: a weighted sum of `prog.taps` source pixels, `step`
// bytes apart, starting at `prog.start[i]`. Step 1 walks a row and a pitch walks a column.
int reference(const ResampleProgram& prog, int i, const uint8_t* line, int step) {
    const int16_t* c = &prog.coeff[static_cast<size_t>(i) * static_cast<size_t>(prog.stride)];
    // Half of one unit, so the shift below rounds to nearest: a total of 3·2^s − 1 gives 2 without
    // this bias and 3 with it.
    int sum = 1 << (qvfs::kResampleShift - 1);
    for (int k = 0; k < prog.taps; ++k) sum += c[k] * line[(prog.start[static_cast<size_t>(i)] + k) * step];
    // Kernels with negative lobes can push the sum below 0 or above 255, so it is clamped to a
    // byte.
    return std::clamp(sum >> qvfs::kResampleShift, 0, 255);
}

TEST(Resample, VectorPassesGiveThePlainSums) {
    // A fixed seed, so a failing pixel repeats from run to run.
    std::mt19937 random(11);
    const ResizeKernel::Shape shapes[] = {ResizeKernel::Shape::point, ResizeKernel::Shape::bilinear,
                                          ResizeKernel::Shape::bicubic, ResizeKernel::Shape::lanczos,
                                          ResizeKernel::Shape::spline36};
    struct Size {
        int in, out;
        double offset;
    };
    // The cases cover one source pixel, shrinking, enlarging, nearly equal sizes, and positive,
    // negative and fractional offsets.
    const Size sizes[] = {{1, 5, 0.0},   {7, 3, 0.0},     {33, 70, 0.0},  {70, 33, 0.5},
                          {130, 41, -3.0}, {1280, 720, 0.0}, {96, 97, 0.25}, {45, 45, 1.0}};
    for (const ResizeKernel::Shape shape : shapes) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(shape) << ", " << size.in << " -> "
                                              << size.out << " from " << size.offset);
            ResizeKernel kernel;
            kernel.shape = shape;
            kernel.taps = 4;
            const ResampleProgram prog = qvfs::make_resample_program(kernel, size.in, size.offset, size.in, size.out);
            // Each coefficient row must sum to exactly one fixed-point unit, and its taps must lie
            // inside the source. For 1 -> 5 this demands `prog.taps` of at most 1, whatever
            // `kernel.taps` asks.
            for (int i = 0; i < size.out; ++i) {
                int sum = 0;
                for (int k = 0; k < prog.stride; ++k) sum += prog.coeff[static_cast<size_t>(i * prog.stride + k)];
                ASSERT_EQ(sum, 1 << qvfs::kResampleShift);
                ASSERT_GE(prog.start[static_cast<size_t>(i)], 0);
                ASSERT_LE(prog.start[static_cast<size_t>(i)] + prog.taps, size.in);
            }
            // Horizontal: rows of `in` pixels (plus the padding frames carry) into `out`.
            const int rows = 3;
            // Rows are longer than `in`, so a pass that used `size.in` as the pitch would read the
            // wrong pixels and differ from the reference.
            const int pitch = size.in + 64;
            std::vector<uint8_t> src(static_cast<size_t>(pitch * rows));
            for (auto& b : src) b = static_cast<uint8_t>(random());
            std::vector<uint8_t> dst(static_cast<size_t>(size.out * rows));
            qvfs::resample_horizontal(prog, src.data(), pitch, rows, dst.data(), size.out);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < size.out; ++x)
                    ASSERT_EQ(dst[static_cast<size_t>(y * size.out + x)], reference(prog, x, &src[static_cast<size_t>(y * pitch)], 1))
                        << "horizontal " << x << "," << y;
            // Vertical: `in` rows of widths with every remainder into `out` rows.
            for (int width : {1, 15, 16, 17, 31, 33, 64, 77}) {
                std::vector<uint8_t> column_src(static_cast<size_t>(width * size.in));
                for (auto& b : column_src) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> column_dst(static_cast<size_t>(width * size.out));
                qvfs::resample_vertical(prog, column_src.data(), width, width, column_dst.data(), width);
                for (int y = 0; y < size.out; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(column_dst[static_cast<size_t>(y * width + x)], reference(prog, y, &column_src[static_cast<size_t>(x)], width))
                            << "vertical " << x << "," << y << " width " << width;
            }
        }
    }
}

}  // namespace
