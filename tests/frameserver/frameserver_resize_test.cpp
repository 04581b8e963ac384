// The frame-geometry and frame-rate functions of the bundled frame server (Crop, AddBorders,
// FlipVertical, the resizers, ChangeFPS, SelectEven/Odd/Every, AssumeTFF/BFF): sizes, frame
// counts and rates, pixels on small pictures made by the script itself, and the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/frameserver/frameserver_api.h"

using fstest::Session;

namespace {

// 64x48 YV12 colour bars at 25 fps, 10 frames: varied content in every plane.
const std::string kBars = "c = ColorBars(64, 48, pixel_type=\"YV12\").Trim(0, 9).AssumeFPS(25)\n";
// 16x8: eight white columns, then eight black ones.
const std::string kStep =
    "c = BlankClip(length=4, width=8, height=8, pixel_type=\"YV12\", fps=25)"
    ".AddBorders(8, 0, 0, 0, color=$FFFFFF)\n";

// The expected geometry of a clip: size in pixels, frame rate as numerator over denominator, and
// frame count, compared field by field.
struct Shape {
    int width, height;
    unsigned num, den;
    int frames;
};

// When no clip results, the failure is already recorded and an all-zero Shape is returned, so
// every field comparison in the caller fails as well.
Shape shape_of(const std::string& script) {
    Session s;
    EXPECT_TRUE(s.run(script)) << script << "\n" << s.error();
    if (s.clip() == nullptr) return {};
    const AVS_VideoInfo& vi = s.info();
    return {vi.width, vi.height, vi.fps_numerator, vi.fps_denominator, vi.num_frames};
}

// Luma (plane AVS_PLANAR_Y) or chroma row `y` of frame 0 as a vector.
std::vector<int> row(const Session& s, int plane, int y, int n = 0) {
    // Fetches frame n and reads one stored row byte by byte up to row_size, which leaves out pitch
    // padding; on a failed fetch the expectation fails and an empty vector is returned instead of
    // reading through a null frame.
    auto f = s.frame(n);
    EXPECT_TRUE(f->ok()) << s.clip_error();
    std::vector<int> out;
    if (!f->ok()) return out;
    for (int x = 0; x < f->row_size(plane); ++x) out.push_back(f->at(plane, x, y));
    return out;
}

}  // namespace

