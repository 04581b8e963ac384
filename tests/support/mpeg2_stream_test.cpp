// The MPEG-2 stream checker, over streams that ffmpeg makes with the options under test (what
// ffprobe decodes from the same file is the reference for picture order and field flags), and
// over small streams written here bit by bit for what ffmpeg cannot make: soft pulldown, field
// pictures, end codes and broken input.
#include "tests/support/mpeg2_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qv::test::mpeg2 {
namespace {

// ---------------------------------------------------------------------------------------------
// Streams from ffmpeg

std::string run_output(const std::string& command) {
    // Runs the command through the shell and collects all of its standard output; stderr is not
    // captured, and if popen fails the result is an empty string, which probe_frames turns into no
    // frames.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// One decoded frame as ffprobe reports it, in display order.
struct ProbedFrame {
    // '?' stands for a frame whose pict_type field is present but empty.
    char type = '?';
    bool interlaced = false;
    bool top_field_first = false;
};

// Each line of ffprobe's compact output with p=0 looks like
// "pict_type=I|interlaced_frame=0|top_field_first=0", one line per decoded frame in display order;
// the line is split on '|' and each part at its first '='.
std::vector<ProbedFrame> probe_frames(const std::string& path) {
    std::vector<ProbedFrame> frames;
    // The path is wrapped in single quotes so that the shell passes it as one argument.
    std::istringstream lines(run_output(
        "ffprobe -v error -select_streams v -show_entries "
        "frame=pict_type,interlaced_frame,top_field_first -of compact=p=0 '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');)
            if (auto eq = part.find('='); eq != std::string::npos)
                fields[part.substr(0, eq)] = part.substr(eq + 1);
        // Lines without a pict_type key, such as blank ones, yield no frame, so the vector's size
        // is the number of frames.
        if (!fields.count("pict_type")) continue;
        // Only the first letter of pict_type is kept; the two flags count as set only when the
        // value is exactly "1".
        frames.push_back({fields["pict_type"].empty() ? '?' : fields["pict_type"][0],
                          fields["interlaced_frame"] == "1", fields["top_field_first"] == "1"});
    }
    return frames;
}

// Converts a time code to a frame count at a whole fps, ignoring drop_frame_flag; for example
// 01:02:03:04 at 25 gives ((1*60+2)*60+3)*25+4 = 93079.
int time_code_frames(const TimeCode& t, int fps) {
    return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * fps + t.pictures;
}

// One ffmpeg run and the values its parsed stream must show; the cases below use designated
// initializers, so they must name fields in this declaration order.
struct FfmpegCase {
    const char* name;
    const char* input;              // lavfi source
    int frames;
    const char* options;            // encoder options
    int width;
    int height;
    int frame_rate_code;
    int fps;                        // for the time code arithmetic
    // 1 is square pixels, the value expected when no -aspect is given.
    int aspect = 1;
    int chroma_format = CHROMA_420;
    bool progressive = true;        // progressive_sequence, progressive_frame, frame_pred_frame_dct
    bool top_field_first = false;
    bool alternate_scan = false;
    bool intra_vlc_format = false;
    // 0 means 8-bit DC precision; -dc 10 gives 2 and -dc 11 gives 3.
    int intra_dc_precision = 0;
    bool q_scale_type = false;
    bool closed_gops = false;       // every GOP closed
    // 0 skips the check; with 12, the GOP at index k must open with the I-frame shown as frame
    // 12*k.
    int open_gop_length = 0;        // open GOPs of this length: I-frames at its multiples
    const char* time_code = "00:00:00:00";
    // Compared with Sequence::bit_rate(), which is in bit/s, so 4000k is written as 4000000.
    int64_t bit_rate = 0;           // checked when not 0
    int64_t vbv_buffer_size = 0;
    bool vbv_delay = false;         // a real vbv_delay (constant rate) rather than 0xFFFF
    // -1 expects no sequence display extension at all.
    int video_format = -1;          // a sequence display extension with this video_format
};

// lavfi test sources; their rates match the cases' frame_rate_code: 25 is code 3, 30000/1001 code
// 4, 24000/1001 code 1.
const char* const PAL = "testsrc=size=720x576:rate=25";
const char* const NTSC = "testsrc=size=720x480:rate=30000/1001";
const char* const CIF = "testsrc=size=352x288:rate=25";
const char* const FILM = "testsrc=size=720x480:rate=24000/1001";

// The display_extension_film case expects the header's bit rate to equal -maxrate (9800k), not the
// -b:v average.
const FfmpegCase FFMPEG_CASES[] = {
    {.name = "pal_open_gops", .input = PAL, .frames = 40, .options = "-g 12 -bf 2",
     .width = 720, .height = 576, .frame_rate_code = 3, .fps = 25, .open_gop_length = 12},
    {.name = "three_b_frames", .input = CIF, .frames = 33, .options = "-g 8 -bf 3",
     .width = 352, .height = 288, .frame_rate_code = 3, .fps = 25, .open_gop_length = 8},
    {.name = "no_b_frames", .input = CIF, .frames = 25, .options = "-g 10 -bf 0",
     .width = 352, .height = 288, .frame_rate_code = 3, .fps = 25, .open_gop_length = 10},
    {.name = "closed_gops_time_code", .input = PAL, .frames = 37,
     .options = "-g 12 -bf 2 -flags +cgop -timecode 01:02:03:04 -aspect 16:9", .width = 720,
     .height = 576, .frame_rate_code = 3, .fps = 25, .aspect = 3, .closed_gops = true,
     .time_code = "01:02:03:04"},
    {.name = "interlaced_top_first", .input = NTSC, .frames = 31,
     .options = "-g 15 -bf 2 -flags +ildct+ilme -top 1 -alternate_scan 1 -aspect 16:9",
     .width = 720, .height = 480, .frame_rate_code = 4, .fps = 30, .aspect = 3,
     .progressive = false, .top_field_first = true, .alternate_scan = true,
     .open_gop_length = 15},
    {.name = "interlaced_bottom_first", .input = PAL, .frames = 16,
     .options = "-g 15 -bf 2 -flags +ildct+ilme -top 0 -aspect 4:3", .width = 720, .height = 576,
     .frame_rate_code = 3, .fps = 25, .aspect = 2, .progressive = false,
     .top_field_first = false, .open_gop_length = 15},
    {.name = "intra_vlc_dc10_nonlinear", .input = CIF, .frames = 13,
     .options = "-g 6 -bf 2 -intra_vlc 1 -dc 10 -non_linear_quant 1 -qmax 28", .width = 352,
     .height = 288, .frame_rate_code = 3, .fps = 25, .intra_vlc_format = true,
     .intra_dc_precision = 2, .q_scale_type = true, .open_gop_length = 6},
    {.name = "dc11", .input = CIF, .frames = 7, .options = "-g 6 -bf 2 -dc 11", .width = 352,
     .height = 288, .frame_rate_code = 3, .fps = 25, .intra_dc_precision = 3,
     .open_gop_length = 6},
    {.name = "constant_rate_dvd_buffer", .input = PAL, .frames = 16,
     .options = "-g 15 -bf 2 -b:v 4000k -minrate 4000k -maxrate 4000k -bufsize 1835008",
     .width = 720, .height = 576, .frame_rate_code = 3, .fps = 25, .open_gop_length = 15,
     .bit_rate = 4000000, .vbv_buffer_size = 1835008, .vbv_delay = true},
    {.name = "display_extension_film", .input = FILM, .frames = 13,
     .options = "-g 12 -bf 2 -seq_disp_ext 1 -video_format ntsc -b:v 6000k -maxrate 9800k "
                "-bufsize 1835008",
     .width = 720, .height = 480, .frame_rate_code = 1, .fps = 24, .open_gop_length = 12,
     .bit_rate = 9800000, .vbv_buffer_size = 1835008, .video_format = 2},
    {.name = "chroma_422", .input = CIF, .frames = 7, .options = "-g 6 -bf 2 -pix_fmt yuv422p",
     .width = 352, .height = 288, .frame_rate_code = 3, .fps = 25, .chroma_format = CHROMA_422,
     .open_gop_length = 6},
};

// gtest calls this to print a parameter, so failures name the case instead of dumping the struct's
// bytes.
void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class FfmpegStreams : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegStreams, HeadersAndPictureOrderMatchWhatWasAskedAndWhatFfprobeDecodes) {
    const FfmpegCase& c = GetParam();
    TempDir dir("qvmpeg2");
    const std::string path = dir / "stream.m2v";
    // -sc_threshold is set so high that scene changes add no I-frames, which keeps I-frames at the
    // multiples of -g that open_gop_length checks.
    const std::string command = std::string("ffmpeg -nostdin -v error -y -f lavfi -i ") + c.input +
                                " -frames:v " + std::to_string(c.frames) +
                                " -threads 1 -c:v mpeg2video -sc_threshold 1000000000 " +
                                c.options + " -f mpeg2video '" + path + "'";
    // system() returns 0 only when ffmpeg exits with status 0; the command is printed on failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const Stream s = parse_file(path);
    // ASSERT, not EXPECT: the checks below index into sequences and gops, which would be
    // meaningless after a parse error.
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_FALSE(s.sequences.empty());
    // Every requested frame must be in the stream, a field pair counting as one frame.
    ASSERT_EQ(s.frame_count(), c.frames);

    // Sequence headers, repeated before every GOP, all alike.
    EXPECT_EQ(s.sequences.size(), s.gops.size());
    for (const Sequence& q : s.sequences) {
        // ASSERT because the extension is dereferenced below; a stream without it would be MPEG-1.
        ASSERT_TRUE(q.extension);
        EXPECT_EQ(q.width(), c.width);
        EXPECT_EQ(q.height(), c.height);
        EXPECT_EQ(q.header.aspect_ratio_information, c.aspect);
        EXPECT_EQ(q.header.frame_rate_code, c.frame_rate_code);
        EXPECT_EQ(q.extension->progressive_sequence, c.progressive);
        EXPECT_EQ(q.extension->chroma_format, c.chroma_format);
        // None of these cases loads a matrix, so the default must be in force and reported in
        // raster order.
        EXPECT_FALSE(q.header.intra_matrix.loaded);
        EXPECT_EQ(q.header.intra_matrix.raster, DEFAULT_INTRA_MATRIX);
        // 0 in the case means the rate is not checked.
        if (c.bit_rate) {
            EXPECT_EQ(q.bit_rate(), c.bit_rate);
        }
        if (c.vbv_buffer_size) {
            EXPECT_EQ(q.vbv_buffer_size(), c.vbv_buffer_size);
        }
        // A display extension must appear exactly when the case asked for one with -seq_disp_ext.
        EXPECT_EQ(q.display_extension.has_value(), c.video_format >= 0);
        if (q.display_extension) {
            EXPECT_EQ(q.display_extension->video_format, c.video_format);
            EXPECT_EQ(q.display_extension->display_horizontal_size, c.width);
            EXPECT_EQ(q.display_extension->display_vertical_size, c.height);
        }
    }

    // Picture coding extensions.
    for (const Picture* p : s.pictures()) {
        SCOPED_TRACE(testing::Message() << "picture at byte " << p->offset);
        // Every picture must carry a coding extension, since e is taken from it unconditionally.
        ASSERT_TRUE(p->coding_extension);
        const PictureCodingExtension& e = *p->coding_extension;
        EXPECT_EQ(e.picture_structure, FRAME_PICTURE);
        EXPECT_EQ(e.progressive_frame, c.progressive);
        EXPECT_EQ(e.frame_pred_frame_dct, c.progressive);
        EXPECT_EQ(e.top_field_first, c.top_field_first);
        EXPECT_EQ(e.alternate_scan, c.alternate_scan);
        EXPECT_EQ(e.intra_vlc_format, c.intra_vlc_format);
        EXPECT_EQ(e.intra_dc_precision, c.intra_dc_precision);
        EXPECT_EQ(e.q_scale_type, c.q_scale_type);
        EXPECT_FALSE(e.repeat_first_field);
        // 0xFFFF marks a variable-rate stream; only the constant-rate case expects a real delay.
        EXPECT_EQ(p->vbv_delay != 0xFFFF, c.vbv_delay);
        EXPECT_GT(p->slices, 0);
        // Only the picture's own directions carry a range.
        EXPECT_EQ(e.f_code[0][0] != 15, p->picture_coding_type != I_PICTURE);
        EXPECT_EQ(e.f_code[1][0] != 15, p->picture_coding_type == B_PICTURE);
    }

    // Display order against the decoder's.
    const std::vector<ProbedFrame> probed = probe_frames(path);
    const std::vector<const Picture*> shown = s.pictures_in_display_order();
    ASSERT_EQ(probed.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "display frame " << i);
        // Display indices must run 0, 1, 2, ... with no gaps or repeats over the whole stream.
        EXPECT_EQ(shown[i]->display_index, static_cast<int64_t>(i));
        EXPECT_EQ(shown[i]->type_letter(), probed[i].type);
        // ffprobe reports interlaced_frame, the opposite of progressive_frame.
        EXPECT_EQ(shown[i]->coding_extension->progressive_frame, !probed[i].interlaced);
        // top_field_first is compared only where ffprobe marks the frame interlaced.
        if (probed[i].interlaced) {
            EXPECT_EQ(shown[i]->coding_extension->top_field_first, probed[i].top_field_first);
        }
    }

    // GOPs: each opens with an I-frame; time codes count display frames from the first GOP's.
    const std::vector<int64_t> starts = s.gop_start_frames();
    ASSERT_EQ(starts.size(), s.gops.size());
    // Running sum of frame counts: each GOP's first_display_index must equal the frames in all
    // GOPs before it.
    int64_t total = 0;
    for (size_t k = 0; k < s.gops.size(); ++k) {
        const Gop& g = s.gops[k];
        SCOPED_TRACE(testing::Message() << "GOP " << k);
        EXPECT_TRUE(g.has_header);
        // One sequence header per GOP, so GOP k falls under header k.
        EXPECT_EQ(g.sequence, static_cast<int>(k));
        EXPECT_EQ(g.first_display_index, total);
        total += g.frame_count();
        EXPECT_FALSE(g.broken_link);
        if (c.closed_gops) {
            EXPECT_TRUE(g.closed_gop);
            // In a closed GOP no B-frame shown before the I-frame belongs to it, so the I-frame is
            // the first frame displayed.
            EXPECT_EQ(starts[k], g.first_display_index);   // no frame shown before the I-frame
        }
        if (c.open_gop_length) {
            // In an open GOP the first displayed frame may precede the I-frame: with -g 12 -bf 2,
            // if B-frames 10 and 11 are coded after I-frame 12 they belong to GOP 1, whose
            // first_display_index is 10 while its start frame is 12.
            EXPECT_EQ(starts[k], static_cast<int64_t>(k) * c.open_gop_length);
        }
        EXPECT_FALSE(g.time_code.drop_frame_flag);
        // Each time code equals the first GOP's plus the frames shown before it; for example, with
        // a first time code of 01:02:03:04 at 25 fps, a GOP starting at display frame 12 must read
        // 01:02:03:16.
        EXPECT_EQ(time_code_frames(g.time_code, c.fps),
                  time_code_frames(s.gops[0].time_code, c.fps) + g.first_display_index);
    }
    // text() formats without drop frame as "hh:mm:ss:ff", matching the -timecode string given to
    // ffmpeg.
    EXPECT_EQ(s.gops[0].time_code.text(), c.time_code);
    EXPECT_TRUE(s.gops[0].closed_gop);   // the first GOP refers to nothing before it
    EXPECT_EQ(s.gop_lengths().size(), s.gops.size());
}

// The lambda names each instantiation after the case, so test names end in, for example,
// "/pal_open_gops".
INSTANTIATE_TEST_SUITE_P(Options, FfmpegStreams, ::testing::ValuesIn(FFMPEG_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FfmpegStreamMatrices, CustomMatricesReadInZigzagAndGivenInRasterOrder) {
    TempDir dir("qvmpeg2");
    const std::string path = dir / "matrices.m2v";
    // ffmpeg takes its matrices in raster order; values that name their position show any mix-up.
    std::string intra;
    std::string non_intra;
    std::array<uint8_t, 64> intra_raster{};
    std::array<uint8_t, 64> non_intra_raster{};
    for (int i = 0; i < 64; ++i) {
        // Values follow raster position: intra 8..71 rising, non-intra 100..37 falling, all
        // nonzero and distinct, so any transposition or scan mix-up changes some compared entry.
        intra_raster[i] = static_cast<uint8_t>(8 + i);
        non_intra_raster[i] = static_cast<uint8_t>(100 - i);
        // Builds comma-separated lists with no leading comma, the form ffmpeg's -intra_matrix and
        // -inter_matrix take.
        intra += (i ? "," : "") + std::to_string(intra_raster[i]);
        non_intra += (i ? "," : "") + std::to_string(non_intra_raster[i]);
    }
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(CIF) +
                                " -frames:v 7 -threads 1 -c:v mpeg2video -g 6 -bf 2 -intra_matrix " +
                                intra + " -inter_matrix " + non_intra + " -f mpeg2video '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Stream s = parse_file(path);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_FALSE(s.sequences.empty());
    for (const Sequence& q : s.sequences) {
        EXPECT_TRUE(q.header.intra_matrix.loaded);
        EXPECT_TRUE(q.header.non_intra_matrix.loaded);
        EXPECT_EQ(q.header.intra_matrix.raster, intra_raster);
        EXPECT_EQ(q.header.non_intra_matrix.raster, non_intra_raster);
        // Sent order: down the first column's second entry after the first row's second.
        EXPECT_EQ(q.header.intra_matrix.zigzag[1], 9);
        EXPECT_EQ(q.header.intra_matrix.zigzag[2], 16);
        EXPECT_EQ(q.header.intra_matrix.zigzag[63], 71);
    }
}

// ---------------------------------------------------------------------------------------------
// Streams written here

class BitWriter {
public:
    // Appends the low `bits` bits of value, most significant first; higher bits of value are
    // ignored. For example put(5, 3) on a fresh byte gives 0xA0 (101 followed by five zero bits).
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // A new zero byte is opened only when the previous one is full, so bits are ORed into
            // a byte that already holds zeros.
            if (bit_ == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - bit_));
            bit_ = (bit_ + 1) % 8;
        }
    }
    // Resetting bit_ byte-aligns: the unused low bits of the partial last byte stay zero, serving
    // as the stuffing that must precede a start code.
    void start_code(uint8_t code) {
        bit_ = 0;
        bytes_.insert(bytes_.end(), {0, 0, 1, code});
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    // Bits already written into the last byte, 0 meaning the next put starts a new byte.
    int bit_ = 0;
};

