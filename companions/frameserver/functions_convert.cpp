// Colour format conversions: ConvertToYV12, ConvertToYUY2, ConvertToRGB32.
#include <mutex>

#include "companions/frameserver/errors.h"
#include "companions/frameserver/function_registry.h"
#include "companions/frameserver/pixels.h"

namespace qvfs {

namespace {

// Depth grows by one while cost stays the child's, because each output frame needs exactly one
// child frame.
class ConvertClip : public Clip {
public:
    ConvertClip(ClipPtr child, const AVS_VideoInfo& vi, const ColourMatrix& matrix)
        : Clip(vi, child->depth() + 1, child->cost()), child_(std::move(child)), matrix_(matrix) {
        keep_source_traits_of(*child_);
    }

protected:
    FramePtr make_frame(int n) override {
        FramePtr src = child_->frame(n);
        // Still sources repeat one frame; converting it once is enough.
        std::lock_guard lock(mutex_);
        // The hit test is pointer equality on the shared source frame, so a child that hands out a
        // new frame each time is simply converted again. Holding cached_src_ keeps that frame
        // alive, so its address can't be reused by a different frame.
        if (cached_ && cached_src_ == src) return cached_;
        cached_ = convert_frame(*src, vi_.pixel_type, matrix_);
        cached_src_ = std::move(src);
        return cached_;
    }

private:
    ClipPtr child_;
    ColourMatrix matrix_;
    std::mutex mutex_;
    FramePtr cached_src_, cached_;
};

Value convert_to(const char* who, const ClipPtr& child, int pixel_type, const std::string& matrix) {
    const ColourMatrix m = colour_matrix(matrix, who);
    const AVS_VideoInfo& in = child->info();
    // A clip without video is rejected before the same-format test, so it throws even when no
    // conversion would be needed.
    if (in.width == 0) throw ScriptError(std::string(who) + ": the clip has no video");
    // Any 4:2:0 input asked for YV12 passes through unchanged, so an I420 clip stays I420 and its
    // plane table still gives U and V correctly.
    const bool same = in.pixel_type == pixel_type ||
                      (is_planar_420(in.pixel_type) && pixel_type == AVS_CS_YV12);
    if (same) return Value(child);
    // Only a real conversion checks the target's size rules, for example an odd width going to a
    // subsampled format.
    check_format_geometry(who, pixel_type, in.width, in.height);
    AVS_VideoInfo vi = in;
    vi.pixel_type = pixel_type;
    return Value(ClipPtr(std::make_shared<ConvertClip>(child, vi, m)));
}

}  // namespace

void register_convert_functions(FunctionRegistry& registry) {
    registry.add("ConvertToYV12",
                 {Param::req("clip", 'c'), Param::opt("interlaced", 'b'), Param::opt("matrix", 's')},
                 [](CallContext&, const Args& args) {
                     return convert_to("ConvertToYV12", args.clip(0), AVS_CS_YV12,
                                       args.get_string(2, "Rec601"));
                 });
    registry.add("ConvertToYUY2",
                 {Param::req("clip", 'c'), Param::opt("interlaced", 'b'), Param::opt("matrix", 's')},
                 [](CallContext&, const Args& args) {
                     return convert_to("ConvertToYUY2", args.clip(0), AVS_CS_YUY2,
                                       args.get_string(2, "Rec601"));
                 });
    // ConvertToRGB32 lists matrix before interlaced, so its matrix is slot 1, not slot 2 as in the
    // two functions above.
    registry.add("ConvertToRGB32",
                 {Param::req("clip", 'c'), Param::opt("matrix", 's'), Param::opt("interlaced", 'b')},
                 [](CallContext&, const Args& args) {
                     return convert_to("ConvertToRGB32", args.clip(0), AVS_CS_BGR32,
                                       args.get_string(1, "Rec601"));
                 });
}

}  // namespace qvfs
