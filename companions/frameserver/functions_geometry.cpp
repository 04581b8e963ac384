// Frame geometry: Crop, AddBorders, FlipVertical and the resizers (PointResize,
// BilinearResize, BicubicResize, LanczosResize, Spline36Resize). Crop, AddBorders and the
// resizers work on planar 4:2:0 (YV12, I420); FlipVertical on every format.
#include <cmath>
#include <cstring>
#include <mutex>

#include "companions/frameserver/errors.h"
#include "companions/frameserver/function_registry.h"
#include "companions/frameserver/pixels.h"
#include "companions/frameserver/resample.h"

namespace qvfs {

namespace {

// Geometry filters for the script interpreter. Each script function checks its arguments against
// the child clip's AVS_VideoInfo, builds a new info with the output size and wraps the child in a
// FrameFilter subclass. FrameFilter's make_frame fetches the child's frame n and hands it to the
// subclass's filter(). Crop, AddBorders and the resizers assume 4:2:0 layout, where the chroma
// planes have half the luma width and height, so offsets are halved with a shift and amounts are
// required to be even. All five resizers share resize(), which is configured by a kernel and by
// the argument positions set in ResizeArgs.
std::string planar_only(const std::string& who) {
    return who + ": only YV12 and I420 clips are supported, add ConvertToYV12()";
}

// Rejects a clip whose width is 0 (no video) and any format other than planar 4:2:0; the returned
// reference is the child's own info.
const AVS_VideoInfo& planar_video(const std::string& who, const ClipPtr& clip) {
    const AVS_VideoInfo& vi = clip->info();
    if (vi.width == 0) throw ScriptError(who + ": the clip has no video");
    if (!is_planar_420(vi.pixel_type)) throw ScriptError(planar_only(who));
    return vi;
}

// A filter of one child whose frames are made one by one from the child's frame n; the last
// result is kept, since still sources hand out the same frame again and again.
class FrameFilter : public Clip {
public:
    // The new clip sits one level deeper than its child and takes over the child's cost;
    // keep_source_traits_of passes the child's source traits on to this clip.
    FrameFilter(ClipPtr child, const AVS_VideoInfo& vi)
        : Clip(vi, child->depth() + 1, child->cost()), child_(std::move(child)) {
        keep_source_traits_of(*child_);
    }

protected:
    virtual FramePtr filter(const Frame& src) const = 0;

    // The child's frame is fetched outside the lock, and the cache is matched by pointer identity
    // rather than by pixel contents. filter() also runs unlocked, so two threads can compute the
    // same frame at once; whichever stores last stays cached.
    FramePtr make_frame(int n) override {
        FramePtr src = child_->frame(n);
        {
            std::lock_guard lock(mutex_);
            if (cached_ && cached_src_ == src) return cached_;
        }
        FramePtr made = filter(*src);
        std::lock_guard lock(mutex_);
        cached_src_ = std::move(src);
        cached_ = made;
        return made;
    }

private:
    ClipPtr child_;
    std::mutex mutex_;
    FramePtr cached_src_, cached_;
};

// Copies rows between buffers whose pitches may differ; bytes must fit within both pitches.
void copy_rows(const uint8_t* src, int src_pitch, uint8_t* dst, int dst_pitch, int bytes, int rows) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_pitch, src + static_cast<ptrdiff_t>(y) * src_pitch,
                    static_cast<size_t>(bytes));
}

// ---- Crop ----------------------------------------------------------------------------------

class CropClip : public FrameFilter {
public:
    CropClip(ClipPtr child, const AVS_VideoInfo& vi, int left, int top)
        : FrameFilter(std::move(child), vi), left_(left), top_(top) {}

protected:
    // Crop copies each plane starting at an offset. For chroma the offset is halved: with left 8
    // and top 4, luma starts at 4 rows plus 8 bytes, and U and V start at 2 rows plus 4 bytes.
    // crop() makes every amount even, so the halving is exact.
    FramePtr filter(const Frame& src) const override {
        auto out = allocate_frame(vi_.pixel_type, vi_.width, vi_.height);
        for (int p = 0; p < 3; ++p) {
            const int shift = p == kPlaneY ? 0 : 1;
            const uint8_t* from = src.plane[p] + static_cast<ptrdiff_t>(top_ >> shift) * src.pitch[p] + (left_ >> shift);
            copy_rows(from, src.pitch[p], out->plane[p], out->pitch[p], out->row_size[p], out->rows[p]);
        }
        return out;
    }

private:
    int left_, top_;
};

