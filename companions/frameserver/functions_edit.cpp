// Editing functions: cutting, joining, cross-fading, retiming, dropping video or audio.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <mutex>
#include <numeric>

#include "companions/frameserver/errors.h"
#include "companions/frameserver/function_registry.h"
#include "companions/frameserver/pixels.h"

namespace qvfs {

namespace {

// Frames of the child unchanged, under a changed description (rate, audio, video removed).
class RelabelledClip : public Clip {
public:
    // Depth grows by one and cost stays the child's: each output frame is exactly one child frame.
    RelabelledClip(ClipPtr child, const AVS_VideoInfo& vi)
        : Clip(vi, child->depth() + 1, child->cost()), child_(std::move(child)) {
        keep_source_traits_of(*child_);
    }

protected:
    FramePtr make_frame(int n) override { return child_->frame(n); }

private:
    ClipPtr child_;
};

class TrimClip : public Clip {
public:
    // first is already clamped into the child's range by trim, and vi carries the trimmed frame
    // count.
    TrimClip(ClipPtr child, const AVS_VideoInfo& vi, int first)
        : Clip(vi, child->depth() + 1, child->cost()), child_(std::move(child)), first_(first) {
        keep_source_traits_of(*child_);
    }

protected:
    // Clip::frame clamps n into this clip's range before calling, so first_ + n stays in the
    // trimmed span; an empty trim shows child frame first_.
    FramePtr make_frame(int n) override { return child_->frame(first_ + n); }

private:
    ClipPtr child_;
    int first_;
};

// Clips one after another; joins of joins are kept flat so long splices stay shallow.
class SpliceClip : public Clip {
public:
    // depth and cost come from splice, which has already flattened nested splices of the same
    // kind; starts_ holds each part's first output frame as a running total.
    SpliceClip(std::vector<ClipPtr> parts, const AVS_VideoInfo& vi, bool aligned, int depth, int cost)
        : Clip(vi, depth, cost), parts_(std::move(parts)), aligned_(aligned) {
        keep_source_traits_of(*parts_.front());
        long long start = 0;
        for (const auto& part : parts_) {
            // Example: parts of 10, 0 and 5 frames give starts 0, 10 and 10.
            starts_.push_back(start);
            start += part->info().num_frames;
        }
    }
    const std::vector<ClipPtr>& parts() const { return parts_; }
    bool aligned() const { return aligned_; }

protected:
    FramePtr make_frame(int n) override {
        // The last part that starts at or before n and has frames.
        size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), n) - starts_.begin());
        while (i > 0 && parts_[i - 1]->info().num_frames == 0) --i;
        // Reached only when every part before the search point is empty, which happens when the
        // whole splice has 0 frames; frame 0 of the first part stands in.
        if (i == 0) return parts_.front()->frame(0);
        return parts_[i - 1]->frame(n - static_cast<int>(starts_[i - 1]));
    }

private:
    std::vector<ClipPtr> parts_;
    std::vector<long long> starts_;
    bool aligned_;
};

class DissolveClip : public Clip {
public:
    // Depth is the deeper input's plus one, and cost is the sum, because a frame inside the
    // overlap needs one frame from each input.
    DissolveClip(ClipPtr a, ClipPtr b, const AVS_VideoInfo& vi, int overlap)
        : Clip(vi, std::max(a->depth(), b->depth()) + 1, a->cost() + b->cost()),
          a_(std::move(a)), b_(std::move(b)), overlap_(overlap) {
        keep_source_traits_of(*a_);
    }

protected:
    FramePtr make_frame(int n) override {
        // Example: a of 100 frames, b of 50 and overlap 10 give fade_start 90. Frames 0-89 come
        // from a, 90-99 blend a's 90-99 with b's 0-9, and 100-139 are b's 10-49.
        const int fade_start = a_->info().num_frames - overlap_;
        if (n < fade_start) return a_->frame(n);
        const int in_b = n - fade_start;
        if (in_b >= overlap_) return b_->frame(in_b);
        FramePtr fa = a_->frame(n);
        FramePtr fb = b_->frame(in_b);
        // The weight runs from 1 to overlap over a divisor of overlap + 1, so no frame inside the
        // overlap uses a weight of 0 or the full divisor.
        const int weight = in_b + 1;
        // Still sources hand out the same frame again and again; so does the blend then.
        std::lock_guard lock(mutex_);
        // A hit needs both source frames and the weight to match. Holding the source pointers
        // keeps those frames alive, so their addresses can't be reused.
        if (cached_ && cached_a_ == fa && cached_b_ == fb && cached_weight_ == weight) return cached_;
        cached_ = blend_frames(*fa, *fb, weight, overlap_ + 1);
        cached_a_ = std::move(fa);
        cached_b_ = std::move(fb);
        cached_weight_ = weight;
        return cached_;
    }

private:
    ClipPtr a_, b_;
    int overlap_;
    std::mutex mutex_;
    FramePtr cached_, cached_a_, cached_b_;
    int cached_weight_ = 0;
};

