// The bundled frame server as the program sees it: scripts in, properties, frames and error
// texts out, through the C interface only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/frameserver/frameserver_api.h"

using fstest::api;
using fstest::sample;
using fstest::Session;

namespace {

// Short names for the pixel-type constants that tests compare against info().pixel_type; the RGB32
// name maps to AVS_CS_BGR32 because the stored byte order is blue, green, red, as
// Rgb32HoldsBlueGreenRedBytes checks.
constexpr int kYV12 = AVS_CS_YV12;
constexpr int kI420 = AVS_CS_I420;
constexpr int kRGB32 = AVS_CS_BGR32;
constexpr int kYUY2 = AVS_CS_YUY2;

// Luma of the top-left pixel of frame n.
int luma(const Session& s, int n) {
    auto f = s.frame(n);
    EXPECT_TRUE(f->ok()) << s.clip_error();
    // A failed frame yields -1, which lies outside every 0..255 sample value, so the caller's
    // equality check also fails instead of reading a frame that has no pixels.
    return f->ok() ? f->at(AVS_PLANAR_Y, 0, 0) : -1;
}

// Runs the script in a fresh Session and returns its frame count, or -1 when the result is not a
// clip, so a script that errors or yields a number can never match an expected count.
int frame_count_of(const std::string& script) {
    Session s;
    EXPECT_TRUE(s.run(script)) << script << "\n" << s.error();
    return s.clip() != nullptr ? s.info().num_frames : -1;
}

}  // namespace

TEST(FrameServerEnvironment, CreatesVersion6AndRefusesNewerVersions) {
    AVS_ScriptEnvironment* env = api().create_script_environment(6);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(api().get_error(env), nullptr);
    api().delete_script_environment(env);

    // An unsupported interface version still returns an environment, but with its error text set,
    // so callers must check get_error and not only test for null.
    env = api().create_script_environment(99);
    ASSERT_NE(env, nullptr);
    EXPECT_NE(api().get_error(env), nullptr);
    api().delete_script_environment(env);
}

