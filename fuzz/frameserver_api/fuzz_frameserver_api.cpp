// Fuzz entry point for the frame server's C interface, driven as a binding drives it: the bytes
// are a short program of calls (a function name, typed and named arguments, earlier clips as
// arguments), and every clip that comes back is taken, described, and a few of its frames read
// plane by plane. Every result must be a value or an error with a text, never a crash.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/frameserver.h"

namespace {

// The functions that make clips without reading files (Import and FFVideoSource read any path).
constexpr const char* FUNCTIONS[] = {
    "BlankClip",     "ColorBars",     "Trim",          "AlignedSplice", "UnalignedSplice",
    "Dissolve",      "AssumeFPS",     "KillVideo",     "KillAudio",     "ConvertToYV12",
    "ConvertToYUY2", "ConvertToRGB32", "NoSuchFunction"};
constexpr const char* NAMES[] = {"length", "width",      "height",          "pixel_type",
                                 "fps",    "fps_denominator", "color",      "color_yuv",
                                 "first_frame", "last_frame", "end",        "overlap",
                                 "matrix", "audio_rate", "clip",           "x"};
constexpr int MAX_CALLS = 6;
constexpr int MAX_ARGS = 6;
constexpr int MAX_HELD = 4;
constexpr long long MAX_READ_PIXELS = 1 << 20;  // frames are read only up to this size

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t int16() {
        const int low = byte();
        const int high = byte();
        return static_cast<int16_t>(low | high << 8);
    }
    std::string text() {
        size_t n = byte() % 16;
        std::string s;
        while (n-- > 0 && !empty()) s += static_cast<char>(byte());
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void touch_frame(AVS_Clip* clip, int n) {
    AVS_VideoFrame* frame = avs_get_frame(clip, n);
    if (frame == nullptr) {
        if (avs_clip_get_error(clip) == nullptr) std::abort();  // a refusal says why
        return;
    }
    for (int plane : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}) {
        const uint8_t* p = avs_get_read_ptr_p(frame, plane);
        const int pitch = avs_get_pitch_p(frame, plane);
        const int row = avs_get_row_size_p(frame, plane);
        const int rows = avs_get_height_p(frame, plane);
        if (row <= 0 || rows <= 0) continue;
        if (p == nullptr || pitch < row) std::abort();
        // The first and last byte of every row: a short buffer shows up under the sanitizers.
        unsigned sum = 0;
        for (int y = 0; y < rows; ++y) sum += p[static_cast<size_t>(y) * pitch] + p[static_cast<size_t>(y) * pitch + row - 1];
        volatile unsigned keep = sum;
        (void)keep;
    }
    avs_release_video_frame(frame);
}

void examine(AVS_Value value, AVS_ScriptEnvironment* env) {
    AVS_Clip* clip = avs_take_clip(value, env);
    if (clip == nullptr) return;
    const AVS_VideoInfo* vi = avs_get_video_info(clip);
    if (vi == nullptr) std::abort();
    if (vi->width > 0 && vi->height > 0 && vi->num_frames > 0 &&
        static_cast<long long>(vi->width) * vi->height <= MAX_READ_PIXELS)
        for (int n : {0, vi->num_frames / 2, vi->num_frames - 1, -1, vi->num_frames}) touch_frame(clip, n);
    avs_release_clip(clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    AVS_ScriptEnvironment* env = avs_create_script_environment(AVS_INTERFACE_VERSION);
    if (env == nullptr) return 0;
    std::array<AVS_Value, MAX_HELD> held;
    held.fill(avs_void_value());
    int next_held = 0;

    for (int call = 0; call < MAX_CALLS && !in.empty(); ++call) {
        const char* name = FUNCTIONS[in.byte() % std::size(FUNCTIONS)];
        const int count = in.byte() % (MAX_ARGS + 1);
        std::vector<AVS_Value> args;
        std::vector<const char*> arg_names;
        std::vector<std::string> texts;  // kept alive for the call
        texts.reserve(MAX_ARGS);
        for (int i = 0; i < count; ++i) {
            const uint8_t kind = in.byte();
            switch (kind % 5) {
                case 0: args.push_back(avs_new_value_int(in.int16())); break;
                case 1: args.push_back(avs_new_value_float(static_cast<float>(in.int16()) / 16.0f)); break;
                case 2: args.push_back(avs_new_value_bool(in.byte() & 1)); break;
                case 3:
                    texts.push_back(in.text());
                    args.push_back(avs_new_value_string(texts.back().c_str()));
                    break;
                default: args.push_back(held[in.byte() % MAX_HELD]); break;
            }
            const uint8_t named = in.byte();
            arg_names.push_back(named & 0x80 ? NAMES[named % std::size(NAMES)] : nullptr);
        }
        AVS_Value array = avs_new_value_array(args.data(), static_cast<int>(args.size()));
        AVS_Value result = avs_invoke(env, name, array, arg_names.data());
        if (avs_is_error(result)) {
            if (avs_as_error(result) == nullptr) std::abort();
            continue;
        }
        examine(result, env);
        avs_release_value(held[next_held]);
        avs_copy_value(&held[next_held], result);
        next_held = (next_held + 1) % MAX_HELD;
        avs_release_value(result);
    }
    for (AVS_Value& v : held) avs_release_value(v);
    avs_delete_script_environment(env);
    return 0;
}