// Each call is appended to kBars (64x48, 25/1 fps, 10 frames). Crop(2, 4, -6, -8) leaves 64-2-6 =
// 56 by 48-4-8 = 36, while positive last arguments are taken as the size itself (20x10);
// AddBorders(2, 4, 6, 8) gives 64+2+6 = 72 by 48+4+8 = 60.
TEST(FrameServerGeometry, SizesFrameCountsAndRates) {
    struct Case {
        const char* call;
        Shape shape;
    };
    // ChangeFPS(50) doubles 10 frames to 20; ChangeFPS(30000, 1001) expects 10 x 30000/1001/25,
    // about 11.99, as 12; SelectEvery(3, 0, 2) keeps two of every three frames at 25 x 2/3 = 50/3
    // fps; Trim(0, 8) leaves 9 frames, split into 5 even and 4 odd.
    const Case cases[] = {
        {"c.Crop(2, 4, -6, -8)", {56, 36, 25, 1, 10}},
        {"c.Crop(2, 4, 20, 10)", {20, 10, 25, 1, 10}},
        {"c.Crop(0, 0, 0, 0)", {64, 48, 25, 1, 10}},
        {"c.AddBorders(2, 4, 6, 8)", {72, 60, 25, 1, 10}},
        {"c.FlipVertical()", {64, 48, 25, 1, 10}},
        {"c.PointResize(128, 96)", {128, 96, 25, 1, 10}},
        {"c.BilinearResize(32, 24)", {32, 24, 25, 1, 10}},
        {"c.BicubicResize(720, 576, b=0, c=0.5)", {720, 576, 25, 1, 10}},
        {"c.LanczosResize(720, 480, taps=4)", {720, 480, 25, 1, 10}},
        {"c.Spline36Resize(100, 50, 2.5, 1, -4, 30)", {100, 50, 25, 1, 10}},
        {"c.ChangeFPS(50)", {64, 48, 50, 1, 20}},
        {"c.ChangeFPS(30000, 1001)", {64, 48, 30000, 1001, 12}},
        {"c.ChangeFPS(12.5)", {64, 48, 25, 2, 5}},
        {"c.ChangeFPS(\"ntsc_film\")", {64, 48, 24000, 1001, 10}},
        {"c.ChangeFPS(BlankClip(fps=5))", {64, 48, 5, 1, 2}},
        {"c.SelectEven()", {64, 48, 25, 2, 5}},
        {"c.Trim(0, 8).SelectEven()", {64, 48, 25, 2, 5}},
        {"c.Trim(0, 8).SelectOdd()", {64, 48, 25, 2, 4}},
        {"c.SelectEvery(3, 0, 2)", {64, 48, 50, 3, 8}},
        {"c.SelectEvery(4, 1)", {64, 48, 25, 4, 3}},
        {"c.AssumeTFF()", {64, 48, 25, 1, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Shape got = shape_of(kBars + c.call + "\n");
        EXPECT_EQ(got.width, c.shape.width);
        EXPECT_EQ(got.height, c.shape.height);
        EXPECT_EQ(got.num, c.shape.num);
        EXPECT_EQ(got.den, c.shape.den);
        EXPECT_EQ(got.frames, c.shape.frames);
    }
}

TEST(FrameServerGeometry, CropBordersAndFlipMoveEveryPlane) {
    Session src, crop, borders, flip;
    ASSERT_TRUE(src.run(kBars + "c\n")) << src.error();
    ASSERT_TRUE(crop.run(kBars + "c.Crop(6, 4, -10, -8)\n")) << crop.error();
    ASSERT_TRUE(borders.run(kBars + "c.AddBorders(4, 2, 6, 8, color=$FFFFFF)\n")) << borders.error();
    ASSERT_TRUE(flip.run(kBars + "c.FlipVertical()\n")) << flip.error();
    auto s = src.frame(0), c = crop.frame(0), b = borders.frame(0), f = flip.frame(0);
    ASSERT_TRUE(s->ok() && c->ok() && b->ok() && f->ok());
    for (int plane : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}) {
        SCOPED_TRACE(plane);
        // YV12 halves chroma in both directions, so luma offsets are divided by sub: Crop(6, 4,
        // ...) starts the U and V planes at column 3, row 2.
        const int sub = plane == AVS_PLANAR_Y ? 1 : 2;
        for (int y = 0; y < c->height(plane); ++y)
            for (int x = 0; x < c->row_size(plane); ++x)
                ASSERT_EQ(c->at(plane, x, y), s->at(plane, x + 6 / sub, y + 4 / sub)) << x << "," << y;
        for (int y = 0; y < s->height(plane); ++y)
            for (int x = 0; x < s->row_size(plane); ++x) {
                // AddBorders(4, 2, ...) puts the source at luma (4, 2) and chroma (2, 1);
                // FlipVertical maps row y to height-1-y, so luma row 0 is source row 47.
                ASSERT_EQ(b->at(plane, x + 4 / sub, y + 2 / sub), s->at(plane, x, y));
                ASSERT_EQ(f->at(plane, x, y), s->at(plane, x, s->height(plane) - 1 - y));
            }
        // The border is white: Y 235, U and V 128 (studio range).
        const int white = plane == AVS_PLANAR_Y ? 235 : 128;
        EXPECT_EQ(b->at(plane, 0, 0), white);
        EXPECT_EQ(b->at(plane, b->row_size(plane) - 1, b->height(plane) - 1), white);
        // Column 1/sub (1 for luma, 0 for chroma) on the last row lies inside the 8-row bottom
        // border.
        EXPECT_EQ(b->at(plane, 1 / sub, b->height(plane) - 1), white);
    }
    Session black;
    ASSERT_TRUE(black.run(kBars + "c.AddBorders(2, 0, 0, 0)\n")) << black.error();
    // Row 5, column 0 falls in the 2-pixel left border.
    EXPECT_EQ(row(black, AVS_PLANAR_Y, 5)[0], 16);  // the default colour is black
}

// kStep is 16x8 with white columns 0-7 and black 8-15. Halving it centres output column k on
// source position 2k + 0.5, so bilinear column 3 weighs source columns 5, 6, 7 and 8 by 1/8, 3/8,
// 3/8, 1/8: 235 x 7/8 + 16 x 1/8 = 207.6, stored as 208; column 4 gives 235/8 + 16 x 7/8 = 43.4,
// stored as 43.
TEST(FrameServerGeometry, ResizersSampleTheDocumentedKernels) {
    // Halving the white/black step: the bilinear kernel widens to four taps (1/8, 3/8, 3/8,
    // 1/8); point sampling takes every second column; every kernel keeps a flat area flat.
    struct Case {
        const char* call;
        std::vector<int> luma;
    };
    // src_left=8 with src_width=8 reads only the black half, so every output is 16; src_left=-2
    // shifts the picture two columns right, making columns 0-9 white and 10-15 black.
    const Case cases[] = {
        {"c.BilinearResize(8, 8)", {235, 235, 235, 208, 43, 16, 16, 16}},
        {"c.PointResize(8, 8)", {235, 235, 235, 235, 16, 16, 16, 16}},
        {"c.PointResize(32, 8)", {235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 235,
                                   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
        {"c.PointResize(8, 8, src_left=8, src_width=8)", {16, 16, 16, 16, 16, 16, 16, 16}},
        {"c.BilinearResize(16, 8, src_left=-2)", {235, 235, 235, 235, 235, 235, 235, 235, 235, 235, 16, 16, 16, 16, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Session s;
        ASSERT_TRUE(s.run(kStep + c.call + "\n")) << s.error();
        // The first and last luma rows must match, because every row of kStep is the same; U stays
        // at 128 because both white and black carry neutral chroma.
        for (int y : {0, s.info().height - 1}) EXPECT_EQ(row(s, AVS_PLANAR_Y, y), c.luma);
        for (int x : row(s, AVS_PLANAR_U, 0)) EXPECT_EQ(x, 128);
    }
    // Enlarging a flat 40x30 clip to 718x574 with each resizer must reproduce the unresized value
    // everywhere; the checked rows are row 0, row 100 and the last row of each plane, and chroma
    // planes have 574/2 = 287 rows.
    for (const char* resize : {"PointResize", "BilinearResize", "BicubicResize", "LanczosResize", "Spline36Resize"}) {
        SCOPED_TRACE(resize);
        Session flat;
        ASSERT_TRUE(flat.run("BlankClip(length=2, width=40, height=30, pixel_type=\"YV12\", color=$4080C0)." +
                             std::string(resize) + "(718, 574)\n"))
            << flat.error();
        Session reference;
        ASSERT_TRUE(reference.run("BlankClip(length=2, width=40, height=30, pixel_type=\"YV12\", color=$4080C0)\n"));
        for (int plane : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}) {
            // The expected value comes from the unresized clip, so the check does not depend on
            // how $4080C0 converts to YUV.
            const int expected = row(reference, plane, 0)[0];
            for (int y : {0, 100, flat.frame(0)->height(plane) - 1}) {
                const auto r = row(flat, plane, y);
                EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](int v) { return v == expected; })) << plane << " row " << y;
            }
        }
    }
}

// kStep is enlarged to 64 wide; each lambda call returns the smallest and largest byte of luma row
// 0, which are compared with the 16 and 235 of the input.
TEST(FrameServerGeometry, KernelArgumentsChangeTheResult) {
    // Enlarging the step 4 times: a B-spline (b=1, c=0) never overshoots, Catmull-Rom (b=0,
    // c=0.5) and Lanczos ring past white and black, more with more taps.
    auto extremes = [](const std::string& call) {
        Session s;
        EXPECT_TRUE(s.run(kStep + call + "\n")) << s.error();
        const auto r = row(s, AVS_PLANAR_Y, 0);
        return std::make_pair(*std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    };
    EXPECT_EQ(extremes("c.BicubicResize(64, 8, b=1, c=0)"), std::make_pair(16, 235));
    // The arguments 0 and 0.5 are passed by position as b and c.
    const auto catmull = extremes("c.BicubicResize(64, 8, 0, 0.5)");
    EXPECT_LT(catmull.first, 16);
    EXPECT_GT(catmull.second, 235);
    const auto default_cubic = extremes("c.BicubicResize(64, 8)");
    EXPECT_GT(default_cubic.second, 235);
    // The default arguments must overshoot white, but by less than Catmull-Rom.
    EXPECT_LT(default_cubic.second, catmull.second);
    const auto lanczos2 = extremes("c.LanczosResize(64, 8, taps=2)");
    const auto lanczos8 = extremes("c.LanczosResize(64, 8, taps=8)");
    EXPECT_GT(lanczos2.second, 235);
    // Only a difference between 2 and 8 taps is required, not which of them rings more.
    EXPECT_NE(lanczos2, lanczos8);
    EXPECT_GT(extremes("c.Spline36Resize(64, 8)").second, 235);
}

TEST(FrameServerGeometry, ADownscaledFullHdSourceResizesWhole) {
    // Larger than the program's frame store, but fine inside the frame server.
    Session s;
    ASSERT_TRUE(s.run("ColorBars(1920, 1080, pixel_type=\"YV12\").LanczosResize(720, 480)\n")) << s.error();
    EXPECT_EQ(s.info().width, 720);
    auto f = s.frame(0);
    ASSERT_TRUE(f->ok()) << s.clip_error();
    // For a 720x480 YV12 target the V plane has 480/2 = 240 rows.
    EXPECT_EQ(f->height(AVS_PLANAR_V), 240);
}

// Each source frame carries its index in its luma, so the first byte of an output frame shows
// which source frame it came from: value 16 + 2n means frame n.
TEST(FrameServerTiming, ChangeFpsAndSelectPickTheRightFrames) {
    // Frame n of the source shows luma 16 + 2n (a splice of flat frames).
    std::string counter = "c = BlankClip(length=1, width=16, height=16, pixel_type=\"YV12\", fps=10, color_yuv=$108080)\n";
    // Frames 1 to 11 are spliced on with luma 16 + 2n written as two hex digits: for n = 1 the
    // luma is 18, the digits are 1 and 2, and the colour is color_yuv=$128080 with U and V at 128.
    for (int n = 1; n < 12; ++n)
        counter += "c = c + BlankClip(length=1, width=16, height=16, pixel_type=\"YV12\", fps=10, color_yuv=$" +
                   std::string(1, "0123456789ABCDEF"[(16 + 2 * n) >> 4]) +
                   std::string(1, "0123456789ABCDEF"[(16 + 2 * n) & 15]) + "8080)\n";
    struct Case {
        const char* call;
        std::vector<int> source_frames;
    };
    // At 10 fps, ChangeFPS(4) puts output frame k at k/4 seconds and shows source floor(10k/4): 0,
    // 2, 5, 7, 10. SelectEvery(4, 3, 0) emits offset 3 and then offset 0 of each group of four, so
    // the order follows the arguments.
    const Case cases[] = {
        {"c.ChangeFPS(20)", {0, 0, 1, 1, 2, 2}},
        {"c.ChangeFPS(5)", {0, 2, 4, 6, 8, 10}},
        {"c.ChangeFPS(4)", {0, 2, 5, 7, 10}},
        {"c.SelectEven()", {0, 2, 4, 6}},
        {"c.SelectOdd()", {1, 3, 5, 7}},
        {"c.SelectEvery(4, 3, 0)", {3, 0, 7, 4, 11, 8}},
        {"c.AssumeBFF().FlipVertical()", {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Session s;
        ASSERT_TRUE(s.run(counter + c.call + "\n")) << s.error();
        for (size_t n = 0; n < c.source_frames.size(); ++n)
            EXPECT_EQ(row(s, AVS_PLANAR_Y, 0, static_cast<int>(n))[0], 16 + 2 * c.source_frames[n]) << "frame " << n;
    }
    // One Session runs two scripts in turn; the second run drops the first clip, so info() then
    // describes only the later script.
    Session order;
    ASSERT_TRUE(order.run(counter + "c.AssumeTFF()\n")) << order.error();
    // Masking with both bits requires TFF set and BFF clear; AssumeBFF after AssumeTFF must
    // replace the flag, not add to it.
    EXPECT_EQ(order.info().image_type & (AVS_IT_TFF | AVS_IT_BFF), AVS_IT_TFF);
    ASSERT_TRUE(order.run(counter + "c.AssumeTFF().AssumeBFF()\n")) << order.error();
    EXPECT_EQ(order.info().image_type & (AVS_IT_TFF | AVS_IT_BFF), AVS_IT_BFF);
}

// The frames ChangeFPS shows between the usual rates, as the full frame server shows them:
// each output frame is the source frame on screen at its start, so 30 -> 25 drops frames 5, 11,
// 17, ... and 24 -> 30 shows frames 0, 4, 8, ... twice (every generated script for a video that
// is not at a DVD rate goes through this).
TEST(FrameServerTiming, ChangeFpsMatchesTheFullFrameServer) {
    // A source of `frames` flat 16x16 frames at num/den; frame n has luma 16 + n.
    const auto counter = [](int frames, int num, int den) {
        // Frame n puts luma 16 + n in the top byte of color_yuv, written in decimal: for n = 3,
        // (19 << 16) | 0x8080 = 1278080.
        std::string script;
        for (int n = 0; n < frames; ++n)
            script += std::string(n == 0 ? "c = " : "c = c + ") +
                      "BlankClip(length=1, width=16, height=16, pixel_type=\"YV12\", fps=" +
                      std::to_string(num) + ", fps_denominator=" + std::to_string(den) +
                      ", color_yuv=" + std::to_string(((16 + n) << 16) | 0x8080) + ")\n";
        return script;
    };
    struct Case {
        const char* name;
        int frames, num, den;
        const char* call;
        int out_frames;
        std::vector<int> picks;  // source frames of the first output frames
    };
    // For output frame k, 30 -> 25 shows source floor(1.2k), so k = 4 shows 4 and k = 5 shows 6,
    // skipping 5; 24 -> 30 shows floor(0.8k), repeating 0 and 4. Frame counts scale with the rate:
    // 60 x 25/30 = 50 and 48 x 30/24 = 60.
    const Case cases[] = {
        {"30 -> 25", 60, 30, 1, "c.ChangeFPS(25)", 50, {0,  1,  2,  3,  4,  6,  7,  8,  9,
                                                        10, 12, 13, 14, 15, 16, 18, 19, 20,
                                                        21, 22, 24, 25, 26, 27, 28}},
        {"24 -> 30", 48, 24, 1, "c.ChangeFPS(30)", 60, {0,  0,  1,  2,  3,  4,  4,  5,  6,
                                                        7,  8,  8,  9,  10, 11, 12, 12, 13,
                                                        14, 15, 16, 16, 17, 18, 19}},
        {"NTSC video -> 25", 60, 30000, 1001, "c.ChangeFPS(25)", 50, {0,  1,  2,  3,  4,  5,  7,
                                                                      8,  9,  10, 11, 13, 14, 15,
                                                                      16, 17, 19, 20, 21, 22, 23,
                                                                      25, 26, 27, 28}},
        {"NTSC film -> NTSC video",
         48,
         24000,
         1001,
         "c.ChangeFPS(30000, 1001)",
         60,
         {0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 12, 13, 14, 15, 16, 16, 17, 18, 19}},
        {"25 -> NTSC video", 50, 25, 1, "c.ChangeFPS(\"ntsc_video\")", 60, {0,  0,  1,  2,  3,
                                                                            4,  5,  5,  6,  7,
                                                                            8,  9,  10, 10, 11,
                                                                            12, 13, 14, 15, 15,
                                                                            16, 17, 18, 19, 20}},
        {"15 -> 25", 30, 15, 1, "c.ChangeFPS(25, 1)", 50, {0,  0,  1,  1,  2,  3,  3, 4, 4,
                                                           5,  6,  6,  7,  7,  8,  9, 9, 10,
                                                           10, 11, 12, 12, 13, 13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_TRUE(s.run(counter(c.frames, c.num, c.den) + c.call + "\n")) << s.error();
        // num_frames covers the whole clip, while only the leading output frames are compared.
        EXPECT_EQ(s.info().num_frames, c.out_frames);
        std::vector<int> picks;
        for (int n = 0; n < static_cast<int>(c.picks.size()); ++n)
            picks.push_back(row(s, AVS_PLANAR_Y, 0, n)[0] - 16);
        EXPECT_EQ(picks, c.picks);
    }
}

// The 8x4 grey picture gets borders of 2 left, 2 top, 4 right and 2 bottom, so the clip is 2 + 8 +
// 4 = 14 wide; the top-left and bottom-right bytes of each plane must be the border colour.
TEST(FrameServerGeometry, AddBordersTakesAnRgbOrAYuvColour) {
    // An RGB colour becomes YUV as BlankClip's does (luma rounded first: $FF0000 has U 91).
    struct Case {
        const char* colour;
        int y, u, v;
    };
    // With no colour argument the border is the black default; $FFFFFF gives studio white 235 with
    // neutral chroma; color_yuv goes through unchanged, so $5A5AF0 gives 90, 90, 240.
    const Case cases[] = {
        {"", 16, 128, 128},
        {", color=$FF0000", 81, 91, 240},
        {", color=$5A1D83", 67, 163, 147},
        {", color=$FFFFFF", 235, 128, 128},
        {", color_yuv=$5A5AF0", 90, 90, 240},
        {", color=$000000, color_yuv=$EB1080", 235, 16, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        Session s;
        ASSERT_TRUE(
            s.run("BlankClip(length=1, width=8, height=4, pixel_type=\"YV12\", color_yuv=$808080)"
                  ".AddBorders(2, 2, 4, 2" +
                  std::string(c.colour) + ")\n"))
            << s.error();
        ASSERT_EQ(s.info().width, 14);
        auto f = s.frame(0);
        ASSERT_TRUE(f->ok());
        const int expected[3] = {c.y, c.u, c.v};
        const int planes[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
        for (int i = 0; i < 3; ++i) {
            const int last_x = f->row_size(planes[i]) - 1;
            const int last_y = f->height(planes[i]) - 1;
            EXPECT_EQ(f->at(planes[i], 0, 0), expected[i]);
            EXPECT_EQ(f->at(planes[i], last_x, last_y), expected[i]);
            const int sub = i == 0 ? 1 : 2;
            // Luma (4, 3) and chroma (2, 1) lie inside the picture, which starts at luma (2, 2)
            // and chroma (1, 1), and must keep its 128.
            EXPECT_EQ(f->at(planes[i], 4 / sub, 3 / sub), 128);  // the picture itself is untouched
        }
    }
}

// Each script must fail to import, and its error text must begin with the listed message; rfind at
// position 0 tests for a prefix, so more text may follow.
TEST(FrameServerGeometry, BadArgumentsGiveClearErrors) {
    // On the 64x48 kBars, Crop(0, 2, 64, 45) leaves a bottom of 48 - 2 - 45 = 1, which is odd;
    // Crop(0, 0, 66, 0) asks for 66 of 64 columns; Crop(32, 0, -32, 0) leaves 64 - 32 - 32 = 0
    // columns.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c.Crop(1, 0, 0, 0)", "Crop: YV12 can only be cropped by even amounts (left is 1)"},
        {"c.Crop(0, 0, -3, 0)", "Crop: YV12 can only be cropped by even amounts (right is 3)"},
        {"c.Crop(0, 2, 64, 45)", "Crop: YV12 can only be cropped by even amounts (bottom is 1)"},
        {"c.Crop(0, 0, 66, 0)", "Crop: the area lies outside the 64x48 frame"},
        {"c.Crop(-2, 0, 0, 0)", "Crop: left and top must not be negative"},
        {"c.Crop(32, 0, -32, 0)", "Crop: nothing is left of the frame"},
        {"c.ConvertToRGB32().Crop(0, 0, 8, 8)", "Crop: only YV12 and I420 clips are supported"},
        {"c.AddBorders(-2, 0, 0, 0)", "AddBorders: borders must not be negative (left is -2)"},
        {"c.AddBorders(0, 0, 0, 3)", "AddBorders: YV12 borders must be even (bottom is 3)"},
        {"c.AddBorders(0, 0, 20000, 0)", "AddBorders: the bordered frame would be too large"},
        {"c.AddBorders(2, 0, 0, 0, color=$FF0000, color_yuv=$5A5AF0)",
         "AddBorders: color and color_yuv are mutually exclusive"},
        {"c.BicubicResize(0, 10)", "BicubicResize: the target size must be positive (0x10)"},
        {"c.LanczosResize(-720, 480)", "LanczosResize: the target size must be positive"},
        {"c.BilinearResize(31, 24)",
         "BilinearResize: YV12 target width and height must be even (31x24)"},
        {"c.LanczosResize(64, 48, taps=0)", "LanczosResize: taps must be between 1 and 100 (0)"},
        {"c.Spline36Resize(32, 24, 64, 0)",
         "Spline36Resize: the source area lies outside the frame"},
        {"c.PointResize(32, 24, 0, 0, -64, 0)",
         "PointResize: the source area lies outside the frame"},
        {"c.ChangeFPS(0)", "ChangeFPS: the frame rate must be positive"},
        {"c.ChangeFPS(25, 0)", "ChangeFPS: the frame rate must be positive"},
        {"c.ChangeFPS(\"nonsense\")", "ChangeFPS: invalid preset \"nonsense\""},
        {"c.SelectEvery(0, 0)", "SelectEvery: step_size must be at least 1"},
        {"c.SelectEvery(2, -1)", "SelectEvery: offsets must not be negative"},
    };
    for (const auto& [call, error] : cases) {
        SCOPED_TRACE(call);
        Session s;
        EXPECT_FALSE(s.run(kBars + call + "\n"));
        EXPECT_EQ(s.error().rfind(error, 0), 0u) << s.error();
    }
}