struct HandPicture {
    int type = I_PICTURE;
    int temporal_reference = 0;
    int structure = FRAME_PICTURE;
    bool top_field_first = false;
    bool repeat_first_field = false;
    bool progressive_frame = true;
    // false omits the picture coding extension, which the parser must reject in an MPEG-2 stream.
    bool coding_extension = true;
    int slices = 1;
};

// A small MPEG-2 stream: one sequence header with its extension, one GOP and the pictures given,
// each with a picture coding extension and slices of a few bytes of (undecoded) data.
struct HandStream {
    int width = 720;
    int height = 480;
    int aspect = 2;
    int frame_rate_code = 4;
    // Written as the sequence header's marker bit; false makes the header invalid.
    bool sequence_marker = true;
    bool progressive_sequence = false;
    bool intra_matrix = false;
    // Every loaded intra entry but the first, which is written as 8; 0 makes a forbidden matrix.
    uint8_t intra_matrix_value = 16;
    bool closed_gop = true;
    bool broken_link = false;
    TimeCode time_code{.drop_frame_flag = true, .hours = 1, .minutes = 2, .seconds = 3, .pictures = 4};
    std::vector<HandPicture> pictures;
    bool end_code = true;

    // Lays out, in this order, the sequence header, its sequence extension, one GOP header, then
    // each picture's header, coding extension and slices, and optionally the end code; each
    // start_code call byte-aligns the fields before it.
    std::vector<uint8_t> bytes() const {
        BitWriter w;
        w.start_code(SEQUENCE_HEADER);
        w.put(static_cast<uint32_t>(width), 12);
        w.put(static_cast<uint32_t>(height), 12);
        w.put(static_cast<uint32_t>(aspect), 4);
        w.put(static_cast<uint32_t>(frame_rate_code), 4);
        // bit_rate_value 9800000 / 400 = 24500, within 18 bits; bit_rate() multiplies back to
        // 9800000.
        w.put(9800000 / 400, 18);
        w.put(sequence_marker, 1);
        // vbv_buffer_size_value 112, checked as 112 * 16384 bits.
        w.put(112, 10);
        // constrained_parameters_flag, then load_intra_quantiser_matrix.
        w.put(0, 1);
        w.put(intra_matrix, 1);
        if (intra_matrix)
            for (int i = 0; i < 64; ++i) w.put(i == 0 ? 8 : intra_matrix_value, 8);
        // load_non_intra_quantiser_matrix is 0, so the default non-intra matrix stays in force.
        w.put(0, 1);
        w.start_code(EXTENSION_START);
        // Extension identifier 1 marks a sequence extension.
        w.put(1, 4);
        // profile_and_level_indication: escape bit 0, profile 4 (main) in the next three bits and
        // level 8 (main) in the low four, as checked in HeaderFieldsEndCodeAndFieldPictures.
        w.put(0x48, 8);
        w.put(progressive_sequence, 1);
        w.put(CHROMA_420, 2);
        // Size, bit rate and buffer size extensions are all 0, so the 12-bit and 18-bit header
        // values alone give width, height and rate; then a marker bit.
        w.put(0, 2);
        w.put(0, 2);
        w.put(0, 12);
        w.put(1, 1);
        w.put(0, 8);
        w.put(0, 1);
        // frame_rate_extension_n and _d are 0, so code 4 gives 30000/1001 unchanged.
        w.put(0, 2);
        w.put(0, 5);
        w.start_code(GROUP_START);
        // Time code fields with a marker bit between minutes and seconds, then closed_gop and
        // broken_link: 25 bits, padded to four bytes by the next start code.
        w.put(time_code.drop_frame_flag, 1);
        w.put(static_cast<uint32_t>(time_code.hours), 5);
        w.put(static_cast<uint32_t>(time_code.minutes), 6);
        w.put(1, 1);
        w.put(static_cast<uint32_t>(time_code.seconds), 6);
        w.put(static_cast<uint32_t>(time_code.pictures), 6);
        w.put(closed_gop, 1);
        w.put(broken_link, 1);
        for (const HandPicture& p : pictures) {
            w.start_code(PICTURE_START);
            w.put(static_cast<uint32_t>(p.temporal_reference), 10);
            w.put(static_cast<uint32_t>(p.type), 3);
            // vbv_delay 0xFFFF: the stream gives no delay.
            w.put(0xFFFF, 16);
            // Each 4-bit group is full_pel 0 followed by an f_code of 7, so forward_f_code and
            // backward_f_code read 7 where the type has them.
            if (p.type == P_PICTURE || p.type == B_PICTURE) w.put(0x7, 4);
            if (p.type == B_PICTURE) w.put(0x7, 4);
            // extra_bit_picture 0: no extra information follows.
            w.put(0, 1);
            if (p.coding_extension) {
                w.start_code(EXTENSION_START);
                // Extension identifier 8 marks a picture coding extension.
                w.put(8, 4);
                w.put(p.type == I_PICTURE ? 0xFF : 0x55, 8);
                w.put(p.type == B_PICTURE ? 0x55 : 0xFF, 8);
                // intra_dc_precision 0, i.e. 8 bits.
                w.put(0, 2);
                w.put(static_cast<uint32_t>(p.structure), 2);
                w.put(p.top_field_first, 1);
                w.put(p.progressive_frame, 1);   // frame_pred_frame_dct
                // concealment_motion_vectors, q_scale_type, intra_vlc_format and alternate_scan,
                // all 0.
                w.put(0, 1);
                w.put(0, 1);
                w.put(0, 1);
                w.put(0, 1);
                w.put(p.repeat_first_field, 1);
                w.put(p.progressive_frame, 1);   // chroma_420_type
                w.put(p.progressive_frame, 1);
                // composite_display_flag 0, so no composite fields follow.
                w.put(0, 1);
            }
            // Slice start codes count from 1; each is followed by four bytes the parser only
            // skips.
            for (int k = 0; k < p.slices; ++k) {
                w.start_code(static_cast<uint8_t>(k + 1));
                w.put(0x12345678, 32);
            }
        }
        if (end_code) w.start_code(SEQUENCE_END);
        return w.bytes();
    }
};

