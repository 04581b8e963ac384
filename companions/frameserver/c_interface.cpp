// The exported C interface of the frame server. Nothing thrown inside leaves this file:
// failures become error values, error texts and null results.
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "companions/frameserver/errors.h"
#include "companions/frameserver/interpreter.h"
#include "interfaces/frameserver.h"

// The entry points are the library's exports. Everything else of the library is hidden (its
// visibility preset), so each entry point's definition below is marked visible on its own.
#define QV_FS_EXPORT __attribute__((visibility("default")))

// Owns the interpreter behind one script session. `strings` is a deque because appending to it
// never moves the texts already stored, so each pointer handed out in a string value stays valid
// until the environment is deleted.
struct AVS_ScriptEnvironment {
    qvfs::Interpreter interpreter;
    // error_value points returned error values into this text, so such a value reads correctly
    // only until the next call on this environment clears or replaces it.
    std::string error;                 // empty when the last call went well
    std::deque<std::string> strings;   // texts handed out in string values; live with the environment
};

// Keeps its own reference to the clip and a copy of its video info, taken once in avs_take_clip;
// `error` holds the text of the last failed avs_get_frame on this handle.
struct AVS_Clip {
    qvfs::ClipPtr clip;
    AVS_VideoInfo info{};
    std::string error;
};

// Owns one reference to a delivered frame; the plane accessors below read through it until
// avs_release_video_frame deletes the wrapper.
struct AVS_VideoFrame {
    qvfs::FramePtr frame;
};

namespace {

// What a clip value's pointer refers to. The tag guards against values that are not ours.
constexpr unsigned kClipValueTag = 0x51564643u;
// Heap object behind a clip AVS_Value, made by to_external and avs_copy_value and deleted by
// avs_release_value; each value holds its own ClipPtr.
struct ClipValue {
    unsigned tag = kClipValueTag;
    qvfs::ClipPtr clip;
};

// Yields null for any non-clip type, a null pointer, or an object whose first field does not carry
// the tag.
const qvfs::ClipPtr* clip_of(const AVS_Value& v) {
    if (v.type != 'c' || v.d.clip == nullptr) return nullptr;
    const auto* cv = static_cast<const ClipValue*>(v.d.clip);
    return cv->tag == kClipValueTag ? &cv->clip : nullptr;
}

// Stores the text in the environment and returns a value of type 'e' whose string is that stored
// text.
AVS_Value error_value(AVS_ScriptEnvironment* env, std::string text) {
    env->error = std::move(text);
    AVS_Value v = avs_void_value();
    v.type = 'e';
    v.d.string = env->error.c_str();
    return v;
}

// Each failure is thrown as a ScriptError so that avs_invoke turns it into an error value; 'v'
// becomes a default Value.
qvfs::Value to_internal(const AVS_Value& v) {
    switch (v.type) {
    case 'c':
        if (const qvfs::ClipPtr* clip = clip_of(v)) return qvfs::Value(*clip);
        throw qvfs::ScriptError("avs_invoke: a clip argument is not a clip of this frame server");
    case 'b': return qvfs::Value(v.d.boolean != 0);
    case 'i': return qvfs::Value(v.d.integer);
    case 'f': return qvfs::Value(static_cast<double>(v.d.floating_pt));
    case 's':
        if (v.d.string == nullptr) throw qvfs::ScriptError("avs_invoke: a string argument is null");
        return qvfs::Value(std::string(v.d.string));
    case 'v': return {};
    default: throw qvfs::ScriptError("avs_invoke: unsupported argument type");
    }
}

// Clips come back in a new ClipValue that the caller must release; strings are copied into
// env->strings; floats are narrowed to float; a Value of any other kind comes back void.
AVS_Value to_external(AVS_ScriptEnvironment* env, const qvfs::Value& v) {
    AVS_Value out = avs_void_value();
    if (v.is_clip()) {
        out.type = 'c';
        out.d.clip = new ClipValue{kClipValueTag, v.as_clip()};
    } else if (v.is_bool()) {
        out = avs_new_value_bool(v.as_bool() ? 1 : 0);
    } else if (v.is_int()) {
        out = avs_new_value_int(v.as_int());
    } else if (v.is_float()) {
        out = avs_new_value_float(static_cast<float>(v.as_float()));
    } else if (v.is_string()) {
        env->strings.push_back(v.as_string());
        out = avs_new_value_string(env->strings.back().c_str());
    }
    return out;
}

// The test hook: QV_TEST_FRAMESERVER_FAIL_FRAME=n makes every request for frame n fail,
// so callers can exercise their handling of a frame the server cannot deliver.
bool test_hook_fails(int n) {
    // Read on every frame request; a value with trailing text such as "12x" matches nothing, while
    // "12" fails frame 12 only.
    const char* text = std::getenv("QV_TEST_FRAMESERVER_FAIL_FRAME");
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const long wanted = std::strtol(text, &end, 10);
    return *end == '\0' && wanted == n;
}

// All-zero info handed out for a null clip, so the caller always gets a readable structure.
const AVS_VideoInfo kNoVideo{};

}  // namespace