TEST(FrameServerSamples, ReportTheirProperties) {
    struct Case {
        const char* script;
        int width, height;
        unsigned num, den;
        int frames;
        int pixel_type;
    };
    // One row per bundled sample: geometry, frame rate as an exact numerator and denominator,
    // length and pixel type as the server reports them after import.
    const Case cases[] = {
        {"colorbars.avs", 720, 480, 30000, 1001, 300, kYV12},
        {"grey_white_cuts.avs", 720, 576, 25, 1, 168, kYV12},
        {"dissolve.avs", 720, 480, 24000, 1001, 72, kYV12},
        {"import_trim.avs", 720, 576, 25, 1, 40, kYV12},
        {"rgb32.avs", 720, 576, 25, 1, 100, kRGB32},
        {"i420.avs", 352, 288, 25, 1, 50, kI420},
        {"shots.avs", 720, 480, 30000, 1001, 210, kYV12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A new Session per case keeps one script's environment and errors from leaking into the
        // next case.
        Session s;
        ASSERT_TRUE(s.import(sample(c.script))) << s.error();
        EXPECT_EQ(s.info().width, c.width);
        EXPECT_EQ(s.info().height, c.height);
        EXPECT_EQ(s.info().fps_numerator, c.num);
        EXPECT_EQ(s.info().fps_denominator, c.den);
        EXPECT_EQ(s.info().num_frames, c.frames);
        EXPECT_EQ(s.info().pixel_type, c.pixel_type);
    }
}

TEST(FrameServerSamples, AudioOnlyScriptHasNoVideoAndNoFrames) {
    Session s;
    ASSERT_TRUE(s.import(sample("audio_only.avs"))) << s.error();
    // Width 0 is how an audio-only clip says it has no video; asking for a frame must then fail
    // and leave a non-empty clip error rather than return an empty picture.
    EXPECT_EQ(s.info().width, 0);
    EXPECT_GT(s.info().audio_samples_per_second, 0);
    EXPECT_FALSE(s.frame(0)->ok());
    EXPECT_FALSE(s.clip_error().empty());
}

TEST(FrameServerSamples, SyntaxErrorNamesFileLineAndColumn) {
    Session s;
    const std::string path = sample("syntax_error.avs");
    EXPECT_FALSE(s.import(path));
    // 'e' is the result type for an error value; rfind with position 0 below is a starts-with
    // test.
    EXPECT_EQ(s.result_type(), 'e');
    EXPECT_EQ(s.error().rfind("Script error: ", 0), 0u) << s.error();
    // The location follows the message after a newline as "(path, line N, column M"; only the line
    // is pinned, so the column value may change without breaking the test.
    EXPECT_NE(s.error().find("\n(" + path + ", line 3, column "), std::string::npos) << s.error();
    // The environment reports the same text until its next call.
    ASSERT_NE(api().get_error(s.env()), nullptr);
    EXPECT_EQ(s.error(), api().get_error(s.env()));
}

TEST(FrameServerSamples, HardCutsAndDissolveShowInTheFrames) {
    Session cuts;
    ASSERT_TRUE(cuts.import(sample("grey_white_cuts.avs"))) << cuts.error();
    const struct {
        int frame, y;
    } shots[] = {{0, 126}, {47, 126}, {48, 235}, {71, 235}, {72, 126}, {143, 126}, {144, 235}, {167, 235}};
    for (const auto& shot : shots) EXPECT_EQ(luma(cuts, shot.frame), shot.y) << "frame " << shot.frame;

    Session fade;
    ASSERT_TRUE(fade.import(sample("dissolve.avs"))) << fade.error();
    EXPECT_EQ(luma(fade, 23), 16);
    int previous = 16;
    // Across the 24 dissolve frames the luma must rise strictly and stay below white, so a fade
    // that holds, steps backwards or jumps to white early fails.
    for (int n = 24; n < 48; ++n) {
        const int y = luma(fade, n);
        EXPECT_GT(y, previous) << "frame " << n;
        EXPECT_LT(y, 235) << "frame " << n;
        previous = y;
    }
    EXPECT_EQ(luma(fade, 48), 235);
    EXPECT_EQ(luma(fade, 71), 235);
    // Half way through the 24-frame fade, the picture is about half way between black and white.
    EXPECT_NEAR(luma(fade, 35), (16 + 235) / 2, 6);
}

TEST(FrameServerFrames, PlanarLayoutHasPaddedPitchesAndHalfSizeChroma) {
    for (const char* type : {"YV12", "I420"}) {
        SCOPED_TRACE(type);
        Session s;
        // Both 4:2:0 layouts are built by the same script; only the pixel_type string differs.
        ASSERT_TRUE(s.run(std::string("BlankClip(length=3, width=720, height=480, pixel_type=\"") +
                          type + "\")")) << s.error();
        auto f = s.frame(1);
        ASSERT_TRUE(f->ok());
        EXPECT_EQ(f->row_size(AVS_PLANAR_Y), 720);
        EXPECT_EQ(f->height(AVS_PLANAR_Y), 480);
        for (int plane : {AVS_PLANAR_U, AVS_PLANAR_V}) {
            // 720x480 luma gives 360x240 chroma, half in each direction.
            EXPECT_EQ(f->row_size(plane), 360);
            EXPECT_EQ(f->height(plane), 240);
            // EXPECT_GT, not GE: the planar frames are expected to be padded, so code copying rows
            // must step by pitch rather than by row size.
            EXPECT_GT(f->pitch(plane), f->row_size(plane));
            EXPECT_NE(f->ptr(plane), nullptr);
        }
        EXPECT_GT(f->pitch(AVS_PLANAR_Y), f->row_size(AVS_PLANAR_Y));
        // U and V share one pitch but must be separate buffers, otherwise writing one chroma plane
        // would overwrite the other.
        EXPECT_EQ(f->pitch(AVS_PLANAR_U), f->pitch(AVS_PLANAR_V));
        EXPECT_NE(f->ptr(AVS_PLANAR_U), f->ptr(AVS_PLANAR_V));
    }
}

TEST(FrameServerFrames, PackedFormatsHaveOnePlane) {
    const struct {
        const char* type;
        int pixel_type, bytes_per_pixel;
    } cases[] = {{"RGB32", kRGB32, 4}, {"YUY2", kYUY2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Session s;
        ASSERT_TRUE(s.run(std::string("BlankClip(length=2, width=320, height=240, pixel_type=\"") +
                          c.type + "\")")) << s.error();
        EXPECT_EQ(s.info().pixel_type, c.pixel_type);
        auto f = s.frame(0);
        ASSERT_TRUE(f->ok());
        // For packed formats the row size is in bytes: 320 pixels times 4 gives 1280 for RGB32 and
        // times 2 gives 640 for YUY2.
        EXPECT_EQ(f->row_size(AVS_PLANAR_Y), 320 * c.bytes_per_pixel);
        // Here GE is enough: unlike the planar case, packed rows need not be padded.
        EXPECT_GE(f->pitch(AVS_PLANAR_Y), f->row_size(AVS_PLANAR_Y));
        EXPECT_EQ(f->height(AVS_PLANAR_Y), 240);
        EXPECT_EQ(f->pitch(AVS_PLANAR_U), 0);  // "no chroma pitch": callers copy no chroma rows
        EXPECT_EQ(f->row_size(AVS_PLANAR_U), 0);
        EXPECT_EQ(f->height(AVS_PLANAR_V), 0);
    }
}

// Solid colours through the studio-range Rec.601 conversion: Y 16-235, U and V 16-240, exactly
// as the full frame server gives them (the luma is rounded before the colour differences are
// taken from it: $FF0000 has U 91 where the exact matrix gives 90).
TEST(FrameServerFrames, BlankClipColoursFollowRec601StudioRange) {
    const struct {
        const char* colour;
        int y, u, v;
    } cases[] = {
        {"$FFFFFF", 235, 128, 128}, {"$000000", 16, 128, 128}, {"$808080", 126, 128, 128},
        {"$FF0000", 81, 91, 240},   {"$00FF00", 145, 54, 34},  {"$0000FF", 41, 240, 110},
        {"$FFFF00", 210, 16, 146},  {"$404300", 66, 99, 132},  {"$5A1D83", 67, 163, 147},
        {"$FB9249", 161, 81, 180},  {"$37C224", 131, 80, 79},  {"$9712DD", 85, 198, 172},
    };
    // Every colour is checked in all three YUV layouts, so a mistake in one layout's write path
    // shows up against the same expected values.
    for (const char* type : {"YV12", "I420", "YUY2"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(type) + " " + c.colour);
            Session s;
            ASSERT_TRUE(s.run(std::string("BlankClip(length=1, width=64, height=32, pixel_type=\"") +
                              type + "\", color=" + c.colour + ")")) << s.error();
            auto f = s.frame(0);
            ASSERT_TRUE(f->ok());
            // YUY2 packs each pixel pair as Y, U, Y, V bytes in one plane, so byte offsets 0-3 of
            // the last row (31 of 32) hold both lumas and the shared chroma.
            if (std::string(type) == "YUY2") {
                EXPECT_EQ(f->at(AVS_PLANAR_Y, 0, 31), c.y);
                EXPECT_EQ(f->at(AVS_PLANAR_Y, 1, 31), c.u);
                EXPECT_EQ(f->at(AVS_PLANAR_Y, 2, 31), c.y);
                EXPECT_EQ(f->at(AVS_PLANAR_Y, 3, 31), c.v);
            } else {
                // Column 63 and row 31 are the last luma sample, and (31, 15) the last chroma
                // sample of the 32x16 chroma plane, so the fill must reach the far edge of each
                // plane.
                EXPECT_EQ(f->at(AVS_PLANAR_Y, 63, 31), c.y);
                EXPECT_EQ(f->at(AVS_PLANAR_U, 31, 15), c.u);
                EXPECT_EQ(f->at(AVS_PLANAR_V, 31, 15), c.v);
            }
        }
    }
}

TEST(FrameServerFrames, Rgb32HoldsBlueGreenRedBytes) {
    Session s;
    ASSERT_TRUE(s.import(sample("rgb32.avs"))) << s.error();
    auto f = s.frame(5);
    ASSERT_TRUE(f->ok());
    // The first and last pixel of a 720-wide row sit at byte offsets 0 and 2876; blue and green
    // are read on the top stored row and red on the bottom one (575), so the whole frame is
    // covered.
    for (int x : {0, 719}) {
        EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * x, 0), 0xC0);
        EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * x + 1, 0), 0x40);
        EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * x + 2, 575), 0x20);
    }
}

