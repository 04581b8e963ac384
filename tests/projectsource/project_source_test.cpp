// Opening index projects through the decoder libraries of the program directory, as the file
// commands do (classify, clear decoder_loaded, open and show), and reading frames back into the
// store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/startup.h"
#include "decoder_test_support.h"
#include "sources/input_classification.h"
#include "sources/project_source.h"

using namespace qv;
using namespace qv::decoder_test;

namespace {

// The colour format that every real-library open in the version loop must report, built from an
// unsigned literal and compared as the signed 32-bit value that colour_format holds.
constexpr int32_t YV12 = static_cast<int32_t>(0xA0000008u);
// The open appends reports that each begin with a comma, so a clean version-10 open reads
// LOADED_10 followed by INITIALIZED.
const std::string LOADED_10 = ", DGDecode.dll (project version 10) loaded";
const std::string INITIALIZED = ", DGDecode successfully initialized";

// The size, rate and frame count that a test stream and its reference decode must show after an
// open.
struct Stream {
    std::string name;
    int width, height, rate_num, rate_den, frames;
};
// PAL is 40 frames at 25/1, which lasts 40 * 1 / 25 = 1.6 s; NTSC is 30 frames at 30000/1001,
// about 29.97 fps, which lasts 30 * 1001 / 30000 = 1.001 s.
const Stream PAL{"pal_count", 720, 576, 25, 1, 40};
const Stream NTSC{"ntsc_cut", 720, 480, 30000, 1001, 30};

// The stream is the name plus .m2v in the material directory, and its reference decode is the same
// name plus .yuv.
std::string stream_path(const Stream& s) { return material(s.name + ".m2v").string(); }

// The message line as one line (it breaks long texts at blanks).
std::string flat(std::string text) {
    // Every newline becomes a blank, so an expected message can be written as one string wherever
    // the line breaks it.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Whether a library file is mapped into this process.
bool mapped(const std::string& file_name) {
    // Each line of /proc/self/maps ends with the path of the mapped file, so a suffix match on the
    // name is enough; a longer file name that ends with the same text also matches.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= file_name.size() &&
            line.compare(line.size() - file_name.size(), file_name.size(), file_name) == 0)
            return true;
    // An unreadable maps file gives no lines, so the result is false.
    return false;
}

// What the movie information saw when the open refreshed it.
struct MovieInfoCall {
    // The flattened message at the moment of the refresh, which shows whether a report was
    // appended before or after the movie information.
    std::string message;
    bool input_opened;
    int32_t frames_to_encode;
    float fps;
};

// Each test gets a fresh Core aimed at the program directory built into the tests, plus a
// temporary directory for its project files and its cache.
class ProjectSourceTest : public ::testing::Test {
protected:
    ProjectSourceTest() {
        // Both paths end in a slash because the library path is decoder_dir with the file name
        // appended (decoder_dir + "DGDecode11.dll" below).
        core.env.program_dir = std::string(QV_PROGRAM_DIR) + "/";
        core.env.decoder_dir = core.env.program_dir + "DGDecode/";
        // The movie information sets the size first, whether a source is open or not.
        core.ui.main.add_observer([this](PageId, int id) {
            // Only MOVIE_SIZE counts, so movie_info gains exactly one entry per refresh of the
            // movie information.
            if (id != mainp::MOVIE_SIZE) return;
            movie_info.push_back({flat(core.message.message_text()), core.settings.input_opened,
                                  core.settings.frames_to_encode, core.source.fps});
        });
    }
    // Releases whatever library the test left loaded, so no mapping carries over into the next
    // test in this process.
    ~ProjectSourceTest() override { free_decoder_library(core); }

    std::string write_project(const std::string& text) {
        // Numbered names (project1.d2v, project2.d2v, …) mean a later project never overwrites a
        // file an earlier step still names.
        const auto path = dir_ / ("project" + std::to_string(++projects_) + ".d2v");
        write_file(path, text);
        return path.string();
    }

