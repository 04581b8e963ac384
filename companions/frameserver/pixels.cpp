/*
 * Converts pixels between 8-bit planar 4:2:0, packed YUY2 and BGR32 frames, and also fills frames
 * with a solid colour and blends two frames. The RGB<->YUV arithmetic uses 16.16 fixed-point
 * matrices that make_matrix builds from two luma weights. convert_frame chooses one converter from
 * the source and target formats. Each converter walks picture rows through row_of, so the
 * bottom-up storage of RGB never shows in the loops. Chroma covers a 2x2 block in planar frames
 * and a horizontal pair in YUY2, so going out it is repeated and coming in it is averaged.
 * colour_argument_to_yuv uses its own rounding order and does not go through a ColourMatrix.
 */
#include "companions/frameserver/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "companions/frameserver/errors.h"
#include "companions/frameserver/function_registry.h"
#include "interfaces/frameserver.h"

namespace qvfs {

namespace {

// Studio-range scale factors: luma spans 219 of 255 levels (16 to 235) and chroma spans 224 (16 to
// 240).
constexpr double kStudioY = 219.0 / 255.0;
constexpr double kStudioC = 224.0 / 255.0;

// Rounds to the nearest 1/65536, so 0.5 becomes 32768; negative inputs stay negative, which lets
// matrix rows carry signs.
int fixed(double v) { return static_cast<int>(std::lround(v * 65536.0)); }
// Every converted component passes through this clamp, so the later uint8_t casts never wrap.
int clamp8(int v) { return std::clamp(v, 0, 255); }

// sy, sc: scale of luma and of chroma from RGB units; offset: luma of black.
ColourMatrix make_matrix(double kr, double kb, double sy, double sc, int offset) {
    // The luma weights sum to 1, so green is what remains; for Rec601 that is 1 - 0.299 - 0.114 =
    // 0.587.
    const double kg = 1.0 - kr - kb;
    ColourMatrix m{};
    // Rec601 studio example: 0.299 * 219/255 * 65536 rounds to 16829. The three luma coefficients
    // then total about 219/255 of 65536.
    m.yr = fixed(kr * sy);
    m.yg = fixed(kg * sy);
    m.yb = fixed(kb * sy);
    m.y_offset = offset;
    // U is sc * (B - Y) / (2(1 - kb)) written out per component. Blue's share of B - Y is 1 - kb,
    // so its coefficient reduces to exactly sc / 2; V mirrors this with kr.
    m.ur = fixed(-kr * sc / (2 * (1 - kb)));
    m.ug = fixed(-kg * sc / (2 * (1 - kb)));
    m.ub = fixed(sc / 2);
    m.vr = fixed(sc / 2);
    m.vg = fixed(-kg * sc / (2 * (1 - kr)));
    m.vb = fixed(-kb * sc / (2 * (1 - kr)));
    // These undo the forward scaling. y_scale turns (Y - offset) back into RGB units, and rv and
    // bu are the inverse chroma factors. gu and gv recover green from the R - Y and B - Y
    // differences, divided by kg.
    m.y_scale = fixed(1.0 / sy);
    m.rv = fixed(2 * (1 - kr) / sc);
    m.gu = fixed(-2 * kb * (1 - kb) / kg / sc);
    m.gv = fixed(-2 * kr * (1 - kr) / kg / sc);
    m.bu = fixed(2 * (1 - kb) / sc);
    return m;
}

// Pointer to the first byte of picture row `y` (top is 0); RGB rows are stored bottom-up.
inline uint8_t* row_of(const Frame& f, int plane, int y) {
    // Example: a BGR32 frame with 480 rows stores picture row 0 at stored row 479. Planar and YUY2
    // rows keep their index.
    const int stored = f.pixel_type == AVS_CS_BGR32 ? f.rows[plane] - 1 - y : y;
    return f.plane[plane] + static_cast<ptrdiff_t>(stored) * f.pitch[plane];
}

// Each pixel takes its own luma and the chroma of its 2x2 block (row y / 2, column x / 2). The
// output is written as B, G, R and an opaque alpha.
void planar_to_rgb(const Frame& s, Frame& d, const ColourMatrix& m) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* py = row_of(s, kPlaneY, y);
        const uint8_t* pu = row_of(s, kPlaneU, y / 2);
        const uint8_t* pv = row_of(s, kPlaneV, y / 2);
        uint8_t* out = row_of(d, 0, y);
        for (int x = 0; x < s.width; ++x) {
            int r, g, b;
            yuv_to_rgb(m, py[x], pu[x / 2], pv[x / 2], r, g, b);
            out[4 * x] = static_cast<uint8_t>(b);
            out[4 * x + 1] = static_cast<uint8_t>(g);
            out[4 * x + 2] = static_cast<uint8_t>(r);
            out[4 * x + 3] = 255;
        }
    }
}