TEST(FrameServerFrames, ColorBarsShowTheBarsInEveryFormat) {
    // YUV: 75% grey, then yellow, in the top part; black at the bottom right.
    for (const char* type : {"YV12", "YUY2"}) {
        SCOPED_TRACE(type);
        Session s;
        ASSERT_TRUE(s.run(std::string("ColorBars(pixel_type=\"") + type + "\")")) << s.error();
        EXPECT_EQ(s.info().width, 640);
        EXPECT_EQ(s.info().height, 480);
        // Frame 1000 is well past frame 0, so a generator that only fills its first frame fails.
        auto f = s.frame(1000);
        ASSERT_TRUE(f->ok());
        const bool packed = std::string(type) == "YUY2";
        // In YUY2 the luma of pixel x is at byte 2x, so the same pixel columns are read from both
        // layouts.
        const int step = packed ? 2 : 1;
        EXPECT_NEAR(f->at(AVS_PLANAR_Y, 40 * step, 100), 180, 2);   // grey bar
        EXPECT_NEAR(f->at(AVS_PLANAR_Y, 130 * step, 100), 162, 2);  // yellow bar
        EXPECT_NEAR(f->at(AVS_PLANAR_Y, 630 * step, 470), 16, 2);   // black
        if (!packed) {
            // Chroma column 20 lies under luma column 40 (grey, neutral 128) and column 65 under
            // luma column 130 (yellow), so these read the same bars as the luma checks above.
            EXPECT_NEAR(f->at(AVS_PLANAR_U, 20, 50), 128, 2);
            EXPECT_NEAR(f->at(AVS_PLANAR_U, 65, 50), 44, 3);
            EXPECT_NEAR(f->at(AVS_PLANAR_V, 65, 50), 142, 3);
        }
    }
    // RGB32 is stored bottom-up: the first stored row is the bottom of the picture.
    Session rgb;
    ASSERT_TRUE(rgb.run("ColorBars()")) << rgb.error();
    EXPECT_EQ(rgb.info().pixel_type, kRGB32);
    EXPECT_EQ(rgb.info().num_frames, 107892);
    EXPECT_EQ(rgb.info().fps_numerator, 30000u);
    EXPECT_EQ(rgb.info().fps_denominator, 1001u);
    auto f = rgb.frame(0);
    ASSERT_TRUE(f->ok());
    // Stored row 479 is the top of a 480-row RGB32 picture because rows are kept bottom-up.
    const int top = 479;
    // Byte offset 4*40+2 is the red byte of pixel 40; blue sits at +0 and green at +1.
    EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * 40 + 2, top), 180);      // grey bar, red byte
    EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * 130 + 0, top), 16);      // yellow bar has no blue
    EXPECT_EQ(f->at(AVS_PLANAR_Y, 4 * 160 + 1, 0), 235);       // 100% white at the bottom
}

