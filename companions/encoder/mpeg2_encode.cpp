#include "companions/encoder/mpeg2_encode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include "companions/decoder/decoder_log_watch.h"
#include "companions/encoder/stream_fix.h"
#include "files.h"
#include "interfaces/thread_cap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace qvenc {

namespace {

// More slice threads than this gain nothing at DVD sizes (36 macroblock rows at most).
constexpr int MAX_SLICE_THREADS = 16;

// The library's slice threads: one per core this process may run on, at most QV_THREADS and 16.
int encoding_threads() { return qv::thread_cap(MAX_SLICE_THREADS); }

// The library's last error line, so a failure can say what the library said.
std::mutex library_log_mutex;
std::string library_last_error;

void library_log(void* object, int level, const char* fmt, va_list args) {
    // The input's decoder reads with threads only while its log is watched; the watch's own
    // messages are not the encoder's.
    if (qv::ffms::answer_decoder_watch(object, level, fmt, args,
                                       reinterpret_cast<const void*>(&library_log)))
        return;
    if (level > AV_LOG_ERROR) return;
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard<std::mutex> lock(library_log_mutex);
    library_last_error = line;
}

std::string take_library_error() {
    std::lock_guard<std::mutex> lock(library_log_mutex);
    std::string e = library_last_error;
    library_last_error.clear();
    return e;
}

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    std::string text = buf;
    std::string lib = take_library_error();
    if (!lib.empty()) text += " (" + lib + ")";
    return text;
}

struct CodecDeleter {
    // The second pass's statistics belong to the caller, not to the library.
    void operator()(AVCodecContext* c) const {
        char* stats_in = c ? c->stats_in : nullptr;
        avcodec_free_context(&c);
        av_free(stats_in);
    }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

uint16_t* matrix_copy(const qv::MatrixValues& m) {
    auto* out = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<uint16_t>(m[i]);
    return out;
}

// The display aspect ratio as a sample aspect ratio of this frame size; square samples for 1:1.
AVRational sample_aspect(qv::AspectRatio aspect, int width, int height) {
    AVRational dar{1, 1};
    switch (aspect) {
        case qv::AspectRatio::square: return AVRational{1, 1};
        case qv::AspectRatio::four_three: dar = {4, 3}; break;
        case qv::AspectRatio::sixteen_nine: dar = {16, 9}; break;
        case qv::AspectRatio::two_two_one: dar = {221, 100}; break;
    }
    AVRational sar{};
    av_reduce(&sar.num, &sar.den, int64_t{dar.num} * height, int64_t{dar.den} * width, 1 << 20);
    return sar;
}

enum class PassKind { single, first, second };

// The finest quantizer the rate control may choose.
constexpr int FINEST_QUANTIZER = 1;

struct PassSetup {
    PassKind kind = PassKind::single;
    int number = 1;
    int count = 1;
    double seconds = 0;  // the encode's length
};

double factor_for(const EncoderConfig& c, PictureType t) {
    if (t == PictureType::P) return c.p_factor;
    if (t == PictureType::B) return c.b_factor;
    return 1.0;
}

bool set_private(AVCodecContext* ctx, const char* name, const char* value, std::string& error) {
    int rc = av_opt_set(ctx->priv_data, name, value, 0);
    if (rc < 0) {
        error = std::string("the MPEG-2 encoder does not take ") + name + "=" + value + ": " +
                av_error_text(rc);
        return false;
    }
    return true;
}

bool standard_mpeg2_rate(const VideoFormat& f) {
    static const int rates[][2] = {{24000, 1001}, {24, 1},    {25, 1},    {30000, 1001},
                                   {30, 1},       {50, 1},    {60000, 1001}, {60, 1}};
    for (const auto& r : rates)
        if (int64_t{f.rate_num} * r[1] == int64_t{r[0]} * f.rate_den) return true;
    return false;
}

CodecPtr open_codec(const EncoderConfig& c, const VideoFormat& f, const PassSetup& pass,
                    const std::string& stats, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) {
        error = "the installed libavcodec has no MPEG-2 video encoder";
        return nullptr;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        error = "out of memory setting up the encoder";
        return nullptr;
    }
    AVCodecContext* x = ctx.get();
    x->width = f.width;
    x->height = f.height;
    x->pix_fmt = AV_PIX_FMT_YUV420P;
    x->time_base = AVRational{f.rate_den, f.rate_num};
    x->framerate = AVRational{f.rate_num, f.rate_den};
    x->sample_aspect_ratio = sample_aspect(c.aspect, f.width, f.height);
    x->thread_count = encoding_threads();
    x->thread_type = FF_THREAD_SLICE;