// Crop(clip, left, top, width, height, align): a width or height of 0 or less counts from the
// right or bottom edge (Crop(8, 8, -8, -8) takes 8 pixels from every side).
Value crop(CallContext&, const Args& args) {
    const std::string who = "Crop";
    const ClipPtr& child = args.clip(0);
    const AVS_VideoInfo& in = planar_video(who, child);
    const long long left = args.get_int(1, 0);
    const long long top = args.get_int(2, 0);
    long long width = args.get_int(3, 0);
    long long height = args.get_int(4, 0);
    if (left < 0 || top < 0) throw ScriptError(who + ": left and top must not be negative");
    // Worked example for a 720-wide clip with left 8: width -8 gives right 8 and width 704; width
    // 700 gives right 720-8-700 = 12. The right margin is computed before width is rewritten,
    // because the rewrite changes the sign test.
    const long long right = width <= 0 ? -width : in.width - left - width;
    const long long bottom = height <= 0 ? -height : in.height - top - height;
    if (width <= 0) width = in.width - left + width;
    if (height <= 0) height = in.height - top + height;
    // A negative margin means the requested area runs past the right or bottom edge.
    if (right < 0 || bottom < 0)
        throw ScriptError(who + ": the area lies outside the " + std::to_string(in.width) + "x" +
                          std::to_string(in.height) + " frame (a crop cannot enlarge or shift a clip)");
    if (width <= 0 || height <= 0) throw ScriptError(who + ": nothing is left of the frame");
    const char* sides[4] = {"left", "top", "right", "bottom"};
    const long long amounts[4] = {left, top, right, bottom};
    // All four margins must be even, so that the chroma offsets and sizes, which are half of them,
    // stay whole.
    for (int i = 0; i < 4; ++i)
        if (amounts[i] % 2 != 0)
            throw ScriptError(who + ": " + format_name(in.pixel_type) + " can only be cropped by even amounts (" +
                              sides[i] + " is " + std::to_string(amounts[i]) + ")");
    // The copied info keeps the child's rate, frame count and format; only the size changes.
    AVS_VideoInfo vi = in;
    vi.width = static_cast<int>(width);
    vi.height = static_cast<int>(height);
    return Value(ClipPtr(std::make_shared<CropClip>(child, vi, static_cast<int>(left), static_cast<int>(top))));
}

// ---- AddBorders -----------------------------------------------------------------------------

class BorderClip : public FrameFilter {
public:
    BorderClip(ClipPtr child, const AVS_VideoInfo& vi, int left, int top, Yuv colour)
        : FrameFilter(std::move(child), vi), left_(left), top_(top), colour_(colour) {}

protected:
    // Every plane is first filled with the border colour over its full size. The source is then
    // copied on top at the left/top offset, halved for chroma.
    FramePtr filter(const Frame& src) const override {
        auto out = allocate_frame(vi_.pixel_type, vi_.width, vi_.height);
        const int values[3] = {colour_.y, colour_.u, colour_.v};
        for (int p = 0; p < 3; ++p) {
            const int shift = p == kPlaneY ? 0 : 1;
            for (int y = 0; y < out->rows[p]; ++y)
                std::memset(out->plane[p] + static_cast<ptrdiff_t>(y) * out->pitch[p], values[p],
                            static_cast<size_t>(out->row_size[p]));
            uint8_t* to = out->plane[p] + static_cast<ptrdiff_t>(top_ >> shift) * out->pitch[p] + (left_ >> shift);
            copy_rows(src.plane[p], src.pitch[p], to, out->pitch[p], src.row_size[p], src.rows[p]);
        }
        return out;
    }

private:
    int left_, top_;
    Yuv colour_;
};