    // The user picks a project: classified, a new library for it, the line starts afresh.
    void choose(const std::string& project_path) {
        core.settings.input_path = project_path;
        core.settings.input_valid = true;
        // Classification sets is_project and decoder_library_path from the file; the assertion
        // stops the test if the file was not taken as a project.
        classify_input(core);
        ASSERT_TRUE(core.source.is_project) << project_path;
        // Cleared so that the open loads a library; when the flag is left true the open skips the
        // load and fails with "dll not loaded".
        core.source.decoder_loaded = false;
        // The message line starts afresh, so message() afterwards holds only what the open
        // appends.
        core.show(" ", false);
    }
    void choose(int version, const std::vector<std::string>& files) {
        choose(write_project(project_text(version, files)));
    }

    // A project for the stand-in library, which reports exactly these properties.
    void choose_fake(const std::string& properties, int32_t version = 12) {
        // The project holds a single properties line read by the library at
        // QV_FAKE_DECODER_LIBRARY: width, height, rate numerator, rate denominator, frame count
        // and colour format, optionally followed by "blank". classify_input is not run, so the
        // version and library path are set by hand.
        core.settings.input_path = write_project(properties + "\n");
        core.settings.input_valid = true;
        core.source.is_project = true;
        core.source.project_version = version;
        core.source.decoder_library_path = QV_FAKE_DECODER_LIBRARY;
        core.source.decoder_loaded = false;
        core.show(" ", false);
    }

    std::string message() const { return flat(core.message.message_text()); }
    // The binding's library handle and entry points are what the tests inspect after an open or a
    // failure.
    ProjectBinding& binding() { return project_binding(core); }

    // The state every failed project open leaves.
    void expect_closed_after_failure() {
        EXPECT_FALSE(core.settings.input_opened);
        EXPECT_FALSE(core.settings.input_valid);
        // A failed open clears the path as well, unlike a library that cannot be loaded, which
        // leaves the input named.
        EXPECT_TRUE(core.settings.input_path.empty());
        EXPECT_FALSE(core.source.decoder_loaded);
        EXPECT_FALSE(core.source.is_project);
        EXPECT_EQ(core.source.frame_count, 0);
        EXPECT_FALSE(binding().library.is_open());
        EXPECT_EQ(core.ui.main.text(mainp::INPUT), INPUT_CAPTION_UNSET);
        // At least one refresh must have happened, and the last one saw no open input.
        ASSERT_FALSE(movie_info.empty());
        EXPECT_FALSE(movie_info.back().input_opened);
        // The fetch shows the binding really released the library, not just that a flag was
        // cleared.
        EXPECT_EQ(fetch_project_frame(core, 0), DECODER_NOT_LOADED);
    }

