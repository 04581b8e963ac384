// The encode loop: frames of the range through libavcodec's MPEG-2 video encoder, in one pass or
// two (the first pass's statistics in a file), each coded picture through the stream fixer and
// on to the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/progress.h"
#include "source_properties.h"

namespace qvenc {

// The source's size and rate, as the source reported them.
using VideoFormat = qv::VideoProperties;

// A frame lent by its reader: the planes stay valid until the loan is destroyed, which gives the
// frame back and may happen on any thread, also after the reading has ended.
class FrameLoan {
public:
    virtual ~FrameLoan() = default;
    PlaneView planes;
};

// Frames are asked for in order, from one thread at a time.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    // Frame `index` of the range (0 = the range's first frame), valid until the next read.
    // False with one line in `error`.
    virtual bool read(int64_t index, PlaneView& planes, std::string& error) = 0;
    // Readers that can lend their frames say so; the encoder then codes straight from the
    // reader's memory and asks through lend() instead of read(). A null loan is a failure
    // told in `error`.
    virtual bool lends() const { return false; }
    virtual std::unique_ptr<FrameLoan> lend(int64_t index, std::string& error);
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const uint8_t* data, std::size_t size, std::string& error) = 0;
};

struct GopSize {
    int frames = 0;
    int64_t bytes = 0;
};

// What a failed encode failed on.
enum class EncodeFailure { none, source, output, stopped, encoder };

// One coded picture (for the matrix advisor and the rate report).
struct PictureStats {
    char type = 'I';
    int64_t bits = 0;
    double quantizer = 0;
};

struct EncodeResult {
    EncodeFailure failure = EncodeFailure::none;
    int64_t frames = 0;
    int64_t bytes = 0;
    std::vector<GopSize> gops;  // in coded order
    std::vector<int64_t> picture_bytes;  // each coded picture's bytes, in coded order
    std::vector<PictureStats> pictures;  // each coded picture, in coded order
    int passes = 0;
    double qcompress = 0;       // the complexity following the rate control used
    int threads = 0;            // the slice threads the library coded the last pass with
};

// How far the average may end from bitrate x duration: 2 % for the two-pass profiles, 5 % for
// fast's single pass.
double rate_tolerance(const EncoderConfig& config);

// The highest bitrate of the stream as a player's buffer is filled: the most bits of any
// second's worth of consecutive pictures (the whole stream when it is shorter), in kb/s. A short
// GOP at the end (one I-frame) counts with the pictures before it, as the player reads it.
double peak_kbps(const std::vector<int64_t>& picture_bytes, double fps);

// Said when the average ended below the tolerance because the source needed fewer bits even at
// the finest quantizer (most I- and P-pictures at it, or too small for any quantizer to matter)
// ("the source needed only N kb/s at the finest quantizer"); when it ended below for another
// reason, says how far; empty when the average was reached or no average was asked for (constant
// quantizer).
std::string rate_shortfall(const EncoderConfig& config, const EncodeResult& result,
                           double average_kbps, double fps);

// Asked before each GOP after the first (the adaptive matrix plugin): given the GOP just coded,
// it may change the matrices (values already checked) for the GOPs that follow.
class MatrixAdvisor {
public:
    virtual ~MatrixAdvisor() = default;
    // `gop_number` is the GOP about to be coded (2 for the second). True when `intra` and
    // `non_intra` now hold matrices to use.
    virtual bool advise(int gop_number, const std::vector<PictureStats>& previous,
                        int64_t target_bitrate, const VideoFormat& format,
                        qv::MatrixValues& intra, qv::MatrixValues& non_intra) = 0;
};

// Encodes `plan.types.size()` frames. `stats_path` receives the first pass's statistics when
// the configuration asks for two passes. With an `advisor` the encode runs in one pass and
// each GOP is coded by an encoder opened afresh with the matrices then in force (closed GOPs). False with one line in `error`; the sink may then hold
// part of a stream.
bool encode_stream(const EncoderConfig& config, const VideoFormat& format, const PicturePlan& plan,
                   const std::string& stats_path, FrameReader& frames, ByteSink& sink,
                   ProgressObserver& progress, EncodeResult& result, std::string& error,
                   MatrixAdvisor* advisor = nullptr);

// Limits the library's vector code to `cpu`'s level (never beyond what the processor has;
// automatic: all it has) and says which level is used, e.g. "SSE2 (chosen)".
std::string limit_vector_code(qv::Cpu cpu);

// The GOP length used with automatic GOP: the longest a DVD allows at the stream's rate.
int automatic_gop_length(const VideoFormat& format, bool pulldown);

}  // namespace qvenc