std::vector<HandPicture> frames(const std::vector<std::pair<bool, bool>>& tff_rff) {
    std::vector<HandPicture> pictures;
    for (size_t i = 0; i < tff_rff.size(); ++i)
        pictures.push_back({.type = i == 0 ? I_PICTURE : P_PICTURE,
                            .temporal_reference = static_cast<int>(i),
                            .top_field_first = tff_rff[i].first,
                            .repeat_first_field = tff_rff[i].second});
    return pictures;
}

struct PulldownCase {
    const char* name;
    bool progressive_sequence;
    int frame_rate_code;
    std::vector<std::pair<bool, bool>> tff_rff;
    int64_t displayed_fields;
};

TEST(HandMadeStreams, PulldownFlagsAndTheFieldsTheyShow) {
    // Expected fields: 8 frames with repeat_first_field on 4 give 8 * 2 + 4 = 20. In the
    // progressive case, rff alone is 2 periods (4), rff with tff 3 periods (6), neither 1 period
    // (2).
    const PulldownCase cases[] = {
        // 3:2 soft pulldown of film flagged at 29.97: four frames show as ten fields.
        {"soft_pulldown", false, 4, {{true, true}, {false, false}, {false, true}, {true, false},
                                     {true, true}, {false, false}, {false, true}, {true, false}}, 20},
        // A progressive sequence repeats whole frames: twice, three times, once.
        {"frame_repeats", true, 1, {{false, true}, {true, true}, {false, false}}, 4 + 6 + 2},
    };
    for (const PulldownCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandStream h;
        h.progressive_sequence = c.progressive_sequence;
        h.frame_rate_code = c.frame_rate_code;
        // The frames keep progressive_frame true, which repeat_first_field requires even in the
        // interlaced 29.97 sequence.
        h.pictures = frames(c.tff_rff);
        const Stream s = parse_stream(h.bytes());
        ASSERT_TRUE(s.ok()) << s.error;
        ASSERT_EQ(s.frame_count(), static_cast<int64_t>(c.tff_rff.size()));
        const auto shown = s.pictures_in_display_order();
        for (size_t i = 0; i < shown.size(); ++i) {
            // Display order equals coded order here, so shown[i] lines up with the i-th flag pair.
            EXPECT_EQ(shown[i]->coding_extension->top_field_first, c.tff_rff[i].first) << i;
            EXPECT_EQ(shown[i]->coding_extension->repeat_first_field, c.tff_rff[i].second) << i;
            EXPECT_TRUE(shown[i]->coding_extension->progressive_frame);
        }
        EXPECT_EQ(s.displayed_fields(), c.displayed_fields);
        // Each hand stream ends with exactly one end code.
        EXPECT_TRUE(s.ends_with_end_code);
        EXPECT_EQ(s.sequence_end_codes, 1);
    }
}

