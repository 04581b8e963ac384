// The stream fix stage over what libavcodec's MPEG-2 encoder hands out: every packet of a small
// encode goes through the fixer with its pts, as the encoder program does, and the stream checker,
// ffprobe and mplex judge the result.
#include "companions/encoder/stream_fix.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/mpeg2_stream.h"
#include "tests/support/temp_dir.h"

namespace qvenc {
namespace {

namespace m2 = qv::test::mpeg2;
using qv::test::TempDir;

// ---------------------------------------------------------------------------------------------
// Encoding with libavcodec

struct Packet {
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
};

struct SourceClip {
    int width = 352;
    int height = 240;
    int rate_num = 24000;
    int rate_den = 1001;
    int frames = 41;
    int gop = 12;
    int b_frames = 2;
    bool interlaced = false;            // field DCT and field motion
    bool constant_rate = false;         // pictures carry a real vbv_delay
    std::set<int> chapters;             // frames that start a closed GOP
};

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A moving picture with some detail, so that motion search and B-frames have work.
void paint(AVFrame* f, int index) {
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) {
            const bool box = x / 16 % 4 == (index / 3) % 4 && y > 40 && y < 120;
            f->data[0][y * f->linesize[0] + x] =
                static_cast<uint8_t>(box ? 235 : ((x + 3 * index) ^ (y - 2 * index)) & 0xFF);
        }
    for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + (x + index) % 40);
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(128 - (y + index) % 40);
        }
}

// The packets in coded order with their pts (display frame numbers). A chapter frame is forced
// to an I-frame and the frame before it to a P-frame, so that no B-frame of the chapter's GOP
// refers to the GOP before: the GOP is closed in fact, and the fixer says so in its header.
std::vector<Packet> encode(const SourceClip& clip) {
    std::vector<Packet> packets;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (codec == nullptr) return packets;
    std::unique_ptr<AVCodecContext, CodecDeleter> c(avcodec_alloc_context3(codec));
    c->width = clip.width;
    c->height = clip.height;
    c->time_base = AVRational{clip.rate_den, clip.rate_num};
    c->framerate = AVRational{clip.rate_num, clip.rate_den};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = clip.gop;
    c->max_b_frames = clip.b_frames;
    c->bit_rate = 4000000;
    c->rc_max_rate = clip.constant_rate ? c->bit_rate : 8000000;
    if (clip.constant_rate) c->rc_min_rate = c->bit_rate;
    c->rc_buffer_size = 1835008;
    c->thread_count = 1;
    if (clip.interlaced) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return packets;

    std::unique_ptr<AVFrame, CodecDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = clip.width;
    frame->height = clip.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return packets;
    std::unique_ptr<AVPacket, CodecDeleter> packet(av_packet_alloc());

    auto drain = [&]() {
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                               packet->pts});
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < clip.frames; ++i) {
        if (av_frame_make_writable(frame.get()) < 0) return {};
        paint(frame.get(), i);
        frame->pts = i;
        frame->pict_type = clip.chapters.count(i)       ? AV_PICTURE_TYPE_I
                           : clip.chapters.count(i + 1) ? AV_PICTURE_TYPE_P
                                                        : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(c.get(), frame.get()) < 0) return {};
        drain();
    }
    avcodec_send_frame(c.get(), nullptr);
    drain();
    return packets;
}

// Every packet through the fixer, then the end the fixer asks for. Returns the stream, or an
// empty one with `error` set.
std::vector<uint8_t> fix_all(std::vector<Packet> packets, const StreamFixOptions& options,
                             const std::set<int>& chapters, std::string& error) {
    StreamFixer fixer(options);
    std::vector<uint8_t> stream;
    for (Packet& p : packets) {
        if (!fixer.fix_packet(p.bytes.data(), p.bytes.size(), p.pts,
                              chapters.count(static_cast<int>(p.pts)) > 0, error))
            return {};
        stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
    }
    size_t drop = 0;
    const bool ends = !packets.empty() && StreamFixer::ends_with_end_code(
                                              packets.back().bytes.data(), packets.back().bytes.size());
    const std::vector<uint8_t> tail = fixer.finish(ends, drop);
    stream.resize(stream.size() - drop);
    stream.insert(stream.end(), tail.begin(), tail.end());
    return stream;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Standard output and standard error of a command, and its exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    status = -1;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        status = ::pclose(pipe);
    }
    return out;
}

