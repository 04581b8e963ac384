// Scripts opened through the frame-server binding: the bundled frame server for real scripts,
// stand-in libraries for a library that is missing, not a frame server, or fails.
#include "sources/script_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "interfaces/frameserver.h"
#include "platform/dynamic_library.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each directory constant ends in a slash because the tests join names to it by plain string
// concatenation, and the same form is given to core.env.program_dir.
const std::string PROGRAM_DIR = std::string(QV_PROGRAM_DIR) + "/";
const std::string SAMPLES = PROGRAM_DIR + "samples/scripts/";
const std::string FAKES = std::string(QV_SCRIPTSOURCE_FAKES) + "/";

// The message line as one line (it breaks long texts into lines of about 100 characters).
std::string line(const Core& core) {
    std::string text = core.message.message_text();
    // A break is put in place of a blank, so turning each line feed back into a blank gives the
    // text as it was shown, e.g. 100 a's, a blank and 49 b's compare equal again.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Each test gets its own empty folder and a library search limited to the program directory, and
// both environment variables that change how the loaded library behaves are cleared, so one test's
// mode cannot leak into the next.
class ScriptSource : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the library under core.env.program_dir: an installed frame server must not
        // decide these tests.
        set_script_library_system_search(false);
        // The folder is named after the test so tests never share script files; removing it first
        // drops anything left by an earlier run.
        dir_ = fs::path(::testing::TempDir()) /
               ("scriptsource_" + std::string(::testing::UnitTest::GetInstance()
                                                  ->current_test_info()
                                                  ->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::unsetenv("QV_TEST_FRAMESERVER_FAIL_FRAME");
        ::unsetenv("QV_FAKE_FRAMESERVER");
    }
    void TearDown() override {
        // The search switch is set through a free function, not on the fixture, so it is turned
        // back on here before the next test starts.
        set_script_library_system_search(true);
        ::unsetenv("QV_TEST_FRAMESERVER_FAIL_FRAME");
        ::unsetenv("QV_FAKE_FRAMESERVER");
        fs::remove_all(dir_);
    }

    // A script file with this text in the test's folder.
    std::string script(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the text is flushed
        // before the path is handed to the open.
        std::ofstream(p) << text << "\n";
        return p.string();
    }

    // A Core as the file commands leave it after classifying a script, with the movie
    // information counted (it sets the size first, whether a source is open or not).
    void prepare(Core& core, const std::string& program_dir = PROGRAM_DIR) {
        core.env.program_dir = program_dir;
        // Only MOVIE_SIZE notifications are counted, and the message line is copied at that
        // moment, so a test can see which reports were already on the line when the movie
        // information was written. The lambda keeps references to core and the fixture, which both
        // outlive the observer.
        core.ui.main.add_observer([this, &core](PageId, int id) {
            if (id != mainp::MOVIE_SIZE) return;
            ++movie_info_calls_;
            movie_info_line_ = line(core);
        });
    }

    // Opens `path` as the file commands do: classified as a script, the line started.
    void open(Core& core, const std::string& path) {
        // The same state the file commands set before open_named_input: the path, the script
        // classification and the input caption.
        core.settings.input_path = path;
        core.source.is_script = true;
        core.ui.main.set_text(mainp::INPUT, "input: " + path);
        // Starts the line with " input"; a successful open appends its reports after it, while a
        // failed open replaces the whole line with its message.
        core.show(" input");
        open_named_input(core);
    }

    // Per-test folder for script files, created in SetUp and removed in TearDown.
    fs::path dir_;
    // The fixture lives across a test's loop, so tests that count per case reset this to zero
    // before each open.
    int movie_info_calls_ = 0;
    std::string movie_info_line_;
};

// The state every failed open leaves behind.
void expect_no_input(const Core& core) {
    EXPECT_EQ(core.settings.input_path, "");
    EXPECT_FALSE(core.settings.input_opened);
    EXPECT_FALSE(core.settings.input_valid);
    EXPECT_FALSE(core.source.is_script);
    EXPECT_EQ(core.source.frame_count, 0);
    EXPECT_EQ(core.source.project_version, 0);
    EXPECT_EQ(core.frames->current_frame, 0);
    // open() set the caption to "input: " plus the path, so this shows the failure put the unset
    // caption back.
    EXPECT_EQ(core.ui.main.text(mainp::INPUT), INPUT_CAPTION_UNSET);
}

// The frame server's own error text for importing `path`, read straight from the library.
std::string frame_server_error(const std::string& path) {
    // A separate load of the bundled library with its own environment, so the expected text comes
    // from the frame server itself rather than a copy kept in the test.
    DynamicLibrary lib;
    EXPECT_TRUE(lib.open(PROGRAM_DIR + "frameserver/libavisynth.so")) << lib.error();
    auto create = lib.function<avs_create_script_environment_func>("avs_create_script_environment");
    auto destroy = lib.function<avs_delete_script_environment_func>("avs_delete_script_environment");
    auto invoke = lib.function<avs_invoke_func>("avs_invoke");
    AVS_ScriptEnvironment* env = create(AVS_INTERFACE_VERSION);
    AVS_Value v = invoke(env, "Import", avs_new_value_string(path.c_str()), nullptr);
    // Anything that is not an error value yields an empty string, which the callers reject with
    // ASSERT_FALSE.
    std::string text = avs_is_error(v) ? avs_as_error(v) : "";
    // The environment is deleted here, before lib leaves scope at the end of the function.
    destroy(env);
    return text;
}

// Fills all three planes with a marker so a test can tell bytes a fetch wrote from bytes it left
// alone.
void fill_planes(Core& core, uint8_t value) {
    std::memset(core.frames->y, value, MAX_PLANE_BYTES);
    std::memset(core.frames->u, value, MAX_PLANE_BYTES);
    std::memset(core.frames->v, value, MAX_PLANE_BYTES);
}

// Checks the half-open range from..to; an empty range is true.
bool plane_is(const uint8_t* plane, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i)
        if (plane[i] != value) return false;
    return true;
}