// 4:2:0 colour bars, plane by plane, as the full frame server draws them: each band of identical
// rows as "rows: value*count ...". The bars are laid out on the chroma grid (one colour per 2x2
// block of luma), so the luma edges are even and no chroma sample mixes two bars.
TEST(FrameServerFrames, Yv12ColorBarsMatchTheFullFrameServer) {
    // Turns one plane into text: each row becomes runs " value*count", consecutive identical rows
    // merge into a band "rows: runs", and bands are joined by " / ". A whole-plane mismatch then
    // shows up as a readable string difference.
    const auto describe = [](const fstest::Frame& f, int plane) {
        std::string text;
        std::string band;
        int rows = 0;
        // Emits the pending band, if any; the separator goes only between bands. The run text
        // already starts with a space, which gives the "320: 180*102" spacing.
        const auto flush = [&] {
            if (rows > 0) text += (text.empty() ? "" : " / ") + std::to_string(rows) + ":" + band;
        };
        for (int y = 0; y < f.height(plane); ++y) {
            std::string runs;
            for (int x = 0; x < f.row_size(plane);) {
                int end = x;
                while (end < f.row_size(plane) && f.at(plane, end, y) == f.at(plane, x, y)) ++end;
                runs += " " + std::to_string(f.at(plane, x, y)) + "*" + std::to_string(end - x);
                x = end;
            }
            // A row equal to the current band only extends its row count; any other row closes the
            // band and starts a new one.
            if (rows > 0 && runs == band) {
                ++rows;
                continue;
            }
            flush();
            band = runs;
            rows = 1;
        }
        flush();
        return text;
    };
    struct Case {
        int width, height;
        const char* y;
        const char* u;
        const char* v;
    };
    // In each case the band row counts sum to the plane height (320+40+120 = 480 luma rows,
    // 160+20+60 = 240 chroma rows), and each band's run counts sum to the row width
    // (102+104+102+104+102+104+102 = 720). The two smaller sizes exercise uneven bar widths and
    // bands only one chroma row high.
    const Case cases[] = {
        {720, 480,
         "320: 180*102 162*104 131*102 112*104 84*102 65*104 35*102 / "
         "40: 35*102 16*104 84*102 16*104 131*102 16*104 180*102 / "
         "120: 16*128 235*130 16*256 7*34 16*34 25*36 16*102",
         "160: 128*51 44*52 156*51 72*52 184*51 100*52 212*51 / 20: 212*51 128*52 184*51 128*52 "
         "156*51 128*103 / "
         "60: 158*64 128*65 174*64 128*167",
         "160: 128*51 142*52 44*51 58*52 198*51 212*52 114*51 / 20: 114*51 128*52 198*51 128*52 "
         "44*51 128*103 / "
         "60: 95*64 128*65 149*64 128*167"},
        {100, 38,
         "26: 180*14 162*14 131*14 112*16 84*14 65*14 35*14 / 4: 35*14 16*14 84*14 16*16 131*14 "
         "16*14 180*14 / "
         "8: 16*18 235*18 16*36 7*4 16*4 25*6 16*14",
         "13: 128*7 44*7 156*7 72*8 184*7 100*7 212*7 / 2: 212*7 128*7 184*7 128*8 156*7 128*14 / "
         "4: 158*9 128*9 174*9 128*23",
         "13: 128*7 142*7 44*7 58*8 198*7 212*7 114*7 / 2: 114*7 128*7 198*7 128*8 44*7 128*14 / "
         "4: 95*9 128*9 149*9 128*23"},
        {26, 14,
         "10: 180*4 162*4 131*4 112*2 84*4 65*4 35*4 / 2: 35*4 16*4 84*4 16*2 131*4 16*4 180*4 / "
         "2: 16*4 235*6 16*8 7*2 16*6",
         "5: 128*2 44*2 156*2 72*1 184*2 100*2 212*2 / 1: 212*2 128*2 184*2 128*1 156*2 128*4 / "
         "1: 158*2 128*3 174*2 128*6",
         "5: 128*2 142*2 44*2 58*1 198*2 212*2 114*2 / 1: 114*2 128*2 198*2 128*1 44*2 128*4 / "
         "1: 95*2 128*3 149*2 128*6"},
    };
    for (const Case& c : cases) {
        for (const char* type : {"YV12", "I420"}) {
            SCOPED_TRACE(std::string(type) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height));
            Session s;
            ASSERT_TRUE(s.run("ColorBars(" + std::to_string(c.width) + ", " +
                              std::to_string(c.height) + ", pixel_type=\"" + type + "\")\n"))
                << s.error();
            auto f = s.frame(0);
            ASSERT_TRUE(f->ok());
            EXPECT_EQ(describe(*f, AVS_PLANAR_Y), c.y);
            EXPECT_EQ(describe(*f, AVS_PLANAR_U), c.u);
            EXPECT_EQ(describe(*f, AVS_PLANAR_V), c.v);
        }
    }
}