// Each horizontal pair becomes Y0 U Y1 V. Each planar chroma row is used for two picture rows.
// Only width / 2 pairs are written, so an odd last column is not.
void planar_to_yuy2(const Frame& s, Frame& d) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* py = row_of(s, kPlaneY, y);
        const uint8_t* pu = row_of(s, kPlaneU, y / 2);
        const uint8_t* pv = row_of(s, kPlaneV, y / 2);
        uint8_t* out = row_of(d, 0, y);
        for (int x = 0; x < s.width / 2; ++x) {
            out[4 * x] = py[2 * x];
            out[4 * x + 1] = pu[x];
            out[4 * x + 2] = py[2 * x + 1];
            out[4 * x + 3] = pv[x];
        }
    }
}

// Luma is every even byte. Chroma from two picture rows is averaged, rounding half up: U 100 and
// 103 give (100 + 103 + 1) / 2 = 102. An odd last row adds no chroma.
void yuy2_to_planar(const Frame& s, Frame& d) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* in = row_of(s, 0, y);
        uint8_t* py = row_of(d, kPlaneY, y);
        for (int x = 0; x < s.width; ++x) py[x] = in[2 * x];
    }
    for (int y = 0; y < s.height / 2; ++y) {
        const uint8_t* in0 = row_of(s, 0, 2 * y);
        const uint8_t* in1 = row_of(s, 0, 2 * y + 1);
        uint8_t* pu = row_of(d, kPlaneU, y);
        uint8_t* pv = row_of(d, kPlaneV, y);
        for (int x = 0; x < s.width / 2; ++x) {
            pu[x] = static_cast<uint8_t>((in0[4 * x + 1] + in1[4 * x + 1] + 1) / 2);
            pv[x] = static_cast<uint8_t>((in0[4 * x + 3] + in1[4 * x + 3] + 1) / 2);
        }
    }
}

// Both pixels of a pair index the same 4-byte group (x / 2). They share U at byte 1 and V at byte
// 3, while each reads its own Y at byte 2x.
void yuy2_to_rgb(const Frame& s, Frame& d, const ColourMatrix& m) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* in = row_of(s, 0, y);
        uint8_t* out = row_of(d, 0, y);
        for (int x = 0; x < s.width; ++x) {
            int r, g, b;
            const uint8_t* pair = in + 4 * (x / 2);
            yuv_to_rgb(m, in[2 * x], pair[1], pair[3], r, g, b);
            out[4 * x] = static_cast<uint8_t>(b);
            out[4 * x + 1] = static_cast<uint8_t>(g);
            out[4 * x + 2] = static_cast<uint8_t>(r);
            out[4 * x + 3] = 255;
        }
    }
}

