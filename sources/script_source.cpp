/*
 * Loads a frame-server library at run time, binds its C entry points into a ScriptBinding held by
 * the Core, and uses it to import scripts, probe video files and deliver frames.
 * open_script_library must succeed before open_script; probe_video_file loads the library itself,
 * and open_script_source loads it, imports and then stores the clip's properties. The clip and
 * frame count that open_script holds gate fetch_script_frame and lend_script_frame, which copy or
 * lend one frame's Y, U and V planes; each lent frame goes back through return_script_frame.
 * close_script_library releases clip, environment and library in that order.
 */
#include "sources/script_source.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "interfaces/frameserver.h"
#include "platform/dynamic_library.h"
#include "sources/source_properties.h"

namespace qv {

namespace {

// Passed as a plain name, so the platform's library search decides which file is found.
const char* const SYSTEM_LIBRARY_NAME = "libavisynth.so";
// Appended directly to core.env.program_dir, so that directory string has to end with a separator
// for the path to be right.
const char* const BUNDLED_LIBRARY = "frameserver/libavisynth.so";

// Process-wide switch read by open_script_library on each load; atomic, so a write and a read from
// different threads do not race.
std::atomic<bool> system_search{true};

}  // namespace

// The loaded frame server: its entry points, its one environment and the current clip.
// Released in reverse order: clip, environment, library.
struct ScriptBinding {
    DynamicLibrary library;
    avs_create_script_environment_func create_environment = nullptr;
    avs_get_error_func get_error = nullptr;
    avs_delete_script_environment_func delete_environment = nullptr;
    avs_invoke_func invoke = nullptr;
    avs_release_value_func release_value = nullptr;
    avs_take_clip_func take_clip = nullptr;
    avs_release_clip_func release_clip = nullptr;
    avs_clip_get_error_func clip_get_error = nullptr;  // optional
    avs_get_video_info_func get_video_info = nullptr;
    avs_get_frame_func get_frame = nullptr;
    avs_release_video_frame_func release_frame = nullptr;
    avs_get_read_ptr_p_func read_ptr = nullptr;
    avs_get_pitch_p_func pitch = nullptr;
    avs_get_row_size_p_func row_size = nullptr;
    avs_get_height_p_func plane_height = nullptr;

    // Created in try_library and deleted only by release_all; a non-null env is what
    // open_script_library and open_script take as loaded.
    AVS_ScriptEnvironment* env = nullptr;
    // The clip of the last successful open_script; null means fetch_script_frame and
    // lend_script_frame refuse every request.
    AVS_Clip* clip = nullptr;
    // Upper bound for frame requests; zero whenever clip is null.
    int clip_frames = 0;

    ScriptBinding() = default;
    ScriptBinding(const ScriptBinding&) = delete;
    ScriptBinding& operator=(const ScriptBinding&) = delete;
    // Runs release_all, so a binding dropped with its last shared pointer unloads what it still
    // holds.
    ~ScriptBinding() { release_all(); }

    // Every entry point the program calls; false when one is missing.
    bool bind() {
        // Each pointer is looked up by its exported name. clip_get_error is left out of the final
        // check, so a library lacking it still binds, and open_script tests it for null before
        // calling it.
        const DynamicLibrary& l = library;
        create_environment =
            l.function<avs_create_script_environment_func>("avs_create_script_environment");
        get_error = l.function<avs_get_error_func>("avs_get_error");
        delete_environment =
            l.function<avs_delete_script_environment_func>("avs_delete_script_environment");
        invoke = l.function<avs_invoke_func>("avs_invoke");
        release_value = l.function<avs_release_value_func>("avs_release_value");
        take_clip = l.function<avs_take_clip_func>("avs_take_clip");
        release_clip = l.function<avs_release_clip_func>("avs_release_clip");
        clip_get_error = l.function<avs_clip_get_error_func>("avs_clip_get_error");
        get_video_info = l.function<avs_get_video_info_func>("avs_get_video_info");
        get_frame = l.function<avs_get_frame_func>("avs_get_frame");
        release_frame = l.function<avs_release_video_frame_func>("avs_release_video_frame");
        read_ptr = l.function<avs_get_read_ptr_p_func>("avs_get_read_ptr_p");
        pitch = l.function<avs_get_pitch_p_func>("avs_get_pitch_p");
        row_size = l.function<avs_get_row_size_p_func>("avs_get_row_size_p");
        plane_height = l.function<avs_get_height_p_func>("avs_get_height_p");
        return create_environment && get_error && delete_environment && invoke && release_value &&
               take_clip && release_clip && get_video_info && get_frame && release_frame &&
               read_ptr && pitch && row_size && plane_height;
    }

