// The encoder program's units on their own: the configuration taken from a settings record, the
// frame range, the picture plan and the output file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/output_file.h"
#include "matrix/builtin_matrices.h"
#include "settings/settings_file.h"
#include "tests/support/temp_dir.h"

namespace qvenc {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary mode so the bytes come back unchanged. A file that cannot be opened
// gives an empty string, because the failed stream makes both iterators equal at once.
std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A default Settings record must convert without an error. The expected values fix the defaults as
// config_from_settings reports them: for example, the normal profile gives two_pass() true, and
// builtin matrix 1 is named "mpeg" and supplies the intra table.
TEST(EncoderConfig, TheRecordDefaultsGiveATwoPassDvdEncode) {
    qv::Settings s;
    EncoderConfig c;
    std::string error;
    ASSERT_TRUE(config_from_settings(s, c, error)) << error;
    EXPECT_EQ(c.profile, qv::Profile::normal);
    EXPECT_TRUE(c.two_pass());
    EXPECT_EQ(c.bitrate_kbps, 4000);
    EXPECT_EQ(c.max_bitrate_kbps, 8000);
    EXPECT_TRUE(c.vbv);
    EXPECT_TRUE(c.auto_gop);
    EXPECT_EQ(c.b_frames, 2);
    EXPECT_TRUE(c.scene_change);
    EXPECT_EQ(c.dc_precision, 9);
    EXPECT_EQ(c.aspect, qv::AspectRatio::sixteen_nine);
    EXPECT_TRUE(c.sequence_end_code);
    EXPECT_EQ(c.matrix_name, "mpeg");
    EXPECT_EQ(c.intra, *qv::builtin_matrix_for(1)->intra);
    // The FRAMES keyword was never marked as seen here, so frames_given stays false and the whole
    // source is meant.
    EXPECT_FALSE(c.frames_given);
    EXPECT_DOUBLE_EQ(c.qcompress, 0.1);
}

// Moves each setting away from its default and checks that it reaches its field. Worked peak rule:
// average 5000 with peak 3000 gives a peak of 5000.
TEST(EncoderConfig, EachSettingReachesTheConfiguration) {
    qv::Settings s;
    s.profile = qv::Profile::fast;
    s.avg_bitrate_value = 5000;
    s.max_bitrate_value = 3000;  // below the average: raised to it
    s.vbr_bias = "100";
    s.auto_gop = false;
    s.gop_length = "12";
    s.b_frames = "1";
    s.interlaced = true;
    s.field_order = qv::FieldOrder::top_first;
    s.scan_method = qv::ScanMethod::zigzag;
    s.timecode_hours = "1";
    s.timecode_frames = "24";
    s.seq_endcode = false;
    s.builtin_matrix = 9;
    s.chapter_count = 2;
    s.chapters[1] = 100;
    s.chapters[2] = 250;
    // The start and end values are taken only because FRAMES is marked as seen in the record.
    s.seen[qv::kw::FRAMES] = true;
    s.start_frame_value = 10;
    s.end_frame_value = 99;
    EncoderConfig c;
    std::string error;
    ASSERT_TRUE(config_from_settings(s, c, error)) << error;
    EXPECT_FALSE(c.two_pass());
    EXPECT_EQ(c.max_bitrate_kbps, 5000);
    // The bias text "100" comes out as a qcompress of 1.0. The default record gives 0.1.
    EXPECT_DOUBLE_EQ(c.qcompress, 1.0);
    EXPECT_EQ(c.gop_length, 12);
    EXPECT_EQ(c.b_frames, 1);
    EXPECT_TRUE(c.interlaced);
    EXPECT_TRUE(c.top_field_first);
    EXPECT_FALSE(c.alternate_scan);
    // Hours fill slot 0 and frames fill slot 3. The minutes and seconds that were never set stay
    // 0.
    EXPECT_EQ(c.timecode, (std::array<int, 4>{1, 0, 0, 24}));
    EXPECT_FALSE(c.sequence_end_code);
    EXPECT_EQ(c.matrix_name, "hvsbest");
    EXPECT_EQ(c.non_intra, *qv::builtin_matrix_for(9)->non_intra);
    // Chapter entries are set at indexes 1 and 2 with chapter_count 2. The list that comes out is
    // exactly {100, 250}.
    EXPECT_EQ(c.chapters, (std::vector<int32_t>{100, 250}));
    EXPECT_TRUE(c.frames_given);
    EXPECT_EQ(c.first_frame, 10);
    EXPECT_EQ(c.last_frame, 99);
}

// With a constant quantizer, the peak stays 0 unless cq_max_bitrate is set. The quantizer and
// factor texts such as "4.000" are read as doubles.
TEST(EncoderConfig, ConstantQuantizerTakesItsFactorsAndPeakOnlyWithTheVbvBox) {
    qv::Settings s;
    s.constant_quant = true;
    s.cq_value = "4.000";
    s.cq_p_factor = "1.500";
    s.cq_b_factor = "2.000";
    EncoderConfig c;
    std::string error;
    ASSERT_TRUE(config_from_settings(s, c, error)) << error;
    EXPECT_FALSE(c.two_pass());
    EXPECT_DOUBLE_EQ(c.quantizer, 4.0);
    EXPECT_DOUBLE_EQ(c.p_factor, 1.5);
    EXPECT_DOUBLE_EQ(c.b_factor, 2.0);
    EXPECT_EQ(c.max_bitrate_kbps, 0);
    s.cq_max_bitrate = true;
    s.max_bitrate_value = 7000;
    // The same config object is converted again, so this also checks that a second conversion
    // overwrites the earlier peak of 0.
    ASSERT_TRUE(config_from_settings(s, c, error)) << error;
    EXPECT_EQ(c.max_bitrate_kbps, 7000);
}

// Each case changes one field of a fresh default record. The conversion must fail, and its error
// text must contain the case's settings keyword.
TEST(EncoderConfig, UnusableValuesAreRefusedWithTheirKeyword) {
    struct Case {
        const char* what;
        void (*change)(qv::Settings&);
        const char* keyword;
    };
    // The asterisk quantizer text is not a number. Custom matrices are refused for a single zero
    // entry and for entries of 300.
    const Case cases[] = {
        {"bitrate too low", [](qv::Settings& s) { s.avg_bitrate_value = 20; }, "*BITRATE"},
        {"bitrate too high", [](qv::Settings& s) { s.avg_bitrate_value = 999999; }, "*BITRATE"},
        {"peak too high", [](qv::Settings& s) { s.max_bitrate_value = 999999; }, "*MAXBITRATE"},
        {"quantizer asterisks",
         [](qv::Settings& s) {
             s.constant_quant = true;
             s.cq_value = "******";
         },
         "*CQ"},
        {"custom matrix zero",
         [](qv::Settings& s) {
             s.builtin_matrix = qv::CUSTOM_MATRIX;
             s.custom_intra.fill(16);
             s.custom_non_intra.fill(16);
             s.custom_non_intra[5] = 0;
         },
         "*CUSTOMMATRIX"},
        {"custom matrix too big",
         [](qv::Settings& s) {
             s.builtin_matrix = qv::CUSTOM_MATRIX;
             s.custom_intra.fill(300);
             s.custom_non_intra.fill(16);
         },
         "*CUSTOMMATRIX"},
    };
    // A new Settings object for each case keeps one case's change from reaching the next case.
    for (const Case& k : cases) {
        qv::Settings s;
        k.change(s);
        EncoderConfig c;
        std::string error;
        EXPECT_FALSE(config_from_settings(s, c, error)) << k.what;
        EXPECT_NE(error.find(k.keyword), std::string::npos) << k.what << ": " << error;
    }
}

// The lines from describe are joined with newlines, so each expected part is found by one
// substring search no matter which line holds it. The wait text "7" must show as "wait: 7 s".
TEST(EncoderConfig, TheLogDescriptionNamesTheSettingsTheNextStepActsOn) {
    qv::Settings s;
    s.preview = true;
    s.wait_seconds = "7";
    s.shutdown = true;
    s.cpu = qv::Cpu::sse2;
    s.adaptive_matrix = true;
    EncoderConfig c;
    std::string error;
    ASSERT_TRUE(config_from_settings(s, c, error));
    std::string all;
    for (const std::string& l : describe(c)) all += l + "\n";
    for (const char* part : {"preview: yes", "wait: 7 s", "shutdown: yes", "cpu: sse2",
                             "adaptive matrix: yes", "profile: normal (two passes)",
                             "average bitrate: 4000 kb/s", "matrix: mpeg"})
        EXPECT_NE(all.find(part), std::string::npos) << part;
}

// When no range is given, a count of 100 gives 0..99. A given range passes only if 0 <= first <=
// last < count, so 0..100, -1..10, 20..10 and 200..300 all fail. An empty source fails even when
// no range is given.
TEST(FrameRange, TheWholeSourceOrAGivenRangeInsideIt) {
    struct Case {
        bool given;
        int32_t first, last, count;
        bool ok;
        int32_t want_first, want_last;
    };
    const Case cases[] = {
        {false, 0, 0, 100, true, 0, 99},     {true, 10, 20, 100, true, 10, 20},
        {true, 0, 99, 100, true, 0, 99},     {true, 99, 99, 100, true, 99, 99},
        {true, 0, 100, 100, false, 0, 0},    {true, -1, 10, 100, false, 0, 0},
        {true, 20, 10, 100, false, 0, 0},    {true, 200, 300, 100, false, 0, 0},
        {false, 0, 0, 0, false, 0, 0},
    };
    for (const Case& k : cases) {
        FrameRange r;
        std::string error;
        const bool ok = frames_in_range(k.given, k.first, k.last, k.count, r, error);
        // The streamed first..last values name the failing case in the test output.
        EXPECT_EQ(ok, k.ok) << k.first << ".." << k.last;
        if (ok) {
            EXPECT_EQ(r.first, k.want_first);
            EXPECT_EQ(r.last, k.want_last);
        } else {
            // Every refusal must come with a message.
            EXPECT_FALSE(error.empty());
        }
    }
}

// Each type's integer value indexes "-IPB", so 0 prints '-', 1 prints 'I', 2 prints 'P' and 3
// prints 'B'. The result has one letter per planned frame.
std::string letters(const PicturePlan& p) {
    std::string s;
    for (PictureType t : p.types) s += "-IPB"[static_cast<int>(t)];
    return s;
}

TEST(PicturePlan, ChaptersForceAnIFrameWithAnAnchorBeforeIt) {
    PlanOptions o;
    o.frames = 12;
    const PicturePlan p = plan_pictures(o, FrameRange{100, 111}, {50, 104, 108, 111, 200});
    EXPECT_EQ(letters(p), "---PI--PI-PI");
    std::vector<bool> starts(12, false);
    starts[0] = starts[4] = starts[8] = starts[11] = true;
    EXPECT_EQ(p.chapter_start, starts);
}

TEST(PicturePlan, LastIFrameAndFullTypesForAConstantQuantizer) {
    PlanOptions o;
    o.frames = 10;
    o.last_iframe = true;
    // last_iframe on its own types only the final frame, as I. Every other frame stays '-'.
    EXPECT_EQ(letters(plan_pictures(o, FrameRange{0, 9}, {})), "---------I");
    o.all_types = true;
    o.gop_length = 6;
    o.b_frames = 2;
    o.last_iframe = false;
    // A GOP length of 6 with 2 B frames repeats IBBPBB. With 9 frames the plan ends I B P, because
    // the last frame must be an anchor and cannot stay a B.
    EXPECT_EQ(letters(plan_pictures(o, FrameRange{0, 9}, {})), "IBBPBBIBBP");
    o.frames = 9;
    EXPECT_EQ(letters(plan_pictures(o, FrameRange{0, 8}, {})), "IBBPBBIBP");
    o.frames = 10;
    // A chapter restarts the pattern; the frame before it and the last frame are anchors.
    EXPECT_EQ(letters(plan_pictures(o, FrameRange{0, 9}, {5})), "IBBPPIBBPP");
}

// The detector is expected to report a cut only when one step of change stands out against the
// steps before it. The first frame gives it nothing to compare with.
TEST(CutDetector, FindsHardCutsButNotNoiseOrSlowChange) {
    const int w = 64, h = 32;
    std::vector<uint8_t> frame(w * h);
    CutDetector d;
    // Each pixel gets value plus 0, noise or twice noise by index mod 3. With 200 and 5 the pixels
    // run 200, 205, 210 and repeat, which adds grain without moving the level.
    auto feed = [&](int value, int noise) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(value + static_cast<int>(i % 3) * noise);
        return d.step(frame.data(), w, w, h);
    };
    EXPECT_FALSE(feed(100, 0));    // the first frame starts nothing
    EXPECT_FALSE(feed(102, 0));    // slow change
    EXPECT_TRUE(feed(200, 0));     // a hard cut
    EXPECT_FALSE(feed(200, 5));    // grain on the new shot
    EXPECT_FALSE(feed(200, 0));
    // A fade, then fast steady change: each step like the one before, so none stands out.
    bool any = false;
    // feed comes first in the expression so that every frame is fed. Written as any || feed, the
    // first true result would skip the rest of the frames.
    for (int v = 190; v >= 110; v -= 10) any = feed(v, 0) || any;
    for (int v = 130; v <= 250; v += 20) any = feed(v, 0) || any;
    EXPECT_FALSE(any);
}