bool same_audio(const AVS_VideoInfo& a, const AVS_VideoInfo& b) {
    // Sample type is compared only when there is audio, so two silent clips match whatever their
    // sample_type holds.
    return a.audio_samples_per_second == b.audio_samples_per_second && a.nchannels == b.nchannels &&
           (a.audio_samples_per_second == 0 || a.sample_type == b.sample_type);
}

// The checks every join makes; `who` names the function in the message.
void check_joinable(const char* who, const AVS_VideoInfo& a, const AVS_VideoInfo& b) {
    const std::string name(who);
    // Video presence is judged by width alone, as in has_video.
    if ((a.width > 0) != (b.width > 0))
        throw ScriptError(name + ": one clip has video and the other doesn't (not allowed)");
    if (a.width > 0) {
        if (a.width != b.width || a.height != b.height)
            throw ScriptError(name + ": Frame sizes don't match");
        if (a.pixel_type != b.pixel_type) throw ScriptError(name + ": Video formats don't match");
        // Rates are compared by cross-multiplying in 64 bits, where each product of two 32-bit
        // values fits. So 30000/1001 matches 60000/2002.
        if (static_cast<unsigned long long>(a.fps_numerator) * b.fps_denominator !=
            static_cast<unsigned long long>(b.fps_numerator) * a.fps_denominator)
            throw ScriptError(name + ": Video framerate doesn't match");
    }
    if ((a.audio_samples_per_second > 0) != (b.audio_samples_per_second > 0))
        throw ScriptError(name + ": one clip has audio and the other doesn't (not allowed)");
    if (!same_audio(a, b))
        throw ScriptError(name + ": the clips' audio differs (sample rate, channels or sample type)");
}

// Checks every clip against the first and sums frames and samples. A nested SpliceClip of the same
// kind is flattened into its parts, so depth stays near the deepest part's instead of growing with
// each join. Cost is the largest of the inputs', because each output frame comes from one part.
ClipPtr splice(const std::vector<ClipPtr>& clips, bool aligned) {
    const char* who = aligned ? "AlignedSplice" : "UnalignedSplice";
    std::vector<ClipPtr> parts;
    int depth = 1;
    int cost = 1;
    long long frames = 0;
    long long samples = 0;
    for (const auto& clip : clips) {
        check_joinable(who, clips.front()->info(), clip->info());
        frames += clip->info().num_frames;
        samples += clip->info().num_audio_samples;
        // Checked after each addition, so the running total never exceeds INT_MAX by more than one
        // clip's count and can't wrap a long long.
        if (frames > INT_MAX) throw ScriptError(std::string(who) + ": the joined clip is too long");
        auto* inner = dynamic_cast<SpliceClip*>(clip.get());
        // A splice of the other kind stays one part and keeps the audio length it already worked
        // out.
        if (inner != nullptr && inner->aligned() == aligned) {
            parts.insert(parts.end(), inner->parts().begin(), inner->parts().end());
            // A flattened splice's depth already covers its parts, so no 1 is added for it.
            depth = std::max(depth, inner->depth());
        } else {
            parts.push_back(clip);
            depth = std::max(depth, clip->depth() + 1);
        }
        cost = std::max(cost, clip->cost());
    }
    if (parts.size() > 1000000) throw ScriptError(std::string(who) + ": too many clips joined");
    AVS_VideoInfo vi = clips.front()->info();
    vi.num_frames = static_cast<int>(frames);
    // An aligned splice sizes its audio from the total frames at the first clip's rate; an
    // unaligned splice sums the clips' own sample counts.
    vi.num_audio_samples = aligned ? frames_to_samples(vi, frames) : samples;
    return std::make_shared<SpliceClip>(std::move(parts), vi, aligned, depth, cost);
}