TEST(HandMadeStreams, HeaderFieldsEndCodeAndFieldPictures) {
    HandStream h;
    h.intra_matrix = true;
    h.intra_matrix_value = 40;
    h.closed_gop = false;
    h.broken_link = true;
    // Frame 0 as two field pictures (I top, P bottom), then frame 2 coded before frame 1 as
    // another field pair.
    h.pictures = {{.type = I_PICTURE, .temporal_reference = 0, .structure = TOP_FIELD,
                   .progressive_frame = false, .slices = 2},
                  {.type = P_PICTURE, .temporal_reference = 0, .structure = BOTTOM_FIELD,
                   .progressive_frame = false},
                  {.type = P_PICTURE, .temporal_reference = 2, .structure = BOTTOM_FIELD,
                   .progressive_frame = false},
                  {.type = P_PICTURE, .temporal_reference = 2, .structure = TOP_FIELD,
                   .progressive_frame = false},
                  {.type = B_PICTURE, .temporal_reference = 1, .top_field_first = true,
                   .progressive_frame = false}};
    const Stream s = parse_stream(h.bytes());
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.sequences.size(), 1u);
    const Sequence& q = s.sequences[0];
    EXPECT_EQ(q.width(), 720);
    EXPECT_EQ(q.height(), 480);
    EXPECT_EQ(q.bit_rate(), 9800000);
    // 112 units of 16384 bits = 1835008.
    EXPECT_EQ(q.vbv_buffer_size(), 112 * 16384);
    EXPECT_EQ(q.frame_rate_num(), 30000);
    EXPECT_EQ(q.frame_rate_den(), 1001);
    EXPECT_EQ(q.extension->profile, 4);
    EXPECT_EQ(q.extension->level, 8);
    EXPECT_TRUE(q.header.intra_matrix.loaded);
    EXPECT_EQ(q.header.intra_matrix.raster[0], 8);
    // Raster position 63 is also the last zigzag entry, written as intra_matrix_value 40.
    EXPECT_EQ(q.header.intra_matrix.raster[63], 40);
    EXPECT_FALSE(q.header.non_intra_matrix.loaded);
    EXPECT_EQ(q.header.non_intra_matrix.raster, DEFAULT_NON_INTRA_MATRIX);

    ASSERT_EQ(s.gops.size(), 1u);
    const Gop& g = s.gops[0];
    // drop_frame_flag true puts ';' before the frame number.
    EXPECT_EQ(g.time_code.text(), "01:02:03;04");
    EXPECT_FALSE(g.closed_gop);
    EXPECT_TRUE(g.broken_link);
    // Two field pairs and one frame picture make three frames from five pictures.
    EXPECT_EQ(g.frame_count(), 3);
    EXPECT_EQ(s.coded_types(), "IPPPB");
    EXPECT_EQ(s.display_types(), "IPBPP");
    std::vector<int64_t> display;
    std::vector<bool> second;
    for (const Picture& p : g.pictures) {
        display.push_back(p.display_index);
        second.push_back(p.second_field);
    }
    // Both fields of a pair share their frame's display index.
    EXPECT_EQ(display, (std::vector<int64_t>{0, 0, 2, 2, 1}));
    EXPECT_EQ(second, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(g.pictures[0].slices, 2);
    EXPECT_EQ(g.pictures[0].forward_f_code, 0);
    EXPECT_EQ(g.pictures[1].forward_f_code, 7);
    EXPECT_EQ(g.pictures[4].backward_f_code, 7);
    // The extension's backward horizontal f_code is 5 from the 0x55 byte.
    EXPECT_EQ(g.pictures[4].coding_extension->f_code[1][0], 5);
    // Four field pictures show one field each; the B frame shows two.
    EXPECT_EQ(s.displayed_fields(), 4 + 2);
    EXPECT_EQ(s.gop_start_frames(), std::vector<int64_t>{0});
    EXPECT_TRUE(s.ends_with_end_code);

    h.end_code = false;
    // Without the end code the stream is still complete and valid; only the end-code record
    // changes.
    const Stream without = parse_stream(h.bytes());
    ASSERT_TRUE(without.ok()) << without.error;
    EXPECT_FALSE(without.ends_with_end_code);
    EXPECT_EQ(without.sequence_end_codes, 0);
}