TEST_F(ScriptSource, FailedOpensReplaceTheLineWithTheCodesMessageAndForgetTheInput) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Clips with no video, values that are no clip, a clip of zero frames and clips not in a 4:2:0
    // planar format; each message starts with a blank because it replaces the line rather than
    // appending to " input".
    const Case cases[] = {
        {"audio_only.avs", "BlankClip(length=100).KillVideo", " can't load video"},
        {"number.avs", "6 * 7", " can't load video"},
        {"text.avs", "\"no clip here\"", " can't load video"},
        {"empty_clip.avs", "BlankClip(length=0, width=720, height=576, pixel_type=\"YV12\")",
         " can't load video"},
        {"rgb32.avs", "BlankClip(length=10, width=720, height=576, fps=25)",
         " no YV12 color space, add ConvertToYV12() to script"},
        {"yuy2.avs", "BlankClip(length=10, width=720, height=576, pixel_type=\"YUY2\")",
         " no YV12 color space, add ConvertToYV12() to script"},
        {"bars_rgb.avs", "ColorBars(width=720, height=480)",
         " no YV12 color space, add ConvertToYV12() to script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core;
        prepare(core);
        // Each case has a new Core but the fixture counter carries over, so it is reset here.
        movie_info_calls_ = 0;
        open(core, script(c.name, c.text));
        EXPECT_EQ(line(core), c.message);
        expect_no_input(core);
        // Even a failed open reports the movie information once.
        EXPECT_EQ(movie_info_calls_, 1);
        EXPECT_TRUE(core.source.script_library_loaded);  // the library stays for the next open
        EXPECT_EQ(fetch_script_frame(core, 0), SCRIPT_FRAME_FAILED);  // no clip is held
    }
}

TEST_F(ScriptSource, ImportErrorsShowTheFrameServersOwnText) {
    // A sample with a syntax error, a file never created in the test folder, and a call to an
    // unknown filter.
    const std::string paths[] = {SAMPLES + "syntax_error.avs", (dir_ / "missing.avs").string(),
                                 script("unknown.avs", "NoSuchFilter(1)")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string own = frame_server_error(path);
        // An empty text would let the comparison below pass without checking anything.
        ASSERT_FALSE(own.empty());
        Core core;
        prepare(core);
        open(core, path);
        // The line shows the text's line feeds as blanks.
        std::string expected = std::string(" error loading Avisynth script, ") + own;
        for (char& ch : expected)
            if (ch == '\n') ch = ' ';
        // The line keeps only its first 200 characters, so the expectation is cut the same way
        // after the blanks replace the line feeds.
        EXPECT_EQ(line(core), expected.substr(0, 200));
        expect_no_input(core);
    }
}