Value splice_function(const Args& args, bool aligned) {
    std::vector<ClipPtr> clips;
    // The repeated clip parameter has a minimum of 2, so bind has already guaranteed at least two
    // clips here.
    for (const Value& v : args.all(0)) clips.push_back(v.as_clip());
    return Value(splice(clips, aligned));
}

// Trim(clip, first_frame, last_frame, pad) and Trim(clip, first_frame, length=, end=, pad=).
// last_frame 0 means "to the end", a negative last_frame -n means n frames.
Value trim(CallContext&, const Args& args) {
    const ClipPtr& child = args.clip(0);
    AVS_VideoInfo vi = child->info();
    const long long count = vi.num_frames;
    long long first = args.get_int(1, 0);
    long long last;
    // Giving more than one of last_frame, length and end is an error, raised before any of them is
    // read.
    const int given = (args.defined(2) ? 1 : 0) + (args.defined(3) ? 1 : 0) + (args.defined(4) ? 1 : 0);
    if (given > 1) throw ScriptError("Trim: give only one of last_frame, length and end");
    bool empty = false;
    if (args.defined(3)) {
        const long long length = args.get_int(3, 0);
        if (length < 0) throw ScriptError("Trim: length must not be negative");
        empty = length == 0;
        // Length 0 makes last first - 1. empty records this so the count becomes 0 after clamping
        // pulls last back up to first.
        last = first + length - 1;
    } else if (args.defined(4)) {
        last = args.get_int(4, 0);
        if (last < first) throw ScriptError("Trim: end must not come before first_frame");
    } else {
        const long long lf = args.get_int(2, 0);
        // A last_frame of 0 means to the end, and a positive value is the last frame itself. A
        // negative value counts frames: on a 100-frame clip, Trim(c, 10, -5) gives last 14,
        // keeping frames 10-14.
        last = lf == 0 ? count - 1 : (lf < 0 ? first - lf - 1 : lf);
    }
    // Both ends are clamped into the child, with last never below first. Example: first 150 on a
    // 100-frame clip becomes 99, giving one frame, not an error.
    first = std::clamp(first, 0LL, std::max(0LL, count - 1));
    last = std::clamp(last, first, std::max(first, count - 1));
    vi.num_frames = (count == 0 || empty) ? 0 : static_cast<int>(last - first + 1);
    // Audio starts at the sample matching first. With pad (the default), audio is sized to the
    // video length; without it, audio is cut to what the child has after begin, never negative and
    // never longer than the video.
    if (vi.audio_samples_per_second > 0) {
        const long long begin = frames_to_samples(vi, first);
        const long long wanted = frames_to_samples(vi, vi.num_frames);
        const bool pad = args.get_bool(5, true);
        vi.num_audio_samples =
            pad ? wanted : std::clamp(child->info().num_audio_samples - begin, 0LL, wanted);
    }
    // first fits an int here because it was clamped into the child's frame range.
    return Value(ClipPtr(std::make_shared<TrimClip>(child, vi, static_cast<int>(first))));
}

ClipPtr dissolve_pair(const ClipPtr& a, const ClipPtr& b, int overlap) {
    check_joinable("Dissolve", a->info(), b->info());
    // The overlap is cut to the shorter input. Dissolve(a, b, 1000) on clips of 100 and 50 frames
    // fades over 50 frames and gives 100 frames.
    overlap = std::min({overlap, a->info().num_frames, b->info().num_frames});
    AVS_VideoInfo vi = a->info();
    const long long frames = static_cast<long long>(a->info().num_frames) + b->info().num_frames - overlap;
    if (frames > INT_MAX) throw ScriptError("Dissolve: the joined clip is too long");
    vi.num_frames = static_cast<int>(frames);
    // Audio length follows the joined frame count, not the inputs' sample counts.
    vi.num_audio_samples = frames_to_samples(vi, frames);
    return std::make_shared<DissolveClip>(a, b, vi, overlap);
}

