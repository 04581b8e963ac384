// The encode loop on its own: frames from a reader in memory, the stream into a sink in memory,
// progress and stop requests through the observer, and every failure handed back as one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/mpeg2_encode.h"
#include "tests/support/mpeg2_stream.h"
#include "tests/support/temp_dir.h"

namespace qvenc {
namespace {

namespace m2 = qv::test::mpeg2;

// A moving gradient, failing at one frame when asked.
class Gradient : public FrameReader {
public:
    // The luma buffer holds one frame of w*h bytes. A single chroma buffer of w*h/4 bytes set to
    // 128 serves as both U and V, so every frame has neutral colour.
    Gradient(int w, int h) : w_(w), h_(h), y_(w * h), c_(w * h / 4, 128) {}
    bool read(int64_t index, PlaneView& p, std::string& error) override {
        // The failure check comes before any pixel is written, so a failing index leaves the
        // buffer holding the previous frame and hands back only the error line.
        if (index == fail_at) {
            error = "frame " + std::to_string(index) + " is unreadable";
            return false;
        }
        // Each luma sample is (x + 2*row + 3*index) & 0xFF, so the pattern moves three levels per
        // frame. For example, x=10, row=5 in frame 2 gives 10+10+6 = 26.
        for (int row = 0; row < h_; ++row)
            for (int x = 0; x < w_; ++x)
                y_[row * w_ + x] = static_cast<uint8_t>((x + 2 * row + 3 * index) & 0xFF);
        // The view points into the reader's own buffers, so it stays valid only until the next
        // read. Chroma pitch is half the luma pitch, and U and V share one buffer.
        p = {y_.data(), c_.data(), c_.data(), w_, w_ / 2};
        return true;
    }
    // The default of -1 matches no frame these tests read, since their plans start at index 0.
    int64_t fail_at = -1;

private:
    int w_, h_;
    std::vector<uint8_t> y_, c_;
};

// The gradient lent from buffers of its own with the given pitch (chroma half of it), the planes
// starting `offset` bytes past a 64-byte boundary. A buffer given back is scribbled over at
// once, so a frame the encoder used after its loan ended would change the stream.
class LendingGradient : public FrameReader {
public:
    // The pitch must be at least the width, because each row copies w bytes into a pitch-wide
    // slot. Bytes past the width stay zero.
    LendingGradient(int w, int h, int pitch, std::size_t offset)
        : source_(w, h), w_(w), h_(h), pitch_(pitch), offset_(offset) {}
    bool read(int64_t index, PlaneView& p, std::string& error) override {
        return source_.read(index, p, error);
    }
    // Answering true sends the encoder through lend() rather than read(). read() still passes
    // frames straight through from the inner gradient.
    bool lends() const override { return true; }
    void fail_at(int64_t index) { source_.fail_at = index; }
    // Builds a fresh buffer for every call from a fresh read of the inner gradient, so no two
    // loans share memory. A failed read returns null without counting a loan.
    std::unique_ptr<FrameLoan> lend(int64_t index, std::string& error) override {
        PlaneView in;
        if (!source_.read(index, in, error)) return nullptr;
        // Each chroma plane is pitch/2 wide and h/2 tall, that is luma/4 bytes, so the three
        // planes together take luma*3/2. With pitch 256 and h 144 that is 36864 + 2 * 9216 = 55296
        // bytes.
        const std::size_t luma = static_cast<std::size_t>(pitch_) * h_;
        // The extra 64 + offset bytes leave room to move the start up to a 64-byte boundary and
        // then past it by offset.
        auto loan = std::make_unique<Loan>(*this, 64 + offset_ + luma * 3 / 2);
        uint8_t* y = loan->storage.data();
        // This adds 0 to 63 bytes to reach the next multiple of 64. If the address mod 64 is 40 it
        // adds 24; if it is 0, the outer % 64 makes it add 0 rather than 64.
        y += (64 - reinterpret_cast<std::uintptr_t>(y) % 64) % 64 + offset_;
        // U starts right after the luma plane and V right after U, with no padding between planes.
        uint8_t* u = y + luma;
        uint8_t* v = u + luma / 4;
        for (int row = 0; row < h_; ++row)
            std::memcpy(y + row * pitch_, in.y + row * in.y_pitch, static_cast<std::size_t>(w_));
        for (int row = 0; row < h_ / 2; ++row) {
            std::memcpy(u + row * pitch_ / 2, in.u + row * in.c_pitch,
                        static_cast<std::size_t>(w_ / 2));
            std::memcpy(v + row * pitch_ / 2, in.v + row * in.c_pitch,
                        static_cast<std::size_t>(w_ / 2));
        }
        // The planes carry the chosen pitch, not the width, so the encoder must honour the stride.
        loan->planes = {y, u, v, pitch_, pitch_ / 2};
        // Counted only once the copy has succeeded, so lent minus returned is the number of loans
        // still held.
        ++lent;
        return loan;
    }
    std::atomic<int> lent{0};
    std::atomic<int> returned{0};

private:
    // Owns the bytes behind one lent frame. Its life is the loan's life.
    struct Loan : FrameLoan {
        Loan(LendingGradient& owner, std::size_t bytes) : reader(owner), storage(bytes) {}
        // Filling the storage with 0x5A on return makes any later use of these planes change the
        // encoded bytes. The counter lets tests check that every loan ended. The loan refers to
        // its reader, so it must not outlive it.
        ~Loan() override {
            std::fill(storage.begin(), storage.end(), uint8_t{0x5A});
            ++reader.returned;
        }
        LendingGradient& reader;
        std::vector<uint8_t> storage;
    };
    Gradient source_;
    int w_, h_, pitch_;
    std::size_t offset_;
};

// Collects the stream in memory. fail_after, when not negative, refuses any write that would take
// the total past that many bytes.
class Memory : public ByteSink {
public:
    bool write(const uint8_t* data, std::size_t size, std::string& error) override {
        // The whole chunk that would cross the limit is refused and nothing of it is appended.
        // With a limit of 2000, 1990 bytes held and a chunk of 20, the write fails and 1990 bytes
        // remain.
        if (fail_after >= 0 && static_cast<int64_t>(bytes.size() + size) > fail_after) {
            error = "cannot write: the disk is full";
            return false;
        }
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
    int64_t fail_after = -1;
};

// Keeps the pass numbers in the order they started, every finished pass's progress, and the most
// recent per-frame progress.
class Recorder : public ProgressObserver {
public:
    void pass_started(const Progress& p) override { started.push_back(p.pass); }
    void frame_done(const Progress& p) override { last = p; }
    void pass_finished(const Progress& p) override { finished.push_back(p); }
    // A stop is requested once the last reported frame reaches stop_after. That is checked against
    // what frame_done last recorded, so it tracks the encoder's own reporting.
    bool stop_requested() const override { return stop_after >= 0 && last.frame >= stop_after; }
    std::vector<int> started;
    std::vector<Progress> finished;
    Progress last;
    int64_t stop_after = -1;
};

// Shared setup: a 176x144, 25 fps, 24-frame format. The statistics file goes in a temporary
// directory made for each test.
struct Loop : ::testing::Test {
    VideoFormat format() const {
        VideoFormat f;
        f.width = 176;
        f.height = 144;
        f.frame_count = 24;
        f.rate_num = 25;
        f.rate_den = 1;
        return f;
    }
    // The frame range is inclusive, so frames 0..frames-1 cover exactly `frames` pictures.
    PicturePlan plan(int64_t frames) const {
        PlanOptions o;
        o.frames = frames;
        return plan_pictures(o, FrameRange{0, static_cast<int32_t>(frames - 1)}, {});
    }
    bool encode(int64_t frames, std::string& error) {
        return encode_stream(config, format(), plan(frames), tmp / "QV.dbs", reader, sink, progress,
                             result, error);
    }
    qv::test::TempDir tmp;
    EncoderConfig config;
    Gradient reader{176, 144};
    Memory sink;
    Recorder progress;
    EncodeResult result;
    bool tmp_stats_missing = false;
};

TEST_F(Loop, TwoPassesWriteStatisticsThenTheWholeStream) {
    std::string error;
    ASSERT_TRUE(encode(24, error)) << error;
    EXPECT_TRUE(std::filesystem::file_size(tmp / "QV.dbs") > 0);
    // Two passes, started in order: first the statistics pass, then the one that writes the
    // stream.
    EXPECT_EQ(progress.started, (std::vector<int>{1, 2}));
    ASSERT_EQ(progress.finished.size(), 2u);
    EXPECT_EQ(progress.finished[1].frame, 24);
    EXPECT_EQ(result.passes, 2);
    EXPECT_EQ(result.failure, EncodeFailure::none);
    EXPECT_EQ(result.frames, 24);
    EXPECT_EQ(result.bytes, static_cast<int64_t>(sink.bytes.size()));
    // Summing the per-GOP sizes must account for every byte the sink received, so no bytes fall
    // outside a reported GOP.
    int64_t gop_bytes = 0;
    for (const GopSize& g : result.gops) gop_bytes += g.bytes;
    EXPECT_EQ(gop_bytes, result.bytes);
    m2::Stream s = m2::parse_stream(sink.bytes);
    ASSERT_TRUE(s.ok()) << s.error;
    EXPECT_EQ(s.frame_count(), 24);
    EXPECT_EQ(s.gops.size(), result.gops.size());
    EXPECT_EQ(s.sequence_end_codes, 1);
}

// Frames lent by the reader, whether laid out as the library keeps its pictures or otherwise,
// make the stream that copied frames make, in both passes; every loan ends, also when a frame
// cannot be lent.
TEST_F(Loop, LentFramesMakeTheStreamCopiedOnesMake) {
    std::string error;
    ASSERT_TRUE(encode(24, error)) << error;
    // The copied-frame stream is the reference each lending layout must match byte for byte.
    const std::vector<uint8_t> copied = sink.bytes;
    struct Case {
        const char* what;
        int pitch;
        std::size_t offset;
    };
    // Pitches 256 and 192 both exceed the 176-pixel width. The offset of 16 puts every plane start
    // off the 64-byte boundary.
    const Case cases[] = {
        {"the library's own layout", 256, 0},
        {"a narrow pitch", 192, 0},
        {"planes off the alignment", 256, 16},
    };
    for (const Case& k : cases) {
        LendingGradient lender(176, 144, k.pitch, k.offset);
        // A fresh sink clears both the bytes and any write limit. progress and result carry over
        // between cases.
        sink = Memory{};
        ASSERT_TRUE(encode_stream(config, format(), plan(24), tmp / "QV.dbs", lender, sink,
                                  progress, result, error))
            << k.what << ": " << error;
        EXPECT_EQ(sink.bytes, copied) << k.what;
        // 24 frames in each of two passes gives 48 loans.
        EXPECT_EQ(lender.lent, 48) << k.what;
        EXPECT_EQ(lender.returned, lender.lent.load()) << k.what;
    }
    LendingGradient failing(176, 144, 256, 0);
    failing.fail_at(9);
    EXPECT_FALSE(encode_stream(config, format(), plan(24), tmp / "QV.dbs", failing, sink, progress,
                               result, error));
    EXPECT_NE(error.find("frame 9 is unreadable"), std::string::npos) << error;
    EXPECT_EQ(result.failure, EncodeFailure::source);
    // Even when lending fails at frame 9 mid-encode, every loan already granted must have been
    // given back.
    EXPECT_EQ(failing.returned, failing.lent.load());
}

TEST_F(Loop, FailuresComeBackAsOneLine) {
    struct Case {
        const char* what;
        void (*arrange)(Loop&);
        const char* says;
        EncodeFailure kind;
    };
    // Each case changes one thing on the fixture. The loop resets all of them first, so a case
    // never inherits the previous case's failure.
    const Case cases[] = {
        {"unreadable frame", [](Loop& l) { l.reader.fail_at = 7; }, "frame 7 is unreadable",
         EncodeFailure::source},
        {"full disk", [](Loop& l) { l.sink.fail_after = 2000; }, "the disk is full",
         EncodeFailure::output},
        {"stop request", [](Loop& l) { l.progress.stop_after = 3; }, "stopped at frame 3",
         EncodeFailure::stopped},
        {"statistics folder missing", [](Loop& l) { l.tmp_stats_missing = true; },
         "first pass's statistics", EncodeFailure::output},
    };
    for (const Case& k : cases) {
        reader.fail_at = -1;
        sink = Memory{};
        progress = Recorder{};
        tmp_stats_missing = false;
        k.arrange(*this);
        std::string error;
        // The statistics path is turned into a string. A subdirectory that does not exist makes
        // the statistics file impossible to create.
        const std::string stats = tmp_stats_missing ? tmp / "missing/QV.dbs" : tmp / "QV.dbs";
        EXPECT_FALSE(encode_stream(config, format(), plan(24), stats, reader, sink, progress,
                                   result, error))
            << k.what;
        EXPECT_NE(error.find(k.says), std::string::npos) << k.what << ": " << error;
        // No newline anywhere means the message comes back as one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << k.what;
        EXPECT_EQ(result.failure, k.kind) << k.what;
    }
}

TEST_F(Loop, FormatsMpeg2CannotCarryAreRefusedBeforeEncoding) {
    struct Case {
        int w, h, num, den;
        bool pulldown;
        const char* says;
    };
    // One case per refusal: an odd width that 4:2:0 cannot halve, a size over the limit, two rates
    // MPEG-2 lacks (15 and 0), pulldown on a 25 fps source, and a zero in the non-intra matrix.
    const Case cases[] = {
        {175, 144, 25, 1, false, "4:2:0"},
        {2048, 1080, 25, 1, false, "larger"},
        {176, 144, 15, 1, false, "not an MPEG-2 frame rate"},
        {176, 144, 0, 1, false, "not an MPEG-2 frame rate"},
        {176, 144, 25, 1, true, "23.976"},
        {176, 144, 25, 1, false, "outside 1..255"},
    };
    for (const Case& k : cases) {
        VideoFormat f = format();
        f.width = k.w;
        f.height = k.h;
        f.rate_num = k.num;
        f.rate_den = k.den;
        config.pulldown = k.pulldown;
        // The last case: a matrix the library would divide by.
        config.non_intra[9] = &k == &cases[std::size(cases) - 1] ? 0 : 16;
        std::string error;
        EXPECT_FALSE(encode_stream(config, f, plan(4), tmp / "QV.dbs", reader, sink, progress,
                                   result, error));
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        // The zero matrix entry is expected as an encoder failure. Each format refusal is expected
        // as a source failure.
        EXPECT_EQ(result.failure, config.non_intra[9] == 0 ? EncodeFailure::encoder
                                                           : EncodeFailure::source);
        // progress is never reset in this loop, so an empty list shows that no case started a
        // pass.
        EXPECT_TRUE(progress.started.empty());
    }
}

// A picture of fixed pseudo-random texture (`detail` its strength) that moves `speed` pixels a
// frame, under fresh grain of `grain` each frame: still and faintly grainy it needs few bits,
// moving under heavy grain many.
class Texture : public FrameReader {
public:
    // The texture is twice the picture's width, so a window shifted by up to w-1 pixels always
    // stays within one texture row.
    Texture(int w, int h, int detail, int speed, int grain)
        : w_(w),
          h_(h),
          speed_(speed),
          grain_(grain),
          texture_(std::size_t(2 * w) * h),
          y_(std::size_t(w) * h),
          c_(std::size_t(w) * h / 4, 128) {
        // A fixed seed makes the texture identical on every construction, so each profile sees the
        // same picture.
        uint32_t seed = 12345;
        for (uint8_t& t : texture_)
            t = static_cast<uint8_t>(128 + static_cast<int>(next(seed) % (2 * detail + 1)) -
                                     detail);
    }
    bool read(int64_t index, PlaneView& p, std::string&) override {
        // The grain seed depends only on the frame index, so a frame read again in the second pass
        // gets the same grain.
        uint32_t seed = static_cast<uint32_t>(index) * 2654435761u + 1;
        // The shift wraps at the width. For w=352, speed 3 and frame 200, the shift is 600 % 352 =
        // 248, and the largest index read is 351 + 248 = 599, inside the 704-wide row.
        const std::size_t shift = static_cast<std::size_t>(index * speed_) % std::size_t(w_);
        for (int row = 0; row < h_; ++row)
            for (int x = 0; x < w_; ++x) {
                // The noise is spread over [-grain, grain]. With grain 0 no random number is
                // drawn, so the picture is exactly the texture.
                const int noise =
                    grain_ ? static_cast<int>(next(seed) % (2 * grain_ + 1)) - grain_ : 0;
                const int v = texture_[std::size_t(row) * 2 * w_ + x + shift] + noise;
                // Values are clamped to 16..235. A texture of detail d spans 128-d to 128+d before
                // grain, so detail 60 spans 68..188.
                y_[std::size_t(row) * w_ + x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
            }
        p = {y_.data(), c_.data(), c_.data(), w_, w_ / 2};
        return true;
    }

private:
    // Advances the state by a linear congruential step and returns its upper 24 bits.
    static uint32_t next(uint32_t& s) {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int w_, h_, speed_, grain_;
    std::vector<uint8_t> texture_, y_, c_;
};

// Bits per frame times frames per second. For example, 1,093,750 bytes over 250 frames at 25 fps
// gives 8,750,000 * 25 / 250 / 1000 = 875 kb/s.
double average_kbps(const EncodeResult& r, const VideoFormat& f) {
    return r.bytes * 8.0 * f.rate_num / f.rate_den / static_cast<double>(r.frames) / 1000.0;
}

// The average asked for is reached on a source that needs few bits as on one that needs many:
// within 2 % with two passes, 5 % with one. The still source reaches it only with the
// quantizers below 2; fast reaches it under heavy grain only with cuts found by the encoder.
TEST_F(Loop, TheAverageIsReachedOnEasyAndHardSources) {
    struct Source {
        const char* what;
        int detail, speed, grain;
        int kbps;
    };
    const Source sources[] = {
        {"still, faint grain", 24, 0, 1, 700},
        {"moving detail under grain", 20, 2, 4, 1500},
        {"moving detail under heavy grain", 60, 3, 14, 2500},
    };
    // 352x288 over 250 frames, with each source run under each of three profiles: nine full
    // encodes.
    VideoFormat f = format();
    f.width = 352;
    f.height = 288;
    const int64_t frames = 250;
    for (const Source& src : sources)
        for (qv::Profile profile : {qv::Profile::fast, qv::Profile::normal, qv::Profile::best}) {
            SCOPED_TRACE(std::string(src.what) + ", " + profile_name(profile));
            Texture texture(f.width, f.height, src.detail, src.speed, src.grain);
            config.profile = profile;
            config.bitrate_kbps = src.kbps;
            sink = Memory{};
            std::string error;
            ASSERT_TRUE(encode_stream(config, f, plan(frames), tmp / "QV.dbs", texture, sink,
                                      progress, result, error))
                << error;
            const double average = average_kbps(result, f);
            // The allowed deviation comes from rate_tolerance for the profile in use. The
            // shortfall report must stay silent when the average is reached.
            EXPECT_NEAR(average / src.kbps, 1.0, rate_tolerance(config)) << average << " kb/s";
            EXPECT_EQ(rate_shortfall(config, result, average, 25), "");
        }
}

// A flat grey picture cannot take the bits even at the finest quantizer: the encode says how many
// it needed instead of falling short in silence.
TEST_F(Loop, ASourceThatNeedsFewerBitsSaysSo) {
    VideoFormat f = format();
    // Detail, speed and grain of 0 make every luma sample 128 in every frame.
    Texture flat(f.width, f.height, 0, 0, 0);
    config.bitrate_kbps = 4000;
    std::string error;
    ASSERT_TRUE(
        encode_stream(config, f, plan(50), tmp / "QV.dbs", flat, sink, progress, result, error))
        << error;
    const double average = average_kbps(result, f);
    // Asserting well below the 4000 kb/s asked for ensures the message is really exercised.
    ASSERT_LT(average, 1000);
    EXPECT_EQ(rate_shortfall(config, result, average, 25),
              "the source needed only " + std::to_string(std::lround(average)) +
                  " kb/s at the finest quantizer");
}

TEST(RateReport, ShortfallIsToldOnlyBeyondTheToleranceAndNamesItsCause) {
    // 4000 kb/s at 25 fps: a picture's share is 160000 bits, a twentieth of it 8000.
    struct Case {
        const char* what;
        qv::Profile profile;
        bool constant_quant;
        double average;
        int finest;  // of 10 reference pictures of 100000 bits; the others at quantizer 3
        int64_t bits;
        const char* says;
    };
    // 3900 against 4000 is 2.5 % short. That is reported with the normal profile but is silent
    // with fast. 2941 is 26 % below 4000, and with only 4 of 10 pictures at the finest quantizer
    // the message blames the average, not the source. Pictures of 7000 bits fall under the
    // 8000-bit twentieth and still give the source message.
    const Case cases[] = {
        {"on target", qv::Profile::normal, false, 4000, 10, 100000, ""},
        {"inside 2 %", qv::Profile::best, false, 3921, 10, 100000, ""},
        {"above", qv::Profile::normal, false, 4500, 0, 100000, ""},
        {"2.5 % short at the finest", qv::Profile::normal, false, 3900, 10, 100000,
         "the source needed only 3900 kb/s at the finest quantizer"},
        {"2.5 % short, one pass", qv::Profile::fast, false, 3900, 10, 100000, ""},
        {"short at the finest, one pass", qv::Profile::fast, false, 2941, 6, 100000,
         "the source needed only 2941 kb/s at the finest quantizer"},
        {"short above the finest", qv::Profile::fast, false, 2941, 4, 100000,
         "the average 2941 kb/s is 26 % below the 4000 kb/s asked for"},
        {"short with empty pictures", qv::Profile::normal, false, 34, 0, 7000,
         "the source needed only 34 kb/s at the finest quantizer"},
        {"constant quantizer", qv::Profile::normal, true, 721, 10, 100000, ""},
    };
    for (const Case& k : cases) {
        EncoderConfig c;
        c.profile = k.profile;
        c.constant_quant = k.constant_quant;
        c.bitrate_kbps = 4000;
        EncodeResult r;
        // Pictures 0 and 5 are I, the rest P. The first `finest` of them are at quantizer 1.0, the
        // others at 3.0.
        for (int i = 0; i < 10; ++i)
            r.pictures.push_back({i % 5 ? 'P' : 'I', k.bits, i < k.finest ? 1.0 : 3.0});
        r.pictures.push_back({'B', 1000, 1.0});  // B-pictures do not count
        EXPECT_EQ(rate_shortfall(c, r, k.average, 25), k.says) << k.what;
    }
}

TEST(RateReport, PeakIsTheBusiestSecondNotTheShortestGop) {
    struct Case {
        const char* what;
        std::vector<int64_t> pictures;
        double fps;
        double kbps;
    };
    // 10000 bytes * 8 * 25 / 1000 = 2000 kb/s, and 75 pictures span three seconds.
    std::vector<int64_t> steady(75, 10000);  // 2000 kb/s at 25 fps
    std::vector<int64_t> last_iframe = steady;
    // The busiest 25 pictures are the last 24 steady ones plus this one: 300000 bytes, or 2400
    // kb/s.
    last_iframe.push_back(60000);  // a GOP of one I-picture: 12000 kb/s on its own
    std::vector<int64_t> burst = steady;
    // Ten pictures each 15000 bytes larger all fall inside one 25-picture window: 400000 bytes, or
    // 3200 kb/s.
    for (std::size_t i = 30; i < 40; ++i) burst[i] = 25000;  // 150000 bytes more in one second
    // Three pictures, less than a second, are scaled to a rate: 60000 bytes over 3/25 s gives 4000
    // kb/s. At 30000/1001 fps, 12500-byte pictures give about 2997 kb/s. No pictures, or no rate,
    // give 0.
    const Case cases[] = {
        {"nothing", {}, 25, 0},
        {"no rate", steady, 0, 0},
        {"steady", steady, 25, 2000},
        {"one-picture GOP at the end", last_iframe, 25, (24 * 10000 + 60000) * 8 / 1000.0},
        {"a busy second", burst, 25, 2000 + 150000 * 8 / 1000.0},
        {"shorter than a second", {10000, 20000, 30000}, 25, 60000 * 8 * 25 / 3 / 1000.0},
        {"NTSC", std::vector<int64_t>(60, 12500), 30000.0 / 1001,
         12500 * 8 * 30000.0 / 1001 / 1000},
    };
    // The tolerance of 1e-6 allows only floating-point rounding, so the window length must be
    // exactly one second of pictures.
    for (const Case& k : cases) EXPECT_NEAR(peak_kbps(k.pictures, k.fps), k.kbps, 1e-6) << k.what;
}

}  // namespace
}  // namespace qvenc