// Luma is computed per pixel, reading bytes 2, 1, 0 because storage is B, G, R. Chroma is computed
// once per 2x2 block from the block's mean RGB, not by averaging per-pixel U and V.
void rgb_to_planar(const Frame& s, Frame& d, const ColourMatrix& m) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* in = row_of(s, 0, y);
        uint8_t* py = row_of(d, kPlaneY, y);
        for (int x = 0; x < s.width; ++x)
            py[x] = static_cast<uint8_t>(rgb_to_yuv(m, in[4 * x + 2], in[4 * x + 1], in[4 * x]).y);
    }
    for (int y = 0; y < s.height / 2; ++y) {
        const uint8_t* in0 = row_of(s, 0, 2 * y);
        const uint8_t* in1 = row_of(s, 0, 2 * y + 1);
        uint8_t* pu = row_of(d, kPlaneU, y);
        uint8_t* pv = row_of(d, kPlaneV, y);
        for (int x = 0; x < s.width / 2; ++x) {
            int sum[3] = {0, 0, 0};
            // These are the four BGRA pixels of the block, eight bytes per horizontal pair on each
            // row; the alpha byte (c = 3) is not summed.
            for (const uint8_t* px : {in0 + 8 * x, in0 + 8 * x + 4, in1 + 8 * x, in1 + 8 * x + 4})
                for (int c = 0; c < 3; ++c) sum[c] += px[c];
            // Adding 2 before dividing by 4 rounds the mean to the nearest value: a sum of 510
            // gives 128. sum[2] is red because bytes are B, G, R.
            const Yuv c = rgb_to_yuv(m, (sum[2] + 2) / 4, (sum[1] + 2) / 4, (sum[0] + 2) / 4);
            pu[x] = static_cast<uint8_t>(c.u);
            pv[x] = static_cast<uint8_t>(c.v);
        }
    }
}

// Each pair makes three rgb_to_yuv calls: one luma for each pixel, and U and V from the pair's
// rounded mean colour.
void rgb_to_yuy2(const Frame& s, Frame& d, const ColourMatrix& m) {
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* in = row_of(s, 0, y);
        uint8_t* out = row_of(d, 0, y);
        for (int x = 0; x < s.width / 2; ++x) {
            const uint8_t* p0 = in + 8 * x;
            const uint8_t* p1 = p0 + 4;
            const Yuv c = rgb_to_yuv(m, (p0[2] + p1[2] + 1) / 2, (p0[1] + p1[1] + 1) / 2,
                                     (p0[0] + p1[0] + 1) / 2);
            out[4 * x] = static_cast<uint8_t>(rgb_to_yuv(m, p0[2], p0[1], p0[0]).y);
            out[4 * x + 1] = static_cast<uint8_t>(c.u);
            out[4 * x + 2] = static_cast<uint8_t>(rgb_to_yuv(m, p1[2], p1[1], p1[0]).y);
            out[4 * x + 3] = static_cast<uint8_t>(c.v);
        }
    }
}

// The copy goes row by row using the source's rows and row_size, so the two frames' pitches may
// differ.
void copy_planes(const Frame& s, Frame& d) {
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < s.rows[p]; ++y)
            std::memcpy(d.plane[p] + static_cast<ptrdiff_t>(y) * d.pitch[p],
                        s.plane[p] + static_cast<ptrdiff_t>(y) * s.pitch[p],
                        static_cast<size_t>(s.row_size[p]));
}

}  // namespace

// Matching is done on the lowercased name, and the PC names are accepted with or without the dot.
// Studio matrices use the 219/224 scales with offset 16; PC matrices use unit scales with offset
// 0.
ColourMatrix colour_matrix(const std::string& name, const char* who) {
    const auto key = to_lower(name);
    if (key == "rec601") return make_matrix(0.299, 0.114, kStudioY, kStudioC, 16);
    if (key == "pc.601" || key == "pc601") return make_matrix(0.299, 0.114, 1.0, 1.0, 0);
    if (key == "rec709") return make_matrix(0.2126, 0.0722, kStudioY, kStudioC, 16);
    if (key == "pc.709" || key == "pc709") return make_matrix(0.2126, 0.0722, 1.0, 1.0, 0);
    throw ScriptError(std::string(who) + ": invalid \"matrix\" parameter (RGB<->YUV conversion)");
}