// Dissolve(clip1, clip2 [, ...], overlap, fps): a cross-fade of `overlap` frames at each join.
Value dissolve(CallContext&, const Args& args) {
    const int overlap = args.get_int(1, 0);
    if (overlap < 0) throw ScriptError("Dissolve: Cannot dissolve if overlap is less than zero");
    const auto& clips = args.all(0);
    ClipPtr result = clips[0].as_clip();
    // Clips are folded left: the first two are dissolved, then that result with the third, and so
    // on. Each step's cost is the running result's plus the new clip's, so cost grows with every
    // clip added.
    for (size_t i = 1; i < clips.size(); ++i) result = dissolve_pair(result, clips[i].as_clip(), overlap);
    return Value(result);
}

Value assume_rate(const ClipPtr& child, long long num, long long den, bool sync_audio) {
    // These bounds keep both values within the unsigned 32-bit rate fields they are stored in.
    if (num <= 0 || den <= 0 || num > 0xFFFFFFFFLL || den > 0xFFFFFFFFLL)
        throw ScriptError("AssumeFPS: the frame rate must be positive");
    AVS_VideoInfo vi = child->info();
    if (sync_audio && vi.audio_samples_per_second > 0) {
        // sync_audio scales the sample rate by the new rate over the old one, so audio keeps pace
        // with the retimed video. For example, 48000 Hz at 25 fps made 30 fps becomes 57600 Hz.
        const double scale = (static_cast<double>(num) / den) /
                             (static_cast<double>(vi.fps_numerator) / vi.fps_denominator);
        const double rate = vi.audio_samples_per_second * scale + 0.5;
        // The negated test also rejects NaN, which an old rate of 0/0 produces, as well as the
        // infinity or zero that other zero rates give.
        if (!(rate >= 1.0 && rate < 2.0e9)) throw ScriptError("AssumeFPS: the audio rate would be out of range");
        vi.audio_samples_per_second = static_cast<int>(rate);
    }
    // The frame count stays as it was; only the stated rate changes.
    vi.fps_numerator = static_cast<unsigned>(num);
    vi.fps_denominator = static_cast<unsigned>(den);
    return Value(ClipPtr(std::make_shared<RelabelledClip>(child, vi)));
}

// The named rates of AssumeFPS and ChangeFPS ("ntsc_video", "pal_film", ...), case-insensitive.
void preset_rate(const char* who, const std::string& name, long long& num, long long& den) {
    struct Preset {
        const char* name;
        int num, den;
    };
    static constexpr Preset kPresets[] = {
        {"ntsc_film", 24000, 1001},   {"ntsc_video", 30000, 1001},     {"ntsc_double", 60000, 1001},
        {"ntsc_quad", 120000, 1001},  {"ntsc_round_film", 2997, 125},  {"ntsc_round_video", 2997, 100},
        {"ntsc_round_double", 2997, 50}, {"ntsc_round_quad", 2997, 25}, {"film", 24, 1},
        {"pal_film", 25, 1},          {"pal_video", 25, 1},            {"pal_double", 50, 1},
        {"pal_quad", 100, 1}};
    // The match is exact after lower-casing, so "PAL_Film" works but a name with spaces around it
    // throws.
    const auto key = to_lower(name);
    for (const Preset& p : kPresets)
        if (key == p.name) {
            num = p.num;
            den = p.den;
            return;
        }
    throw ScriptError(std::string(who) + ": invalid preset \"" + name + "\"");
}

Value assume_fps_preset(CallContext&, const Args& args) {
    long long num = 0;
    long long den = 0;
    preset_rate("AssumeFPS", args.get_string(1, ""), num, den);
    return assume_rate(args.clip(0), num, den, args.get_bool(2, false));
}

Value assume_fps_float(CallContext&, const Args& args) {
    unsigned num = 0;
    unsigned den = 0;
    // rate_from_float gives the nearest fraction, which then goes through the same checks as an
    // integer rate.
    rate_from_float(args.get_float(1, 0.0), "AssumeFPS", num, den);
    return assume_rate(args.clip(0), num, den, args.get_bool(2, false));
}