// One frame as ffprobe decodes it, in display order.
struct ProbedFrame {
    int repeat_pict = -1;
    bool interlaced = false;
    bool top_field_first = false;
};

// The frames ffprobe decodes and the GOP time codes it reads, in its order; `messages` gets
// anything else it said (errors).
std::vector<ProbedFrame> probe_frames(const std::string& path, std::vector<std::string>& time_codes,
                                      std::string& messages) {
    int status = 0;
    std::istringstream lines(
        run("ffprobe -v error -select_streams v -show_entries "
            "frame=repeat_pict,interlaced_frame,top_field_first:frame_side_data=timecode "
            "-of compact '" + path + "'",
            status));
    std::vector<ProbedFrame> frames;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "side_data|") continue;
        if (line.rfind("side_data|timecode=", 0) == 0) {
            time_codes.push_back(line.substr(line.find('=') + 1));
            continue;
        }
        if (line.rfind("frame|", 0) != 0) {
            messages += line + "\n";
            continue;
        }
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');)
            if (auto eq = part.find('='); eq != std::string::npos)
                fields[part.substr(0, eq)] = part.substr(eq + 1);
        frames.push_back({std::atoi(fields["repeat_pict"].c_str()), fields["interlaced_frame"] == "1",
                          fields["top_field_first"] == "1"});
    }
    if (status != 0) messages += "ffprobe exit status " + std::to_string(status) + "\n";
    return frames;
}

int64_t time_code_frames(const m2::TimeCode& t, int fps) {
    return ((t.hours * 60LL + t.minutes) * 60 + t.seconds) * fps + t.pictures;
}

// ---------------------------------------------------------------------------------------------
// Whole streams

struct StreamCase {
    const char* name;
    SourceClip clip;
    StreamFixOptions options;
    int frame_rate_code;            // what the sequence headers must say after the fix
    int time_code_fps;
    bool library_end_code = false;  // the last packet brings its own end code
};