// Built on the first call as a function-local static and returned by reference; it equals
// colour_matrix for "rec601".
const ColourMatrix& rec601() {
    static const ColourMatrix m = make_matrix(0.299, 0.114, kStudioY, kStudioC, 16);
    return m;
}

const ColourMatrix& studio_rgb_601() {
    // Luma scale 1 keeps the input's 16-235 unchanged, and offset 0 adds nothing because the 16 is
    // already in the RGB. Chroma scale 224/219 stretches 219-level differences to the 224-level
    // chroma range.
    static const ColourMatrix m = make_matrix(0.299, 0.114, 1.0, 224.0 / 219.0, 0);
    return m;
}

Yuv rgb_to_yuv(const ColourMatrix& m, int r, int g, int b) {
    // Each row is a 16.16 dot product, and adding half before the shift rounds it. White under
    // Rec601 studio: the coefficients total 56284, so 56284 * 255 plus half, shifted right by 16,
    // is 219, and adding 16 gives 235. U and V come to 128.
    constexpr int half = 1 << 15;
    return {clamp8(((m.yr * r + m.yg * g + m.yb * b + half) >> 16) + m.y_offset),
            clamp8(((m.ur * r + m.ug * g + m.ub * b + half) >> 16) + 128),
            clamp8(((m.vr * r + m.vg * g + m.vb * b + half) >> 16) + 128)};
}

Yuv colour_argument_to_yuv(int r, int g, int b) {
    // Luma weights scaled to 219 levels, and the inverse luma scale, in 16.16.
    static const int kr = fixed(0.299 * kStudioY);
    static const int kg = fixed(0.587 * kStudioY);
    static const int kb = fixed(0.114 * kStudioY);
    static const int luma_to_rgb = fixed(1.0 / kStudioY);
    // 1 / 2.018 and 1 / 1.596 in 1/1024 steps: B - Y and R - Y (in RGB units) to U and V.
    constexpr int kToU = 507;
    constexpr int kToV = 642;
    // The 16 offset is added before rounding. For $FF0000: 16829 * 255 + (16 << 16) + (1 << 15) =
    // 5372739, shifted right by 16, is 81.
    const int y = (kr * r + kg * g + kb * b + (16 << 16) + (1 << 15)) >> 16;
    const int y_rgb = (y - 16) * luma_to_rgb;  // the rounded luma back in 16.16 RGB units
    // A difference drops ten fraction bits (rounding down) before it is scaled.
    const auto difference = [y_rgb](int c, int scale) {
        // c << 16 puts the component into 16.16, and subtracting y_rgb leaves the difference in
        // RGB units. Dropping 10 bits and multiplying by a 1/1024-step scale brings it back to
        // 16.16 before 128 is added. For $FF0000 the red difference yields V 240.
        return clamp8(((((c << 16) - y_rgb) >> 10) * scale + (128 << 16) + (1 << 15)) >> 16);
    };
    const int u = difference(b, kToU);
    const int v = difference(r, kToV);
    return {y, u, v};
}

void yuv_to_rgb(const ColourMatrix& m, int y, int u, int v, int& r, int& g, int& b) {
    constexpr int half = 1 << 15;
    // This inverts rgb_to_yuv: luma loses its offset and is scaled back to RGB units in 16.16, and
    // chroma is centred on 0. With Rec601 studio, Y 16 at U = V = 128 gives 0, and Y 235 gives
    // 255.
    const int yy = (y - m.y_offset) * m.y_scale;
    const int uu = u - 128;
    const int vv = v - 128;
    r = clamp8((yy + m.rv * vv + half) >> 16);
    g = clamp8((yy + m.gu * uu + m.gv * vv + half) >> 16);
    b = clamp8((yy + m.bu * uu + half) >> 16);
}