    // Structure.
    x->gop_size = c.auto_gop ? automatic_gop_length(f, c.pulldown) : c.gop_length;
    x->max_b_frames = std::min(c.b_frames, std::max(x->gop_size - 1, 0));
    if (c.closed_gops) x->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // Cuts are found by the encoder (CutDetector), never by the library's scene-change
    // detection, which cannot be combined with closed GOPs or planned picture types anyway: it
    // takes moving detail under heavy grain for a cut at picture after picture, and the rate
    // control answers that run of I-pictures with the coarsest quantizers, ending a quarter
    // below the average in one pass and 3 % below in two. Where it found no such false cuts
    // the streams are the same.
    const char* scene_threshold = "1000000000";

    // Pictures.
    x->intra_dc_precision = c.dc_precision - 8;
    x->intra_matrix = matrix_copy(c.intra);
    x->inter_matrix = matrix_copy(c.non_intra);
    if (!x->intra_matrix || !x->inter_matrix) {
        error = "out of memory setting up the encoder";
        return nullptr;
    }
    if (c.interlaced) {
        x->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        x->field_order = c.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
        x->field_order = AV_FIELD_PROGRESSIVE;
    }

    // Rate.
    if (c.constant_quant) {
        x->flags |= AV_CODEC_FLAG_QSCALE;
        x->global_quality = static_cast<int>(std::lround(c.quantizer * FF_QP2LAMBDA));
        x->bit_rate = int64_t{c.max_bitrate_kbps} * 1000;
    } else {
        x->bit_rate = int64_t{c.bitrate_kbps} * 1000;
        x->qcompress = static_cast<float>(c.qcompress);
        // The rate control corrects its course by how far its bits run from the average, in
        // proportion to this tolerance (in bits). The library's default, one second's bits,
        // ends a single pass 2 to 5 % above the average; a quarter of a second ends it within
        // 1 % at the same quality. The second pass spends per quantizer otherwise than the
        // plain first pass predicts (best more, with its per-macroblock quantizers; normal
        // often less) and ends a fixed share of this tolerance off the plan whatever the
        // length: 3 to 7 % on a clip of a few seconds, under 1 % on a long one. So the hold
        // tightens on short encodes only (a quarter of a second up to 6 seconds, a second
        // from 24 on) and long encodes code as before: a tight hold throughout measured lower
        // in PSNR, the quantizer swinging.
        const double second_bits = static_cast<double>(x->bit_rate);
        double hold = 1.0;
        if (pass.kind == PassKind::single) hold = 0.25;
        if (pass.kind == PassKind::second && pass.seconds > 0)
            hold = std::clamp(pass.seconds / 24.0, 0.25, 1.0);
        x->bit_rate_tolerance = static_cast<int>(std::min(hold * second_bits, 2.0e9));
    }
    // Down to the finest linear quantizer (scale 2): the library stops at 2 (scale 4) unless
    // told, and an easy source then ends far below the average asked for.
    x->qmin = FINEST_QUANTIZER;
    if (c.vbv && c.max_bitrate_kbps > 0) {
        x->rc_max_rate = int64_t{c.max_bitrate_kbps} * 1000;
        x->rc_buffer_size = static_cast<int>(DVD_VBV_BUFFER_BITS);
        x->rc_initial_buffer_occupancy = static_cast<int>(DVD_VBV_BUFFER_BITS * 9 / 10);
    }

    // Effort.
    const bool careful = c.profile != qv::Profile::fast && pass.kind != PassKind::first;
    if (careful) {
        x->mb_decision = FF_MB_DECISION_RD;
        x->me_cmp = x->me_sub_cmp = FF_CMP_SATD;
        x->trellis = 1;
    }

    if (pass.kind == PassKind::first) x->flags |= AV_CODEC_FLAG_PASS1;
    if (pass.kind == PassKind::second) {
        x->flags |= AV_CODEC_FLAG_PASS2;
        x->stats_in = av_strdup(stats.c_str());
        if (!x->stats_in) {
            error = "out of memory reading the first pass's statistics";
            return nullptr;
        }
    }

    // The rate control's own floor, in the library's lambda units, follows qmin.
    if (!set_private(x, "lmin", std::to_string(FINEST_QUANTIZER * FF_QP2LAMBDA).c_str(), error))
        return nullptr;
    // A fixed B-frame pattern: the library's adaptive choices measured worse in SSIM at the same
    // size (bench/encoder).
    if (!set_private(x, "b_strategy", "0", error)) return nullptr;
    if (!set_private(x, "sc_threshold", scene_threshold, error)) return nullptr;
    if (!set_private(x, "alternate_scan", c.alternate_scan ? "1" : "0", error)) return nullptr;
    if (!set_private(x, "intra_vlc", "1", error)) return nullptr;
    if (!c.auto_gop && !set_private(x, "mpv_flags", "+strict_gop", error)) return nullptr;
    // Rate-distortion choice of each macroblock's quantizer and coded blocks: the slowest and
    // last step of quality, for best only.
    if (careful && c.profile == qv::Profile::best &&
        !set_private(x, "mpv_flags", "+qp_rd+cbp_rd", error))
        return nullptr;
    // Time codes are the stream fixer's: it counts them at the displayed rate.
    int rc = avcodec_open2(x, codec, nullptr);
    if (rc < 0) {
        error = "the MPEG-2 encoder refused the settings: " + av_error_text(rc);
        return nullptr;
    }
    return ctx;
}

