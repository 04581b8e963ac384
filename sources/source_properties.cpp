/*
 * Turns the properties of a freshly opened source into the state the rest of the program reads,
 * and checks them against DVD rules. store_source_properties copies sizes, rate and format into
 * core.source and marks the preview as not drawn; apply_source_properties follows it, deriving
 * fps, duration and the frame range from what was stored. check_dvd_compliance reads that state
 * and appends warnings to the message line, and frame_size_problem is a plain size test run before
 * any of them.
 */
#include "sources/source_properties.h"

#include <cmath>

#include "settings/settings_file.h"
#include "settings/text.h"

namespace qv {

void store_source_properties(Core& core, const VideoProperties& p) {
    SourceState& src = core.source;
    src.width = p.width;
    src.height = p.height;
    src.frame_count = p.frame_count;
    src.rate_num = p.rate_num;
    src.rate_den = p.rate_den;
    src.colour_format = p.colour_format;
    // Chroma is a quarter of luma (half width, half height). Example: 720 x 576 gives 414720 and
    // 103680.
    src.luma_size = p.width * p.height;
    src.chroma_size = src.luma_size / 4;
    // The bitmap still shows the previous source: nothing is drawn until this one's first frame
    // is rendered.
    {
        // The bitmap is shared under bitmap_mutex, so it is changed only while the lock is held.
        std::lock_guard<std::mutex> lock(core.frames->bitmap_mutex);
        core.frames->bitmap[0] = 0;  // no "BM": not drawn
    }
    core.ui.preview.touch(prv::PREVIEW_BOX);
}

void apply_source_properties(Core& core) {
    SourceState& src = core.source;
    Settings& s = core.settings;
    if (src.rate_den != 0 && src.rate_num != 0) {
        // Example: 30000/1001 gives 29.97 fps, and 1000 frames last about 33.37 s.
        double fps = static_cast<double>(src.rate_num) / static_cast<double>(src.rate_den);
        src.fps = static_cast<float>(fps);
        src.duration_s = static_cast<float>(static_cast<double>(src.frame_count) / fps);
    } else {
        // A source without a frame rate has no length; nothing divides by zero.
        src.fps = 0.0f;
        src.duration_s = 0.0f;
    }
    // Without a range from the settings file the whole source is taken; an end past the source is
    // pulled back either way. Example: 500 frames give 0..499 and 500 frames to encode.
    if (!s.seen[kw::FRAMES]) {
        s.start_frame_value = 0;
        s.end_frame_value = src.frame_count - 1;
    }
    if (s.end_frame_value >= src.frame_count) s.end_frame_value = src.frame_count - 1;
    s.start_frame = int_text(s.start_frame_value);
    s.end_frame = int_text(s.end_frame_value);
    s.frames_to_encode = s.end_frame_value - s.start_frame_value + 1;
    core.ui.main.notify_all();
}

void check_dvd_compliance(Core& core) {
    SourceState& src = core.source;
    const bool pulldown = core.settings.pulldown;
    const float fps = src.fps;
    // Matched within 0.01, since a float rate derived from a ratio is not exact.
    src.film_rate = std::fabs(fps - 23.976f) < 0.01f;
    const bool pal = std::fabs(fps - 25.0f) < 0.01f;
    const bool ntsc = std::fabs(fps - 29.97f) < 0.01f;
    const int w = src.width, h = src.height;

    if (w > 720 || h > 576) {
        core.show(", WARNING", true);
        if (w > 720) core.show(", width > 720", true);
        if (h > 576) core.show(", height > 576", true);
        core.show(", please resize source", true);
    }
    if (!src.film_rate && !pal && !ntsc) core.show(", WARNING, frame rate NOT DVD compliant", true);
    if (src.film_rate && !pulldown) core.show(", use pulldown for DVD compliancy", true);

    bool size_ok = false;
    // Film rate shares the NTSC sizes; any other rate leaves size_ok false and always warns.
    if (src.film_rate || ntsc)
        size_ok = (h == 480 && (w == 720 || w == 704 || w == 352)) || (w == 352 && h == 240);
    else if (pal)
        size_ok = (h == 576 && (w == 720 || w == 704 || w == 352)) || (w == 352 && h == 288);
    if (!size_ok) core.show(", WARNING, resolution/frame rate mismatch", true);

    // A script the program made knows the frame it was made for: another aspect ratio would
    // show its picture stretched.
    if (src.is_script && src.script_aspect != 0 &&
        static_cast<int32_t>(core.settings.aspect_ratio) != src.script_aspect)
        core.show(src.script_aspect == static_cast<int32_t>(AspectRatio::four_three)
                      ? ", WARNING, the script was made for aspect ratio 4:3"
                      : ", WARNING, the script was made for aspect ratio 16:9",
                  true);
}

// Zero, negative or odd sizes fail first, then the upper limits. Example: 721 x 480 fails as odd.
const char* frame_size_problem(int width, int height) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return ", can't load video, frame size must be even";
    if (width > MAX_FRAME_WIDTH || height > MAX_FRAME_HEIGHT)
        return ", can't load video, frame size above 1920 x 1152 not supported";
    return nullptr;
}

}  // namespace qv