// Frames of the child picked by a rule: output frame n shows child frame pick(n).
class PickClip : public Clip {
public:
    PickClip(ClipPtr child, const AVS_VideoInfo& vi, std::function<long long(int)> pick)
        : Clip(vi, child->depth() + 1, child->cost()), child_(std::move(child)), pick_(std::move(pick)) {
        keep_source_traits_of(*child_);
    }

protected:
    FramePtr make_frame(int n) override {
        const long long k = pick_(n);
        // pick_ may return values beyond int; they are clamped to [0, INT_MAX] here, and
        // Clip::frame then clamps into the child's range.
        return child_->frame(static_cast<int>(std::clamp<long long>(k, 0, INT_MAX)));
    }

private:
    ClipPtr child_;
    std::function<long long(int)> pick_;
};

AVS_VideoInfo with_rate(AVS_VideoInfo vi, unsigned long long num, unsigned long long den) {
    // Reduces by the gcd, then halves both (rounding up) until each fits 32 bits, and keeps the
    // denominator at least 1. Example: 30000/2002 reduces to 15000/1001.
    const unsigned long long g = std::gcd(num, den);
    num /= g;
    den /= g;
    while (num > 0xFFFFFFFFULL || den > 0xFFFFFFFFULL) {
        num = (num + 1) / 2;
        den = (den + 1) / 2;
    }
    vi.fps_numerator = static_cast<unsigned>(num);
    vi.fps_denominator = static_cast<unsigned>(std::max(1ULL, den));
    return vi;
}

// ChangeFPS: the same length in time at another rate, by repeating or dropping frames. Output
// frame n shows the child frame that is on screen at its start time (the last one that starts
// at or before it), so that a whole-number ratio keeps the frames' phase: 30 -> 25 drops every
// sixth frame (5, 11, ...), 24 -> 30 shows every fourth twice (0, 4, 8, ...). The length is
// rounded to the nearest frame.
Value change_rate(const ClipPtr& child, long long num, long long den) {
    if (num <= 0 || den <= 0 || num > 0xFFFFFFFFLL || den > 0xFFFFFFFFLL)
        throw ScriptError("ChangeFPS: the frame rate must be positive");
    const AVS_VideoInfo& in = child->info();
    if (in.width == 0) throw ScriptError("ChangeFPS: the clip has no video");
    // Child frames per output frame as a / b, a = old_num * new_den and b = old_den * new_num:
    // each fits 64 bits, their products with a frame number 96, so the sums are exact in 128.
    __extension__ typedef unsigned __int128 Wide;
    // a / b is child frames per output frame. Going from 30 fps to 25 fps gives a = 30 * 1 = 30
    // and b = 1 * 25 = 25.
    const Wide a = static_cast<Wide>(in.fps_numerator) * static_cast<unsigned long long>(den);
    const Wide b = static_cast<Wide>(in.fps_denominator) * static_cast<unsigned long long>(num);
    // Zero here means the child's own rate has a zero numerator or denominator.
    if (a == 0 || b == 0) throw ScriptError("ChangeFPS: the clip has no frame rate");
    // The length is child frames times b / a, rounded to nearest. 100 frames going from 30 to 25
    // fps gives (2500 + 15) / 30 = 83.
    const Wide frames = (static_cast<Wide>(std::max(in.num_frames, 0)) * b + a / 2) / a;
    if (frames > INT_MAX) throw ScriptError("ChangeFPS: the clip would be too long");
    // with_rate copies in, including its frame count, so the new count is set afterwards.
    AVS_VideoInfo vi = with_rate(in, static_cast<unsigned long long>(num), static_cast<unsigned long long>(den));
    vi.num_frames = static_cast<int>(frames);
    return Value(ClipPtr(std::make_shared<PickClip>(child, vi, [a, b](int n) {
        // Example, 25 to 50 fps: a is 25 and b is 50, and n = 3 gives 75 / 50 = 1, so each child
        // frame shows twice.
        const Wide k = static_cast<Wide>(std::max(n, 0)) * a / b;
        return static_cast<long long>(std::min<Wide>(k, INT_MAX));
    })));
}