// Two complete hand streams, each with its own header, GOP and end code, joined end to end; the
// second's time code is reset to all zeros.
TEST(HandMadeStreams, TwoSequencesAfterAnEndCode) {
    HandStream h;
    h.pictures = frames({{false, false}, {false, false}});
    std::vector<uint8_t> bytes = h.bytes();
    h.time_code = {};
    h.pictures = frames({{false, false}, {false, false}, {false, false}});
    const std::vector<uint8_t> second = h.bytes();
    bytes.insert(bytes.end(), second.begin(), second.end());
    const Stream s = parse_stream(bytes);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.sequence_end_codes, 2);
    EXPECT_EQ(s.gop_lengths(), (std::vector<int>{2, 3}));
    EXPECT_EQ(s.gop_start_frames(), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(s.gops[1].sequence, 1);
    // Display indices run on across sequences: 2 frames in the first stream, so the second
    // stream's third frame is 2 + 2 = 4.
    EXPECT_EQ(s.gops[1].pictures[2].display_index, 4);
}

// Broken input: a clear error naming what is wrong, whatever was read before kept.
struct BrokenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
};

// Takes a plain function pointer so captureless lambdas convert to it; change edits a three-frame
// stream before it is serialized.
std::vector<uint8_t> hand(void (*change)(HandStream&)) {
    HandStream h;
    h.pictures = frames({{false, false}, {false, false}, {false, false}});
    change(h);
    return h.bytes();
}