// Whether the library opens with these settings, tried in a child process: when the second
// pass's rate control fails to initialise, this libavcodec frees its state twice on the way out,
// which would corrupt our heap. Without a child process the answer is yes.
bool opens_cleanly(const EncoderConfig& c, const VideoFormat& f, const PassSetup& pass,
                   const std::string& stats) {
    const pid_t pid = ::fork();
    if (pid < 0) return true;
    if (pid == 0) {
        // Whatever the failure prints stays out of the encoder's own error output.
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) ::dup2(null_fd, 2);
        std::string ignored;
        const bool ok = open_codec(c, f, pass, stats, ignored) != nullptr;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the whole of `bytes` into the existing file at `path`, in place: the statistics file
// is held by this encode, and replacing it would let that hold go.
bool write_in_place(const std::string& path, const std::string& bytes) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && left == 0;
}

// How far below the encoding threads the reading thread runs (a nice value, 0..19).
constexpr int READER_NICENESS = 10;

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How the library lays out the pictures it keeps: the MPEG encoders keep a 16-pixel edge
// around each one, and every line (luma and chroma) is padded to the alignment the library
// asks for. An input frame laid out the same way, starting on that alignment, is coded
// straight from its memory; any other is first copied by the library, on the encoding thread.
struct PictureLayout {
    int luma_pitch = 0;
    int chroma_pitch = 0;
    int align = 1;

    bool fits(const PlaneView& p) const {
        const auto aligned = [this](const uint8_t* q) {
            return reinterpret_cast<std::uintptr_t>(q) % static_cast<unsigned>(align) == 0;
        };
        return p.y_pitch == luma_pitch && p.c_pitch == chroma_pitch && aligned(p.y) &&
               aligned(p.u) && aligned(p.v);
    }
};

PictureLayout library_layout(AVCodecContext* ctx) {
    constexpr int EDGE = 16;
    int width = ctx->width + 2 * EDGE, height = ctx->height + 2 * EDGE;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(ctx, &width, &height, align);
    PictureLayout layout;
    layout.align = std::max({align[0], align[1], 1});
    // Both chroma lines (half a luma line) and luma lines on the alignment.
    const int step = 2 * layout.align;
    layout.luma_pitch = (width + step - 1) / step * step;
    layout.chroma_pitch = layout.luma_pitch / 2;
    return layout;
}

// Runs one pass. The final pass hands its pictures to the fixer and the sink; a first pass
// appends the library's statistics to `stats`.
class PassRunner {
public:
    PassRunner(const EncoderConfig& c, const PicturePlan& plan, FrameReader& frames, ByteSink& sink,
               StreamFixer* fixer, std::string* stats, EncodeResult& result)
        : c_(c),
          plan_(plan),
          frames_(frames),
          sink_(sink),
          fixer_(fixer),
          stats_(stats),
          result_(result),
          lending_(frames.lends()),
          own_cuts_(c.scene_change) {}

    // Each GOP of the run coded by an encoder of its own, opened with the matrices the advisor
    // chose after the GOP before (a final pass only: the advisor needs the coded sizes).
    void advise_with(MatrixAdvisor* advisor, const VideoFormat& format) {
        advisor_ = advisor;
        format_ = format;
        current_ = c_;
        gop_length_ = c_.auto_gop ? automatic_gop_length(format, c_.pulldown) : c_.gop_length;
    }