TEST(FrameServerFrames, ConversionsKeepTheColour) {
    Session s;
    // White RGB converted to YV12 must land exactly on studio white 235, not full-range 255.
    ASSERT_TRUE(s.run("BlankClip(length=4, width=64, height=32, color=$FFFFFF).ConvertToYV12")) << s.error();
    EXPECT_EQ(s.info().pixel_type, kYV12);
    EXPECT_EQ(luma(s, 2), 235);

    Session back;
    // Two conversions in a row: YV12 to packed YUV to RGB32; the rounding of each step is why the
    // final check allows a tolerance.
    ASSERT_TRUE(back.run("BlankClip(length=4, width=64, height=32, pixel_type=\"YV12\", color=$C04020)\n"
                         "ConvertToYUY2()\nConvertToRGB32()")) << back.error();
    EXPECT_EQ(back.info().pixel_type, kRGB32);
    auto f = back.frame(0);
    ASSERT_TRUE(f->ok());
    // Byte offsets 40-42 are pixel 10 of row 3: blue 0x20, green 0x40 and red 0xC0, which are the
    // components of $C04020.
    EXPECT_NEAR(f->at(AVS_PLANAR_Y, 40, 3), 0x20, 3);
    EXPECT_NEAR(f->at(AVS_PLANAR_Y, 41, 3), 0x40, 3);
    EXPECT_NEAR(f->at(AVS_PLANAR_Y, 42, 3), 0xC0, 3);
}

TEST(FrameServerFrames, ChromaPlanesAreNotSwappedInEitherPlanarLayout) {
    for (const char* type : {"YV12", "I420"}) {
        SCOPED_TRACE(type);
        Session s;
        // color_yuv sets Y, U and V directly; the two layouts keep their chroma planes in opposite
        // memory order, so reading each plane by name must still give 0x28 for U and 0xF0 for V.
        ASSERT_TRUE(s.run(std::string("BlankClip(length=1, width=16, height=16, pixel_type=\"") + type +
                          "\", color_yuv=$5A28F0)")) << s.error();
        auto f = s.frame(0);
        ASSERT_TRUE(f->ok());
        EXPECT_EQ(f->at(AVS_PLANAR_Y, 3, 3), 0x5A);
        EXPECT_EQ(f->at(AVS_PLANAR_U, 3, 3), 0x28);
        EXPECT_EQ(f->at(AVS_PLANAR_V, 3, 3), 0xF0);
    }
}

TEST(FrameServerFrames, OutOfRangeFrameNumbersAreClamped) {
    Session s;
    ASSERT_TRUE(s.import(sample("grey_white_cuts.avs"))) << s.error();
    // Negative numbers, however large, give frame 0 (grey); the frame just past the end and
    // INT_MAX give the last frame (white), so out-of-range requests never fail or wrap.
    EXPECT_EQ(luma(s, -1), 126);
    EXPECT_EQ(luma(s, -1000000), 126);
    EXPECT_EQ(luma(s, 168), 235);
    EXPECT_EQ(luma(s, 2147483647), 235);
}

TEST(FrameServerFrames, TestHookMakesOneFrameFail) {
    Session s;
    ASSERT_TRUE(s.import(sample("grey_white_cuts.avs"))) << s.error();
    ::setenv("QV_TEST_FRAMESERVER_FAIL_FRAME", "3", 1);
    EXPECT_FALSE(s.frame(3)->ok());
    // The text is copied now because the next successful frame clears the clip error, as the check
    // on frame 2 shows.
    const std::string error = s.clip_error();
    EXPECT_TRUE(s.frame(2)->ok());
    EXPECT_TRUE(s.clip_error().empty());
    ::unsetenv("QV_TEST_FRAMESERVER_FAIL_FRAME");
    EXPECT_NE(error.find("QV_TEST_FRAMESERVER_FAIL_FRAME"), std::string::npos) << error;
    // With the variable removed, the same frame succeeds again, so the hook is checked on each
    // request and a failure is not remembered for that frame.
    EXPECT_TRUE(s.frame(3)->ok());
}

TEST(FrameServerFrames, ClipsAndFramesOutliveTheirEnvironment) {
    AVS_ScriptEnvironment* env = api().create_script_environment(6);
    // invoke takes the arguments as one array value plus a parallel array of names; here the
    // single argument is named length.
    AVS_Value arg = avs_new_value_int(7);
    const char* names[] = {"length"};
    AVS_Value v = api().invoke(env, "BlankClip", avs_new_value_array(&arg, 1), names);
    ASSERT_TRUE(avs_is_clip(v));
    // The clip is taken out before the value and the environment are released; the clip must then
    // stay usable on its own.
    AVS_Clip* clip = api().take_clip(v, env);
    api().release_value(v);
    api().delete_script_environment(env);
    EXPECT_EQ(api().get_video_info(clip)->num_frames, 7);
    AVS_VideoFrame* frame = api().get_frame(clip, 3);
    // The clip is released before the frame is used, so a frame must also keep its own data alive.
    api().release_clip(clip);
    ASSERT_NE(frame, nullptr);
    // The default BlankClip is 640 pixels wide in RGB32, so 640 * 4 = 2560 bytes per row.
    EXPECT_EQ(api().get_row_size_p(frame, AVS_PLANAR_Y), 640 * 4);
    api().release_video_frame(frame);
}

