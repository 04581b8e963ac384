// The encoder program run as the front end runs it, from a scratch program directory: each
// keyword's effect on the stream it writes, and every fault ending with one clear line, a
// non-zero exit and no partial output.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "matrix/builtin_matrices.h"
#include "tests/encoder/encoder_harness.h"

#include "companions/encoder/encoder_program.h"

namespace qvenc::test {
namespace {

namespace fs = std::filesystem;
namespace m2 = qv::test::mpeg2;

// Colour bars, then a grey shot: a hard cut at frame `cut`.
std::string cut_script(int cut, int frames) {
    // With cut 20 and frames 40 the script keeps bar frames 0 to 19 and appends 20 grey frames, so
    // the clip holds 40 frames and the first grey frame is frame 20.
    return "bars = ColorBars(352, 288, pixel_type=\"YV12\").AssumeFPS(25, 1)\n"
           "bars.Trim(0, " + std::to_string(cut - 1) + ") ++ BlankClip(bars, length=" +
           std::to_string(frames - cut) + ", color=$808080)\n";
}

// The quantiser_scale_code of each picture's first slice, in coded order.
std::vector<int> slice_quantizers(const std::string& bytes, const m2::Stream& s) {
    // The result holds at most one entry per picture, so a picture whose slice start code is never
    // found leaves the vector shorter than the picture list.
    std::vector<int> out;
    for (const m2::Picture* p : s.pictures()) {
        // The scan starts four bytes past the picture's own start code and stops while five bytes
        // still fit, so that b(i + 4) stays inside the buffer.
        for (std::size_t i = p->offset + 4; i + 4 < bytes.size(); ++i) {
            const auto b = [&](std::size_t k) { return static_cast<uint8_t>(bytes[k]); };
            // Start codes whose fourth byte lies between 0x01 and 0xAF are MPEG-2 slice start
            // codes; the first one after the picture header belongs to the picture's first slice.
            if (b(i) == 0 && b(i + 1) == 0 && b(i + 2) == 1 && b(i + 3) >= 0x01 && b(i + 3) <= 0xAF) {
                // quantiser_scale_code is the top five bits of the byte after the slice start
                // code. For example, byte 0x20 shifted right by three gives 4.
                out.push_back(b(i + 4) >> 3);
                // Only the first slice of each picture is read, which keeps the result in step
                // with the coded picture order.
                break;
            }
        }
    }
    return out;
}

// Only *BITRATE and *MAXBITRATE are set. Every other field checked here shows the default the
// program picks when its keyword is absent.
TEST_F(EncoderDir, DefaultsMakeADvdStreamOfTheWholeScriptInTwoPasses) {
    ini(script("bars.avs", bars_script(40)), {line("*BITRATE", "5000"), line("*MAXBITRATE", "8000")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    // Progress goes to standard error. Reaching "pass 2/2" at 100 % shows that the default profile
    // runs two passes over all 40 frames.
    EXPECT_NE(r.errors.find("pass 2/2, frame 40/40 (100.0 %)"), std::string::npos) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.frame_count(), 40);
    const m2::Sequence& q = s.sequences.front();
    EXPECT_EQ(q.width(), 352);
    EXPECT_EQ(q.height(), 288);
    EXPECT_EQ(q.header.frame_rate_code, 3);
    EXPECT_EQ(q.header.aspect_ratio_information, 3);
    // The header bit rate follows *MAXBITRATE times 1000 (8000 gives 8000000), not the average
    // *BITRATE.
    EXPECT_EQ(q.bit_rate(), 8000000);
    // 1835008 bits is 112 units of 16384 bits; *NOVBV below expects this value to differ.
    EXPECT_EQ(q.vbv_buffer_size(), 1835008);
    ASSERT_TRUE(q.extension.has_value());
    EXPECT_TRUE(q.extension->progressive_sequence);
    EXPECT_EQ(q.extension->profile, 4);
    EXPECT_EQ(q.extension->level, 8);
    for (int n : s.gop_lengths()) EXPECT_LE(n, 15);
    EXPECT_TRUE(s.gops.front().closed_gop);
    EXPECT_EQ(s.gops.front().time_code.text(), "00:00:00:00");
    EXPECT_EQ(s.sequence_end_codes, 1);
    EXPECT_TRUE(s.ends_with_end_code);
    const m2::Picture* first = s.pictures().front();
    ASSERT_TRUE(first->coding_extension.has_value());
    // By the mapping the DC precision cases show (8 gives 0, 10 gives 2, 11 gives 3), the default
    // field value 1 stands for 9 bits.
    EXPECT_EQ(first->coding_extension->intra_dc_precision, 1);
    EXPECT_FALSE(first->coding_extension->alternate_scan);
    EXPECT_NE(s.display_types().find('B'), std::string::npos);
    // The MPEG pair is loaded in every sequence header.
    for (const m2::Sequence& seq : s.sequences) {
        ASSERT_TRUE(seq.header.intra_matrix.loaded);
        for (int i = 0; i < 64; ++i) {
            // builtin_matrix_for(1) is the pair that every sequence header must load by default,
            // checked entry by entry over all 64 raster positions.
            EXPECT_EQ(seq.header.intra_matrix.raster[i], (*qv::builtin_matrix_for(1)->intra)[i]);
            EXPECT_EQ(seq.header.non_intra_matrix.raster[i], (*qv::builtin_matrix_for(1)->non_intra)[i]);
        }
    }
    // The statistics were the encode's own and went with it.
    for (const auto& e : fs::directory_iterator(prog()))
        EXPECT_EQ(e.path().filename().string().rfind("QV.dbs", 0), std::string::npos) << e.path();
    // Nothing but the output is left in the output folder.
    std::vector<std::string> names;
    // Only the working folder is listed, and it must hold just the input script and out.m2v, with
    // no temporary or statistics file left behind.
    for (const auto& e : fs::directory_iterator(work())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bars.avs", "out.m2v"}));
}

TEST_F(EncoderDir, FastIsOnePassWithoutStatistics) {
    ini(script("bars.avs", bars_script(20)), {line("*PROFILE", "fast")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("pass 1/1, frame 20/20"), std::string::npos) << r.errors;
    // The fast profile writes no statistics file in the program directory.
    EXPECT_FALSE(fs::exists(prog() + "QV.dbs"));
    EXPECT_EQ(stream().frame_count(), 20);
}

TEST_F(EncoderDir, SequenceHeaderFieldsFollowTheirKeywords) {
    struct Case {
        std::vector<std::string> lines;
        int aspect;
        int dc;  // intra_dc_precision field
        int64_t bit_rate;
    };
    // Each case pairs keyword lines with the aspect code, DC precision field and header bit rate
    // they should produce; cases without *MAXBITRATE expect the 8000000 default peak.
    const Case cases[] = {
        {{line("*ASPECT", "1:1")}, 1, 1, 8000000},
        {{line("*ASPECT", "4:3"), line("*DC_PREC", "8")}, 2, 0, 8000000},
        {{line("*ASPECT", "2.21:1"), line("*DC_PREC", "10")}, 4, 2, 8000000},
        {{line("*DC_PREC", "11"), line("*BITRATE", "6000"), line("*MAXBITRATE", "9800")}, 3, 3, 9800000},
    };
    const std::string input = script("bars.avs", bars_script(6));
    for (const Case& k : cases) {
        // run_fast is given the input and the case's lines on each iteration, so every case
        // encodes afresh from the same six-frame script.
        RunResult r = run_fast(input, k.lines);
        // k.lines.front() labels each failure with the case's first keyword line.
        ASSERT_EQ(r.status, 0) << k.lines.front() << ": " << r.errors;
        m2::Stream s = stream();
        ASSERT_TRUE(s.ok()) << s.error;
        EXPECT_EQ(s.sequences.front().header.aspect_ratio_information, k.aspect) << k.lines.front();
        EXPECT_EQ(s.sequences.front().bit_rate(), k.bit_rate) << k.lines.front();
        for (const m2::Picture* p : s.pictures())
            EXPECT_EQ(p->coding_extension->intra_dc_precision, k.dc) << k.lines.front();
    }
}

TEST_F(EncoderDir, FixedGopLengthAndBFrames) {
    // *GOP "6 1" asks for GOPs of six frames with one B-frame between anchors; *NOSCD keeps scene
    // detection from shortening any GOP, so 30 frames split evenly.
    ini(script("bars.avs", bars_script(30)), {line("*GOP", "6 1"), line("*PROFILE", "fast"), "*NOSCD"});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.gop_lengths(), (std::vector<int>{6, 6, 6, 6, 6}));
    // Every GOP opens with its I-frame and holds single B-frames between anchors.
    const std::string types = s.display_types();
    // Display order of the first GOP begins I, B, P, and no two B-frames may ever stand together.
    EXPECT_EQ(types.substr(0, 3), "IBP");
    EXPECT_EQ(types.find("BB"), std::string::npos) << types;
}

TEST_F(EncoderDir, AutomaticGopStaysWithinTheDvdLimitAtEachRate) {
    struct Case {
        const char* rate;
        int limit;
    };
    // Sixty frames are enough for the automatic length to reach its cap: 15 at 25 fps and 18 at
    // 30000/1001 fps.
    for (const Case& k : {Case{"25, 1", 15}, Case{"30000, 1001", 18}}) {
        ini(script("bars.avs", bars_script(60, k.rate)), {line("*PROFILE", "fast"), "*NOSCD"});
        RunResult r = run();
        ASSERT_EQ(r.status, 0) << r.errors;
        m2::Stream s = stream();
        ASSERT_TRUE(s.ok()) << s.error;
        const std::vector<int> lengths = s.gop_lengths();
        // The longest GOP must equal the limit exactly, which shows that the automatic length
        // reaches the cap as well as staying under it.
        EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), k.limit) << k.rate;
    }
}

TEST_F(EncoderDir, ACutStartsAGopUnlessSceneChangeIsOff) {
    const std::string input = script("cut.avs", cut_script(20, 40));
    // With *GOP "15 2" and scene detection on, the cut at frame 20 must open a GOP even though 20
    // is not a multiple of 15.
    ini(input, {line("*PROFILE", "fast"), line("*GOP", "15 2")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<int64_t> starts = stream().gop_start_frames();
    EXPECT_NE(std::find(starts.begin(), starts.end(), 20), starts.end()) << r.errors;
    // The same script with *NOSCD ignores the cut, so the 40 frames fall into 15, 15 and the 10
    // left over.
    ini(input, {line("*PROFILE", "fast"), line("*GOP", "15 2"), "*NOSCD"});
    r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    starts = s.gop_start_frames();
    EXPECT_EQ(std::find(starts.begin(), starts.end(), 20), starts.end());
    EXPECT_EQ(s.gop_lengths(), (std::vector<int>{15, 15, 10}));
}

TEST_F(EncoderDir, ClosedGopsAreClosedEverywhere) {
    // With 45 frames and a cut at 20, the stream holds at least three GOPs, so the closed flag is
    // checked beyond the first one.
    ini(script("cut.avs", cut_script(20, 45)), {line("*PROFILE", "fast"), "*CLOSEDGOPS"});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_GE(s.gops.size(), 3u);
    // The cut still starts a GOP, found by the encoder itself.
    const std::vector<int64_t> starts = s.gop_start_frames();
    EXPECT_NE(std::find(starts.begin(), starts.end(), 20), starts.end());
    for (const m2::Gop& g : s.gops) {
        EXPECT_TRUE(g.closed_gop);
        // A closed GOP shows nothing before its I-frame.
        for (const m2::Picture& p : g.pictures) EXPECT_GE(p.display_index, g.first_display_index);
    }
}

TEST_F(EncoderDir, ChaptersInsideTheRangeStartClosedGopsWithAnIFrame) {
    ini(script("bars.avs", bars_script(60)),
        {line("*FRAMES", "5 54"), line("*CHAPTER", "4"), "3", "17", "33", "58"});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.frame_count(), 50);
    const std::vector<int64_t> starts = s.gop_start_frames();
    // Chapter frames are given in source numbering, so 17 and 33 become output frames 12 and 28
    // once the first five frames are dropped.
    for (int64_t chapter : {17 - 5, 33 - 5}) {
        auto at = std::find(starts.begin(), starts.end(), chapter);
        ASSERT_NE(at, starts.end()) << chapter;
        // starts and s.gops share one order, so the index of the found start also picks the GOP
        // that begins there.
        const m2::Gop& g = s.gops[static_cast<std::size_t>(at - starts.begin())];
        for (const m2::Picture& p : g.pictures) EXPECT_GE(p.display_index, chapter);
        EXPECT_TRUE(g.closed_gop) << chapter;
    }
}

TEST_F(EncoderDir, InterlacedCodingWithFieldOrderAndScan) {
    struct Case {
        std::vector<std::string> lines;
        bool tff;
        bool alternate;
    };
    // Interlaced coding turns alternate scan on unless *SCANMETHOD zigzag asks otherwise. *TFF and
    // *BFF set top_field_first to true and false.
    const Case cases[] = {
        {{"*INTERLACED", "*TFF"}, true, true},
        {{"*INTERLACED", "*BFF"}, false, true},
        {{"*INTERLACED", "*TFF", line("*SCANMETHOD", "zigzag")}, true, false},
    };
    const std::string input = script("bars.avs", bars_script(8));
    for (const Case& k : cases) {
        RunResult r = run_fast(input, k.lines);
        ASSERT_EQ(r.status, 0) << r.errors;
        m2::Stream s = stream();
        ASSERT_TRUE(s.ok()) << s.error;
        EXPECT_FALSE(s.sequences.front().extension->progressive_sequence);
        for (const m2::Picture* p : s.pictures()) {
            const auto& e = *p->coding_extension;
            // Interlaced material is still coded as frame pictures, not field pictures, with
            // field-aware DCT and prediction left enabled.
            EXPECT_EQ(e.picture_structure, m2::FRAME_PICTURE);
            EXPECT_EQ(e.top_field_first, k.tff);
            EXPECT_EQ(e.alternate_scan, k.alternate);
            EXPECT_FALSE(e.progressive_frame);
            EXPECT_FALSE(e.frame_pred_frame_dct);
        }
    }
}

TEST_F(EncoderDir, ProgressiveAlternateScanWhenAsked) {
    // On progressive material alternate scan is used only because *SCANMETHOD alt asks for it, and
    // it must appear in every picture.
    ini(script("bars.avs", bars_script(4)), {line("*SCANMETHOD", "alt"), line("*PROFILE", "fast")});
    ASSERT_EQ(run().status, 0);
    const m2::Stream s = stream();
    for (const m2::Picture* p : s.pictures()) EXPECT_TRUE(p->coding_extension->alternate_scan);
}

TEST_F(EncoderDir, PulldownCodesFilmAtTwentyThreeAndShowsItAtTwentyNine) {
    // The source runs at 24000/1001 fps, the only rate *PULLDOWN accepts, as the next test shows.
    ini(script("film.avs", bars_script(24, "24000, 1001")), {"*PULLDOWN", line("*PROFILE", "fast")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.frame_count(), 24);
    // The header announces the display rate, not the coded film rate, and the sequence is marked
    // interlaced because of the repeated fields.
    EXPECT_EQ(s.sequences.front().header.frame_rate_code, 4);
    EXPECT_FALSE(s.sequences.front().extension->progressive_sequence);
    // Four film frames become five video frames: 24 frames show as 60 fields.
    EXPECT_EQ(s.displayed_fields(), 60);
}

// A 25 fps source with *PULLDOWN must be refused, with the needed rate named in the message and no
// output written.
TEST_F(EncoderDir, PulldownOfANonFilmSourceIsRefused) {
    ini(script("bars.avs", bars_script(4)), {"*PULLDOWN", line("*PROFILE", "fast")});
    RunResult r = run();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("23.976"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(EncoderDir, TimeCodeEndCodeAndLastIFrame) {
    const std::string input = script("bars.avs", bars_script(20));
    // The extra spaces in the *TIMECODE value check that hours, minutes, seconds and frames are
    // read through runs of blanks.
    ini(input, {line("*TIMECODE", " 1  2  3  4"), "*NOSEQ_ENDCODE", "*LASTIFRAME", line("*PROFILE", "fast")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.gops.front().time_code.text(), "01:02:03:04");
    EXPECT_EQ(s.sequence_end_codes, 0);
    // *LASTIFRAME makes the last displayed frame an I-frame, and no frame is added for it: the
    // count stays at 20.
    EXPECT_EQ(s.display_types().back(), 'I');
    EXPECT_EQ(s.frame_count(), 20);
}

TEST_F(EncoderDir, BuiltInAndCustomMatricesAreLoadedAsGiven) {
    const std::string input = script("bars.avs", bars_script(4));
    ini(input, {line("*MATRIX", "hvsgood"), line("*PROFILE", "fast")});
    ASSERT_EQ(run().status, 0);
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    // *MATRIX hvsgood is checked against builtin_matrix_for(7), entry by entry.
    const qv::BuiltinMatrix* hvs = qv::builtin_matrix_for(7);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(s.sequences.front().header.intra_matrix.raster[i], (*hvs->intra)[i]);
        EXPECT_EQ(s.sequences.front().header.non_intra_matrix.raster[i], (*hvs->non_intra)[i]);
    }
    std::vector<std::string> lines = {line("*PROFILE", "fast"), "*CUSTOMMATRIX"};
    for (int row = 0; row < 16; ++row) {
        std::string text;
        // Rows 0 to 7 form the intra matrix, with value 8 + row + col; rows 8 to 15 form the
        // non-intra matrix, with value 20 + col.
        for (int col = 0; col < 8; ++col) text += " " + std::to_string(row < 8 ? 8 + row + col : 20 + col);
        lines.push_back(text);
    }
    ini(input, lines);
    ASSERT_EQ(run().status, 0);
    s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.sequences.front().header.intra_matrix.raster[0], 8);
    // Entry 63 comes from row 7, column 7, giving 8 + 7 + 7 = 22, while non-intra entry 9 is row
    // 1, column 1, giving 20 + 1 = 21.
    EXPECT_EQ(s.sequences.front().header.intra_matrix.raster[63], 8 + 7 + 7);
    EXPECT_EQ(s.sequences.front().header.non_intra_matrix.raster[9], 21);
}

TEST_F(EncoderDir, ConstantQuantizerWithPAndBFactors) {
    ini(script("bars.avs", bars_script(12)),
        {line("*CQ", "4.000"), line("*CQ_PFACTOR", "2.00"), line("*CQ_BFACTOR", "1.50"), line("*GOP", "12 2")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.errors.find("pass 1/1"), std::string::npos);
    // The raw bytes are read as well as the parsed stream, because slice_quantizers scans the
    // bytes at each picture's offset.
    const std::string bytes = read_all(output());
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    const std::vector<int> q = slice_quantizers(bytes, s);
    const std::string types = s.coded_types();
    // Equal sizes show that a first slice was found for every coded picture, so the indices of q
    // and types line up.
    ASSERT_EQ(q.size(), types.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        const int want = types[i] == 'I' ? 4 : types[i] == 'P' ? 8 : 6;
        EXPECT_EQ(q[i], want) << types[i] << " at " << i;
    }
}

TEST_F(EncoderDir, NoVbvLeavesThePeakOpen) {
    ini(script("bars.avs", bars_script(4)), {"*NOVBV", line("*PROFILE", "fast")});
    ASSERT_EQ(run().status, 0);
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    // Without the VBV constraint the header must not carry the 1835008-bit buffer size used by
    // default.
    EXPECT_NE(s.sequences.front().vbv_buffer_size(), 1835008);
}

TEST_F(EncoderDir, TheLogTellsTheWholeStory) {
    const std::string log = work() + "encode.log";
    // Each keyword here has its own expected line in the log, so one run checks that all of them
    // are reported.
    ini(script("bars.avs", bars_script(30)),
        {line("*LOGFILE", log), "*PREVIEW", line("*WAIT", "9"), "*SHUTDOWN", line("*CPU", "sse2"),
         "*ADAPTIVEMATRIX"});
    ASSERT_EQ(run().status, 0);
    const std::string text = read_all(log);
    for (const char* part :
         {"settings read from", "source: 352x288, 30 frames at 25/1 fps", "two passes", "passes: 2",
          "GOP 1: ", "final size: ", "average bitrate: ", "peak bitrate", "time: ", "preview: yes",
          "wait: 9 s", "shutdown: yes", "cpu: sse2", "adaptive matrix: yes",
          "processor vector code: SSE2 (chosen)"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// Colour bars cannot take 4000 kb/s even at the finest quantizer: the log says what they needed,
// and the peak is that of the busiest second, not of the one-picture GOP *LASTIFRAME ends with.
TEST_F(EncoderDir, TheLogTellsAShortfallAndThePeakOverASecond) {
    // The log lives in the working folder so that it is removed with that folder.
    const std::string log = work() + "encode.log";
    ini(script("bars.avs", bars_script(40)),
        {line("*LOGFILE", log), line("*BITRATE", "4000"), "*LASTIFRAME"});
    ASSERT_EQ(run().status, 0);
    const std::string text = read_all(log);
    const std::size_t at = text.find("the source needed only ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(" kb/s at the finest quantizer", at), std::string::npos) << text;
    const std::size_t peak = text.find("peak bitrate (over one second): ");
    // rfind picks the last "GOP " entry in the log, which belongs to the one-picture GOP that
    // *LASTIFRAME ends with.
    const std::size_t last_gop = text.rfind("GOP ");
    ASSERT_NE(peak, std::string::npos) << text;
    ASSERT_NE(last_gop, std::string::npos) << text;
    // Offset 32 is the length of "peak bitrate (over one second): ", so stod reads the number that
    // follows it.
    const double peak_kbps = std::stod(text.substr(peak + 32));
    const std::size_t rate = text.find("bytes, ", last_gop);
    // Offset 7 skips "bytes, ", so stod reads the rate printed after that GOP's byte count.
    const double last_gop_kbps = std::stod(text.substr(rate + 7));
    // A single I-frame shown for a fraction of a second has a high rate of its own; the one-second
    // peak must come out below it.
    EXPECT_LT(peak_kbps, last_gop_kbps) << text;
}

// Faults: a non-zero exit, one line naming the problem on standard error (and in the log), no
// file under the output name and an existing output untouched.
TEST_F(EncoderDir, FaultsEndWithOneClearLineAndLeaveTheOutputAlone) {
    struct Case {
        const char* what;
        bool write_ini;
        std::string input;  // "" for none
        std::vector<std::string> lines;
        std::string says;
    };
    const std::string bars = script("bars.avs", bars_script(10));
    const std::string broken = script("broken.avs", "ColorBars(352, 288, pixel_type=\"YV12\"\n");
    const std::string empty = script("novideo.avs", "BlankClip(length=0)\n");
    // Version 7 is not in the accepted list the message quotes, so this project is refused before
    // its file names are looked at.
    const std::string old_project = script("old.d2v", "DGIndexProjectFile07\n1\n" + bars + "\n");
    // A version-13 project naming an MPEG file that does not exist gets past the version check and
    // fails on the missing file.
    const std::string lost_project =
        script("lost.d2v", "DGIndexProjectFile13\n1\n" + work() + "gone.m2v\n");
    const Case cases[] = {
        // The refused project is named, with why, and no success text of the settings reader.
        {"project version",
         true,
         old_project,
         {},
         "input " + old_project +
             " cannot be opened: index project format version 7 is not supported (6, 10, 11, 12 or "
             "13)"},
        {"project files missing",
         true,
         lost_project,
         {},
         "input " + lost_project +
             " cannot be opened: the index project names an MPEG file that does not exist"},
        {"no QV.ini", false, "", {}, "no QV.ini"},
        {"no input named", true, "", {line("*OUTFILE", output())}, "no input named"},
        {"input missing", true, work() + "gone.avs", {}, "not found"},
        {"script fails", true, broken, {}, "cannot be opened"},
        {"invalid line", true, bars, {"*BITRATE"}, "invalid settings line in QV.ini: *BITRATE"},
        {"bitrate out of range", true, bars, {line("*BITRATE", "5")}, "*BITRATE"},
        {"frames outside", true, bars, {line("*FRAMES", "5 10")}, "outside the source"},
        {"quantizer not a number", true, bars, {line("*CQ", "150")}, "*CQ"},
    };
    for (const Case& k : cases) {
        // QV.ini is removed before every case so that "no QV.ini" finds none and no case inherits
        // the previous case's settings.
        fs::remove(prog() + "QV.ini");
        // Each case first writes a sentinel under the output name; the final check proves a
        // failing run neither replaces nor truncates it.
        write_all(output(), "previous movie");
        if (k.write_ini) ini(k.input, k.lines);
        RunResult r = run();
        // EXPECT_GT also rejects negative statuses, which can stand for a run that ended
        // abnormally rather than exiting.
        EXPECT_GT(r.status, 0) << k.what;
        EXPECT_NE(r.errors.find(std::string("QVenc: error: ")), std::string::npos) << k.what;
        EXPECT_NE(r.errors.find(k.says), std::string::npos) << k.what << ": " << r.errors;
        EXPECT_EQ(r.errors.find("successfully"), std::string::npos) << k.what << ": " << r.errors;
        // Exactly one newline in standard error means the error line is the only output: no
        // progress line or extra text came before it.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << k.what << ": " << r.errors;
        EXPECT_EQ(read_all(output()), "previous movie") << k.what;
    }
}

// The frames are coded from the frame server's own memory; one it cannot deliver mid-encode
// still ends the encode with the frame named and nothing written.
TEST_F(EncoderDir, AFrameTheFrameServerCannotDeliverEndsTheEncode) {
    write_all(output(), "previous movie");
    ini(script("bars.avs", bars_script(30)), {line("*PROFILE", "fast")});
    ::setenv("QV_TEST_FRAMESERVER_FAIL_FRAME", "17", 1);
    RunResult r = run();
    ::unsetenv("QV_TEST_FRAMESERVER_FAIL_FRAME");
    // Status 2 is the exit code the input faults here share, the missing decoder library below
    // among them.
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_NE(r.errors.find("QVenc: error: frame 17 could not be read from the input"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(read_all(output()), "previous movie");
    // No ".part" name may remain in the working folder, so an interrupted encode leaves no
    // temporary output.
    for (const auto& e : fs::directory_iterator(work()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(EncoderDir, AnOutputFolderThatIsMissingOrReadOnlyIsReported) {
    const std::string input = script("bars.avs", bars_script(4));
    // QV.ini is written directly so that *OUTFILE can point into a folder that does not exist.
    write_all(prog() + "QV.ini", line("*INFILE", input) + "\n" +
                                     line("*OUTFILE", work() + "missing/out.m2v") + "\n");
    RunResult r = run();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.errors.find("cannot write to the output folder"), std::string::npos) << r.errors;
    // The root user ignores permission bits, so the read-only half cannot fail there and is
    // skipped after the missing-folder half has run.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directory(work() + "locked");
    // Owner read and execute without write lets the folder be listed but not written.
    fs::permissions(work() + "locked", fs::perms::owner_read | fs::perms::owner_exec);
    write_all(prog() + "QV.ini", line("*INFILE", input) + "\n" +
                                     line("*OUTFILE", work() + "locked/out.m2v") + "\n");
    r = run();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.errors.find("cannot write to the output folder"), std::string::npos) << r.errors;
}

TEST_F(EncoderDir, AFullDiskLeavesNoPartialFileAndTheOldOutputIntact) {
    write_all(output(), "previous movie");
    ini(script("bars.avs", bars_script(40)), {line("*PROFILE", "fast"), line("*BITRATE", "8000")});
    // The run must fail with status 3, the same code as for an unwritable output folder, and leave
    // the old output in place.
    RunResult r = run(8000);
    EXPECT_EQ(r.status, 3) << r.errors;
    EXPECT_NE(r.errors.find("cannot write"), std::string::npos) << r.errors;
    EXPECT_EQ(read_all(output()), "previous movie");
    for (const auto& e : fs::directory_iterator(work()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(EncoderDir, AStopSignalEndsTheEncodeWithoutTouchingTheOutput) {
    write_all(output(), "previous movie");
    // Three thousand frames keep the encode going long enough for the signal to arrive while it is
    // running.
    ini(script("bars.avs", bars_script(3000)), {line("*PROFILE", "fast")});
    const int pid = start();
    ASSERT_GT(pid, 0);
    // Wait until it encodes, then ask it to stop.
    for (int i = 0; i < 3000 && errors_so_far().find("pass 1/1") == std::string::npos; ++i)
        ::usleep(10000);
    ::kill(pid, SIGTERM);
    RunResult r = finish(pid);
    // Status 5 marks an encode stopped by a signal, as opposed to the input and write faults that
    // exit with 2 and 3.
    EXPECT_EQ(r.status, 5) << r.errors;
    // The error stands on a line of its own after the progress.
    EXPECT_NE(r.errors.find("\nQVenc: error: stopped at frame"), std::string::npos) << r.errors;
    EXPECT_EQ(read_all(output()), "previous movie");
    for (const auto& e : fs::directory_iterator(work()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// *SHUTDOWN through a power-off that only counts its calls: after a successful encode the
// countdown is asked, and the machine is powered off once when it runs out.
TEST_F(EncoderDir, ShutdownCountsDownThenPowersOffOnce) {
    struct CountingPower : PowerOff {
        // Each call is counted. When refuse is set, the error text is filled in and false is
        // returned, which the program must log as a warning.
        bool power_off(std::string& error) override {
            ++calls;
            if (refuse) error = "refused by the test";
            return !refuse;
        }
        int calls = 0;
        bool refuse = false;
    };
    struct Answer : ProgressObserver {
        void pass_started(const Progress&) override {}
        void frame_done(const Progress&) override {}
        void pass_finished(const Progress&) override {}
        // The countdown records its length and how often it was asked, then returns go: false
        // stands for the user cancelling.
        bool shutdown_countdown(int seconds) override {
            asked_for = seconds;
            ++asked;
            return go;
        }
        bool go = true;
        int asked = 0;
        int asked_for = 0;
    };
    struct Case {
        const char* what;
        bool shutdown, go, refuse;
        int calls;
        const char* logged;
    };
    // Each case gives the power-off calls expected and a line the log must hold; only a countdown
    // that runs out reaches power_off.
    const Case cases[] = {
        {"runs out", true, true, false, 1, "shutdown: powering off"},
        {"cancelled", true, false, false, 0, "shutdown: cancelled"},
        {"refused", true, true, true, 1, "WARNING: shutdown: refused by the test"},
        {"not asked for", false, true, false, 0, "encode finished"},
    };
    const std::string log = work() + "encode.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = {line("*PROFILE", "fast"), line("*LOGFILE", log)};
        if (c.shutdown) lines.push_back("*SHUTDOWN");
        ini(script("bars.avs", bars_script(5)), lines);
        CountingPower power;
        power.refuse = c.refuse;
        Answer answer;
        answer.go = c.go;
        // Standard error goes to a temporary file, so the in-process run does not write over the
        // test's own output.
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        // run_encoder runs the program in-process with the counting power-off and a 300-second
        // countdown. A refused power-off still leaves exit status 0.
        EXPECT_EQ(run_encoder(prog(), answer, err, &power, 300), 0);
        std::fclose(err);
        EXPECT_EQ(power.calls, c.calls);
        EXPECT_EQ(answer.asked, c.shutdown ? 1 : 0);
        // asked_for stays 0 when *SHUTDOWN is absent, because the countdown is never called.
        EXPECT_EQ(answer.asked_for, c.shutdown ? 300 : 0);
        const std::string text = read_all(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    }
}

TEST_F(EncoderDir, WithADisplayTheWindowComesAndGoesAndStopsStillStop) {
    struct Case {
        const char* display;
        bool stop;
        int status;
    };
    // A display that cannot be reached: the program runs without a window rather than aborting.
    const Case cases[] = {{"QT_QPA_PLATFORM=offscreen", false, 0},
                          {"DISPLAY=:97", false, 0},
                          {"QT_QPA_PLATFORM=offscreen", true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display + std::string(c.stop ? ", stopped" : ""));
        // The output is removed before each case so that the exists check reflects only the
        // current run.
        fs::remove(output());
        display = c.display;
        ini(script("bars.avs", bars_script(c.stop ? 3000 : 20)),
            {line("*PROFILE", "fast"), line("*WAIT", "0"), "*PREVIEW"});
        const int pid = start();
        ASSERT_GT(pid, 0);
        if (c.stop) {
            for (int i = 0; i < 3000 && errors_so_far().find("pass 1/1") == std::string::npos; ++i)
                ::usleep(10000);
            ::kill(pid, SIGTERM);
        }
        RunResult r = finish(pid);
        EXPECT_EQ(r.status, c.status) << r.errors;
        // Output exists only for the runs that succeed; a stopped run with a window leaves none.
        EXPECT_EQ(fs::exists(output()), c.status == 0);
        for (const auto& e : fs::directory_iterator(work()))
            EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace qvenc::test

namespace qvenc::test {
namespace {

// An index project over a small MPEG-2 file, read through "DGDecode.dll" beside the program as
// the front end leaves it there.
class ProjectInput : public EncoderDir {
protected:
    std::string project() {
        const std::string video = work() + "source.m2v";
        // ffmpeg writes 30 frames of a test pattern at 25 fps as MPEG-2, the file the index
        // project points to.
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 "
                                 "-frames:v 30 -c:v mpeg2video -q:v 3 '" + video + "'";
        // An empty path reports that ffmpeg failed, and the caller's ASSERT stops the test there.
        if (std::system(make.c_str()) != 0) return std::string();
        write_all(work() + "source.d2v", "QVTestIndexProject12\n1\n" + video +
                                             "\n\nStream_Type=0\nMPEG_Type=2\n\n7 0 0 0 0 0 1 2 3\n");
        return work() + "source.d2v";
    }
};

TEST_F(ProjectInput, IsEncodedThroughTheDecoderLibraryCopyBesideTheProgram) {
    const std::string d2v = project();
    ASSERT_FALSE(d2v.empty());
    ini(d2v, {line("*PROFILE", "fast"), line("*FRAMES", "5 24")});
    RunResult r = run();
    // Before the library is copied in, the run must fail with status 2, name DGDecode.dll and
    // write nothing.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("DGDecode.dll"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(output()));

    // The library is copied from the program's own folder under the plain name the program looks
    // for beside itself.
    fs::copy_file(std::string(QV_PROGRAM_DIR) + "/DGDecode/DGDecode12.dll", prog() + "DGDecode.dll");
    r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    // *FRAMES "5 24" covers 20 of the project's 30 frames.
    EXPECT_EQ(s.frame_count(), 20);
    EXPECT_EQ(s.sequences.front().width(), 352);
}

}  // namespace
}  // namespace qvenc::test

namespace qvenc::test {
namespace {

// Grain the bitrate cannot pay for, then a clean picture: at full bias the second pass found no
// rate curve while the clean half could not go below quantizer 2 (and this libavcodec would
// corrupt its heap on the way out of that failure); down to the finest quantizer it finds one
// and follows the bias as asked.
TEST_F(EncoderDir, AFullBiasOnGrainThenACleanPictureIsFollowedNotACrash) {
    const std::string clip = work() + "mix.y4m";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=352x288:r=25,noise=alls=40:allf=t,"
        "format=yuv420p,trim=end_frame=30' -f lavfi -i 'testsrc2=s=352x288:r=25,format=yuv420p,"
        "trim=end_frame=30' -filter_complex '[0:v][1:v]concat=n=2:v=1' '" + clip + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string log = work() + "encode.log";
    ini(script("mix.avs", "FFVideoSource(\"" + clip + "\")\n"),
        {line("*BITRATE", "1500"), line("*BIAS", "100"), line("*GOP", "15 2"), "*NOSCD",
         line("*LOGFILE", log)});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    // The log must not say that complexity following was lowered: the encoder must keep the bias
    // it was asked for.
    EXPECT_EQ(read_all(log).find("complexity following lowered to"), std::string::npos);
    m2::Stream s = stream();
    ASSERT_TRUE(s.ok()) << s.error;
    // All 60 frames, 30 noisy and 30 clean, must be coded.
    EXPECT_EQ(s.frame_count(), 60);
}

}  // namespace
}  // namespace qvenc::test