const StreamCase STREAM_CASES[] = {
    {"film_pulldown_two_b_frames", {.frames = 41},
     {.pulldown = true}, 4, 30},
    {"film_pulldown_no_b_frames_chapters_no_end_code",
     {.frames = 30, .b_frames = 0, .chapters = {7, 17}},
     {.pulldown = true, .timecode_hours = 1, .timecode_minutes = 2, .timecode_seconds = 3,
      .timecode_frames = 4, .sequence_end_code = false}, 4, 30},
    {"film_pulldown_chapters_library_end_code",
     {.frames = 40, .chapters = {13, 21}},
     {.pulldown = true, .timecode_minutes = 59, .timecode_seconds = 59, .timecode_frames = 20}, 4, 30,
     true},
    {"film_pulldown_constant_rate",
     {.width = 720, .height = 480, .frames = 48, .constant_rate = true, .chapters = {24}},
     {.pulldown = true, .timecode_hours = 10}, 4, 30},
    {"pal_time_code_wraps_at_midnight_chapters",
     {.height = 288, .rate_num = 25, .rate_den = 1, .frames = 45, .chapters = {16, 30}},
     {.timecode_hours = 23, .timecode_minutes = 59, .timecode_seconds = 59, .timecode_frames = 10},
     3, 25},
    {"ntsc_open_gops_library_end_code_dropped",
     {.rate_num = 30000, .rate_den = 1001, .frames = 40},
     {.timecode_seconds = 10, .sequence_end_code = false}, 4, 30, true},
    {"film_without_pulldown_counts_24",
     {.frames = 30, .b_frames = 1, .chapters = {9}},
     {.timecode_frames = 23}, 1, 24},
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FixedStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FixedStreams, FlagsTimeCodesClosedGopsAndEndCodeAsAskedAndDecodersAgree) {
    const StreamCase& c = GetParam();
    std::vector<Packet> packets = encode(c.clip);
    ASSERT_EQ(packets.size(), static_cast<size_t>(c.clip.frames));
    // Debian's libavcodec ends a stream without an end code; a library that writes one must
    // not lead to two.
    ASSERT_FALSE(StreamFixer::ends_with_end_code(packets.back().bytes.data(),
                                                 packets.back().bytes.size()));
    if (c.library_end_code) packets.back().bytes.insert(packets.back().bytes.end(), {0, 0, 1, 0xB7});

    std::string error;
    const std::vector<uint8_t> bytes = fix_all(packets, c.options, c.clip.chapters, error);
    ASSERT_TRUE(error.empty()) << error;
    const m2::Stream s = m2::parse_stream(bytes);
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.frame_count(), c.clip.frames);

    const bool pulldown = c.options.pulldown;
    for (const m2::Sequence& q : s.sequences) {
        EXPECT_EQ(q.header.frame_rate_code, c.frame_rate_code);
        EXPECT_EQ(q.extension->progressive_sequence, !pulldown);
    }

    // Field flags by display order: 3:2 with pulldown, untouched without.
    const std::vector<const m2::Picture*> shown = s.pictures_in_display_order();
    std::vector<int64_t> fields_before{0};   // fields shown before each display frame
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "display frame " << i);
        const m2::PictureCodingExtension& e = *shown[i]->coding_extension;
        EXPECT_EQ(e.picture_structure, m2::FRAME_PICTURE);
        EXPECT_TRUE(e.progressive_frame);
        EXPECT_TRUE(e.chroma_420_type);
        EXPECT_TRUE(e.frame_pred_frame_dct);
        if (pulldown) {
            static const bool TFF[4] = {true, false, false, true};
            static const bool RFF[4] = {true, false, true, false};
            EXPECT_EQ(e.top_field_first, TFF[i % 4]);
            EXPECT_EQ(e.repeat_first_field, RFF[i % 4]);
        } else {
            EXPECT_FALSE(e.top_field_first);
            EXPECT_FALSE(e.repeat_first_field);
        }
        fields_before.push_back(fields_before.back() + (e.repeat_first_field ? 3 : 2));
    }
    if (pulldown) {
        // Four film frames fill five video frames.
        static const int FIELDS_BEFORE[4] = {0, 3, 5, 8};
        EXPECT_EQ(s.displayed_fields(), c.clip.frames / 4 * 10 + FIELDS_BEFORE[c.clip.frames % 4]);
    } else {
        EXPECT_EQ(s.displayed_fields(), 2 * c.clip.frames);
    }

    // GOPs: time codes count the video frames shown before each GOP's first frame; only the
    // first GOP (as the library writes it) and the chapter GOPs are closed.
    const int fps = c.time_code_fps;
    const int64_t start = ((c.options.timecode_hours * 60LL + c.options.timecode_minutes) * 60 +
                           c.options.timecode_seconds) * fps + c.options.timecode_frames;
    const std::vector<int64_t> starts = s.gop_start_frames();
    ASSERT_EQ(starts.size(), s.gops.size());
    std::set<int64_t> chapter_gops;
    for (size_t k = 0; k < s.gops.size(); ++k) {
        const m2::Gop& g = s.gops[k];
        SCOPED_TRACE(testing::Message() << "GOP " << k << " from display frame " << g.first_display_index);
        EXPECT_FALSE(g.time_code.drop_frame_flag);
        EXPECT_FALSE(g.broken_link);
        EXPECT_LT(g.time_code.pictures, fps);
        EXPECT_LT(g.time_code.hours, 24);
        const int64_t shown_before = fields_before[static_cast<size_t>(g.first_display_index)] / 2;
        EXPECT_EQ(time_code_frames(g.time_code, fps), (start + shown_before) % (24LL * 3600 * fps));
        const bool chapter = c.clip.chapters.count(static_cast<int>(g.first_display_index)) > 0;
        EXPECT_EQ(g.closed_gop, k == 0 || chapter);
        if (chapter) {
            EXPECT_EQ(starts[k], g.first_display_index);
            chapter_gops.insert(g.first_display_index);
        }
    }
    EXPECT_EQ(chapter_gops.size(), c.clip.chapters.size());
    if (c.clip.b_frames > 0) {
        // The plain GOPs really are open: the fixer closed only what it was told to.
        EXPECT_GT(s.gops.size(), 1 + c.clip.chapters.size());
    }

    EXPECT_EQ(s.sequence_end_codes, c.options.sequence_end_code ? 1 : 0);
    EXPECT_EQ(s.ends_with_end_code, c.options.sequence_end_code);

    // The decoder reads every frame without a complaint and shows the same fields.
    TempDir dir("qvfix");
    const std::string path = dir / "fixed.m2v";
    write_file(path, bytes);
    std::string messages;
    std::vector<std::string> time_codes;
    const std::vector<ProbedFrame> probed = probe_frames(path, time_codes, messages);
    EXPECT_EQ(messages, "");
    std::vector<std::string> written;
    for (const m2::Gop& g : s.gops) written.push_back(g.time_code.text());
    EXPECT_EQ(time_codes, written);
    ASSERT_EQ(probed.size(), shown.size());
    for (size_t i = 0; i < probed.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "decoded frame " << i);
        EXPECT_EQ(probed[i].repeat_pict, shown[i]->coding_extension->repeat_first_field ? 1 : 0);
        if (pulldown) {
            EXPECT_EQ(probed[i].top_field_first, shown[i]->coding_extension->top_field_first);
        }
    }

    // The DVD multiplexer takes it, and a DVD authored from it has its chapters at the chapter
    // frames; a frame inside a GOP is caught.
    int status = 0;
    const std::string author = std::string("bash '") + QV_SOURCE_DIR +
                               "/tests/support/dvd_author_check.sh' '" + path + "' '" + dir / "dvd" + "'";
    std::string frames;
    for (int f : c.clip.chapters) frames += " " + std::to_string(f);
    const std::string said = run(author + frames, status);
    if (WEXITSTATUS(status) == 77) return;   // no mplex or dvdauthor here
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    int64_t inside = 1;
    while (std::any_of(s.gops.begin(), s.gops.end(),
                       [&](const m2::Gop& g) { return g.first_display_index == inside; }))
        ++inside;
    const std::string refused = run(author + frames + " " + std::to_string(inside), status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << refused;
    EXPECT_NE(refused.find("chapter frame " + std::to_string(inside)), std::string::npos) << refused;
}