    bool run(AVCodecContext* ctx, const PassSetup& pass, ProgressObserver& progress,
             std::string& error) {
        ctx_ = ctx;
        pass_ = pass;
        width_ = ctx->width;
        height_ = ctx->height;
        pix_fmt_ = ctx->pix_fmt;
        layout_ = library_layout(ctx);
        const int64_t total = static_cast<int64_t>(plan_.types.size());
        Progress p{pass.number, pass.count, 0, total, 0.0};
        progress.pass_started(p);
        const int64_t start = steady_us();
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            error = "out of memory";
            return false;
        }
        // The source is read on a thread of its own, a few frames ahead of the encoder.
        FrameQueue queue;
        std::thread reader([this, &queue, total] { read_frames(queue, total); });
        // Whatever ends this pass, also an exception, ends the reading first.
        struct EndReading {
            FrameQueue& queue;
            std::thread& reader;
            ~EndReading() {
                queue.stop();
                if (reader.joinable()) reader.join();
            }
        } end_reading{queue, reader};
        bool ok = true;
        for (int64_t i = 0; i < total && ok; ++i) {
            if (progress.stop_requested()) {
                failure_ = EncodeFailure::stopped;
                error = "stopped at frame " + std::to_string(i) + " of pass " +
                        std::to_string(pass.number) + "; no output written";
                ok = false;
                break;
            }
            FramePtr frame;
            if (!queue.pop(frame, error)) {
                failure_ = queue.failure();
                ok = false;
                break;
            }
            if (progress.wants_picture()) {
                const AVFrame* f = frame.get();
                progress.picture({{f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1]},
                                  f->width,
                                  f->height});
            }
            if (advisor_ && i > 0 &&
                (frame->pict_type == AV_PICTURE_TYPE_I || i - gop_start_ >= gop_length_)) {
                frame->pict_type = AV_PICTURE_TYPE_I;
                if (!next_gop(error)) {
                    ok = false;
                    break;
                }
                gop_start_ = i;
            }
            int rc = avcodec_send_frame(ctx_, frame.get());
            if (rc < 0) {
                error = "the encoder failed at frame " + std::to_string(i) + ": " + av_error_text(rc);
                ok = false;
                break;
            }
            ok = drain(error);
            p.frame = i + 1;
            const double seconds = static_cast<double>(steady_us() - start) / 1e6;
            p.fps = seconds > 0 ? static_cast<double>(p.frame) / seconds : 0.0;
            p.bytes = fixer_ ? result_.bytes : 0;
            progress.frame_done(p);
        }
        queue.stop();
        reader.join();
        if (!ok) {
            progress.pass_finished(p);  // where it ended, before the error is told
            return false;
        }
        int rc = avcodec_send_frame(ctx_, nullptr);
        if (rc < 0) {
            error = "the encoder failed at the end: " + av_error_text(rc);
            return false;
        }
        if (!drain(error)) return false;
        if (stats_ && ctx_->stats_out) *stats_ += ctx_->stats_out;
        if (fixer_ && !finish(error)) return false;
        progress.pass_finished(p);
        return true;
    }

    // What the last failed run failed on.
    EncodeFailure failure() const { return failure_; }