void fill_solid(Frame& f, const SolidColour& c) {
    // Planar frames get each plane memset to its own component, with no per-pixel work.
    if (is_planar_420(f.pixel_type)) {
        const int values[3] = {c.y, c.u, c.v};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < f.rows[p]; ++y)
                std::memset(f.plane[p] + static_cast<ptrdiff_t>(y) * f.pitch[p], values[p],
                            static_cast<size_t>(f.row_size[p]));
        return;
    }
    // Packed formats build one 4-byte unit: Y U Y V for YUY2, and B G R A for anything else.
    uint8_t unit[4];
    if (f.pixel_type == AVS_CS_YUY2) {
        const uint8_t yuy2[4] = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u),
                                 static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.v)};
        std::memcpy(unit, yuy2, 4);
    } else {
        const uint8_t bgra[4] = {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g),
                                 static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.a)};
        std::memcpy(unit, bgra, 4);
    }
    uint8_t* first = f.plane[0];
    // Only whole 4-byte units are written, so the first row is filled up to the largest multiple
    // of 4 within row_size.
    for (int x = 0; x + 4 <= f.row_size[0]; x += 4) std::memcpy(first + x, unit, 4);
    // The other rows copy the finished first row. Only row_size bytes are copied, so bytes between
    // row_size and pitch stay unchanged.
    for (int y = 1; y < f.rows[0]; ++y)
        std::memcpy(first + static_cast<ptrdiff_t>(y) * f.pitch[0], first,
                    static_cast<size_t>(f.row_size[0]));
}

FramePtr convert_frame(const Frame& s, int pixel_type, const ColourMatrix& m) {
    // The target is allocated at the source's size. The matrix is used only when one side is
    // BGR32.
    auto d = allocate_frame(pixel_type, s.width, s.height);
    const bool from_planar = is_planar_420(s.pixel_type);
    if (from_planar && is_planar_420(pixel_type)) {
        copy_planes(s, *d);
    } else if (from_planar && pixel_type == AVS_CS_BGR32) {
        planar_to_rgb(s, *d, m);
    } else if (from_planar && pixel_type == AVS_CS_YUY2) {
        planar_to_yuy2(s, *d);
    } else if (s.pixel_type == AVS_CS_YUY2 && is_planar_420(pixel_type)) {
        yuy2_to_planar(s, *d);
    } else if (s.pixel_type == AVS_CS_YUY2 && pixel_type == AVS_CS_BGR32) {
        yuy2_to_rgb(s, *d, m);
    } else if (s.pixel_type == AVS_CS_BGR32 && is_planar_420(pixel_type)) {
        rgb_to_planar(s, *d, m);
    } else if (s.pixel_type == AVS_CS_BGR32 && pixel_type == AVS_CS_YUY2) {
        rgb_to_yuy2(s, *d, m);
    } else {
        // Reached when the source and target share a packed format, or for any pair not listed
        // above; the copy uses the source's plane geometry.
        copy_planes(s, *d);
    }
    return d;
}

FramePtr blend_frames(const Frame& a, const Frame& b, int weight, int total) {
    auto d = allocate_frame(a.pixel_type, a.width, a.height);
    // Weights in 1/32768 steps keep the arithmetic in range for any overlap length.
    const int w = static_cast<int>(static_cast<long long>(weight) * 32768 / total);
    const int keep = 32768 - w;
    // Every byte of all three planes up to a's row_size is blended, so b must have at least a's
    // rows and row sizes.
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < a.rows[p]; ++y) {
            const uint8_t* pa = a.plane[p] + static_cast<ptrdiff_t>(y) * a.pitch[p];
            const uint8_t* pb = b.plane[p] + static_cast<ptrdiff_t>(y) * b.pitch[p];
            uint8_t* out = d->plane[p] + static_cast<ptrdiff_t>(y) * d->pitch[p];
            for (int x = 0; x < a.row_size[p]; ++x)
                out[x] = static_cast<uint8_t>((pa[x] * keep + pb[x] * w + 16384) >> 15);
        }
    }
    return d;
}

}  // namespace qvfs