TEST_F(ScriptSource, ImportErrorTextIsBoundedTo200Characters) {
    Core core;
    prepare(core);
    // open_script is called directly here, so the library must be opened first.
    ASSERT_EQ(open_script_library(core), SCRIPT_OK);
    ScriptVideoInfo info;
    // Preset so the check below proves open_script overwrote the text rather than appending to it.
    std::string error = "stale";
    // The size check below expects the library's text for this path to run past 200 characters, so
    // open_script must cut it rather than pass it whole.
    const std::string long_path = (dir_ / (std::string(300, 'x') + ".avs")).string();
    EXPECT_EQ(open_script(core, long_path, info, error), SCRIPT_IMPORT_FAILED);
    EXPECT_EQ(error, frame_server_error(long_path).substr(0, 200));
    EXPECT_EQ(error.size(), 200u);
}

TEST_F(ScriptSource, SuccessfulOpenFillsTheSourceAndReportsInOrder) {
    struct Case {
        std::string path;
        int w, h, frames, num, den;
        int32_t colour;
        const char* line;
    };
    // The dissolve rate of 24000/1001 adds the pulldown note; the 1920 x 1080 clip at 30/1 adds
    // three warnings, for size, rate and their mismatch.
    const Case cases[] = {
        {SAMPLES + "colorbars.avs", 720, 480, 300, 30000, 1001, SCRIPT_COLOUR_YV12,
         " input, Avisynth.dll loaded, Avisynth successfully initialized"},
        {SAMPLES + "i420.avs", 352, 288, 50, 25, 1, SCRIPT_COLOUR_I420,
         " input, Avisynth.dll loaded, Avisynth successfully initialized"},
        {SAMPLES + "dissolve.avs", 720, 480, 72, 24000, 1001, SCRIPT_COLOUR_YV12,
         " input, Avisynth.dll loaded, Avisynth successfully initialized, use pulldown for DVD "
         "compliancy"},
        {script("hd.avs", "BlankClip(length=30, width=1920, height=1080, pixel_type=\"YV12\", "
                          "fps=30, fps_denominator=1)"),
         1920, 1080, 30, 30, 1, SCRIPT_COLOUR_YV12,
         " input, Avisynth.dll loaded, Avisynth successfully initialized, WARNING, width > 720, "
         "height > 576, please resize source, WARNING, frame rate NOT DVD compliant, WARNING, "
         "resolution/frame rate mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Core core;
        prepare(core);
        movie_info_calls_ = 0;
        // Nonzero starting values, so the checks below prove a successful open resets the frame
        // position and the project version to 0.
        core.frames->current_frame = 17;
        core.source.project_version = 12;
        open(core, c.path);
        EXPECT_EQ(line(core), c.line);
        const SourceState& src = core.source;
        EXPECT_EQ(src.width, c.w);
        EXPECT_EQ(src.height, c.h);
        EXPECT_EQ(src.frame_count, c.frames);
        EXPECT_EQ(src.rate_num, c.num);
        EXPECT_EQ(src.rate_den, c.den);
        EXPECT_EQ(src.colour_format, c.colour);
        // 4:2:0 planes: chroma is a quarter of luma and half as wide, e.g. 720 x 480 gives 345600
        // and 86400 bytes with pitches 720 and 360, so rows are packed with no padding.
        EXPECT_EQ(src.luma_size, c.w * c.h);
        EXPECT_EQ(src.chroma_size, c.w * c.h / 4);
        EXPECT_EQ(src.luma_pitch, c.w);
        EXPECT_EQ(src.chroma_pitch, c.w / 2);
        // The rate is divided in double and then narrowed to float, e.g. 30000/1001 gives about
        // 29.97.
        EXPECT_FLOAT_EQ(src.fps, static_cast<float>(static_cast<double>(c.num) / c.den));
        EXPECT_TRUE(src.script_library_loaded);
        EXPECT_TRUE(src.is_script);
        EXPECT_EQ(src.project_version, 0);
        EXPECT_EQ(core.frames->current_frame, 0);
        EXPECT_TRUE(core.settings.input_opened);
        EXPECT_TRUE(core.settings.input_valid);
        EXPECT_EQ(core.settings.input_path, c.path);
        // end_frame is text holding the last frame index, e.g. "299" for 300 frames.
        EXPECT_EQ(core.settings.end_frame, std::to_string(c.frames - 1));
        EXPECT_EQ(core.settings.frames_to_encode, c.frames);
        // The movie information comes after the properties and before the DVD check.
        EXPECT_EQ(movie_info_calls_, 1);
        // For the 1920 x 1080 case the final line holds three warnings, but the line captured at
        // the notification stops after the initialization report.
        EXPECT_EQ(movie_info_line_,
                  " input, Avisynth.dll loaded, Avisynth successfully initialized");
        EXPECT_EQ(core.ui.main.text(mainp::INPUT), "input: " + c.path);
    }
}

TEST_F(ScriptSource, FrameSizesTheStoreCannotHoldAreRefusedAtOpen) {
    struct Case {
        const char* name;
        const char* text;
        const char* appended;
    };
    // wide exceeds the width limit (2048 > 1920); tall keeps a legal width but exceeds the height
    // limit (1200 > 1152).
    const Case cases[] = {
        {"wide.avs", "BlankClip(length=5, width=2048, height=1080, pixel_type=\"YV12\")",
         ", can't load video, frame size above 1920 x 1152 not supported"},
        {"tall.avs", "BlankClip(length=5, width=720, height=1200, pixel_type=\"YV12\")",
         ", can't load video, frame size above 1920 x 1152 not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core;
        prepare(core);
        open(core, script(c.name, c.text));
        // The refusal is appended after the load report, and no initialization report comes before
        // it.
        EXPECT_EQ(line(core),
                  std::string(" input, Avisynth.dll loaded") + c.appended);
        expect_no_input(core);
        // A refused size holds no clip for later fetches.
        EXPECT_EQ(fetch_script_frame(core, 0), SCRIPT_FRAME_FAILED);
    }
}

TEST_F(ScriptSource, LaterOpensKeepTheLibraryAndReplaceTheClip) {
    Core core;
    prepare(core);
    // The two clips differ in length, size and colour, so the length and the first luma byte (0x10
    // for the first, 0x40 for the second) show which clip is held.
    const std::string first = script("first.avs",
                                     "BlankClip(length=4, width=64, height=48, pixel_type=\"YV12\", "
                                     "color_yuv=$102030)");
    const std::string second = script("second.avs",
                                      "BlankClip(length=9, width=32, height=16, "
                                      "pixel_type=\"YV12\", color_yuv=$405060)");
    open(core, first);
    ASSERT_TRUE(core.settings.input_opened);
    open(core, second);
    // No second load message; the new clip is the one fetched.
    EXPECT_EQ(line(core), " input, Avisynth successfully initialized, WARNING, "
                                           "frame rate NOT DVD compliant, WARNING, "
                                           "resolution/frame rate mismatch");
    EXPECT_EQ(core.source.frame_count, 9);
    // Frame 8 is the last of the second clip's nine frames, one the first clip (four frames) does
    // not have.
    EXPECT_EQ(fetch_script_frame(core, 8), SCRIPT_OK);
    EXPECT_EQ(core.frames->y[0], 0x40);

    // A failed import after a good one: nothing held, the input forgotten.
    open(core, SAMPLES + "syntax_error.avs");
    expect_no_input(core);
    EXPECT_EQ(fetch_script_frame(core, 0), SCRIPT_FRAME_FAILED);

    // And the library still serves the next open.
    open(core, first);
    EXPECT_TRUE(core.settings.input_opened);
    // Frame 3 is the last of the first clip's four frames, so this fetch reads the reopened clip.
    EXPECT_EQ(fetch_script_frame(core, 3), SCRIPT_OK);
    EXPECT_EQ(core.frames->y[0], 0x10);
}

TEST_F(ScriptSource, MissingLibraryAppendsNotLoadedAndChangesNothingElse) {
    const fs::path empty_program = dir_ / "program";
    fs::create_directories(empty_program);
    Core core;
    prepare(core, empty_program.string() + "/");
    const std::string path = SAMPLES + "colorbars.avs";
    // Two attempts show a failed load leaves nothing behind that changes the next try: both give
    // the same line and state.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        core.frames->current_frame = 5;
        open(core, path);
        EXPECT_EQ(line(core), " input, Avisynth.dll NOT loaded");
        // Unlike a failed import, a missing library keeps the path, the classification, the
        // caption and the frame position.
        EXPECT_EQ(core.settings.input_path, path);
        EXPECT_TRUE(core.source.is_script);
        EXPECT_FALSE(core.settings.input_opened);
        EXPECT_FALSE(core.source.script_library_loaded);
        EXPECT_EQ(core.source.frame_count, 0);
        EXPECT_EQ(core.frames->current_frame, 5);
        EXPECT_EQ(core.ui.main.text(mainp::INPUT), "input: " + path);
        // The fixture counter is never reset here, so zero covers both attempts: the movie
        // information is never reported without a library.
        EXPECT_EQ(movie_info_calls_, 0);
        EXPECT_EQ(script_library_file(core), "");
    }
    // Without a library the binding answers 1.
    ScriptVideoInfo info;
    std::string error;
    EXPECT_EQ(open_script(core, path, info, error), SCRIPT_NOT_LOADED);
    EXPECT_EQ(fetch_script_frame(core, 0), SCRIPT_FRAME_FAILED);

    // The next open tries again: once the library is there, it loads.
    core.env.program_dir = PROGRAM_DIR;
    open(core, path);
    EXPECT_EQ(line(core),
              " input, Avisynth.dll loaded, Avisynth successfully initialized");
    EXPECT_TRUE(core.source.script_library_loaded);
}

TEST_F(ScriptSource, LibrariesThatAreNoFrameServerAreNotLoaded) {
    const fs::path junk_program = dir_ / "junk";
    fs::create_directories(junk_program / "frameserver");
    // A file with the library's name that holds text and cannot be loaded.
    std::ofstream(junk_program / "frameserver" / "libavisynth.so") << "not a library\n";
    struct Case {
        std::string program_dir;
        const char* mode;
        int code;
    };
    // Only the text file fails at loading; the other three cases load but end without a script
    // environment, and all four give the same NOT loaded line on open.
    const Case cases[] = {
        {junk_program.string() + "/", "", SCRIPT_NOT_LOADED},
        {FAKES + "not_a_frameserver/", "", SCRIPT_NO_ENVIRONMENT},
        {FAKES + "fake_frameserver/", "no-environment", SCRIPT_NO_ENVIRONMENT},
        {FAKES + "fake_frameserver/", "env-error", SCRIPT_NO_ENVIRONMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program_dir + " " + c.mode);
        ::setenv("QV_FAKE_FRAMESERVER", c.mode, 1);
        Core core;
        prepare(core, c.program_dir);
        EXPECT_EQ(open_script_library(core), c.code);
        EXPECT_EQ(script_library_file(core), "");  // nothing kept after a failure

        const std::string path = SAMPLES + "colorbars.avs";
        open(core, path);
        EXPECT_EQ(line(core), " input, Avisynth.dll NOT loaded");
        EXPECT_EQ(core.settings.input_path, path);
        EXPECT_FALSE(core.source.script_library_loaded);
        // No environment is recorded either, not only the library flag.
        EXPECT_FALSE(core.source.script_env_created);
    }
}

TEST_F(ScriptSource, LibraryLookupFallsBackToTheBundledFrameServer) {
    // Re-enables the search SetUp turned off, so an installed frame server can be found by plain
    // name.
    set_script_library_system_search(true);
    // Probes whether the system loader finds a library by that name, so the expectation holds on
    // machines with and without an installed frame server.
    const bool installed = [] {
        DynamicLibrary probe;
        return probe.open("libavisynth.so");
    }();
    Core core;
    prepare(core);
    ASSERT_EQ(open_script_library(core), SCRIPT_OK);
    const std::string bundled = PROGRAM_DIR + "frameserver/libavisynth.so";
    if (installed)
        EXPECT_NE(script_library_file(core), bundled);  // an installed frame server wins
    else
        EXPECT_EQ(script_library_file(core), bundled);
    EXPECT_EQ(open_script_library(core), SCRIPT_OK);  // loaded once
}

TEST_F(ScriptSource, CloseReleasesClipEnvironmentAndLibrary) {
    Core core;
    prepare(core);
    open(core, SAMPLES + "i420.avs");
    ASSERT_TRUE(core.settings.input_opened);
    ASSERT_NE(script_library_file(core), "");
    // Closing releases the clip, the environment and the library together, as the four checks
    // below show.
    EXPECT_EQ(close_script_library(core), SCRIPT_OK);
    EXPECT_EQ(script_library_file(core), "");
    EXPECT_FALSE(core.source.script_library_loaded);
    EXPECT_EQ(fetch_script_frame(core, 0), SCRIPT_FRAME_FAILED);
    ScriptVideoInfo info;
    std::string error;
    EXPECT_EQ(open_script(core, SAMPLES + "i420.avs", info, error), SCRIPT_NOT_LOADED);
    // A close with nothing loaded still returns SCRIPT_OK.
    EXPECT_EQ(close_script_library(core), SCRIPT_OK);  // a second close is harmless
}

TEST_F(ScriptSource, FetchPutsEachPlaneWhereItBelongs) {
    // A solid colour makes the planes tell U from V, for both plane orders.
    for (const char* format : {"YV12", "I420"}) {
        SCOPED_TRACE(format);
        Core core;
        prepare(core);
        open(core, script("solid.avs", std::string("BlankClip(length=3, width=352, height=288, "
                                                   "fps=25, pixel_type=\"") +
                                           format + "\", color_yuv=$515AF0)"));
        ASSERT_TRUE(core.settings.input_opened) << line(core);
        fill_planes(core, 0xEE);
        ASSERT_EQ(fetch_script_frame(core, 2), SCRIPT_OK);
        // 352 x 288 gives 101376 luma and 25344 bytes in each chroma plane.
        const size_t luma = 352 * 288, chroma = luma / 4;
        EXPECT_TRUE(plane_is(core.frames->y, 0, luma, 0x51));
        EXPECT_TRUE(plane_is(core.frames->u, 0, chroma, 0x5A));
        EXPECT_TRUE(plane_is(core.frames->v, 0, chroma, 0xF0));
        // Nothing past the packed planes is written.
        EXPECT_TRUE(plane_is(core.frames->y, luma, luma + 4096, 0xEE));
        EXPECT_TRUE(plane_is(core.frames->u, chroma, chroma + 4096, 0xEE));
        EXPECT_TRUE(plane_is(core.frames->v, chroma, chroma + 4096, 0xEE));
    }
}

TEST_F(ScriptSource, FetchCopiesPaddedRowsOneByOne) {
    // Colour bars: every row of the top two thirds is the same, the bars change along the row,
    // and the bottom rows differ from the top. The frame server's rows are padded, so a copy
    // that ignores either pitch shifts or mixes rows.
    Core core;
    prepare(core);
    open(core, SAMPLES + "colorbars.avs");
    ASSERT_TRUE(core.settings.input_opened);
    ASSERT_EQ(fetch_script_frame(core, 0), SCRIPT_OK);
    // cw = 360: each chroma row is half the luma width.
    const int w = 720, h = 480, cw = w / 2;
    const uint8_t* y = core.frames->y;
    const uint8_t* u = core.frames->u;
    // Rows 1 to 319 of luma must equal row 0; chroma row r covers luma rows 2r and 2r+1, so chroma
    // rows below 160 cover the same top two thirds.
    for (int r = 1; r < h * 2 / 3; ++r) {
        ASSERT_EQ(std::memcmp(y + r * w, y, w), 0) << "luma row " << r;
        if (r < h / 3) {
            ASSERT_EQ(std::memcmp(u + r * cw, u, cw), 0) << "chroma row " << r;
        }
    }
    // Counts runs of equal bytes along the first row; a copy that shifted or mixed rows would add
    // runs.
    std::vector<uint8_t> levels;
    for (int x = 0; x < w; ++x)
        if (levels.empty() || levels.back() != y[x]) levels.push_back(y[x]);
    EXPECT_EQ(levels.size(), 7u);  // seven bars, no stray bytes between them
    // The last row must differ from the first, so a copy that repeated the top row everywhere
    // fails.
    EXPECT_NE(std::memcmp(y + (h - 1) * w, y, w), 0);
    // The rows from 361 (480 * 3 / 4 + 1) to 479 must all equal the last row.
    for (int r = h * 3 / 4 + 1; r < h; ++r) ASSERT_EQ(std::memcmp(y + r * w, y + (h - 1) * w, w), 0);
}

TEST_F(ScriptSource, FetchFailuresLeaveThePlanesAlone) {
    Core core;
    prepare(core);
    open(core, script("cuts.avs",
                      "a = BlankClip(length=3, width=64, height=48, pixel_type=\"YV12\", "
                      "color_yuv=$102030)\n"
                      "a ++ BlankClip(a, color_yuv=$405060)"));
    // Three frames of one colour joined to three of another, so frames 0 to 2 and 3 to 5 each have
    // a known fill.
    ASSERT_EQ(core.source.frame_count, 6);
    ::setenv("QV_TEST_FRAMESERVER_FAIL_FRAME", "4", 1);
    struct Case {
        int n;
        int code;
        uint8_t y, u, v;
    };
    // Frames 2 and 3 sit on each side of the join; frame 5 after the refused frame 4 shows a
    // refusal does not stop later fetches.
    const Case cases[] = {
        {2, SCRIPT_OK, 0x10, 0x20, 0x30},       {3, SCRIPT_OK, 0x40, 0x50, 0x60},
        {6, SCRIPT_FRAME_FAILED, 0xEE, 0xEE, 0xEE},  // past the end: not clamped to frame 5
        {-1, SCRIPT_FRAME_FAILED, 0xEE, 0xEE, 0xEE},
        {4, SCRIPT_FRAME_FAILED, 0xEE, 0xEE, 0xEE},  // the frame server refuses it
        {5, SCRIPT_OK, 0x40, 0x50, 0x60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The marker is refilled before each case, so a failed fetch is checked against untouched
        // planes.
        fill_planes(core, 0xEE);
        EXPECT_EQ(fetch_script_frame(core, c.n), c.code);
        EXPECT_TRUE(plane_is(core.frames->y, 0, 64 * 48, c.y));
        EXPECT_TRUE(plane_is(core.frames->u, 0, 32 * 24, c.u));
        EXPECT_TRUE(plane_is(core.frames->v, 0, 32 * 24, c.v));
    }
}

TEST_F(ScriptSource, FetchHonoursWhatTheFramesReport) {
    // Frames without chroma pitch move luma only; rows wider than the destination pitch are
    // refused whole.
    struct Case {
        const char* mode;
        int code;
        uint8_t y;
    };
    // In no-chroma mode luma gets 101 and both chroma planes keep the marker; in wide-rows mode
    // nothing at all is written.
    const Case cases[] = {{"no-chroma", SCRIPT_OK, 101}, {"wide-rows", SCRIPT_FRAME_FAILED, 0xEE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("QV_FAKE_FRAMESERVER", c.mode, 1);
        Core core;
        prepare(core, FAKES + "fake_frameserver/");
        // No such file is created; with this library the open still succeeds, as the assertion
        // below requires.
        open(core, "anything.avs");
        ASSERT_TRUE(core.settings.input_opened) << line(core);
        fill_planes(core, 0xEE);
        EXPECT_EQ(fetch_script_frame(core, 1), c.code);
        EXPECT_TRUE(plane_is(core.frames->y, 0, 64 * 48, c.y));
        // The 256 bytes after the 64 x 48 luma plane keep the marker, so nothing is copied past
        // the packed plane.
        EXPECT_TRUE(plane_is(core.frames->y, 64 * 48, 64 * 48 + 256, 0xEE));
        EXPECT_TRUE(plane_is(core.frames->u, 0, 4096, 0xEE));
        EXPECT_TRUE(plane_is(core.frames->v, 0, 4096, 0xEE));
    }
}

}  // namespace
}  // namespace qv