private:
    // Frames read ahead, handed from the reader thread to the encoder in order. A read error
    // ends the queue with that error.
    class FrameQueue {
    public:
        bool push(FramePtr frame) {
            std::unique_lock<std::mutex> lock(mutex_);
            space_.wait(lock, [this] { return stopped_ || frames_.size() < AHEAD; });
            if (stopped_) return false;
            frames_.push_back(std::move(frame));
            ready_.notify_one();
            return true;
        }
        void fail(const std::string& error, EncodeFailure kind = EncodeFailure::source) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
            failed_ = true;
            failure_ = kind;
            ready_.notify_one();
        }
        EncodeFailure failure() {
            std::lock_guard<std::mutex> lock(mutex_);
            return failed_ ? failure_ : EncodeFailure::none;
        }

        bool pop(FramePtr& frame, std::string& error) {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return !frames_.empty() || failed_; });
            if (frames_.empty()) {
                error = error_;
                return false;
            }
            frame = std::move(frames_.front());
            frames_.pop_front();
            space_.notify_one();
            return true;
        }
        void stop() {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            space_.notify_all();
        }

    private:
        static constexpr std::size_t AHEAD = 8;
        std::mutex mutex_;
        std::condition_variable ready_;
        std::condition_variable space_;
        std::deque<FramePtr> frames_;
        bool stopped_ = false;
        bool failed_ = false;
        EncodeFailure failure_ = EncodeFailure::source;
        std::string error_;
    };

    // Ends the GOP's encoder, asks the advisor and opens the next GOP's encoder.
    bool next_gop(std::string& error) {
        int rc = avcodec_send_frame(ctx_, nullptr);
        if (rc < 0) {
            error = "the encoder failed ending a GOP: " + av_error_text(rc);
            return false;
        }
        if (!drain(error)) return false;
        ++gop_number_;
        qv::MatrixValues intra = current_.intra, non_intra = current_.non_intra;
        // A constant quantizer aims at no rate but its peak, when it has one.
        const int64_t target =
            int64_t{c_.constant_quant ? c_.max_bitrate_kbps : c_.bitrate_kbps} * 1000;
        if (advisor_->advise(gop_number_, gop_pictures_, target, format_, intra, non_intra)) {
            current_.intra = intra;
            current_.non_intra = non_intra;
        }
        gop_pictures_.clear();
        CodecPtr next = open_codec(current_, format_, pass_, std::string(), error);
        if (!next) return false;
        gop_codec_ = std::move(next);
        ctx_ = gop_codec_.get();
        return true;
    }

    void read_frames(FrameQueue& queue, int64_t total) {
        // Nothing thrown may leave this thread: that would end the process without a word.
        try {
            read_frames_ahead(queue, total);
        } catch (const std::bad_alloc&) {
            queue.fail("out of memory reading the source", EncodeFailure::encoder);
        } catch (const std::system_error& e) {
            queue.fail(std::string("the system refused the encode a resource (") + e.what() + ")",
                       EncodeFailure::encoder);
        }
    }

    void read_frames_ahead(FrameQueue& queue, int64_t total) {
        // Reading yields to coding: this thread fills the queue mostly while the encoder works
        // on one thread (its serial steps) and leaves the cores to the slices otherwise. Where
        // the thread's priority cannot be lowered it reads as it is.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), READER_NICENESS);
        for (int64_t i = 0; i < total; ++i) {
            FramePtr frame(av_frame_alloc());
            std::string error;
            if (!frame) {
                queue.fail("out of memory for frame " + std::to_string(i), EncodeFailure::encoder);
                return;
            }
            if (!make_frame(frame.get(), i, error)) {
                // Memory is the encoder's failure, not the source's.
                queue.fail(error, error.rfind("out of memory", 0) == 0 ? EncodeFailure::encoder
                                                                       : EncodeFailure::source);
                return;
            }
            if (!queue.push(std::move(frame))) return;
        }
    }

    static void end_loan(void* loan, uint8_t*) { delete static_cast<FrameLoan*>(loan); }

    // A lent frame laid out as the library's own pictures is coded from the reader's memory,
    // the loan ending when the library lets go of it; any other is copied here, on the reading
    // thread, and given back at once.
    bool lent_frame(AVFrame* f, int64_t i, PlaneView& in, std::string& error) {
        std::unique_ptr<FrameLoan> loan = frames_.lend(i, error);
        if (!loan) return false;
        in = loan->planes;
        if (!layout_.fits(in)) {
            if (!copy_in(f, i, in, error)) return false;
            loan.reset();
            in = {f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1]};
            return true;
        }
        AVBufferRef* buffer = av_buffer_create(const_cast<uint8_t*>(in.y),
                                               static_cast<std::size_t>(in.y_pitch) * height_,
                                               end_loan, loan.get(), AV_BUFFER_FLAG_READONLY);
        if (!buffer) {
            error = "out of memory for frame " + std::to_string(i);
            return false;
        }
        loan.release();
        f->buf[0] = buffer;
        f->data[0] = const_cast<uint8_t*>(in.y);
        f->data[1] = const_cast<uint8_t*>(in.u);
        f->data[2] = const_cast<uint8_t*>(in.v);
        f->linesize[0] = in.y_pitch;
        f->linesize[1] = f->linesize[2] = in.c_pitch;
        return true;
    }

    // The planes copied into a frame of the library's own layout.
    bool copy_in(AVFrame* f, int64_t i, const PlaneView& in, std::string& error) {
        f->linesize[0] = layout_.luma_pitch;
        f->linesize[1] = f->linesize[2] = layout_.chroma_pitch;
        if (av_frame_get_buffer(f, layout_.align) < 0) {
            error = "out of memory for frame " + std::to_string(i);
            return false;
        }
        av_image_copy_plane(f->data[0], f->linesize[0], in.y, in.y_pitch, f->width, f->height);
        av_image_copy_plane(f->data[1], f->linesize[1], in.u, in.c_pitch, f->width / 2,
                            f->height / 2);
        av_image_copy_plane(f->data[2], f->linesize[2], in.v, in.c_pitch, f->width / 2,
                            f->height / 2);
        return true;
    }

    bool copied_frame(AVFrame* f, int64_t i, PlaneView& in, std::string& error) {
        return frames_.read(i, in, error) && copy_in(f, i, in, error);
    }

    bool make_frame(AVFrame* f, int64_t i, std::string& error) {
        f->format = pix_fmt_;
        f->width = width_;
        f->height = height_;
        PlaneView in;
        if (!(lending_ ? lent_frame(f, i, in, error) : copied_frame(f, i, in, error))) return false;
        f->pts = i;
        if (c_.interlaced) {
            f->interlaced_frame = 1;
            f->top_field_first = c_.top_field_first ? 1 : 0;
        }
        PictureType t = plan_.types[static_cast<std::size_t>(i)];
        if (own_cuts_ && cuts_.step(in.y, in.y_pitch, f->width, f->height)) t = PictureType::I;
        f->pict_type = t == PictureType::I   ? AV_PICTURE_TYPE_I
                       : t == PictureType::P ? AV_PICTURE_TYPE_P
                       : t == PictureType::B ? AV_PICTURE_TYPE_B
                                             : AV_PICTURE_TYPE_NONE;
        if (c_.constant_quant)
            f->quality = static_cast<int>(
                std::lround(std::clamp(c_.quantizer * factor_for(c_, t), 1.0, 31.0) * FF_QP2LAMBDA));
        return true;
    }

    bool drain(std::string& error) {
        for (;;) {
            int rc = avcodec_receive_packet(ctx_, packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = "the encoder failed: " + av_error_text(rc);
                return false;
            }
            bool ok = take(packet_.get(), error);
            av_packet_unref(packet_.get());
            if (!ok) return false;
            if (stats_ && ctx_->stats_out) *stats_ += ctx_->stats_out;
        }
    }

    bool take(AVPacket* pkt, std::string& error) {
        if (!fixer_) return true;  // a first pass keeps only its statistics
        if (!held_.empty() && !flush_held(error)) return false;
        held_.assign(pkt->data, pkt->data + pkt->size);
        const int64_t pts = pkt->pts;
        const bool chapter = pts >= 0 && pts < static_cast<int64_t>(plan_.chapter_start.size()) &&
                             plan_.chapter_start[static_cast<std::size_t>(pts)];
        if (!fixer_->fix_packet(held_.data(), held_.size(), pts, chapter, error)) {
            error = "stream fix at frame " + std::to_string(pts) + ": " + error;
            return false;
        }
        if ((pkt->flags & AV_PKT_FLAG_KEY) || result_.gops.empty()) result_.gops.push_back({});
        result_.gops.back().frames += 1;
        result_.gops.back().bytes += pkt->size;
        result_.picture_bytes.push_back(pkt->size);
        PictureStats ps;
        ps.bits = int64_t{pkt->size} * 8;
        std::size_t side_size = 0;
        const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &side_size);
        if (side && side_size >= 5) {
            uint32_t lambda = 0;
            std::memcpy(&lambda, side, 4);
            ps.quantizer = static_cast<double>(lambda) / FF_QP2LAMBDA;
            ps.type = side[4] == AV_PICTURE_TYPE_I ? 'I' : side[4] == AV_PICTURE_TYPE_P ? 'P' : 'B';
        }
        result_.pictures.push_back(ps);
        if (advisor_) gop_pictures_.push_back(ps);
        result_.frames += 1;
        return true;
    }

    bool flush_held(std::string& error) {
        if (!sink_.write(held_.data(), held_.size(), error)) {
            failure_ = EncodeFailure::output;
            return false;
        }
        result_.bytes += static_cast<int64_t>(held_.size());
        held_.clear();
        return true;
    }

    bool finish(std::string& error) {
        std::size_t drop = 0;
        const bool has_end = StreamFixer::ends_with_end_code(held_.data(), held_.size());
        std::vector<uint8_t> tail = fixer_->finish(has_end, drop);
        if (drop > held_.size()) drop = held_.size();
        if (drop) {
            result_.gops.back().bytes -= static_cast<int64_t>(drop);
            result_.picture_bytes.back() -= static_cast<int64_t>(drop);
            held_.resize(held_.size() - drop);
        }
        if (!held_.empty() && !flush_held(error)) return false;
        held_ = tail;
        if (!held_.empty()) {
            if (!result_.gops.empty()) {
                result_.gops.back().bytes += static_cast<int64_t>(tail.size());
                result_.picture_bytes.back() += static_cast<int64_t>(tail.size());
            }
            if (!flush_held(error)) return false;
        }
        return true;
    }

    const EncoderConfig& c_;
    const PicturePlan& plan_;
    FrameReader& frames_;
    ByteSink& sink_;
    StreamFixer* fixer_;
    std::string* stats_;
    EncodeResult& result_;
    AVCodecContext* ctx_ = nullptr;
    PassSetup pass_;
    // What the reader thread needs of the encoder, fixed for the run.
    int width_ = 0, height_ = 0;
    PictureLayout layout_;
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_YUV420P;
    MatrixAdvisor* advisor_ = nullptr;
    VideoFormat format_;
    EncoderConfig current_;
    int gop_length_ = 15;
    int64_t gop_start_ = 0;
    int gop_number_ = 1;
    std::vector<PictureStats> gop_pictures_;
    CodecPtr gop_codec_;
    PacketPtr packet_;
    EncodeFailure failure_ = EncodeFailure::encoder;
    const bool lending_;
    const bool own_cuts_;
    CutDetector cuts_;
    std::vector<uint8_t> held_;
};

}  // namespace