Value change_fps_float(CallContext&, const Args& args) {
    unsigned num = 0;
    unsigned den = 0;
    rate_from_float(args.get_float(1, 0.0), "ChangeFPS", num, den);
    return change_rate(args.clip(0), num, den);
}

// SelectEvery(clip, step_size, offset1 [, offset2, ...]): of every step_size frames, the ones
// at the offsets, in the order given.
Value select_every(const ClipPtr& child, int every, const std::vector<int>& offsets) {
    const std::string who = "SelectEvery";
    if (every < 1) throw ScriptError(who + ": step_size must be at least 1");
    for (int o : offsets)
        if (o < 0) throw ScriptError(who + ": offsets must not be negative");
    const AVS_VideoInfo& in = child->info();
    const long long k = static_cast<long long>(offsets.size());
    long long per_offset = 0;
    for (int o : offsets)
        per_offset = std::max(per_offset, in.num_frames > o ? (in.num_frames - 1LL - o) / every + 1 : 0LL);
    const long long frames = k == 1 ? per_offset : per_offset * k;
    if (frames > INT_MAX) throw ScriptError(who + ": the clip would be too long");
    // The rate scales by k / every: 30 fps with step 2 and one offset becomes 15 fps.
    AVS_VideoInfo vi = with_rate(in, static_cast<unsigned long long>(in.fps_numerator) * static_cast<unsigned long long>(k),
                                 static_cast<unsigned long long>(in.fps_denominator) * static_cast<unsigned long long>(every));
    vi.num_frames = static_cast<int>(frames);
    return Value(ClipPtr(std::make_shared<PickClip>(child, vi, [every, offsets, k](int n) {
        // Output n takes group n / k and offset n % k, so each group shows the offsets in the
        // order given.
        return static_cast<long long>(n / k) * every + offsets[static_cast<size_t>(n % k)];
    })));
}

Value set_field_order(const ClipPtr& child, int parity) {
    AVS_VideoInfo vi = child->info();
    // Clears both field-order bits before setting the one given, so AssumeTFF after AssumeBFF
    // leaves only TFF.
    vi.image_type = (vi.image_type & ~(AVS_IT_TFF | AVS_IT_BFF)) | parity;
    return Value(ClipPtr(std::make_shared<RelabelledClip>(child, vi)));
}

}  // namespace