extern "C" {

// An environment is returned even when the requested version is newer than this one, with the
// mismatch left in its error text; only a failed allocation gives null.
QV_FS_EXPORT AVS_ScriptEnvironment* avs_create_script_environment(int version) {
    try {
        // Value-initialised: the interpreter's default constructor is explicit, which braces
        // (copy-initialisation of the member) would not accept under clang.
        auto* env = new AVS_ScriptEnvironment();
        if (version > AVS_INTERFACE_VERSION)
            env->error = "Frame server: interface version " + std::to_string(version) +
                         " requested, this frame server offers version " +
                         std::to_string(AVS_INTERFACE_VERSION);
        return env;
    } catch (...) {
        return nullptr;
    }
}

// Null means the last call went well; a null environment gets a fixed text instead.
QV_FS_EXPORT const char* avs_get_error(AVS_ScriptEnvironment* env) {
    if (env == nullptr) return "Frame server: no script environment";
    return env->error.empty() ? nullptr : env->error.c_str();
}

QV_FS_EXPORT void avs_delete_script_environment(AVS_ScriptEnvironment* env) { delete env; }

QV_FS_EXPORT AVS_Value avs_invoke(AVS_ScriptEnvironment* env, const char* name, AVS_Value args,
                                  const char** arg_names) {
    // Nothing can be recorded without an environment, so a void value is the only answer.
    if (env == nullptr) return avs_void_value();
    // Cleared first so avs_get_error reflects only this call.
    env->error.clear();
    try {
        if (name == nullptr) return error_value(env, "avs_invoke: no function name");
        std::vector<qvfs::Value> positional;
        std::vector<std::pair<std::string, qvfs::Value>> named;
        // An array gives array_size arguments, void gives none, and any other single value is one
        // argument: for type 'i', count is 1 and args itself is used.
        const int count = args.type == 'a' ? args.array_size : (args.type == 'v' ? 0 : 1);
        if (count < 0 || (args.type == 'a' && count > 0 && args.d.array == nullptr))
            return error_value(env, "avs_invoke: invalid argument array");
        for (int i = 0; i < count; ++i) {
            const AVS_Value& arg = args.type == 'a' ? args.d.array[i] : args;
            qvfs::Value value = to_internal(arg);
            // arg_names runs parallel to the arguments; a null entry makes that argument
            // positional.
            const char* arg_name = arg_names != nullptr ? arg_names[i] : nullptr;
            if (arg_name != nullptr)
                named.emplace_back(arg_name, std::move(value));
            else
                positional.push_back(std::move(value));
        }
        // A clip in the result is a new ClipValue the caller frees with avs_release_value.
        return to_external(env, env->interpreter.invoke(name, positional, named));
    } catch (const qvfs::ScriptError& e) {
        return error_value(env, e.text());
    } catch (const std::bad_alloc&) {
        return error_value(env, "Frame server: out of memory");
    } catch (const std::exception& e) {
        return error_value(env, std::string("Frame server: ") + e.what());
    }
}

// Values that are not tagged clips own nothing here, so releasing them does nothing.
QV_FS_EXPORT void avs_release_value(AVS_Value value) {
    if (value.type == 'c' && clip_of(value) != nullptr) delete static_cast<ClipValue*>(value.d.clip);
}

// The plain copy brings over every field; a clip then gets its own ClipValue so source and copy
// are released separately, and a failed allocation leaves the copy void.
QV_FS_EXPORT void avs_copy_value(AVS_Value* dest, AVS_Value src) {
    if (dest == nullptr) return;
    *dest = src;
    if (const qvfs::ClipPtr* clip = clip_of(src)) {
        try {
            dest->d.clip = new ClipValue{kClipValueTag, *clip};
        } catch (...) {
            *dest = avs_void_value();
        }
    }
}

// The value is not consumed: the handle takes its own ClipPtr, so the value still needs
// avs_release_value.
QV_FS_EXPORT AVS_Clip* avs_take_clip(AVS_Value value, AVS_ScriptEnvironment* env) {
    if (env != nullptr) env->error.clear();
    const qvfs::ClipPtr* clip = clip_of(value);
    if (clip == nullptr) {
        if (env != nullptr) env->error = "avs_take_clip: the value is not a clip";
        return nullptr;
    }
    try {
        auto* handle = new AVS_Clip{};
        handle->clip = *clip;
        handle->info = (*clip)->info();
        return handle;
    } catch (...) {
        if (env != nullptr) env->error = "Frame server: out of memory";
        return nullptr;
    }
}

QV_FS_EXPORT void avs_release_clip(AVS_Clip* clip) { delete clip; }

// Null means the last frame request on this handle succeeded.
QV_FS_EXPORT const char* avs_clip_get_error(AVS_Clip* clip) {
    if (clip == nullptr) return "Frame server: no clip";
    return clip->error.empty() ? nullptr : clip->error.c_str();
}

QV_FS_EXPORT const AVS_VideoInfo* avs_get_video_info(AVS_Clip* clip) {
    return clip == nullptr ? &kNoVideo : &clip->info;
}

// Zero signals a null handle.
QV_FS_EXPORT int avs_get_version(AVS_Clip* clip) {
    return clip == nullptr ? 0 : AVS_INTERFACE_VERSION;
}

// Failures give null with the reason in the clip's error text; the test hook is checked before the
// clip is asked for the frame.
QV_FS_EXPORT AVS_VideoFrame* avs_get_frame(AVS_Clip* clip, int n) {
    if (clip == nullptr) return nullptr;
    clip->error.clear();
    try {
        if (test_hook_fails(n)) {
            clip->error = "QV_TEST_FRAMESERVER_FAIL_FRAME: frame " + std::to_string(n) +
                          " refused on request of the test environment";
            return nullptr;
        }
        // The caller frees the result with avs_release_video_frame.
        return new AVS_VideoFrame{clip->clip->frame(n)};
    } catch (const qvfs::ScriptError& e) {
        clip->error = e.text();
    } catch (const std::bad_alloc&) {
        clip->error = "Frame server: out of memory";
    } catch (const std::exception& e) {
        clip->error = std::string("Frame server: ") + e.what();
    }
    return nullptr;
}

QV_FS_EXPORT void avs_release_video_frame(AVS_VideoFrame* frame) { delete frame; }

}  // extern "C"

namespace {

// Any plane code other than U or V, unknown codes included, selects the Y plane.
int plane_index(int plane) {
    switch (plane) {
    case AVS_PLANAR_U: return qvfs::kPlaneU;
    case AVS_PLANAR_V: return qvfs::kPlaneV;
    default: return qvfs::kPlaneY;
    }
}

}  // namespace

extern "C" {

// With a null frame the plane accessors give null or zero instead of reading anything.
QV_FS_EXPORT const uint8_t* avs_get_read_ptr_p(const AVS_VideoFrame* frame, int plane) {
    return frame == nullptr ? nullptr : frame->frame->plane[plane_index(plane)];
}

QV_FS_EXPORT int avs_get_pitch_p(const AVS_VideoFrame* frame, int plane) {
    return frame == nullptr ? 0 : frame->frame->pitch[plane_index(plane)];
}

QV_FS_EXPORT int avs_get_row_size_p(const AVS_VideoFrame* frame, int plane) {
    return frame == nullptr ? 0 : frame->frame->row_size[plane_index(plane)];
}

QV_FS_EXPORT int avs_get_height_p(const AVS_VideoFrame* frame, int plane) {
    return frame == nullptr ? 0 : frame->frame->rows[plane_index(plane)];
}

}  // extern "C"