std::unique_ptr<FrameLoan> FrameReader::lend(int64_t, std::string& error) {
    error = "this source lends no frames";
    return nullptr;
}

std::string limit_vector_code(qv::Cpu cpu) {
    av_force_cpu_flags(-1);  // back to what the processor has
    const int has = av_get_cpu_flags();
#if defined(__x86_64__) || defined(__i386__)
    const int mmx = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV;
    const int sse2 = mmx | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
    const int sse3 = sse2 | AV_CPU_FLAG_SSE3;
    int allowed = -1;
    const char* name = "";
    switch (cpu) {
        case qv::Cpu::mmx: allowed = mmx, name = "MMX"; break;
        case qv::Cpu::sse2: allowed = sse2, name = "SSE2"; break;
        case qv::Cpu::sse3: allowed = sse3, name = "SSE3"; break;
        case qv::Cpu::automatic: break;
    }
    if (allowed != -1) {
        av_force_cpu_flags(has & allowed);
        return std::string(name) +
               ((has & allowed) == allowed ? " (chosen)" : " (chosen; the processor lacks part of it)");
    }
    struct Level { int flag; const char* name; };
    const Level levels[] = {{AV_CPU_FLAG_AVX512, "AVX-512"}, {AV_CPU_FLAG_AVX2, "AVX2"},
                            {AV_CPU_FLAG_AVX, "AVX"}, {AV_CPU_FLAG_SSE42, "SSE4.2"},
                            {AV_CPU_FLAG_SSE4, "SSE4.1"}, {AV_CPU_FLAG_SSSE3, "SSSE3"},
                            {AV_CPU_FLAG_SSE3, "SSE3"}, {AV_CPU_FLAG_SSE2, "SSE2"},
                            {AV_CPU_FLAG_MMX, "MMX"}};
    for (const Level& l : levels)
        if (has & l.flag) return std::string(l.name) + " (auto: all the processor has)";
    return "no vector code (auto)";
#else
    (void)cpu;
    (void)has;
    return "the processor's own (auto; the levels are x86 ones)";
#endif
}

