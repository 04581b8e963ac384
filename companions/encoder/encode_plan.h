// Which source frames are encoded, and which pictures the encoder must be told the type of:
// chapter starts (an I-frame that begins a closed GOP, with a P-frame before it so that no
// B-frame reaches across), the last frame with *LASTIFRAME, and with a constant quantizer every
// picture (the quantizer depends on the type, so the types are decided here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvenc {

struct FrameRange {
    int32_t first = 0;
    int32_t last = -1;
    int64_t count() const { return int64_t{last} - first + 1; }
};

// The range to encode: the whole source without *FRAMES, otherwise the given inclusive range,
// which must lie inside the source. False with one line in `error` when it does not.
bool frames_in_range(bool given, int32_t first, int32_t last, int32_t frame_count,
                     FrameRange& range, std::string& error);

enum class PictureType : uint8_t { any, I, P, B };

struct PicturePlan {
    std::vector<PictureType> types;   // per encoded frame (index 0 = range.first)
    std::vector<bool> chapter_start;  // per encoded frame
};

struct PlanOptions {
    int64_t frames = 0;
    int gop_length = 15;      // pictures per GOP
    int b_frames = 2;         // B-frames in a row
    bool last_iframe = false;
    bool all_types = false;   // decide every picture's type (constant quantizer)
    bool closed_gops = false;
};

// `chapters` are source frame numbers; those inside the range become chapter starts (the first
// frame always starts the stream's first, closed GOP).
PicturePlan plan_pictures(const PlanOptions& options, const FrameRange& range,
                          const std::vector<int32_t>& chapters);

// Hard cuts, found from the luma of consecutive frames (instead of the library's scene-change
// detection, which takes heavy grain in motion for cuts). A frame starts a new shot when it
// differs from the one before by a mean of at least CUT_MIN_DIFFERENCE per pixel and by
// CUT_RATIO times the difference before that.
inline constexpr double CUT_MIN_DIFFERENCE = 16.0;
inline constexpr double CUT_RATIO = 4.0;

class CutDetector {
public:
    // Takes the next frame's luma; true when it starts a new shot (never for the first frame).
    bool step(const uint8_t* y, int pitch, int width, int height);

private:
    std::vector<uint8_t> previous_;
    double last_difference_ = 0.0;
};

}  // namespace qvenc