TEST(FrameServerScripts, DefaultsMatchTheUsualFunctions) {
    Session s;
    // With no arguments, BlankClip is 640x480 RGB32 at 24/1 with 240 frames and 44100 Hz audio.
    ASSERT_TRUE(s.run("BlankClip()")) << s.error();
    EXPECT_EQ(s.info().width, 640);
    EXPECT_EQ(s.info().height, 480);
    EXPECT_EQ(s.info().num_frames, 240);
    EXPECT_EQ(s.info().fps_numerator, 24u);
    EXPECT_EQ(s.info().fps_denominator, 1u);
    EXPECT_EQ(s.info().pixel_type, kRGB32);
    EXPECT_EQ(s.info().audio_samples_per_second, 44100);
}

TEST(FrameServerScripts, TrimSpliceAndDissolveFrameCounts) {
    // Trim's end is inclusive (10..19 gives 10); 0 means up to the end (90); a negative end is a
    // count (5); an end past the clip is clamped (95..99 gives 5). Splices add lengths, and each
    // Dissolve overlap removes that many frames: 10+15-4 = 21 and 30-2*5 = 20. The last two cases
    // show that the result is the last clip expression, and that a trailing assignment leaves that
    // result unchanged.
    const struct {
        const char* script;
        int frames;
    } cases[] = {
        {"BlankClip(length=100).Trim(10, 19)", 10},
        {"BlankClip(length=100).Trim(10, 0)", 90},
        {"BlankClip(length=100).Trim(10, -5)", 5},
        {"BlankClip(length=100).Trim(0, end=9)", 10},
        {"BlankClip(length=100).Trim(5, length=20)", 20},
        {"BlankClip(length=100).Trim(95, 200)", 5},
        {"a = BlankClip(length=10)\nb = BlankClip(length=15)\na + b", 25},
        {"a = BlankClip(length=10)\nb = BlankClip(length=15)\na ++ b ++ a", 35},
        {"a = BlankClip(length=10)\nAlignedSplice(a, a, a, a)", 40},
        {"a = BlankClip(length=10)\nb = BlankClip(length=15)\nDissolve(a, b, 4)", 21},
        {"a = BlankClip(length=10)\nDissolve(a, a, a, 5)", 20},
        {"a = BlankClip(length=10)\nDissolve(a, a, 50)", 10},
        {"BlankClip(length=9)\nTrim(2, 4)", 3},
        {"a = BlankClip(length=5)\nb = BlankClip(length=7)\na", 5},
        {"BlankClip(length=5)\nx = 1", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_count_of(c.script), c.frames) << c.script;
}

TEST(FrameServerScripts, TrimOfASpliceShowsTheRightShots) {
    Session s;
    // Frames 0-9 are black and 10-19 white, so Trim(5, 14) keeps five of each.
    ASSERT_TRUE(s.run("black = BlankClip(length=10, pixel_type=\"YV12\", color=$000000)\n"
                      "white = BlankClip(length=10, pixel_type=\"YV12\", color=$FFFFFF)\n"
                      "(black ++ white).Trim(5, 14)")) << s.error();
    ASSERT_EQ(s.info().num_frames, 10);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(luma(s, n), 16) << n;
    for (int n = 5; n < 10; ++n) EXPECT_EQ(luma(s, n), 235) << n;
}

TEST(FrameServerScripts, FrameRates) {
    const struct {
        const char* script;
        unsigned num, den;
    } cases[] = {
        {"BlankClip(fps=25)", 25, 1},
        {"BlankClip(fps=29.97)", 2997, 100},
        {"BlankClip(fps=30000, fps_denominator=1001)", 30000, 1001},
        {"BlankClip().AssumeFPS(\"ntsc_video\")", 30000, 1001},
        {"BlankClip().AssumeFPS(50, 2)", 50, 2},
        {"BlankClip().AssumeFPS(ColorBars())", 30000, 1001},
    };
    for (const auto& c : cases) {
        Session s;
        ASSERT_TRUE(s.run(c.script)) << c.script << "\n" << s.error();
        EXPECT_EQ(s.info().fps_numerator, c.num) << c.script;
        EXPECT_EQ(s.info().fps_denominator, c.den) << c.script;
    }
}

TEST(FrameServerScripts, LanguageBasics) {
    Session s;
    // n is 2*7-4 = 10, so big is true and the clip gets 10 frames; "Y" + "V12" makes the pixel
    // type; a trailing backslash joins the next line onto the call.
    ASSERT_TRUE(s.run("# comment\n"
                      "/* block\n comment */\n"
                      "n = 2 * (3 + 4) - 4       # 10\n"
                      "big = n > 5 ? true : false\n"
                      "kind = \"Y\" + \"V12\"\n"
                      "BlankClip(length=big ? n : 1, pixel_type=kind, \\\n"
                      "          width=320, height=240)\n")) << s.error();
    EXPECT_EQ(s.info().num_frames, 10);
    EXPECT_EQ(s.info().pixel_type, kYV12);

    // Windows line ends and a UTF-8 byte order mark are fine; so are non-ASCII comments.
    Session windows;
    // Four frames trimmed to 1..2 leave 2, proving that the byte order mark, the CRLF line ends
    // and the non-ASCII comment were all skipped.
    ASSERT_TRUE(windows.run("\xEF\xBB\xBF# gr\xC3\xBC\xC3\x9F\r\nBlankClip(length=4)\r\nTrim(1, 2)\r\n"))
        << windows.error();
    EXPECT_EQ(windows.info().num_frames, 2);

    // A bare function name is a call; a call that needs a clip takes `last`.
    Session bare;
    ASSERT_TRUE(bare.run("BlankClip(length=3, width=32, height=32)\nConvertToYV12\n")) << bare.error();
    EXPECT_EQ(bare.info().pixel_type, kYV12);
    EXPECT_EQ(bare.info().num_frames, 3);

    // Clip properties as values, with and without `last`.
    Session props;
    // FrameCount is 12, so Trim(0, 5) keeps 6 frames; the final ternary tests the properties of
    // that implicit last clip and returns it, so a false condition would give the 240-frame
    // default instead.
    ASSERT_TRUE(props.run("c = BlankClip(length=12, width=320, height=240)\n"
                          "c = c.IsYV12 ? c : c.ConvertToYV12()\n"
                          "c.Trim(0, c.FrameCount / 2 - 1)\n"
                          "Width == 320 && Height == 240 && FrameRate == 24.0 ? last : BlankClip()"))
        << props.error();
    EXPECT_EQ(props.info().num_frames, 6);
    EXPECT_EQ(props.info().pixel_type, kYV12);

    // Scripts whose value is not a clip.
    Session number;
    // run returns false for any result that is not a clip; the integer is still readable through
    // result_type 'i' and result_int.
    EXPECT_FALSE(number.run("1 + 41"));
    EXPECT_EQ(number.result_type(), 'i');
    EXPECT_EQ(number.result_int(), 42);
    Session empty;
    // A script with only comments yields a void value ('v') and no error text, which the program
    // must tell apart from a failure.
    EXPECT_FALSE(empty.run("# nothing here\n"));
    EXPECT_EQ(empty.result_type(), 'v');
    EXPECT_TRUE(empty.error().empty());
}

TEST(FrameServerErrors, TextsReadLikeTheFrameServersOwn) {
    const struct {
        const char* script;
        const char* starts_with;
    } cases[] = {
        {"Foo(1)", "Script error: there is no function named \"Foo\"\n("},
        {"BlankClip(length=\"long\")", "Script error: Invalid arguments to function \"BlankClip\"\n("},
        {"BlankClip().Trim(\"a\", 2)", "Script error: Invalid arguments to function \"Trim\"\n("},
        {"x", "I don't know what \"x\" means\n("},
        {"BlankClip(width=100000, height=100000)", "BlankClip: frame size 100000x100000 is too large"},
        {"BlankClip(width=9000, height=9000)", "BlankClip: frame size 9000x9000 is too large"},
        {"BlankClip(width=-5)", "BlankClip: width and height must not be negative"},
        {"BlankClip(width=321, pixel_type=\"YV12\")", "BlankClip: YV12 width must be a multiple of 2"},
        {"BlankClip(pixel_type=\"RGB48\")", "BlankClip: pixel_type must be"},
        {"BlankClip(width=320) ++ BlankClip(width=640)", "AlignedSplice: Frame sizes don't match"},
        {"BlankClip(pixel_type=\"YV12\") + BlankClip()", "UnalignedSplice: Video formats don't match"},
        {"BlankClip(fps=25) ++ BlankClip()", "AlignedSplice: Video framerate doesn't match"},
        {"Dissolve(BlankClip(), BlankClip(), -1)", "Dissolve: Cannot dissolve if overlap is less than zero"},
        {"n = 1 / 0", "Evaluate: division by zero"},
        {"BlankClip(length=\"ab)", "Script error: unterminated string\n("},
        {"BlankClip(length=10", "Script error: expected \",\" or \")\"\n("},
        {"a = = 3", "Script error: syntax error\n("},
        {"BlankClip().ConvertToYV12(matrix=\"Rec2020\")", "ConvertToYV12: invalid \"matrix\" parameter"},
        {"BlankClip().KillVideo().ConvertToYV12()", "ConvertToYV12: the clip has no video"},
    };
    // Script errors start with "Script error: " while filter errors start with the filter name;
    // either way the text must carry the script path and line.
    for (const auto& c : cases) {
        Session s;
        EXPECT_FALSE(s.run(c.script)) << c.script;
        EXPECT_EQ(s.result_type(), 'e') << c.script;
        EXPECT_EQ(s.error().rfind(c.starts_with, 0), 0u) << c.script << "\ngave: " << s.error();
        // Every error inside a script says where.
        EXPECT_NE(s.error().find("(" + s.script_path() + ", line 1"), std::string::npos) << s.error();
    }
}

TEST(FrameServerErrors, MissingFileAndNestedErrors) {
    Session s;
    EXPECT_FALSE(s.import("/nonexistent/folder/missing.avs"));
    // A file that cannot be opened gives the bare message with no location suffix.
    EXPECT_EQ(s.error(), "Import: couldn't open \"/nonexistent/folder/missing.avs\"");
    EXPECT_FALSE(s.import(fstest::temp_dir()));  // a folder is not a script
    EXPECT_EQ(s.error().rfind("Import: couldn't open", 0), 0u);

    // An error in an imported script names both scripts, the inner one first.
    ASSERT_FALSE(s.run("BlankClip( \\\n  length=Oops())"));
    const std::string inner = s.script_path();
    ASSERT_FALSE(s.run("\nImport(\"" + inner + "\")"));
    EXPECT_EQ(s.error(), "Script error: there is no function named \"Oops\"\n(" + inner +
                             ", line 2)\n(" + s.script_path() + ", line 2)");
}

TEST(FrameServerErrors, RunawayInputIsRefusedNotFollowed) {
    // A script that imports itself.
    Session self;
    const std::string path = fstest::temp_dir() + "/self.avs";
    // The file imports itself, so nothing but a nesting limit stops the recursion.
    std::ofstream(path) << "Import(\"" << path << "\")\n";
    EXPECT_FALSE(self.import(path));
    EXPECT_NE(self.error().find("too deeply"), std::string::npos) << self.error().substr(0, 200);

    const struct {
        std::string script;
        const char* contains;
    } cases[] = {
        {std::string(5000, '(') + "1" + std::string(5000, ')'), "nested too deeply"},
        {std::string(5000, '-') + "1", "nested too deeply"},
        {"x = 1" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += " + 1"; return s; }(),
         "too complex"},
        {"c = BlankClip(length=1)" + [] { std::string s; for (int i = 0; i < 3000; ++i) s += ".Trim(0, 0)"; return s; }(),
         "too complex"},
        {"c = BlankClip(length=1)\n" + [] { std::string s; for (int i = 0; i < 1500; ++i) s += "c = c.KillAudio()\n"; return s; }() + "c",
         "filter chain is too long"},
        {"c = BlankClip(length=100)\n" + [] { std::string s; for (int i = 0; i < 20; ++i) s += "c = Dissolve(c, c, 50)\n"; return s; }() + "c",
         "filter graph is too large"},
        {"s = \"abcdefgh\"\n" + [] { std::string s; for (int i = 0; i < 30; ++i) s += "s = s + s\n"; return s; }(),
         "string too long"},
        {"c = BlankClip(length=2000000000)\nc ++ c", "the joined clip is too long"},
    };
    for (const auto& c : cases) {
        Session s;
        // Messages are cut to their first characters because these scripts and their errors can be
        // very long.
        EXPECT_FALSE(s.run(c.script)) << c.script.substr(0, 80);
        EXPECT_NE(s.error().find(c.contains), std::string::npos)
            << c.script.substr(0, 80) << "\ngave: " << s.error().substr(0, 300);
    }
}