double rate_tolerance(const EncoderConfig& c) { return c.two_pass() ? 0.02 : 0.05; }

double peak_kbps(const std::vector<int64_t>& picture_bytes, double fps) {
    if (picture_bytes.empty() || !(fps > 0)) return 0.0;
    const std::size_t window = std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(fps)),
                                                       1, picture_bytes.size());
    int64_t sum = 0;
    for (std::size_t i = 0; i < window; ++i) sum += picture_bytes[i];
    int64_t most = sum;
    for (std::size_t i = window; i < picture_bytes.size(); ++i) {
        sum += picture_bytes[i] - picture_bytes[i - window];
        most = std::max(most, sum);
    }
    return static_cast<double>(most) * 8.0 * fps / static_cast<double>(window) / 1000.0;
}

std::string rate_shortfall(const EncoderConfig& c, const EncodeResult& r, double average_kbps,
                           double fps) {
    if (c.constant_quant || c.bitrate_kbps <= 0 || !(fps > 0)) return std::string();
    const double asked = c.bitrate_kbps;
    if (average_kbps >= asked * (1.0 - rate_tolerance(c))) return std::string();
    const auto kbps = std::to_string(std::lround(average_kbps));
    // Most reference pictures at the finest quantizer, or so small that their quantizer does not
    // matter (a twentieth of a picture's share: a still or empty picture): no quantizer could
    // have spent more. A peak limit may hold a few pictures above it, and B-pictures follow the
    // references' quantizers at a distance.
    const double small_bits = asked * 1000.0 / fps / 20.0;
    int64_t references = 0, saturated = 0;
    for (const PictureStats& p : r.pictures) {
        if (p.type == 'B') continue;
        ++references;
        // The picture's quantizer rounds to the finest.
        if (p.quantizer < FINEST_QUANTIZER + 0.5 || static_cast<double>(p.bits) < small_bits)
            ++saturated;
    }
    if (references > 0 && saturated * 2 >= references)
        return "the source needed only " + kbps + " kb/s at the finest quantizer";
    const long below = std::lround((1.0 - average_kbps / asked) * 100.0);
    return "the average " + kbps + " kb/s is " + std::to_string(below) + " % below the " +
           std::to_string(c.bitrate_kbps) + " kb/s asked for";
}

int automatic_gop_length(const VideoFormat& f, bool pulldown) {
    if (f.rate_den <= 0) return 15;
    const double fps = static_cast<double>(f.rate_num) / f.rate_den;
    // A DVD GOP spans at most 36 fields: 18 frames at 29.97, 15 at 25; a 3:2 pulldown frame
    // shows 2.5 fields on average, so 14 of them.
    if (pulldown) return 14;
    if (std::fabs(fps - 29.97) < 0.01 || std::fabs(fps - 30.0) < 0.01) return 18;
    return 15;
}

