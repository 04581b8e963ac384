// Separable resampling of 8-bit planes: the kernels of the resize functions (point, bilinear,
// bicubic, Lanczos, Spline36) turned into fixed-point programs, one per direction, and the two
// passes that run them (vertical first, then horizontal).
#pragma once

#include <cstdint>
#include <vector>

namespace qvfs {

struct ResizeKernel {
    enum class Shape { point, bilinear, bicubic, lanczos, spline36 };
    Shape shape = Shape::bilinear;
    double b = 1.0 / 3.0;  // bicubic
    double c = 1.0 / 3.0;  // bicubic
    int taps = 3;          // Lanczos

    double support() const;      // half-width of the kernel at scale 1
    double weight(double x) const;
};

// Coefficients scale to this sum (14-bit fixed point).
constexpr int kResampleShift = 14;

// For each output position: the first source position and `taps` coefficients (padded with
// zeros to `stride`, a multiple of 8). Source positions outside the plane are folded onto its
// edge pixels, so every window lies inside the plane.
struct ResampleProgram {
    int out_size = 0;
    int taps = 0;
    int stride = 0;
    std::vector<int> start;
    std::vector<int16_t> coeff;  // out_size * stride
};

// Samples the source region [offset, offset + size) of a line of `in_size` pixels onto
// `out_size` pixels, pixel centres aligned.
ResampleProgram make_resample_program(const ResizeKernel& kernel, int in_size, double offset,
                                      double size, int out_size);

// Vertical pass: `prog.out_size` rows of `width` bytes from `src` (in rows of the program).
void resample_vertical(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int width,
                       uint8_t* dst, int dst_pitch);

// Horizontal pass over `rows` rows. The source rows must be readable for `prog.stride` bytes
// past each window start (frame rows carry that padding).
void resample_horizontal(const ResampleProgram& prog, const uint8_t* src, int src_pitch, int rows,
                         uint8_t* dst, int dst_pitch);

// One plane's resize: the vertical pass (when the height or the source rows change) into
// `scratch`, then the horizontal pass (when the width or the source columns change) into `dst`.
struct PlaneResizer {
    bool vertical = false;
    bool horizontal = false;
    ResampleProgram v, h;

    void run(const uint8_t* src, int src_pitch, int src_width, uint8_t* dst, int dst_pitch, int dst_width,
             int dst_rows, std::vector<uint8_t>& scratch) const;
};

}  // namespace qvfs
