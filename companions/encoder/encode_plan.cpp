/*
 * Fixes the encode's frame range, plans the picture types and chapter starts, and finds hard cuts.
 * frames_in_range runs first and yields the inclusive range. plan_pictures indexes everything
 * relative to range.first. CutDetector is fed one luma plane per call and keeps the previous plane
 * between calls.
 */
#include "companions/encoder/encode_plan.h"

#include <algorithm>

namespace qvenc {

bool frames_in_range(bool given, int32_t first, int32_t last, int32_t frame_count,
                     FrameRange& range, std::string& error) {
    if (frame_count <= 0) {
        error = "the source has no frames";
        return false;
    }
    if (!given) {
        range = {0, frame_count - 1};
        return true;
    }
    // Example: with 100 source frames, *FRAMES 10 100 fails because last may be at most 99, and
    // *FRAMES 5 4 fails because last is below first.
    if (first < 0 || last < first || last >= frame_count) {
        error = "*FRAMES " + std::to_string(first) + " " + std::to_string(last) +
                " is outside the source's frames 0.." + std::to_string(frame_count - 1);
        return false;
    }
    range = {first, last};
    return true;
}

PicturePlan plan_pictures(const PlanOptions& o, const FrameRange& range,
                          const std::vector<int32_t>& chapters) {
    PicturePlan plan;
    // A negative frame count counts as zero and gives an empty plan.
    const auto n = static_cast<std::size_t>(std::max<int64_t>(o.frames, 0));
    plan.types.assign(n, PictureType::any);
    plan.chapter_start.assign(n, false);
    if (n == 0) return plan;
    for (int32_t c : chapters) {
        // Chapters outside the range are dropped and the rest are shifted by range.first, so with
        // range 100..199 chapter 150 marks index 50.
        if (c < range.first || c > range.last) continue;
        plan.chapter_start[static_cast<std::size_t>(c - range.first)] = true;
    }
    plan.chapter_start[0] = true;
    if (o.last_iframe) plan.types[n - 1] = PictureType::I;

    if (o.all_types) {
        const int gop = std::max(o.gop_length, 1);
        const int step = std::max(o.b_frames, 0) + 1;
        int in_gop = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (plan.chapter_start[i] || in_gop >= gop || plan.types[i] == PictureType::I) {
                plan.types[i] = PictureType::I;
                in_gop = 0;
            } else {
                plan.types[i] = in_gop % step == 0 ? PictureType::P : PictureType::B;
            }
            ++in_gop;
        }
        // The stream cannot end on a B-frame: nothing would follow to predict it from.
        if (plan.types[n - 1] == PictureType::B) plan.types[n - 1] = PictureType::P;
    }
    // This runs in every mode, so even without all_types the picture before each chapter is set to
    // P unless it is already I.
    for (std::size_t i = 1; i < n; ++i) {
        if (!plan.chapter_start[i]) continue;
        plan.types[i] = PictureType::I;
        // The picture before a chapter is an anchor, so the chapter's GOP needs nothing before it.
        plan.types[i - 1] = plan.types[i - 1] == PictureType::I ? PictureType::I : PictureType::P;
    }
    if (o.all_types && o.closed_gops) {
        for (std::size_t i = 1; i < n; ++i)
            if (plan.types[i] == PictureType::I && plan.types[i - 1] == PictureType::B)
                plan.types[i - 1] = PictureType::P;
    }
    return plan;
}

bool CutDetector::step(const uint8_t* y, int pitch, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t size = w * static_cast<std::size_t>(height);
    const bool first = previous_.size() != size;
    if (first) previous_.assign(size, 0);
    uint64_t sum = 0;
    for (int row = 0; row < height; ++row) {
        const uint8_t* a = y + static_cast<std::ptrdiff_t>(row) * pitch;
        uint8_t* b = previous_.data() + static_cast<std::size_t>(row) * w;
        uint32_t row_sum = 0;
        for (std::size_t x = 0; x < w; ++x) {
            row_sum += static_cast<uint32_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
            b[x] = a[x];
        }
        sum += row_sum;
    }
    if (first) return false;
    const double difference = static_cast<double>(sum) / static_cast<double>(size);
    const bool cut = difference >= CUT_MIN_DIFFERENCE &&
                     difference >= CUT_RATIO * std::max(last_difference_, 1.0);
    // Updated after a cut too, so the frame after a cut is measured against the cut's own large
    // difference.
    last_difference_ = difference;
    return cut;
}

}  // namespace qvenc