bool encode_stream(const EncoderConfig& c, const VideoFormat& f, const PicturePlan& plan,
                   const std::string& stats_path, FrameReader& frames, ByteSink& sink,
                   ProgressObserver& progress, EncodeResult& result, std::string& error,
                   MatrixAdvisor* advisor) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { av_log_set_callback(library_log); });
    result = EncodeResult{};
    // Until a step says otherwise, a failure is the source's: its size, rate or frames.
    result.failure = EncodeFailure::source;
    if (f.width <= 0 || f.height <= 0 || (f.width & 1) || (f.height & 1)) {
        error = "the source's frame size " + std::to_string(f.width) + "x" +
                std::to_string(f.height) + " cannot be coded as 4:2:0";
        return false;
    }
    if (f.width > 1920 || f.height > 1152) {
        error = "the source's frame size " + std::to_string(f.width) + "x" +
                std::to_string(f.height) + " is larger than MPEG-2 Main profile allows";
        return false;
    }
    if (f.rate_num <= 0 || f.rate_den <= 0 || !standard_mpeg2_rate(f)) {
        error = "the source's frame rate " + std::to_string(f.rate_num) + "/" +
                std::to_string(f.rate_den) + " is not an MPEG-2 frame rate";
        return false;
    }
    if (c.pulldown && int64_t{f.rate_num} * 1001 != int64_t{f.rate_den} * 24000) {
        error = "3:2 pulldown needs a 23.976 fps source, this one runs at " +
                std::to_string(f.rate_num) + "/" + std::to_string(f.rate_den);
        return false;
    }
    for (const qv::MatrixValues* m : {&c.intra, &c.non_intra})
        for (int32_t v : *m)
            if (v < 1 || v > 255) {
                error = "a quantization matrix holds " + std::to_string(v) + ", outside 1..255";
                result.failure = EncodeFailure::encoder;
                return false;
            }
    if (plan.types.empty()) {
        error = "nothing to encode";
        return false;
    }

    result.failure = EncodeFailure::encoder;
    const bool two = c.two_pass() && !advisor;
    result.passes = two ? 2 : 1;
    StreamFixOptions fix_options;
    fix_options.pulldown = c.pulldown;
    fix_options.timecode_hours = c.timecode[0];
    fix_options.timecode_minutes = c.timecode[1];
    fix_options.timecode_seconds = c.timecode[2];
    fix_options.timecode_frames = c.timecode[3];
    fix_options.sequence_end_code = c.sequence_end_code;

    const double seconds =
        static_cast<double>(plan.types.size()) * f.rate_den / static_cast<double>(f.rate_num);
    std::string stats;
    if (two) {
        PassSetup pass{PassKind::first, 1, 2, seconds};
        CodecPtr ctx = open_codec(c, f, pass, std::string(), error);
        if (!ctx) return false;
        EncodeResult ignored;
        PassRunner runner(c, plan, frames, sink, nullptr, &stats, ignored);
        if (!runner.run(ctx.get(), pass, progress, error)) {
            result.failure = runner.failure();
            return false;
        }
        result.failure = EncodeFailure::output;
        if (!write_in_place(stats_path, stats)) {
            error = "cannot write the first pass's statistics to " + stats_path;
            return false;
        }
        result.failure = EncodeFailure::encoder;
        // The second pass reads them back from the file, as a later run could.
        stats.clear();
        if (!qv::read_file(stats_path, stats, std::size_t{1} << 30)) {
            error = "cannot read the first pass's statistics from " + stats_path;
            return false;
        }
    }
    PassSetup pass{two ? PassKind::second : PassKind::single, two ? 2 : 1, two ? 2 : 1, seconds};
    // The second pass's rate control can find no curve for a high bias at a low bitrate; it
    // then follows complexity less, and says so.
    EncoderConfig tuned = c;
    // Every GOP starts an encoder of its own, so none may reach into the one before; cuts are
    // then found here, as with closed GOPs.
    if (advisor) tuned.closed_gops = true;
    result.qcompress = c.qcompress;
    if (two && !opens_cleanly(tuned, f, pass, stats)) {
        bool found = false;
        for (double q : {0.5, 0.3, 0.1}) {
            if (q >= tuned.qcompress) continue;
            tuned.qcompress = q;
            if ((found = opens_cleanly(tuned, f, pass, stats))) break;
        }
        if (!found) {
            error = "the second pass finds no way to reach " + std::to_string(c.bitrate_kbps) +
                    " kb/s for this source; a higher *BITRATE may";
            return false;
        }
        result.qcompress = tuned.qcompress;
    }
    CodecPtr ctx = open_codec(tuned, f, pass, stats, error);
    if (!ctx) return false;
    result.threads = ctx->thread_count;
    StreamFixer fixer(fix_options);
    PassRunner runner(tuned, plan, frames, sink, &fixer, nullptr, result);
    if (advisor) runner.advise_with(advisor, f);
    if (!runner.run(ctx.get(), pass, progress, error)) {
        result.failure = runner.failure();
        return false;
    }
    result.failure = EncodeFailure::none;
    return true;
}

}  // namespace qvenc
