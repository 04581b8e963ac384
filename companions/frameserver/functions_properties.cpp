// Clip properties as script values: Width(c), FrameCount(c), IsYV12(c), ... (also c.Width),
// and what a file source reported: SARNum(c), SARDen(c) (0 when unknown), IsVariableFrameRate(c).
#include "companions/frameserver/function_registry.h"

namespace qvfs {

namespace {

// Registers a one-clip function whose value is the getter applied to the clip's video info. The
// getter's return type (int, double or bool) selects the Value constructor, so Width yields an int
// and HasVideo a bool.
template <typename F>
void add_property(FunctionRegistry& registry, const char* name, F get) {
    registry.add(name, {Param::req("clip", 'c')},
                 [get](CallContext&, const Args& args) { return Value(get(args.clip(0)->info())); });
}

// Like add_property, but the getter reads the traits a file source reported instead of the video
// info.
template <typename F>
void add_trait(FunctionRegistry& registry, const char* name, F get) {
    registry.add(name, {Param::req("clip", 'c')},
                 [get](CallContext&, const Args& args) { return Value(get(args.clip(0)->source_traits())); });
}

}  // namespace

void register_property_functions(FunctionRegistry& r) {
    add_property(r, "Width", [](const AVS_VideoInfo& vi) { return vi.width; });
    add_property(r, "Height", [](const AVS_VideoInfo& vi) { return vi.height; });
    add_property(r, "FrameCount", [](const AVS_VideoInfo& vi) { return vi.num_frames; });
    add_property(r, "FrameRate", [](const AVS_VideoInfo& vi) {
        // A denominator of 0 gives 0.0 instead of dividing by zero; 30000/1001 gives about 29.97.
        return vi.fps_denominator == 0 ? 0.0 : static_cast<double>(vi.fps_numerator) / vi.fps_denominator;
    });
    add_property(r, "FrameRateNumerator",
                 [](const AVS_VideoInfo& vi) { return static_cast<int>(vi.fps_numerator); });
    add_property(r, "FrameRateDenominator",
                 [](const AVS_VideoInfo& vi) { return static_cast<int>(vi.fps_denominator); });
    add_property(r, "AudioRate", [](const AVS_VideoInfo& vi) { return vi.audio_samples_per_second; });
    add_property(r, "AudioChannels", [](const AVS_VideoInfo& vi) { return vi.nchannels; });
    // Video presence is judged by width alone, so a zero-width clip reports false.
    add_property(r, "HasVideo", [](const AVS_VideoInfo& vi) { return vi.width > 0; });
    // Audio presence is judged by the sample rate alone.
    add_property(r, "HasAudio", [](const AVS_VideoInfo& vi) { return vi.audio_samples_per_second > 0; });
    // Accepts any type that is_planar_420 accepts, not only one exact constant.
    add_property(r, "IsYV12", [](const AVS_VideoInfo& vi) { return is_planar_420(vi.pixel_type); });
    add_property(r, "IsYUY2", [](const AVS_VideoInfo& vi) { return vi.pixel_type == AVS_CS_YUY2; });
    add_property(r, "IsRGB32", [](const AVS_VideoInfo& vi) { return vi.pixel_type == AVS_CS_BGR32; });
    // IsRGB and IsYUV test a flag bit, so every format carrying that bit answers true, unlike the
    // exact matches above.
    add_property(r, "IsRGB", [](const AVS_VideoInfo& vi) { return (vi.pixel_type & AVS_CS_BGR) != 0; });
    add_property(r, "IsYUV", [](const AVS_VideoInfo& vi) { return (vi.pixel_type & AVS_CS_YUV) != 0; });
    add_trait(r, "SARNum", [](const Clip::SourceTraits& t) { return t.sar_num; });
    add_trait(r, "SARDen", [](const Clip::SourceTraits& t) { return t.sar_den; });
    add_trait(r, "IsVariableFrameRate", [](const Clip::SourceTraits& t) { return t.variable_rate; });
}

}  // namespace qvfs