    // Members are built in declaration order, so XDG_CACHE_HOME points into this directory before
    // Core exists; teardown runs in reverse, destroying Core before the variable is restored and
    // the directory removed.
    TempDir dir_;
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    Core core;
    std::vector<MovieInfoCall> movie_info;
    // Starts at 0 and is incremented before use, so the first file is project1.d2v.
    int projects_ = 0;
};

TEST_F(ProjectSourceTest, EverySupportedVersionLoadsItsLibraryAndFillsTheSource) {
    // Each version with both streams in one fixture; every choose replaces the library the last
    // open loaded.
    for (int version : {6, 10, 11, 12, 13}) {
        for (const Stream& s : {PAL, NTSC}) {
            SCOPED_TRACE(std::to_string(version) + " " + s.name);
            // Cleared on each pass, so the size check at the end counts only this open's refresh.
            movie_info.clear();
            choose(version, {stream_path(s)});
            open_named_input(core);

            // Both sources are DVD sizes at DVD rates: nothing but the two reports.
            const std::string loaded =
                ", DGDecode.dll (project version " + std::to_string(version) + ") loaded";
            EXPECT_EQ(message(), loaded + INITIALIZED);
            char library[32];
            // %02d pads the version to two digits, so version 6 expects the file ending in 06.dll
            // and version 13 the one ending in 13.dll.
            std::snprintf(library, sizeof library, "DGDecode%02d.dll", version);
            EXPECT_EQ(std::filesystem::path(binding().library.path()).filename(), library);

            const SourceState& src = core.source;
            EXPECT_TRUE(core.settings.input_opened);
            EXPECT_TRUE(core.settings.input_valid);
            EXPECT_TRUE(src.decoder_loaded);
            EXPECT_TRUE(src.is_project);
            EXPECT_EQ(src.width, s.width);
            EXPECT_EQ(src.height, s.height);
            EXPECT_EQ(src.frame_count, s.frames);
            EXPECT_EQ(src.rate_num, s.rate_num);
            EXPECT_EQ(src.rate_den, s.rate_den);
            EXPECT_EQ(src.colour_format, YV12);
            // Each chroma plane is a quarter of the luma: PAL gives 720 * 576 = 414720 luma bytes
            // and 103680 per chroma plane.
            EXPECT_EQ(src.luma_size, s.width * s.height);
            EXPECT_EQ(src.chroma_size, s.width * s.height / 4);
            EXPECT_FLOAT_EQ(src.fps, static_cast<float>(double(s.rate_num) / s.rate_den));
            // NTSC's 30 * 1001 / 30000 = 1.001 s; the tolerance covers rounding of the stored
            // duration.
            EXPECT_NEAR(src.duration_s, s.frames * double(s.rate_den) / s.rate_num, 1e-4);
            EXPECT_EQ(core.settings.start_frame_value, 0);
            // The end frame is the last index, so PAL's range is 0 to 39.
            EXPECT_EQ(core.settings.end_frame_value, s.frames - 1);
            EXPECT_EQ(core.settings.frames_to_encode, s.frames);
            EXPECT_EQ(core.frames->current_frame, 0);
            // One open gives exactly one refresh.
            ASSERT_EQ(movie_info.size(), 1u);
            EXPECT_TRUE(movie_info[0].input_opened);
        }
    }
}

TEST_F(ProjectSourceTest, PropertiesMovieInformationAndDvdWarningsComeInThatOrder) {
    // 1920 x 1080 at 25: the warnings about the size follow the open's own reports, and the
    // movie information is shown with the frame range and rate already derived.
    choose_fake("1920 1080 25 1 250 7");
    // Set before the open, so the expected warnings are the ones produced with pulldown off.
    core.settings.pulldown = false;
    open_named_input(core);
    const std::string opened = ", DGDecode.dll (project version 12) loaded" + INITIALIZED;
    EXPECT_EQ(message(), opened +
                             ", WARNING, width > 720, height > 576, please resize source"
                             ", WARNING, resolution/frame rate mismatch");
    ASSERT_EQ(movie_info.size(), 1u);
    // The refresh saw only the open's own reports, which shows the size warnings are appended
    // after it.
    EXPECT_EQ(movie_info[0].message, opened);
    // The 250 frames from the properties line were already in frames_to_encode when the
    // information was shown.
    EXPECT_EQ(movie_info[0].frames_to_encode, 250);
    EXPECT_FLOAT_EQ(movie_info[0].fps, 25.0f);
    EXPECT_EQ(core.source.colour_format, 7);  // kept as the library reports it
}

TEST_F(ProjectSourceTest, EveryOpenFailureIsReportedAndLeavesNoInputAndNoLibrary) {
    // A stream cut inside its sequence header, and one with headers but no picture.
    const std::string pal = read_file(stream_path(PAL));
    write_file(dir_ / "cut_header.m2v", pal.substr(0, 8));
    // The explicit length 4 is needed because the text holds zero bytes, and a plain char-pointer
    // constructor would stop at the first of them.
    write_file(dir_ / "no_picture.m2v", pal.substr(0, 28) + std::string("\0\0\1\xb7", 4));
    write_file(dir_ / "empty.m2v", "");

    struct Case {
        const char* what;
        // An empty project means the case goes through choose_fake with the properties in fake
        // instead.
        std::string project;  // for the real version-10 library
        std::string fake;     // or properties for the stand-in library
        std::string expected;
    };
    const std::string cant_open = ", error initializing DGDecode, can't open mpeg file";
    const std::string no_properties =
        ", error initializing DGDecode, mpeg file opened but can't read its stream properties";
    const std::string opened_12 = ", DGDecode.dll (project version 12) loaded";
    // Failures at opening end in cant_open; properties that come back zero or negative end in
    // no_properties; a frame over 1920 x 1152 or an odd width gets its own message; each of these
    // follows the load report.
    const std::vector<Case> cases = {
        {"sound only", project_text(10, {material("tone.wav").string()}), "",
         LOADED_10 + cant_open},
        {"MPEG-4 video", project_text(10, {material("clip_mpeg4.avi").string()}), "",
         LOADED_10 + cant_open},
        {"stream cut in its header", project_text(10, {(dir_ / "cut_header.m2v").string()}), "",
         LOADED_10 + cant_open},
        {"empty stream", project_text(10, {(dir_ / "empty.m2v").string()}), "",
         LOADED_10 + cant_open},
        // The decoder library refuses a stream without pictures when it opens it.
        {"no picture", project_text(10, {(dir_ / "no_picture.m2v").string()}), "",
         LOADED_10 + cant_open},
        {"no source file lines", "QVTestIndexProject10\n0\n", "", LOADED_10 + cant_open},
        {"zero frames", "", "720 576 25 1 0 0", opened_12 + no_properties},
        {"zero width", "", "0 576 25 1 10 0", opened_12 + no_properties},
        {"zero height", "", "720 0 25 1 10 0", opened_12 + no_properties},
        {"zero rate numerator", "", "720 576 0 1 10 0", opened_12 + no_properties},
        {"zero rate denominator", "", "720 576 25 0 10 0", opened_12 + no_properties},
        {"negative frame count", "", "720 576 25 1 -5 0", opened_12 + no_properties},
        {"record refused", "", "not a record", opened_12 + cant_open},
        {"frame wider than the store", "", "2048 1080 25 1 10 0",
         opened_12 + ", can't load video, frame size above 1920 x 1152 not supported"},
        {"frame taller than the store", "", "720 1200 25 1 10 0",
         opened_12 + ", can't load video, frame size above 1920 x 1152 not supported"},
        {"odd frame width", "", "721 576 25 1 10 0",
         opened_12 + ", can't load video, frame size must be even"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movie_info.clear();
        // Which library a case uses depends only on whether fake is empty.
        if (c.fake.empty())
            choose(write_project(c.project));
        else
            choose_fake(c.fake);
        open_named_input(core);
        EXPECT_EQ(message(), c.expected);
        // Every case, whatever its message, must leave the same closed state.
        expect_closed_after_failure();
    }
}

TEST_F(ProjectSourceTest, LibraryWithoutCloseVideoIsRefusedWithCode130) {
    choose(10, {stream_path(PAL)});
    // The path is replaced after classification, so this library is loaded while the project still
    // reports version 10.
    core.source.decoder_library_path = QV_DECODER_BROKEN_LIBRARY;
    open_named_input(core);
    EXPECT_EQ(message(),
              LOADED_10 + ", error initializing DGDecode, can't load load routines from dll");
    expect_closed_after_failure();

    // The binding layer alone: the code, and no entry point kept.
    ASSERT_EQ(load_decoder_library(core, QV_DECODER_BROKEN_LIBRARY), DECODER_OK);
    ProjectProperties p;
    EXPECT_EQ(open_project(core, write_project(project_text(10, {stream_path(PAL)})), p),
              DECODER_ENTRY_POINT_MISSING);
    // A failed bind keeps none of the entry points, not just the missing one.
    EXPECT_FALSE(binding().entry_points_bound);
    EXPECT_EQ(binding().open_source, nullptr);
    EXPECT_EQ(binding().get_frame, nullptr);
}

TEST_F(ProjectSourceTest, MissingOrUnloadableLibraryLeavesTheInputNamedButNotOpened) {
    // A program directory whose decoder folder is empty, so the library the project names does not
    // exist.
    TempDir program;
    std::filesystem::create_directory(program.path() / "DGDecode");
    core.env.program_dir = program.path().string() + "/";
    core.env.decoder_dir = core.env.program_dir + "DGDecode/";

    const std::string project = write_project(project_text(11, {stream_path(PAL)}));
    choose(project);
    // Version 11 selects the library named with its two-digit version inside decoder_dir.
    EXPECT_EQ(core.source.decoder_library_path, core.env.decoder_dir + "DGDecode11.dll");
    open_named_input(core);
    // The report names the decoder folder without the trailing slash.
    EXPECT_EQ(message(), ", DGDecode.dll NOT found in " + program.path().string() + "/DGDecode");

    // A file of that name that is no library.
    write_file(program.path() / "DGDecode" / "DGDecode11.dll", "MZ not a library at all");
    // Chosen again so the flag is cleared and the open tries to load the new file.
    choose(project);
    open_named_input(core);
    EXPECT_EQ(message(), ", DGDecode.dll NOT loaded");

    // A failed load, unlike a failed open, keeps the input named and valid and never refreshes the
    // movie information.
    EXPECT_FALSE(core.settings.input_opened);
    EXPECT_TRUE(core.settings.input_valid);
    EXPECT_EQ(core.settings.input_path, project);
    EXPECT_FALSE(core.source.decoder_loaded);
    EXPECT_TRUE(core.source.is_project);
    EXPECT_FALSE(binding().library.is_open());
    EXPECT_TRUE(movie_info.empty());
    // The failed load leaves nothing mapped.
    EXPECT_FALSE(mapped("DGDecode11.dll"));
}

TEST_F(ProjectSourceTest, BindingCodesWithoutALibrary) {
    ProjectProperties p;
    // Without a library, opening, loading a missing file and fetching all give DECODER_NOT_LOADED,
    // while freeing gives DECODER_OK.
    EXPECT_EQ(open_project(core, "/nonexistent.d2v", p), DECODER_NOT_LOADED);
    EXPECT_EQ(free_decoder_library(core), DECODER_OK);
    EXPECT_EQ(load_decoder_library(core, (dir_ / "none.dll").string()), DECODER_NOT_LOADED);
    EXPECT_EQ(fetch_project_frame(core, 0), DECODER_NOT_LOADED);

    // A stale decoder_loaded with no library held: the open reports code 128.
    choose(10, {stream_path(PAL)});
    // choose cleared the flag; setting it again makes the open skip the load, and it then finds no
    // library held.
    core.source.decoder_loaded = true;
    open_named_input(core);
    EXPECT_EQ(message(), ", error initializing DGDecode, dll not loaded");
    expect_closed_after_failure();
}

TEST_F(ProjectSourceTest, UnsupportedVersionStopsAfterLoadingWithoutAReport) {
    // Version 9 is outside the set the version loop covers.
    choose_fake("720 576 25 1 10 0", 9);
    open_named_input(core);
    EXPECT_EQ(message(), "");
    // The flag is reset even though the library loaded.
    EXPECT_FALSE(core.source.decoder_loaded);
    EXPECT_FALSE(core.settings.input_opened);
    EXPECT_TRUE(movie_info.empty());
}

TEST_F(ProjectSourceTest, FramesReadBackMatchTheReferenceDecode) {
    for (const Stream& s : {PAL, NTSC}) {
        SCOPED_TRACE(s.name);
        choose(12, {stream_path(s)});
        open_named_input(core);
        ASSERT_TRUE(core.settings.input_opened) << message();
        // The reference is the .yuv file beside the stream, read at the stream's size.
        const Reference ref(material(s.name + ".yuv"), s.width, s.height);
        ASSERT_EQ(ref.frame_count(), s.frames);
        const std::size_t luma = static_cast<std::size_t>(s.width) * s.height;
        // In the reference each frame is Y, then U at a quarter of Y's size, then V; the offsets
        // below follow that layout.
        const std::size_t chroma = luma / 4;

        // Every frame in order, then in a shuffled order.
        std::vector<int> order(static_cast<std::size_t>(s.frames));
        std::iota(order.begin(), order.end(), 0);
        std::vector<int> shuffled = order;
        // The fixed seed 11 makes a failure repeat with the same order.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
        // For PAL that is 80 fetches: 0 to 39 in order, then the same frames shuffled, which
        // checks decoding out of order.
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (int n : order) {
            ASSERT_EQ(fetch_project_frame(core, n), DECODER_OK) << n;
            const std::uint8_t* r = ref.frame(n);
            const FrameStore& f = *core.frames;
            EXPECT_LE(mean_abs_diff(f.y, r, luma), 0.5) << "Y of frame " << n;
            EXPECT_LE(mean_abs_diff(f.u, r + luma, chroma), 0.5) << "U of frame " << n;
            EXPECT_LE(mean_abs_diff(f.v, r + luma + chroma, chroma), 0.5) << "V of frame " << n;
        }
        // The chroma planes are not swapped: U differs from V in the reference.
        ASSERT_EQ(fetch_project_frame(core, 0), DECODER_OK);
        // Frame 0 is fetched again because the loop ended on a shuffled frame; its U compared with
        // the reference V must differ by a mean above 2.
        EXPECT_GT(mean_abs_diff(core.frames->u, ref.frame(0) + luma + chroma, chroma), 2.0);
    }
}

TEST_F(ProjectSourceTest, FrameNumbersOutsideTheSourceAreClampedAndNothingIsReadBeyondTheFrame) {
    // The stand-in delivers only frames 0..9, each of exactly its packed size.
    choose_fake("352 288 25 1 10 0");
    open_named_input(core);
    ASSERT_TRUE(core.settings.input_opened) << message();
    // 352 * 288 = 101376 luma bytes and 25344 per chroma plane.
    const std::size_t luma = 352 * 288, chroma = luma / 4;
    // The library fills the planes with patterns offset by the delivered frame: Y[i] = i*3+frame,
    // U[i] = i*5+frame+1, V[i] = i*7+frame+2, each cut to a byte; frame 3 gives Y[1] = 6.
    auto expect_frame = [&](int requested, int delivered) {
        SCOPED_TRACE(requested);
        ASSERT_EQ(fetch_project_frame(core, requested), DECODER_OK);
        const FrameStore& f = *core.frames;
        for (std::size_t i = 0; i < luma; ++i)
            ASSERT_EQ(f.y[i], static_cast<std::uint8_t>(i * 3 + delivered)) << i;
        for (std::size_t i = 0; i < chroma; ++i) {
            ASSERT_EQ(f.u[i], static_cast<std::uint8_t>(i * 5 + delivered + 1)) << i;
            ASSERT_EQ(f.v[i], static_cast<std::uint8_t>(i * 7 + delivered + 2)) << i;
        }
    };
    // Requests below 0 give frame 0 and requests at or past 10 give frame 9, the int32 limits
    // included, so clamping does not overflow.
    expect_frame(3, 3);
    expect_frame(-1, 0);
    expect_frame(INT32_MIN, 0);
    expect_frame(10, 9);
    expect_frame(INT32_MAX, 9);
    // Bytes past the frame's planes stay as they were.
    core.frames->u[chroma] = 0xAB;
    core.frames->y[luma] = 0xCD;
    expect_frame(5, 5);
    EXPECT_EQ(core.frames->u[chroma], 0xAB);
    EXPECT_EQ(core.frames->y[luma], 0xCD);

    // The real library too: both ends give the first and last frames.
    choose(10, {stream_path(PAL)});
    open_named_input(core);
    ASSERT_TRUE(core.settings.input_opened) << message();
    const Reference ref(material("pal_count.yuv"), 720, 576);
    // With 40 frames, requests -7, 40 and 1000000 deliver frames 0, 39 and 39.
    for (auto [requested, delivered] : {std::pair{-7, 0}, {40, 39}, {1000000, 39}}) {
        ASSERT_EQ(fetch_project_frame(core, requested), DECODER_OK);
        EXPECT_LE(mean_abs_diff(core.frames->y, ref.frame(delivered), 720 * 576), 0.5) << requested;
    }
}

TEST_F(ProjectSourceTest, AFrameTheLibraryCannotDeliverLeavesThePlanesAlone) {
    // With "blank" after the properties, the library delivers no frame and the fetch returns
    // DECODER_NO_FRAME.
    choose_fake("352 288 25 1 10 0 blank");
    open_named_input(core);
    ASSERT_TRUE(core.settings.input_opened) << message();
    // Known fills in Y and V, so the checks at the first and last bytes show the failed fetch
    // wrote nothing there.
    std::memset(core.frames->y, 0x11, 352 * 288);
    std::memset(core.frames->v, 0x22, 352 * 288 / 4);
    EXPECT_EQ(fetch_project_frame(core, 4), DECODER_NO_FRAME);
    EXPECT_EQ(core.frames->y[0], 0x11);
    EXPECT_EQ(core.frames->y[352 * 288 - 1], 0x11);
    EXPECT_EQ(core.frames->v[352 * 288 / 4 - 1], 0x22);
}

TEST_F(ProjectSourceTest, TruncatedStreamOpensWithTheFramesItHolds) {
    const std::string pal = read_file(stream_path(PAL));
    // Only the first half of the PAL stream's bytes; the open must still succeed.
    write_file(dir_ / "half.m2v", pal.substr(0, pal.size() / 2));
    choose(10, {(dir_ / "half.m2v").string()});
    open_named_input(core);
    EXPECT_EQ(message(), LOADED_10 + INITIALIZED);
    ASSERT_TRUE(core.settings.input_opened);
    // Between 1 and 39 frames, depending on where the cut falls.
    EXPECT_GE(core.source.frame_count, 1);
    EXPECT_LT(core.source.frame_count, PAL.frames);
    const Reference ref(material("pal_count.yuv"), 720, 576);
    for (int n = 0; n < core.source.frame_count; ++n) {
        ASSERT_EQ(fetch_project_frame(core, n), DECODER_OK) << n;
        // The pictures before the cut decode as they should (the last may be damaged).
        if (n + 1 < core.source.frame_count) {
            EXPECT_LE(mean_abs_diff(core.frames->y, ref.frame(n), 720 * 576), 0.5) << n;
        }
    }
}

TEST_F(ProjectSourceTest, EachNewProjectReloadsAndAnotherVersionUnloadsThePreviousLibrary) {
    choose(10, {stream_path(PAL)});
    open_named_input(core);
    ASSERT_TRUE(core.settings.input_opened) << message();
    // A successful open leaves the library file mapped.
    EXPECT_TRUE(mapped("DGDecode10.dll"));

    choose(12, {stream_path(NTSC)});
    open_named_input(core);
    EXPECT_EQ(message(), ", DGDecode.dll (project version 12) loaded" + INITIALIZED);
    // Opening a project of another version unmaps the previous library.
    EXPECT_FALSE(mapped("DGDecode10.dll"));
    EXPECT_TRUE(mapped("DGDecode12.dll"));
    EXPECT_EQ(core.source.width, 720);
    EXPECT_EQ(core.source.height, 480);
    // Frame 29 is NTSC's last frame, so the new library serves the new project.
    ASSERT_EQ(fetch_project_frame(core, 29), DECODER_OK);

    // The same version again is loaded afresh, and the new project is the one read.
    choose(12, {stream_path(PAL)});
    open_named_input(core);
    EXPECT_EQ(message(), ", DGDecode.dll (project version 12) loaded" + INITIALIZED);
    // PAL's 576 rows and 40 frames show the new project was read, not the NTSC one held before.
    EXPECT_EQ(core.source.height, 576);
    EXPECT_EQ(core.source.frame_count, 40);

    // After a failed open the next open reports no unloading error.
    choose(13, {material("tone.wav").string()});
    open_named_input(core);
    // The failure leaves neither the previous library nor the one just loaded mapped.
    EXPECT_FALSE(mapped("DGDecode12.dll"));
    EXPECT_FALSE(mapped("DGDecode13.dll"));
    choose(6, {stream_path(PAL)});
    open_named_input(core);
    // Only the version-6 reports appear; no error about unloading is appended.
    EXPECT_EQ(message(), ", DGDecode.dll (project version 6) loaded" + INITIALIZED);

    // Shutdown: released once, then nothing is held.
    EXPECT_EQ(free_decoder_library(core), DECODER_OK);
    EXPECT_FALSE(mapped("DGDecode06.dll"));
    // A second free with nothing held still gives DECODER_OK.
    EXPECT_EQ(free_decoder_library(core), DECODER_OK);
    EXPECT_EQ(fetch_project_frame(core, 0), DECODER_NOT_LOADED);
}

}  // namespace
