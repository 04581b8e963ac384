// FFVideoSource: a script opens a video file and sees its properties and frames as YV12.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "decoder_test_support.h"
#include "frameserver_api.h"

using namespace qv::decoder_test;

namespace {

// Mean absolute difference between a plane of a fetched frame and a packed reference plane.
double plane_diff(const fstest::Frame& f, int plane, const std::uint8_t* ref, int width, int rows) {
    // The reference plane is packed with no row padding, so row y starts at y * width; summing the
    // absolute differences of a 2×2 plane that differ by 0, 1, 0 and 1 gives a sum of 2 and a mean
    // of 0.5.
    double sum = 0.0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) sum += std::abs(f.at(plane, x, y) - ref[y * width + x]);
    // Widening to double before the multiply makes the division fractional, so a mean below one
    // grey level survives and can be held to tolerances such as 0.5.
    return sum / (static_cast<double>(width) * rows);
}

// Frame n of a session against frame m of a reference decode, plane by plane.
void expect_frame_matches(const fstest::Session& s, int n, const Reference& ref, int m, int width,
                          int height, double tolerance) {
    // Failures from the per-plane checks carry the session frame number, which in the shuffled
    // pass is the only way to tell which visit failed.
    SCOPED_TRACE("frame " + std::to_string(n));
    auto f = s.frame(n);
    // An ASSERT here returns only from this helper, so a bad frame is reported and the caller's
    // loop goes on to the next frame.
    ASSERT_TRUE(f->ok()) << s.clip_error();
    ASSERT_EQ(f->row_size(AVS_PLANAR_Y), width);
    ASSERT_EQ(f->height(AVS_PLANAR_Y), height);
    // The chroma planes must be half the luma size in both directions (4:2:0); only the U width
    // and the V height are checked.
    ASSERT_EQ(f->row_size(AVS_PLANAR_U), width / 2);
    ASSERT_EQ(f->height(AVS_PLANAR_V), height / 2);
    const std::uint8_t* r = ref.frame(m);
    // A reference frame holds Y, then U, then V. For 720×576, luma is 414720 bytes and each chroma
    // plane is 103680, so U starts at 414720 and V at 518400.
    const int luma = width * height, chroma = luma / 4;
    EXPECT_LE(plane_diff(*f, AVS_PLANAR_Y, r, width, height), tolerance);
    EXPECT_LE(plane_diff(*f, AVS_PLANAR_U, r + luma, width / 2, height / 2), tolerance);
    EXPECT_LE(plane_diff(*f, AVS_PLANAR_V, r + luma + chroma, width / 2, height / 2), tolerance);
}

// Each case once with one decoding thread and once with one per core.
class FFVideoSourceTest : public ::testing::TestWithParam<const char*> {
protected:
    // Members are built in declaration order, so the cache folder exists before the environment
    // points at it, and both variables are set before session_ is constructed.
    TempDir cache_dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", cache_dir_.path().string()};
    // The parameter is either "1" or an empty value; the empty value is the one the suite names
    // PerCore.
    ScopedEnv threads_{"QV_THREADS", GetParam()};
    fstest::Session session_;
};
// For the empty parameter, param[0] is the terminating '\0', so it gets the name "PerCore".
INSTANTIATE_TEST_SUITE_P(Threads, FFVideoSourceTest, ::testing::Values("1", ""),
                         [](const auto& param_info) { return param_info.param[0] == '1' ? "One" : "PerCore"; });