INSTANTIATE_TEST_SUITE_P(Encodes, FixedStreams, ::testing::ValuesIn(STREAM_CASES),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// Packets it refuses

// The offset of the first start code with this value at or after `from`, or the size.
size_t find_code(const std::vector<uint8_t>& bytes, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) return i;
    return bytes.size();
}

std::vector<uint8_t> without(std::vector<uint8_t> bytes, size_t from, size_t to) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
    return bytes;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RefusedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t display_index;
    bool close_gop;
    StreamFixOptions options;
    std::string error;
};

TEST(RefusedPackets, AClearErrorAndThePacketAndTheFixerAsTheyWere) {
    const std::vector<Packet> film = encode({.frames = 16});
    const std::vector<Packet> pal = encode({.rate_num = 25, .rate_den = 1, .frames = 2});
    const std::vector<Packet> interlaced = encode({.rate_num = 24000, .rate_den = 1001, .frames = 2,
                                                   .interlaced = true});
    ASSERT_EQ(film.size(), 16u);
    ASSERT_FALSE(pal.empty());
    ASSERT_FALSE(interlaced.empty());
    const std::vector<uint8_t>& first = film[0].bytes;     // sequence, GOP, I-frame
    const std::vector<uint8_t>& second = film[1].bytes;    // a P- or B-frame
    const size_t sequence_extension = find_code(first, 0xB5);
    const size_t gop = find_code(first, 0xB8);
    const size_t picture = find_code(first, 0x00, gop);
    const size_t coding_extension = find_code(first, 0xB5, picture);
    const size_t slice = find_code(first, 0x01, picture);
    ASSERT_LT(slice, first.size());
    // The second GOP's I-frame, with B-frames of its GOP shown before it.
    const Packet* open_gop = nullptr;
    for (const Packet& p : film)
        if (p.pts > 0 && find_code(p.bytes, 0xB8) < p.bytes.size()) open_gop = &p;
    ASSERT_NE(open_gop, nullptr);

    // Bytes after the GOP header's fields (01 80) that the time code of frame 0 (all zero bits)
    // would join into a start code; and a sequence extension of reserved level and chroma format
    // (08) before its zero bit-rate extension and marker (00 01), which clearing
    // progressive_sequence for pulldown would turn into one.
    std::vector<uint8_t> gop_tail = first;
    gop_tail[gop + 6] = 0xFF;
    gop_tail[gop + 7] = 0x00;
    gop_tail.insert(gop_tail.begin() + static_cast<std::ptrdiff_t>(gop + 8), {0x01, 0x80});
    std::vector<uint8_t> reserved_extension = first;
    reserved_extension[sequence_extension + 5] = 0x08;
    reserved_extension[sequence_extension + 6] = 0x00;
    reserved_extension[sequence_extension + 7] = 0x01;

    const StreamFixOptions plain;
    const StreamFixOptions pulldown{.pulldown = true};
    const RefusedCase cases[] = {
        {"empty", {}, 0, false, plain, "empty packet"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, 0, false, plain, "no start code"},
        {"junk_before", joined({'x'}, first), 0, false, plain, "bytes before the first start code"},
        {"negative_index", first, -1, false, plain, "negative display index"},
        {"cut_in_sequence_header", std::vector<uint8_t>(first.begin(), first.begin() + 9), 0, false,
         plain, "sequence header cut short"},
        {"cut_in_gop_header",
         std::vector<uint8_t>(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(gop + 6)),
         0, false, plain, "GOP header cut short"},
        {"cut_before_slices",
         std::vector<uint8_t>(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(slice)), 0,
         false, plain, "picture with no slice"},
        {"no_sequence_extension", without(first, sequence_extension, gop), 0, false, plain,
         "sequence header without a sequence extension"},
        {"no_coding_extension", without(first, coding_extension, slice), 0, false, plain,
         "picture without a picture coding extension"},
        {"two_pictures", joined(first, second), 0, false, plain, "second picture in the packet"},
        {"end_code_inside", joined(joined(first, {0, 0, 1, 0xB7}), {0, 0, 1, 1, 0x55}), 0, false,
         plain, "sequence end code inside the packet"},
        {"reserved_code", joined(first, {0, 0, 1, 0xB0}), 0, false, plain,
         "unexpected start code 176"},
        {"close_without_gop_header", second, film[1].pts, true, plain, "no GOP header to close"},
        {"close_an_open_gop", open_gop->bytes, open_gop->pts, true, plain, "it cannot be closed"},
        {"pulldown_of_pal", pal[0].bytes, 0, false, pulldown,
         "pulldown needs a 23.976 or 24 frame rate"},
        {"pulldown_of_field_prediction", interlaced[0].bytes, 0, false, pulldown,
         "coded with field prediction"},
        {"pulldown_before_a_sequence_header", second, film[1].pts, false, pulldown,
         "picture before any sequence header"},
        {"time_code_making_a_start_code", gop_tail, 0, false, plain,
         "the fix would make a start code at byte " + std::to_string(gop + 6)},
        {"pulldown_making_a_start_code", reserved_extension, 0, false, pulldown,
         "the fix would make a start code at byte " + std::to_string(sequence_extension + 5)},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFixer fixer(c.options);
        std::vector<uint8_t> bytes = c.bytes;
        std::string error;
        EXPECT_FALSE(fixer.fix_packet(bytes.data(), bytes.size(), c.display_index, c.close_gop, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(bytes, c.bytes);
    }

    // A refused packet leaves the fixer as it was: the good packets after it come out as from a
    // fresh fixer.
    const StreamFixOptions options{.pulldown = true, .timecode_seconds = 5};
    StreamFixer fresh(options);
    StreamFixer refused(options);
    std::string error;
    std::vector<uint8_t> bad = pal[0].bytes;
    ASSERT_FALSE(refused.fix_packet(bad.data(), bad.size(), 7, false, error));
    for (const Packet& p : film) {
        std::vector<uint8_t> a = p.bytes;
        std::vector<uint8_t> b = p.bytes;
        ASSERT_TRUE(fresh.fix_packet(a.data(), a.size(), p.pts, false, error)) << error;
        ASSERT_TRUE(refused.fix_packet(b.data(), b.size(), p.pts, false, error)) << error;
        EXPECT_EQ(a, b) << p.pts;
    }
}

TEST(RefusedPackets, EveryPrefixOfAPacketIsFixedOrLeftAlone) {
    const std::vector<Packet> film = encode({.frames = 1});
    ASSERT_EQ(film.size(), 1u);
    const std::vector<uint8_t>& whole = film[0].bytes;
    const size_t slice = find_code(whole, 0x01);
    for (size_t size = 0; size <= whole.size(); size += size < slice + 8 ? 1 : 61) {
        SCOPED_TRACE(size);
        StreamFixer fixer({.pulldown = true, .timecode_hours = 2});
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const std::vector<uint8_t> before = bytes;
        std::string error;
        if (fixer.fix_packet(bytes.data(), bytes.size(), 0, true, error)) {
            // Only a cut inside the slice data cannot be told from a whole picture.
            EXPECT_GT(size, slice);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(bytes, before);
        }
    }
}

}  // namespace
}  // namespace qvenc