    // Callable with no clip; zeroing clip_frames makes every frame request fail until the next
    // import.
    void drop_clip() {
        if (clip) release_clip(clip);
        clip = nullptr;
        clip_frames = 0;
    }

    // Clip before the environment that made it, environment before the library. Each handle is
    // nulled after release, so a second call releases neither again.
    void release_all() {
        drop_clip();
        if (env) delete_environment(env);
        env = nullptr;
        library.close();
    }
};

namespace {

// At most SCRIPT_ERROR_CAPACITY bytes, never ending inside a UTF-8 sequence.
std::string bounded_error_text(const char* text) {
    // strnlen reads at most capacity + 1 bytes, so an overlong text is found without scanning it
    // all. When cut, continuation bytes (10xxxxxx) at the cut are stepped back over. Example: with
    // capacity 200 and a two-byte character at bytes 199 and 200, text[200] is a continuation
    // byte, n drops to 199 and the lead byte is excluded.
    if (!text) return {};
    size_t n = ::strnlen(text, SCRIPT_ERROR_CAPACITY + 1);
    if (n > SCRIPT_ERROR_CAPACITY) {
        n = SCRIPT_ERROR_CAPACITY;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    return std::string(text, n);
}

// A frame rate as two int32 values: reduced, and scaled down in the rare case it still does
// not fit.
void store_rate(unsigned num, unsigned den, int32_t& out_num, int32_t& out_den) {
    // Reduced only when both are non-zero, so a zero stays zero. Example: 50/2 becomes 25/1;
    // 30000/1001 is already reduced.
    if (num != 0 && den != 0) {
        const unsigned g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    // Halving with rounding up keeps the ratio roughly, not exactly. Example: 4000000000/3 has gcd
    // 1; one pass gives 2000000000/2, which fits.
    while (num > 0x7FFFFFFFu || den > 0x7FFFFFFFu) {
        num = (num + 1) / 2;
        den = (den + 1) / 2;
    }
    out_num = static_cast<int32_t>(num);
    out_den = static_cast<int32_t>(den);
}

// Loads the library at `name` into `b` and creates the environment: 0, 1 or 2. On failure
// nothing stays loaded.
int try_library(ScriptBinding& b, const std::string& name) {
    // The same binding serves each attempt, so the bundled try can follow a failed system try;
    // every failure path closes the library and leaves env null, and the next bind overwrites
    // every entry point.
    if (!b.library.open(name)) return SCRIPT_NOT_LOADED;
    if (!b.bind()) {
        b.library.close();
        return SCRIPT_NO_ENVIRONMENT;
    }
    b.env = b.create_environment(AVS_INTERFACE_VERSION);
    if (!b.env) {
        b.library.close();
        return SCRIPT_NO_ENVIRONMENT;
    }
    // An environment that reports an error right after creation is deleted rather than kept.
    if (b.get_error(b.env) != nullptr) {
        b.delete_environment(b.env);
        b.env = nullptr;
        b.library.close();
        return SCRIPT_NO_ENVIRONMENT;
    }
    return SCRIPT_OK;
}

// Copies `rows` rows of `bytes` bytes; false (nothing copied) when the destination cannot hold
// them or the source is missing.
struct PlaneCopy {
    const uint8_t* src = nullptr;
    ptrdiff_t src_pitch = 0;
    uint8_t* dst = nullptr;
    ptrdiff_t dst_pitch = 0;
    int bytes = 0;
    int rows = 0;

    bool fits(std::size_t capacity) const {
        if (rows <= 0 || bytes <= 0) return true;  // nothing to move
        // A destination pitch shorter than a row would make the rows overlap, so it is refused.
        if (!src || dst_pitch < bytes) return false;
        // Bytes the destination needs: every row but the last at full pitch, plus one row.
        // Example: 1080 rows of 1920 bytes at pitch 1920 need 1079 * 1920 + 1920 = 2073600.
        // Computed in long long so the product cannot overflow int.
        const long long last = static_cast<long long>(rows - 1) * dst_pitch + bytes;
        return last <= static_cast<long long>(capacity);
    }
    // Relies on fits having returned true; fetch_script_frame checks all three planes before
    // running any.
    void run() const {
        if (rows <= 0 || bytes <= 0) return;
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + r * dst_pitch, src + r * src_pitch, static_cast<size_t>(bytes));
    }
};

// The input is not open: forgotten.
void forget_input(Core& core) {
    // Clears the open flags, the path and the frame count, so nothing afterwards treats the failed
    // input as a source.
    Settings& s = core.settings;
    s.input_opened = false;
    s.input_path.clear();
    core.source.is_script = false;
    s.input_valid = false;
    core.source.frame_count = 0;
}

// Each text starts with a blank because it is appended to the message line; codes without their
// own text, 2 among them, share the generic one.
const char* code_message(int code) {
    switch (code) {
    case SCRIPT_NOT_LOADED: return " Avisynth.dll not loaded";
    case SCRIPT_IMPORT_FAILED: return " error loading Avisynth script, ";
    case SCRIPT_NO_VIDEO: return " can't load video";
    case SCRIPT_NOT_YV12: return " no YV12 color space, add ConvertToYV12() to script";
    default: return " can't load video";
    }
}

}  // namespace

void set_script_library_system_search(bool enabled) { system_search = enabled; }

int open_script_library(Core& core) {
    // An existing binding with an environment is reused. Otherwise a fresh binding is stored in
    // core only on success, so a failed load leaves core.script_binding as it was.
    if (core.script_binding && core.script_binding->env) return SCRIPT_OK;
    auto binding = std::make_shared<ScriptBinding>();
    int code = SCRIPT_NOT_LOADED;
    // An installed frame server first; the bundled one when there is none or it is unusable.
    if (system_search) code = try_library(*binding, SYSTEM_LIBRARY_NAME);
    // Skipped when program_dir is empty. When both tries fail the larger code wins. Example:
    // system gives 2 (found but unusable), bundled gives 1 (not found): 2 is returned. With the
    // system search off, code starts at 1.
    if (code != SCRIPT_OK && !core.env.program_dir.empty()) {
        const int bundled = try_library(*binding, core.env.program_dir + BUNDLED_LIBRARY);
        code = bundled == SCRIPT_OK ? SCRIPT_OK : std::max(code, bundled);
    }
    if (code != SCRIPT_OK) return code;
    core.script_binding = std::move(binding);
    return SCRIPT_OK;
}

int open_script(Core& core, const std::string& path, ScriptVideoInfo& info,
                std::string& error_text) {
    // The old clip is dropped before the import, so every failure below leaves no clip held.
    error_text.clear();
    ScriptBinding* b = core.script_binding.get();
    if (!b || !b->env) return SCRIPT_NOT_LOADED;
    b->drop_clip();

    // Import gets the path as its only argument; the result value is released on every path below.
    AVS_Value result = b->invoke(b->env, "Import", avs_new_value_string(path.c_str()), nullptr);
    if (avs_is_error(result)) {
        // The text lives only until the next call on the environment.
        error_text = bounded_error_text(avs_as_error(result));
        b->release_value(result);
        return SCRIPT_IMPORT_FAILED;
    }
    if (!avs_is_clip(result)) {
        b->release_value(result);  // a number, a text, nothing: no video to load
        return SCRIPT_NO_VIDEO;
    }
    // The clip is kept after the value it came from is released on the next line.
    AVS_Clip* clip = b->take_clip(result, b->env);
    b->release_value(result);
    if (!clip) {
        // No clip plus an environment error counts as an import failure; no clip without one
        // counts as no video.
        const char* e = b->get_error(b->env);
        if (e) {
            error_text = bounded_error_text(e);
            return SCRIPT_IMPORT_FAILED;
        }
        return SCRIPT_NO_VIDEO;
    }
    if (b->clip_get_error) {
        if (const char* e = b->clip_get_error(clip)) {
            error_text = bounded_error_text(e);
            b->release_clip(clip);
            return SCRIPT_IMPORT_FAILED;
        }
    }
    const AVS_VideoInfo* vi = b->get_video_info(clip);
    int code = SCRIPT_OK;
    // A zero width, a non-positive height or frame count means no video. The colour test needs
    // every bit of SCRIPT_COLOUR_YV12, or every bit of SCRIPT_COLOUR_I420, set in pixel_type.
    if (!vi || vi->width == 0 || vi->height <= 0 || vi->num_frames <= 0)
        code = SCRIPT_NO_VIDEO;
    else if ((vi->pixel_type & SCRIPT_COLOUR_YV12) != SCRIPT_COLOUR_YV12 &&
             (vi->pixel_type & SCRIPT_COLOUR_I420) != SCRIPT_COLOUR_I420)
        code = SCRIPT_NOT_YV12;
    if (code != SCRIPT_OK) {
        b->release_clip(clip);  // no input is open after a failure, so no clip is held
        return code;
    }
    info.width = vi->width;
    info.height = vi->height;
    info.frame_count = vi->num_frames;
    store_rate(vi->fps_numerator, vi->fps_denominator, info.rate_num, info.rate_den);
    info.colour_format = vi->pixel_type;
    // Only a clip that passed every check is stored, with its frame count as the bound for later
    // frame requests.
    b->clip = clip;
    b->clip_frames = vi->num_frames;
    return SCRIPT_OK;
}

namespace {

// An int or bool the frame server answers for `function`(clip); `fallback` when it has no such
// function or answers something else (an installed frame server need not know ours).
int ask_clip_number(ScriptBinding& b, AVS_Value clip_value, const char* function, int fallback) {
    // The clip value is the only argument, as in a script call such as SARNum(clip); the answer is
    // released whatever its type.
    AVS_Value answer = b.invoke(b.env, function, clip_value, nullptr);
    int value = fallback;
    if (avs_is_int(answer))
        value = avs_as_int(answer);
    else if (avs_is_bool(answer))
        value = avs_as_bool(answer) ? 1 : 0;
    b.release_value(answer);
    return value;
}

}  // namespace

bool probe_video_file(Core& core, const std::string& path, VideoProbe& probe, std::string& error) {
    error.clear();
    // Loads silently. open_script_source goes by its own flag, so it still calls
    // open_script_library, gets the reused binding and reports the load.
    if (open_script_library(core) != SCRIPT_OK) {
        error = "the frame server could not be loaded";
        return false;
    }
    ScriptBinding& b = *core.script_binding;
    // The probe takes its own clip and releases it before returning; the clip held by open_script
    // is left alone.
    AVS_Value result = b.invoke(b.env, "FFVideoSource", avs_new_value_string(path.c_str()), nullptr);
    if (!avs_is_clip(result)) {
        error = avs_is_error(result) ? bounded_error_text(avs_as_error(result)) : "no video";
        b.release_value(result);
        return false;
    }
    AVS_Clip* clip = b.take_clip(result, b.env);
    const AVS_VideoInfo* vi = clip ? b.get_video_info(clip) : nullptr;
    bool ok = vi && vi->width > 0 && vi->height > 0 && vi->num_frames > 0 && vi->fps_numerator > 0 &&
              vi->fps_denominator > 0;
    if (ok) {
        probe.width = vi->width;
        probe.height = vi->height;
        probe.rate_num = vi->fps_numerator;
        probe.rate_den = vi->fps_denominator;
        probe.frame_count = vi->num_frames;
        probe.planar_420 = (vi->pixel_type & SCRIPT_COLOUR_YV12) == SCRIPT_COLOUR_YV12 ||
                           (vi->pixel_type & SCRIPT_COLOUR_I420) == SCRIPT_COLOUR_I420;
        // result, not clip, is passed because invoke takes a value, so result is released only at
        // the end.
        probe.sar_num = ask_clip_number(b, result, "SARNum", 0);
        probe.sar_den = ask_clip_number(b, result, "SARDen", 0);
        probe.variable_rate = ask_clip_number(b, result, "IsVariableFrameRate", 0) != 0;
        // A non-positive numerator or denominator resets both to 0/0. Example: 0/1 becomes 0/0.
        if (probe.sar_num <= 0 || probe.sar_den <= 0) probe.sar_num = probe.sar_den = 0;
    } else {
        error = "no video";
    }
    // The clip first, then the value it came from.
    if (clip) b.release_clip(clip);
    b.release_value(result);
    return ok;
}

int close_script_library(Core& core) {
    // release_all runs here, so the clip and environment go now; the destructor that runs when the
    // last owner drops finds both already null.
    if (core.script_binding) core.script_binding->release_all();
    core.script_binding.reset();
    // Cleared so the next open_script_source loads again and reports the load.
    core.source.script_library_loaded = false;
    core.source.script_env_created = false;
    // The platform's unload reports no failure, so SCRIPT_UNLOAD_FAILED does not arise here.
    return SCRIPT_OK;
}

SourceOpen open_script_source(Core& core) {
    SourceState& src = core.source;
    Settings& s = core.settings;
    // The flag, not the binding, decides whether the load is reported, so a binding left by
    // probe_video_file is reused and still announced.
    if (!src.script_library_loaded) {
        if (open_script_library(core) != SCRIPT_OK) {
            core.show(", Avisynth.dll NOT loaded", true);
            return SourceOpen::not_tried;
        }
        core.show(", Avisynth.dll loaded", true);
        src.script_library_loaded = true;
        src.script_env_created = true;
    }

    ScriptVideoInfo info;
    std::string error_text;
    const int code = open_script(core, s.input_path, info, error_text);
    // Reset on every open that was tried, whether it succeeds or fails.
    core.frames->current_frame = 0;
    src.project_version = 0;

    if (code == SCRIPT_OK) {
        // The frame store has room for 1920 x 1152 with even sizes only: anything else is
        // refused here rather than overrunning it later.
        if (const char* problem = frame_size_problem(info.width, info.height)) {
            // open_script already holds the clip, so it is dropped here rather than kept alongside
            // a forgotten input.
            core.script_binding->drop_clip();
            forget_input(core);
            core.show(problem, true);
            core.ui.main.set_text(mainp::INPUT, INPUT_CAPTION_UNSET);
            return SourceOpen::failed;
        }
        s.input_opened = true;
        s.input_valid = true;
        store_source_properties(core, info);
        // frame_size_problem has made width even, so halving is exact. Example: 720 wide gives
        // luma pitch 720 and chroma pitch 360.
        src.chroma_pitch = info.width / 2;
        src.luma_pitch = info.width;
        core.show(", Avisynth successfully initialized", true);
        apply_source_properties(core);
        return SourceOpen::opened;
    }

    forget_input(core);
    // One text for the import failure: appended on its own, the error text would lose the blank
    // that ends the first part (the line drops trailing blanks).
    if (code == SCRIPT_IMPORT_FAILED)
        core.show(std::string(code_message(code)) + error_text);
    else
        core.show(code_message(code));
    core.ui.main.set_text(mainp::INPUT, INPUT_CAPTION_UNSET);
    return SourceOpen::failed;
}

int fetch_script_frame(Core& core, int n) {
    // Delegates with the frame store's own planes as the targets.
    return fetch_script_frame(core, n, store_targets(*core.frames));
}

int fetch_script_frame(Core& core, int n, const PlaneTargets& to) {
    ScriptBinding* b = core.script_binding.get();
    if (!b || !b->clip) return SCRIPT_FRAME_FAILED;
    // The frame server clamps a frame number outside the clip; the caller must learn of it.
    if (n < 0 || n >= b->clip_frames) return SCRIPT_FRAME_FAILED;
    AVS_VideoFrame* frame = b->get_frame(b->clip, n);
    if (!frame) return SCRIPT_FRAME_FAILED;

    const SourceState& src = core.source;
    // Chroma limits follow from luma by halving. Example: luma 720 x 480 allows at most 360 x 240
    // per chroma plane, capped further by what the frame server reports.
    const int luma_bytes = b->row_size(frame, AVS_PLANAR_Y);
    const int luma_rows = b->plane_height(frame, AVS_PLANAR_Y);
    PlaneCopy planes[3];
    planes[0] = {b->read_ptr(frame, AVS_PLANAR_Y), b->pitch(frame, AVS_PLANAR_Y), to.y,
                 src.luma_pitch, luma_bytes, luma_rows};
    const int chroma_planes[2] = {AVS_PLANAR_U, AVS_PLANAR_V};
    uint8_t* const chroma_dst[2] = {to.u, to.v};
    for (int i = 0; i < 2; ++i) {
        const int p = chroma_planes[i];
        PlaneCopy& c = planes[i + 1];
        c.src_pitch = b->pitch(frame, p);
        c.dst = chroma_dst[i];
        c.dst_pitch = src.chroma_pitch;
        // With a zero pitch, bytes and rows stay 0; fits accepts that and run skips it, so this
        // destination plane keeps its old content.
        if (c.src_pitch == 0) continue;  // no chroma planes: nothing to move
        c.src = b->read_ptr(frame, p);
        c.bytes = std::min(luma_bytes / 2, b->row_size(frame, p));
        c.rows = std::min(luma_rows / 2, b->plane_height(frame, p));
    }
    // All three are checked before any copy, so a refused frame changes no plane; the frame is
    // released either way.
    const bool ok = planes[0].fits(to.luma_capacity) && planes[1].fits(to.chroma_capacity) &&
                    planes[2].fits(to.chroma_capacity);
    if (ok)
        for (const PlaneCopy& c : planes) c.run();
    b->release_frame(frame);
    return ok ? SCRIPT_OK : SCRIPT_FRAME_FAILED;
}

int lend_script_frame(Core& core, int n, LentScriptFrame& out) {
    // Cleared first so a failure never leaves a stale handle or pointer.
    out = {};
    ScriptBinding* b = core.script_binding.get();
    if (!b || !b->clip || n < 0 || n >= b->clip_frames) return SCRIPT_FRAME_FAILED;
    AVS_VideoFrame* frame = b->get_frame(b->clip, n);
    if (!frame) return SCRIPT_FRAME_FAILED;
    const SourceState& src = core.source;
    const int planes[3] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
    // Sizes come from core.source, which store_source_properties sets during open_script_source,
    // not from the clip; zero sizes refuse every lend.
    bool ok = src.width > 0 && src.height > 0;
    for (int i = 0; i < 3 && ok; ++i) {
        // Example: a 720 x 576 source needs Y planes of at least 720 x 576 and U and V of at least
        // 360 x 288, each with a pitch of at least that width.
        const int width = i == 0 ? src.width : src.width / 2;
        const int height = i == 0 ? src.height : src.height / 2;
        out.plane[i] = b->read_ptr(frame, planes[i]);
        out.pitch[i] = b->pitch(frame, planes[i]);
        ok = out.plane[i] && out.pitch[i] >= width && b->row_size(frame, planes[i]) >= width &&
             b->plane_height(frame, planes[i]) >= height;
    }
    if (!ok) {
        b->release_frame(frame);
        out = {};
        return SCRIPT_FRAME_FAILED;
    }
    // The frame stays held until return_script_frame releases it.
    out.handle = frame;
    return SCRIPT_OK;
}

void return_script_frame(Core& core, LentScriptFrame& frame) {
    ScriptBinding* b = core.script_binding.get();
    // frame is cleared in every case, so returning the same frame twice releases it once.
    if (b && frame.handle) b->release_frame(static_cast<AVS_VideoFrame*>(frame.handle));
    frame = {};
}

std::string script_library_file(const Core& core) {
    // Empty when no binding exists.
    return core.script_binding ? core.script_binding->library.path() : std::string();
}

}  // namespace qv