// Truncates to the first size bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HandMadeStreams, BrokenInputGivesAnErrorNamingTheFault) {
    const std::vector<uint8_t> good = hand([](HandStream&) {});
    // The unmodified stream must parse cleanly, so each case's error comes from its one change.
    ASSERT_TRUE(parse_stream(good).ok()) << parse_stream(good).error;
    const std::vector<uint8_t> no_end = hand([](HandStream& h) { h.end_code = false; });
    // Bytes that open with start code 0xBA, expected to be rejected as a system stream.
    const std::vector<uint8_t> pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    // Offsets in good: sequence header 0..11, sequence extension 12..21, GOP 22..29, the first
    // picture header 30..37, its coding extension 38..46, first slice from 47. So 9 and 28 cut
    // inside headers, 40 cuts after the picture header, 45 inside the coding extension and 49
    // inside the first slice start code.
    const BrokenCase cases[] = {
        {"empty", {}, "empty stream"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "no start code"},
        {"junk_before", cat({'x', 'y'}, good), "bytes before the first start code"},
        {"program_stream", cat(pack, good), "system stream"},
        {"picture_first", std::vector<uint8_t>(good.begin() + 30, good.end()), "does not begin"},
        {"cut_in_sequence_header", cut(good, 9), "sequence header cut short"},
        {"cut_in_gop_header", cut(good, 28), "GOP header cut short"},
        {"cut_after_picture_header", cut(good, 40), "ends inside a picture"},
        {"cut_in_coding_extension", cut(good, 45), "picture coding extension cut short"},
        {"cut_before_slices", cut(good, 49), "no slice"},
        {"marker_bit", hand([](HandStream& h) { h.sequence_marker = false; }), "marker bit"},
        {"frame_rate_code", hand([](HandStream& h) { h.frame_rate_code = 0; }), "frame_rate_code 0"},
        {"aspect", hand([](HandStream& h) { h.aspect = 9; }), "aspect_ratio_information 9"},
        {"zero_size", hand([](HandStream& h) { h.width = 0; }), "size of 0"},
        {"matrix_zero", hand([](HandStream& h) { h.intra_matrix = true; h.intra_matrix_value = 0; }),
         "forbidden value 0"},
        {"picture_type", hand([](HandStream& h) { h.pictures[1].type = 6; }), "picture_coding_type 6"},
        {"no_coding_extension", hand([](HandStream& h) { h.pictures[1].coding_extension = false; }),
         "without a picture coding extension"},
        {"no_slices", hand([](HandStream& h) { h.pictures[1].slices = 0; }), "picture with no slice"},
        {"unpaired_field", hand([](HandStream& h) {
             h.pictures[2].structure = TOP_FIELD;
             h.pictures[2].progressive_frame = false;
         }), "without its second field"},
        {"same_parity_fields", hand([](HandStream& h) {
             // Two bottom fields with one temporal reference form a pair of the same parity.
             h.pictures[1].structure = h.pictures[2].structure = BOTTOM_FIELD;
             h.pictures[1].progressive_frame = h.pictures[2].progressive_frame = false;
             h.pictures[2].temporal_reference = 1;
         }), "same parity"},
        {"rff_interlaced", hand([](HandStream& h) {
             // repeat_first_field is only allowed on a progressive frame.
             h.pictures[1].progressive_frame = false;
             h.pictures[1].repeat_first_field = true;
         }), "repeat_first_field set on an interlaced frame"},
        {"interlaced_in_progressive", hand([](HandStream& h) {
             h.progressive_sequence = true;
             h.pictures[1].progressive_frame = false;
         }), "interlaced picture in a progressive sequence"},
        {"temporal_references", hand([](HandStream& h) { h.pictures[2].temporal_reference = 1; }),
         "temporal references"},
        {"bytes_after_end", cat(good, {0, 0, 7}), "after the sequence end code"},
        {"slice_after_end", cat(good, {0, 0, 1, 1, 5}), "after the sequence end code"},
        {"gop_after_end_of_stream", cat(no_end, {0, 0, 1, GROUP_START, 0, 8, 0, 0}),
         "no picture following"},
        {"sequence_error", cat(no_end, {0, 0, 1, SEQUENCE_ERROR}), "sequence error"},
        {"reserved", cat(no_end, {0, 0, 1, 0xB0}), "reserved start code"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Stream s = parse_stream(c.bytes);
        // Only a substring of the error is checked, so the message may carry the offset and other
        // details.
        EXPECT_NE(s.error.find(c.error), std::string::npos) << "error: " << s.error;
    }
}