// Until commit, the bytes exist only under temporary_path(), which must be in the target's own
// directory. After commit the target holds exactly the written bytes.
TEST(OutputFile, WritesUnderATemporaryNameAndRenamesWhenComplete) {
    qv::test::TempDir dir;
    const std::string out = dir / "movie.m2v";
    OutputFile f;
    std::string error;
    ASSERT_TRUE(f.open(out, error)) << error;
    const uint8_t bytes[] = {0, 0, 1, 0xB3};
    ASSERT_TRUE(f.write(bytes, sizeof bytes, error)) << error;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(f.temporary_path()));
    EXPECT_EQ(fs::path(f.temporary_path()).parent_path(), fs::path(dir.path()));
    // The temporary name is copied before commit so the test can check afterwards that the file
    // under that name is gone.
    const std::string temp = f.temporary_path();
    ASSERT_TRUE(f.commit(error)) << error;
    EXPECT_EQ(text_of(out), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_FALSE(fs::exists(temp));
    // Exactly one directory entry must remain, the target itself, with no leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// An OutputFile destroyed without commit must leave the existing target unchanged and remove its
// own temporary file.
TEST(OutputFile, AnAbandonedWriteLeavesTheOldOutputAndNoTemporaryFile) {
    qv::test::TempDir dir;
    const std::string out = dir / "movie.m2v";
    std::ofstream(out) << "old movie";
    {
        OutputFile f;
        std::string error;
        ASSERT_TRUE(f.open(out, error));
        const uint8_t bytes[] = {1, 2, 3};
        ASSERT_TRUE(f.write(bytes, sizeof bytes, error));
    }  // never committed
    EXPECT_EQ(text_of(out), "old movie");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The targets tried are a missing parent directory, a directory, /dev/full and an empty path. Each
// must fail at open with a non-empty, single-line error.
TEST(OutputFile, UnusableTargetsAreRefusedWithOneLine) {
    qv::test::TempDir dir;
    fs::create_directory(dir / "folder");
    for (const std::string& target :
         {dir / "missing/movie.m2v", dir / "folder", std::string("/dev/full"), std::string()}) {
        OutputFile f;
        std::string error;
        EXPECT_FALSE(f.open(target, error)) << target;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The file size limit is set to 4096 bytes, so a 10000-byte write crosses it. SIGXFSZ is ignored
// so the process is not ended by the signal, and the write fails with an error instead.
TEST(OutputFile, AFullDiskIsAWriteError) {
    qv::test::TempDir dir;
    OutputFile f;
    std::string error;
    ASSERT_TRUE(f.open(dir / "movie.m2v", error));
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::vector<uint8_t> block(10000, 0x55);
    const bool ok = f.write(block.data(), block.size(), error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // After abandon, the target name must not exist.
    f.abandon();
    EXPECT_FALSE(fs::exists(dir / "movie.m2v"));
}

}  // namespace
}  // namespace qvenc