// AddBorders(clip, left, top, right, bottom, color, color_yuv): borders of an RGB colour, or of
// a YUV one given as $YYUUVV (black by default).
Value add_borders(CallContext&, const Args& args) {
    const std::string who = "AddBorders";
    const ClipPtr& child = args.clip(0);
    const AVS_VideoInfo& in = planar_video(who, child);
    const char* sides[4] = {"left", "top", "right", "bottom"};
    long long amounts[4];
    // Amounts are read from argument positions 1 to 4 in left, top, right, bottom order and
    // checked one side at a time.
    for (int i = 0; i < 4; ++i) {
        amounts[i] = args.get_int(static_cast<size_t>(i + 1), 0);
        if (amounts[i] < 0)
            throw ScriptError(who + ": borders must not be negative (" + sides[i] + " is " +
                              std::to_string(amounts[i]) + ")");
        if (amounts[i] % 2 != 0)
            throw ScriptError(who + ": " + format_name(in.pixel_type) + " borders must be even (" + sides[i] +
                              " is " + std::to_string(amounts[i]) + ")");
    }
    // The sums are formed in long long and compared with the limits before being narrowed to int,
    // so very large borders cannot wrap around.
    const long long width = in.width + amounts[0] + amounts[2];
    const long long height = in.height + amounts[1] + amounts[3];
    if (width > kMaxFrameWidth || height > kMaxFrameHeight)
        throw ScriptError(who + ": the bordered frame would be too large");
    check_frame_size(who.c_str(), static_cast<int>(width), static_cast<int>(height));
    const int rgb = args.get_int(5, 0);
    // color holds $RRGGBB: $FF8000 splits into 255, 128 and 0, which are then converted to YUV.
    Yuv colour = colour_argument_to_yuv((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    if (args.defined(6)) {
        // Only a nonzero color counts as a clash, so passing color=0 together with color_yuv is
        // accepted.
        if (rgb != 0) throw ScriptError(who + ": color and color_yuv are mutually exclusive");
        const int yuv = args.get_int(6, 0);
        // color_yuv is split the same way but used as Y, U and V directly, with no conversion.
        colour = {(yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF};
    }
    AVS_VideoInfo vi = in;
    vi.width = static_cast<int>(width);
    vi.height = static_cast<int>(height);
    return Value(ClipPtr(std::make_shared<BorderClip>(child, vi, static_cast<int>(amounts[0]),
                                                      static_cast<int>(amounts[1]), colour)));
}

// ---- FlipVertical ---------------------------------------------------------------------------

class FlipClip : public FrameFilter {
public:
    FlipClip(ClipPtr child, const AVS_VideoInfo& vi) : FrameFilter(std::move(child), vi) {}

protected:
    // Planes with a pitch of 0 are skipped. Output row y takes source row rows-1-y, so for 4 rows
    // the order 0,1,2,3 becomes 3,2,1,0.
    FramePtr filter(const Frame& src) const override {
        auto out = allocate_frame(vi_.pixel_type, vi_.width, vi_.height);
        for (int p = 0; p < 3; ++p) {
            if (src.pitch[p] == 0) continue;
            const int rows = src.rows[p];
            for (int y = 0; y < rows; ++y)
                std::memcpy(out->plane[p] + static_cast<ptrdiff_t>(y) * out->pitch[p],
                            src.plane[p] + static_cast<ptrdiff_t>(rows - 1 - y) * src.pitch[p],
                            static_cast<size_t>(src.row_size[p]));
        }
        return out;
    }
};

// ---- Resizers -------------------------------------------------------------------------------


class ResizeClip : public FrameFilter {
public:
    // programs_[0] serves the Y plane and programs_[1] serves both U and V, which share the same
    // half-size geometry.
    ResizeClip(ClipPtr child, const AVS_VideoInfo& vi, PlaneResizer luma, PlaneResizer chroma)
        : FrameFilter(std::move(child), vi), programs_{std::move(luma), std::move(chroma)} {}

protected:
    // One scratch buffer is created per frame and reused for all three planes.
    FramePtr filter(const Frame& src) const override {
        auto out = allocate_frame(vi_.pixel_type, vi_.width, vi_.height);
        std::vector<uint8_t> scratch;
        for (int p = 0; p < 3; ++p)
            programs_[p == kPlaneY ? 0 : 1].run(src.plane[p], src.pitch[p], src.row_size[p], out->plane[p],
                                                out->pitch[p], out->row_size[p], out->rows[p], scratch);
        return out;
    }

private:
    PlaneResizer programs_[2];
};

// Positions of the resizers' arguments after the target size: kernel arguments first.
struct ResizeArgs {
    // src_left sits at argument 3 by default, right after clip, target_width and target_height;
    // the next three source arguments follow it.
    size_t src_left = 3;
    size_t taps = 0;  // 0: no taps argument
};

// Checks the target size and the optional source window, builds separate horizontal and vertical
// resample programs for luma and chroma, and returns the child unchanged when neither direction
// changes.
Value resize(const std::string& who, const Args& args, ResizeKernel kernel, const ResizeArgs& at) {
    const ClipPtr& child = args.clip(0);
    const AVS_VideoInfo& in = planar_video(who, child);
    const int width = args.get_int(1, 0);
    const int height = args.get_int(2, 0);
    if (width <= 0 || height <= 0)
        throw ScriptError(who + ": the target size must be positive (" + std::to_string(width) + "x" +
                          std::to_string(height) + ")");
    check_frame_size(who.c_str(), width, height);
    // The even-size rule keeps the half-size chroma planes whole, as for Crop.
    if (width % 2 != 0 || height % 2 != 0)
        throw ScriptError(who + ": " + format_name(in.pixel_type) + " target width and height must be even (" +
                          std::to_string(width) + "x" + std::to_string(height) + ")");
    if (at.taps != 0) {
        // Without a given value, taps defaults to 3.
        kernel.taps = args.get_int(at.taps, 3);
        if (kernel.taps < 1 || kernel.taps > 100)
            throw ScriptError(who + ": taps must be between 1 and 100 (" + std::to_string(kernel.taps) + ")");
    }
    const double left = args.get_float(at.src_left, 0.0);
    const double top = args.get_float(at.src_left + 1, 0.0);
    double src_width = args.get_float(at.src_left + 2, in.width);
    double src_height = args.get_float(at.src_left + 3, in.height);
    // As for Crop, a size of 0 or less counts from the right or bottom edge.
    if (src_width <= 0.0) src_width = in.width - left + src_width;
    if (src_height <= 0.0) src_height = in.height - top + src_height;
    // The !(x > 0) form also rejects NaN. The left and top offsets must lie strictly within the
    // range from minus the frame size to plus the frame size.
    if (!(src_width > 0.0) || !(src_height > 0.0) || !std::isfinite(left) || !std::isfinite(top) ||
        left <= -in.width || top <= -in.height || left >= in.width || top >= in.height)
        throw ScriptError(who + ": the source area lies outside the frame");

    PlaneResizer luma, chroma;
    // A direction is skipped only when the target equals the input size and the window is exactly
    // the whole frame.
    const bool same_w = width == in.width && left == 0.0 && src_width == in.width;
    const bool same_h = height == in.height && top == 0.0 && src_height == in.height;
    luma.horizontal = chroma.horizontal = !same_w;
    luma.vertical = chroma.vertical = !same_h;
    if (!same_w) {
        luma.h = make_resample_program(kernel, in.width, left, src_width, width);
        // Chroma programs use halved values throughout: a 720-wide clip with left 10 and a
        // 700-pixel window becomes 360, 5 and 350.
        chroma.h = make_resample_program(kernel, in.width / 2, left / 2, src_width / 2, width / 2);
    }
    if (!same_h) {
        luma.v = make_resample_program(kernel, in.height, top, src_height, height);
        chroma.v = make_resample_program(kernel, in.height / 2, top / 2, src_height / 2, height / 2);
    }
    // When nothing changes, the child itself is returned and no filter is added.
    if (same_w && same_h) return Value(child);
    AVS_VideoInfo vi = in;
    vi.width = width;
    vi.height = height;
    return Value(ClipPtr(std::make_shared<ResizeClip>(child, vi, std::move(luma), std::move(chroma))));
}

// Parameters are ordered clip, target size, kernel parameters, then the four source floats. This
// order must match the indices used in ResizeArgs and the kernel lambdas.
std::vector<Param> resize_params(std::vector<Param> kernel_params) {
    std::vector<Param> params = {Param::req("clip", 'c'), Param::req("target_width", 'i'),
                                 Param::req("target_height", 'i')};
    params.insert(params.end(), kernel_params.begin(), kernel_params.end());
    for (const char* name : {"src_left", "src_top", "src_width", "src_height"})
        params.push_back(Param::opt(name, 'f'));
    return params;
}

// The lambda captures name as a pointer, which is valid for the string literals passed below.
void add_plain_resizer(FunctionRegistry& registry, const char* name, ResizeKernel::Shape shape) {
    registry.add(name, resize_params({}), [name, shape](CallContext&, const Args& args) {
        ResizeKernel kernel;
        kernel.shape = shape;
        return resize(name, args, kernel, ResizeArgs{});
    });
}

}  // namespace

void register_geometry_functions(FunctionRegistry& registry) {
    registry.add("Crop",
                 {Param::req("clip", 'c'), Param::req("left", 'i'), Param::req("top", 'i'), Param::req("width", 'i'),
                  Param::req("height", 'i'), Param::opt("align", 'b')},
                 crop);
    registry.add("AddBorders",
                 {Param::req("clip", 'c'), Param::req("left", 'i'), Param::req("top", 'i'),
                  Param::req("right", 'i'), Param::req("bottom", 'i'), Param::opt("color", 'i'),
                  Param::opt("color_yuv", 'i')},
                 add_borders);
    // FlipVertical skips planar_video, so it accepts any pixel type and only requires that the
    // clip has video.
    registry.add("FlipVertical", {Param::req("clip", 'c')}, [](CallContext&, const Args& args) {
        const ClipPtr& child = args.clip(0);
        if (child->info().width == 0) throw ScriptError("FlipVertical: the clip has no video");
        return Value(ClipPtr(std::make_shared<FlipClip>(child, child->info())));
    });
    add_plain_resizer(registry, "PointResize", ResizeKernel::Shape::point);
    add_plain_resizer(registry, "BilinearResize", ResizeKernel::Shape::bilinear);
    add_plain_resizer(registry, "Spline36Resize", ResizeKernel::Shape::spline36);
    // b and c occupy positions 3 and 4, so the source window starts at 5. Both default to 1/3.
    registry.add("BicubicResize", resize_params({Param::opt("b", 'f'), Param::opt("c", 'f')}),
                 [](CallContext&, const Args& args) {
                     ResizeKernel kernel;
                     kernel.shape = ResizeKernel::Shape::bicubic;
                     kernel.b = args.get_float(3, 1.0 / 3.0);
                     kernel.c = args.get_float(4, 1.0 / 3.0);
                     return resize("BicubicResize", args, kernel, ResizeArgs{5, 0});
                 });
    std::vector<Param> lanczos = resize_params({});
    // taps is appended after the four source floats, which puts it at position 7 while src_left
    // stays at 3.
    lanczos.push_back(Param::opt("taps", 'i'));
    registry.add("LanczosResize", lanczos, [](CallContext&, const Args& args) {
        ResizeKernel kernel;
        kernel.shape = ResizeKernel::Shape::lanczos;
        return resize("LanczosResize", args, kernel, ResizeArgs{3, 7});
    });
}

}  // namespace qvfs