TEST(HandMadeStreams, EveryPrefixOfAStreamParsesWithoutHarm) {
    HandStream h;
    h.pictures = frames({{true, true}, {false, false}, {false, true}, {true, false}});
    // Three slices in picture 2 give cuts inside several slices' data.
    h.pictures[2].slices = 3;
    const std::vector<uint8_t> bytes = h.bytes();
    const Stream full = parse_stream(bytes);
    ASSERT_TRUE(full.ok()) << full.error;
    // size stops before the full length, so no prefix holds the whole end code, which is the
    // stream's last four bytes.
    for (size_t size = 0; size < bytes.size(); ++size) {
        const Stream s = parse_stream(std::span(bytes.data(), size));
        EXPECT_FALSE(s.ends_with_end_code) << size;
        // A cut stream must not count more frames than the whole one.
        EXPECT_LE(s.frame_count(), full.frame_count()) << size;
        // A cut inside the headers is an error; one inside slice data cannot be told apart from
        // a stream that ends there, but it never shows a frame that was not read whole.
        if (s.ok()) {
            // An accepted prefix must hold at least the first picture's header and coding
            // extension, which end at byte offset + 16 (30 + 16 = 46).
            EXPECT_GT(size, full.gops[0].pictures[0].offset + 16) << size;
        }
    }
}

TEST(StreamFiles, UnreadableFileNamesIt) {
    TempDir dir("qvmpeg2");
    // The file is named inside a temporary directory and never created.
    const Stream s = parse_file(dir / "missing.m2v");
    EXPECT_NE(s.error.find("missing.m2v"), std::string::npos) << s.error;
    // Nothing was read, so there are no GOPs.
    EXPECT_TRUE(s.gops.empty());
}

}  // namespace
}  // namespace qv::test::mpeg2