TEST(FrameServerErrors, BinaryJunkGivesAScriptError) {
    // A fixed seed gives the same junk on every run, so a failure can be reproduced; lengths grow
    // from 200 to 2013 bytes.
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        std::string junk(200 + round * 37, '\0');
        for (char& c : junk) c = static_cast<char>(random() & 0xff);
        Session s;
        // The only demand is an error result with some text, whatever bytes arrive.
        EXPECT_FALSE(s.run(junk));
        EXPECT_EQ(s.result_type(), 'e');
        EXPECT_FALSE(s.error().empty());
    }
}

TEST(FrameServerErrors, InvokeRefusesUnknownFunctionsAndBadArguments) {
    Session s;
    AVS_Value v = api().invoke(s.env(), "NoSuchThing", avs_void_value(), nullptr);
    ASSERT_TRUE(avs_is_error(v));
    // An error from invoke, with no script involved, has no location suffix; the environment
    // returns the same text from get_error.
    EXPECT_STREQ(avs_as_error(v), "Script error: there is no function named \"NoSuchThing\"");
    EXPECT_STREQ(api().get_error(s.env()), avs_as_error(v));

    v = api().invoke(s.env(), "Import", avs_new_value_int(3), nullptr);
    ASSERT_TRUE(avs_is_error(v));
    EXPECT_STREQ(avs_as_error(v), "Script error: Invalid arguments to function \"Import\"");

    // A good call clears the error.
    v = api().invoke(s.env(), "BlankClip", avs_void_value(), nullptr);
    ASSERT_TRUE(avs_is_clip(v));
    EXPECT_EQ(api().get_error(s.env()), nullptr);
    api().release_value(v);
}