void register_edit_functions(FunctionRegistry& registry) {
    // length and end are named-only, so Trim(c, 10, 20) always sets last_frame, and a fourth
    // positional value skips them and goes to pad.
    registry.add("Trim",
                 {Param::req("clip", 'c'), Param::req("first_frame", 'i'), Param::opt("last_frame", 'i'),
                  Param::named("length", 'i'), Param::named("end", 'i'), Param::opt("pad", 'b')},
                 trim);
    registry.add("AlignedSplice", {Param::many("clip", 'c', 2)},
                 [](CallContext&, const Args& args) { return splice_function(args, true); });
    registry.add("UnalignedSplice", {Param::many("clip", 'c', 2)},
                 [](CallContext&, const Args& args) { return splice_function(args, false); });
    registry.add("Dissolve", {Param::many("clip", 'c', 2), Param::req("overlap", 'i'), Param::opt("fps", 'f')},
                 dissolve);
    // The four AssumeFPS overloads differ only in the second parameter's type. An int argument
    // fits both this 'i' form and the 'f' form, since 'f' accepts ints.
    registry.add("AssumeFPS",
                 {Param::req("clip", 'c'), Param::req("numerator", 'i'), Param::opt("denominator", 'i'),
                  Param::opt("sync_audio", 'b')},
                 [](CallContext&, const Args& args) {
                     // denominator defaults to 1, so AssumeFPS(c, 25) means 25/1.
                     return assume_rate(args.clip(0), args.get_int(1, 0), args.get_int(2, 1),
                                        args.get_bool(3, false));
                 });
    registry.add("AssumeFPS", {Param::req("clip", 'c'), Param::req("fps", 'f'), Param::opt("sync_audio", 'b')},
                 assume_fps_float);
    registry.add("AssumeFPS", {Param::req("clip", 'c'), Param::req("clip2", 'c'), Param::opt("sync_audio", 'b')},
                 [](CallContext&, const Args& args) {
                     // Only the other clip's rate is taken; its frames and length are not used.
                     const auto& other = args.clip(1)->info();
                     return assume_rate(args.clip(0), other.fps_numerator, other.fps_denominator,
                                        args.get_bool(2, false));
                 });
    registry.add("AssumeFPS", {Param::req("clip", 'c'), Param::req("preset", 's'), Param::opt("sync_audio", 'b')},
                 assume_fps_preset);
    registry.add("ChangeFPS",
                 {Param::req("clip", 'c'), Param::req("numerator", 'i'), Param::opt("denominator", 'i'),
                  Param::opt("linear", 'b')},
                 [](CallContext&, const Args& args) {
                     return change_rate(args.clip(0), args.get_int(1, 0), args.get_int(2, 1));
                 });
    registry.add("ChangeFPS", {Param::req("clip", 'c'), Param::req("fps", 'f'), Param::opt("linear", 'b')},
                 change_fps_float);
    registry.add("ChangeFPS", {Param::req("clip", 'c'), Param::req("clip2", 'c'), Param::opt("linear", 'b')},
                 [](CallContext&, const Args& args) {
                     const auto& other = args.clip(1)->info();
                     return change_rate(args.clip(0), other.fps_numerator, other.fps_denominator);
                 });
    registry.add("ChangeFPS", {Param::req("clip", 'c'), Param::req("preset", 's'), Param::opt("linear", 'b')},
                 [](CallContext&, const Args& args) {
                     long long num = 0;
                     long long den = 0;
                     preset_rate("ChangeFPS", args.get_string(1, ""), num, den);
                     return change_rate(args.clip(0), num, den);
                 });
    registry.add("SelectEvery", {Param::req("clip", 'c'), Param::req("step_size", 'i'), Param::many("offsets", 'i', 0)},
                 [](CallContext&, const Args& args) {
                     std::vector<int> offsets;
                     if (args.defined(2))
                         for (const Value& v : args.all(2)) offsets.push_back(v.as_int());
                     // Giving no offsets means offset 0, so SelectEvery(c, 4) keeps frames 0, 4, 8
                     // and so on.
                     if (offsets.empty()) offsets.push_back(0);
                     return select_every(args.clip(0), args.get_int(1, 0), offsets);
                 });
    registry.add("SelectEven", {Param::req("clip", 'c')},
                 [](CallContext&, const Args& args) { return select_every(args.clip(0), 2, {0}); });
    // On a 1-frame clip, SelectOdd gets 0 frames, because offset 1 lies past the end.
    registry.add("SelectOdd", {Param::req("clip", 'c')},
                 [](CallContext&, const Args& args) { return select_every(args.clip(0), 2, {1}); });
    registry.add("AssumeTFF", {Param::req("clip", 'c')},
                 [](CallContext&, const Args& args) { return set_field_order(args.clip(0), AVS_IT_TFF); });
    registry.add("AssumeBFF", {Param::req("clip", 'c')},
                 [](CallContext&, const Args& args) { return set_field_order(args.clip(0), AVS_IT_BFF); });
    registry.add("KillVideo", {Param::req("clip", 'c')}, [](CallContext&, const Args& args) {
        AVS_VideoInfo vi = args.clip(0)->info();
        // Width 0 is what has_video and check_joinable read as no video; the frame count, rate and
        // audio stay.
        vi.width = 0;
        vi.height = 0;
        vi.pixel_type = 0;
        return Value(ClipPtr(std::make_shared<RelabelledClip>(args.clip(0), vi)));
    });
    registry.add("KillAudio", {Param::req("clip", 'c')}, [](CallContext&, const Args& args) {
        AVS_VideoInfo vi = args.clip(0)->info();
        // A sample rate of 0 is what check_joinable and trim's audio step read as no audio.
        vi.audio_samples_per_second = 0;
        vi.num_audio_samples = 0;
        vi.nchannels = 0;
        vi.sample_type = 0;
        return Value(ClipPtr(std::make_shared<RelabelledClip>(args.clip(0), vi)));
    });
}

}  // namespace qvfs