TEST_P(FFVideoSourceTest, AStreamBesideTheScriptHasItsPropertiesAndFrames) {
    // The script names the stream only as "x.m2v", so the copy has to land in fstest::temp_dir();
    // overwrite_existing lets both parameterised runs reuse the name.
    std::filesystem::copy_file(material("pal_count.m2v"), fstest::temp_dir() + "/x.m2v",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(session_.run("FFVideoSource(\"x.m2v\")\n")) << session_.error();
    const AVS_VideoInfo& vi = session_.info();
    EXPECT_EQ(vi.width, 720);
    EXPECT_EQ(vi.height, 576);
    EXPECT_EQ(vi.fps_numerator, 25u);
    EXPECT_EQ(vi.fps_denominator, 1u);
    EXPECT_EQ(vi.num_frames, 40);
    EXPECT_EQ(vi.pixel_type, AVS_CS_YV12);

    const Reference ref(material("pal_count.yuv"), 720, 576);
    // order starts as 0..39 for the random-access pass; the first pass below walks n directly.
    std::vector<int> order(40);
    std::iota(order.begin(), order.end(), 0);
    // First a straight run through all 40 frames in decode order.
    for (int n = 0; n < 40; ++n) expect_frame_matches(session_, n, ref, n, 720, 576, 0.5);
    // The fixed seed 3 keeps the shuffled order, and so any failure, the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    // After the random pass, these revisit the first frames, the last two and a middle frame,
    // which makes the decoder seek back and forth again.
    order.insert(order.end(), {0, 1, 2, 39, 38, 13});
    for (int n : order) expect_frame_matches(session_, n, ref, n, 720, 576, 0.5);
}

TEST_P(FFVideoSourceTest, OtherStreamsAndChromaLayoutsComeOutAsYV12) {
    struct Case {
        const char* stream;
        int width, height;
        unsigned num, den;
        int frames;
        double tolerance;
    };
    // The 4:2:2 stream has its chroma brought down to 4:2:0 for YV12 output, and the wider
    // tolerance of 2.0 leaves room for that conversion.
    for (const Case& c : {Case{"ntsc_cut", 720, 480, 30000, 1001, 30, 0.5},
                          Case{"pal_422", 720, 576, 25, 1, 12, 2.0}}) {
        SCOPED_TRACE(c.stream);
        const std::string path = material(std::string(c.stream) + ".m2v").string();
        // This uses the named source= argument with an absolute path and cache=false, and the clip
        // is returned through a variable, so more than the bare one-call form is exercised.
        ASSERT_TRUE(session_.run("v = FFVideoSource(source=\"" + path + "\", cache=false)\nv\n"))
            << session_.error();
        const AVS_VideoInfo& vi = session_.info();
        EXPECT_EQ(vi.width, c.width);
        EXPECT_EQ(vi.height, c.height);
        EXPECT_EQ(vi.fps_numerator, c.num);
        EXPECT_EQ(vi.fps_denominator, c.den);
        EXPECT_EQ(vi.num_frames, c.frames);
        EXPECT_EQ(vi.pixel_type, AVS_CS_YV12);
        const Reference ref(material(std::string(c.stream) + ".yuv"), c.width, c.height);
        for (int n = 0; n < c.frames; ++n)
            expect_frame_matches(session_, n, ref, n, c.width, c.height, c.tolerance);
    }

    // Not MPEG-2 at all.
    ASSERT_TRUE(session_.run("FFVideoSource(\"" + material("clip_mpeg4.avi").string() + "\")\n"))
        << session_.error();
    // No reference exists for this file, so only its properties are checked, plus that the last of
    // its 5 frames (index 4) can be fetched.
    EXPECT_EQ(session_.info().width, 320);
    EXPECT_EQ(session_.info().height, 240);
    EXPECT_EQ(session_.info().num_frames, 5);
    EXPECT_EQ(session_.info().fps_numerator, 25u);
    EXPECT_EQ(session_.info().fps_denominator, 1u);
    EXPECT_TRUE(session_.frame(4)->ok()) << session_.clip_error();
}

TEST_P(FFVideoSourceTest, AnOutputRateRepeatsOrDropsFrames) {
    const Reference ref(material("ntsc_cut.yuv"), 720, 480);
    const std::string path = material("ntsc_cut.m2v").string();
    // Double rate: every source frame twice.
    ASSERT_TRUE(session_.run("FFVideoSource(\"" + path + "\", fpsnum=60000, fpsden=1001)\n"))
        << session_.error();
    // 30 source frames at 30000/1001 doubled to 60000/1001 give 60 frames; output frame n shows
    // source frame n / 2, so 31 → 15 and 59 → 29.
    EXPECT_EQ(session_.info().num_frames, 60);
    EXPECT_EQ(session_.info().fps_numerator, 60000u);
    EXPECT_EQ(session_.info().fps_denominator, 1001u);
    for (int n : {0, 1, 29, 30, 31, 59}) expect_frame_matches(session_, n, ref, n / 2, 720, 480, 0.5);
    // Half rate, by position: every second source frame.
    ASSERT_TRUE(session_.run("FFVideoSource(\"" + path + "\", -1, true, \"\", 15000, 1001)\n"))
        << session_.error();
    EXPECT_EQ(session_.info().num_frames, 15);
    for (int n : {0, 7, 8, 14}) expect_frame_matches(session_, n, ref, 2 * n, 720, 480, 0.5);
}

TEST_P(FFVideoSourceTest, TheSampleAspectRatioAndAVaryingRateStayWithTheClip) {
    struct Case {
        const char* file;
        int sar_num, sar_den;
        bool variable;
    };
    for (const Case& c : {Case{"anamorphic_pal.mp4", 64, 45, false}, Case{"phone_720p30.mp4", 1, 1, false},
                          Case{"pal_count.m2v", 1, 1, false}, Case{"variable_rate.mkv", 1, 1, true}}) {
        SCOPED_TRACE(c.file);
        const std::string path = material(c.file).string();
        // The properties survive filters; the globals are those the FFMS2 plugin documents.
        session_.run("global FFSAR_NUM = -1\nv = FFVideoSource(\"" + path +
                                 "\").Trim(0, 1).ConvertToYV12()\n"
                                 "v.SARNum * 1000000 + v.SARDen * 1000 + (v.IsVariableFrameRate ? 1 : 0) "
                                 "+ (FFSAR_NUM == v.SARNum ? 0 : 100)\n");
        // run's return value is not checked here; a failed script shows up as a result type other
        // than 'i', with the error attached.
        ASSERT_EQ(session_.result_type(), 'i') << session_.error();
        EXPECT_EQ(session_.result_int(), c.sar_num * 1000000 + c.sar_den * 1000 + (c.variable ? 1 : 0));
    }
}

TEST_P(FFVideoSourceTest, FilesItCannotReadAreScriptErrors) {
    const std::string tone = material("tone.wav").string();
    // Each pair is a script and the start of the error it must raise; the two file names are
    // quoted back inside the message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FFVideoSource(\"missing.m2v\")", "FFVideoSource: can't open \"missing.m2v\""},
        {"FFVideoSource(\"" + tone + "\")", "FFVideoSource: can't open \"" + tone + "\""},
        {"FFVideoSource(\"\")", "FFVideoSource: no file named"},
        {"FFVideoSource(\"" + material("pal_count.m2v").string() + "\", track=1)",
         "FFVideoSource: only the first video track"},
        {"FFVideoSource(\"" + material("pal_count.m2v").string() + "\", fpsnum=25, fpsden=0)",
         "FFVideoSource: fpsden must be positive"},
    };
    for (const auto& [script, error] : cases) {
        SCOPED_TRACE(script);
        EXPECT_FALSE(session_.run(script + "\n"));
        // rfind(error, 0) can only match at position 0, so this checks that the message begins
        // with the expected text.
        EXPECT_EQ(session_.error().rfind(error, 0), 0u) << session_.error();
    }
}

}  // namespace
