// The scan on every core. The steps 1 .. frame_count - 1 (step n compares frame n with frame n - 1)
// are cut into stretches. A handful of threads each take the next stretch, read its frames through
// a reader of the index project of their own (the decoder library opens one per thread) and judge
// them; the scan's worker takes the stretches' chapters in order and keeps the page up to date.
//
// The score of step n depends on the differences of steps n - 2, n - 1 and n alone (the history
// is three deep), so a thread that starts a stretch at step `first` reads frames first - 3 ..
// first - 1 beforehand and fills the history with their two differences: every step is judged
// exactly as one thread going through from frame 0 judges it, and the chapters are the same.
//
// The page shows what is known in order: the progress of the steps judged from the start without
// a gap, the chapters of the stretches taken in, and in the preview the last chapter's frame of
// each stretch as it is taken in. A stop ends every thread at its next frame boundary; the
// chapters of the steps judged without a gap stay, exactly those a single thread stopped there
// would have found. A stretch begins where its thread's reader begins decoding (a start point in
// the stream, when the reader can tell), so that no frame is decoded and left unjudged. A thread
// with no stretch left takes over the end of the stretch that needs longest to finish, so much of
// it that both end together at the speeds seen so far (a core slowed by other work holds up the
// end less). Threads
// stay at most a few stretches ahead of the first unfinished one, so
// the memory held is bounded: per thread a reader and one frame, per stretch one frame for the
// preview.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "preview/bitmap.h"
#include "preview/plane_sad.h"
#include "preview/scan_context.h"
#include "sources/project_source.h"

namespace qv {

namespace {

// Stretches are long enough that a reader's start (a seek, about two GOPs of decoding) is small
// beside them, and short enough that the progress and the threads' shares stay even on a long
// source. A source with fewer frames than this per thread is scanned on one thread.
constexpr int32_t LONGEST_STRETCH = 2000;
constexpr int32_t FEWEST_FRAMES_PER_THREAD = 100;
// A reader's start costs about as much as judging this many frames (opening it, and the three
// frames before a stretch that fill the history: its stretch begins where the reader begins
// decoding, align_start()); the first stretch, read from where the project begins, has none and
// is made that much longer.
constexpr int32_t READER_START_FRAMES = 4;
// A thread with no stretch left takes over the end of the stretch that needs longest to finish, so
// much of it that both end together at the speeds seen so far (its own start costing it
// READER_START_FRAMES), from the place nearest to that where its reader begins decoding, when
// that leaves it at least this many frames.
constexpr int32_t FEWEST_FRAMES_TAKEN_OVER = 8;
// How often the worker looks at the progress while it waits for a stretch.
constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(20);

// A stretch of steps and what its thread found there.
struct Stretch {
    // Its first step; guarded by the plan's mutex once the stretch is handed out (its thread may
    // move it back to where its reader begins decoding anyway, align_start()).
    int32_t first = 0;
    // One past its last step; guarded by the plan's mutex once the stretch is handed out (a
    // thread with nothing left to do may take over the end of what remains, and the thread of the
    // stretch after may take its last steps, align_start()).
    int32_t end = 0;
    // Steps first .. first + judged - 1 are judged; written by its thread, read by the worker.
    std::atomic<int32_t> judged{0};
    // Steps that marked a chapter, and the frame of the last of them (Y, U, V one after the
    // other); written by its thread, read by the worker once the thread has left the stretch.
    std::vector<int32_t> marks;
    std::vector<uint8_t> shown;
    bool finished = false;  // guarded by the plan's mutex
    // When its thread took it (guarded by the plan's mutex): its speed so far is judged / time.
    std::chrono::steady_clock::time_point taken;
};

using Clock = std::chrono::steady_clock;

// Frames a second of a stretch judged so far; 0 when nothing can be told yet.
double speed_of(const Stretch& s, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - s.taken).count();
    const int32_t judged = s.judged.load(std::memory_order_acquire);
    return judged > 0 && seconds > 0 ? judged / seconds : 0;
}

// The steps cut into stretches of nearly equal cost, a multiple of `threads` of them so that the
// threads' shares come out even (the first longer by the reader's start it saves); `length` > 0
// sets the length of every stretch instead.
std::vector<std::unique_ptr<Stretch>> cut_into_stretches(int32_t frame_count, int threads,
                                                         int32_t length) {
    const int32_t steps = frame_count - 1;
    int32_t head_start = 0;
    if (length <= 0) {
        int32_t count = (steps + LONGEST_STRETCH - 1) / LONGEST_STRETCH;
        count = (count + threads - 1) / threads * threads;
        length = (steps + count - 1) / count;
        if (length > 2 * READER_START_FRAMES) {
            head_start = READER_START_FRAMES;
            length = (steps - head_start + count - 1) / count;
        }
    }
    // A stretch after the first starts at step 3 or later (its history reads three frames back).
    length = std::max(length, 2);
    std::vector<std::unique_ptr<Stretch>> stretches;
    for (int32_t first = 1; first < frame_count;) {
        auto s = std::make_unique<Stretch>();
        s->first = first;
        s->end = std::min(frame_count, first + length + (first == 1 ? head_start : 0));
        first = s->end;
        stretches.push_back(std::move(s));
    }
    return stretches;
}

class StretchScan {
public:
    StretchScan(ScanContext& scan, std::vector<std::unique_ptr<ProjectReader>>& readers,
                std::vector<std::unique_ptr<Stretch>> stretches)
        : scan_(scan),
          readers_(readers),
          stretches_(std::move(stretches)),
          ahead_(2 * readers.size()) {}
    StretchScan(const StretchScan&) = delete;
    StretchScan& operator=(const StretchScan&) = delete;
    ~StretchScan() { end_threads(); }

    // False when no thread could be started (nothing was done); otherwise `completed` tells
    // whether every stretch was judged.
    bool run(bool& completed) {
        const std::size_t frame_bytes = static_cast<std::size_t>(scan_.luma_size) +
                                        2 * static_cast<std::size_t>(scan_.chroma_size);
        for (auto& reader : readers_) {
            try {
                previous_.emplace_back(frame_bytes);
                threads_.emplace_back(
                    [this, r = reader.get(), p = &previous_.back()] { work(*r, *p); });
            } catch (const std::system_error&) {
                break;  // the threads started share the stretches
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        if (threads_.empty()) return false;
        completed = take_in_order();
        end_threads();
        if (!completed && merged_ < stretches_.size()) take_in(*stretches_[merged_]);
        return true;
    }

private:
    // The worker's part: each stretch's progress while it is judged, then its chapters, in order.
    // False when a stop came first.
    bool take_in_order() {
        int32_t shown_up_to = 1;  // the progress is shown for the steps before this
        const auto show_up_to = [&](int32_t end) {
            for (; shown_up_to < end; ++shown_up_to) scan_.show_progress(shown_up_to);
        };
        for (;;) {
            Stretch* s;
            bool finished;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (merged_ >= stretches_.size()) return true;
                s = stretches_[merged_].get();
                changed_.wait_for(lock, PROGRESS_PERIOD, [&] { return s->finished || scan_.stop; });
                finished = s->finished;
            }
            show_up_to(s->first + s->judged.load(std::memory_order_acquire));
            if (!finished) {
                if (scan_.stop) return false;
                continue;
            }
            take_in(*s);
            std::lock_guard<std::mutex> lock(mutex_);
            ++merged_;
            changed_.notify_all();
        }
    }

    // The chapters of a stretch its thread has left, and its last chapter's frame in the preview.
    void take_in(Stretch& s) {
        for (int32_t n : s.marks) scan_.add_chapter(n);
        if (s.shown.size() == static_cast<std::size_t>(scan_.luma_size) +
                                  2 * static_cast<std::size_t>(scan_.chroma_size)) {
            const uint8_t* y = s.shown.data();
            render_preview_planes(scan_.core, y, y + scan_.luma_size,
                                  y + scan_.luma_size + scan_.chroma_size);
        }
        s.shown = {};
    }

    void end_threads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    // The next stretch for a thread that judged `speed` frames a second so far (0: unknown) and
    // reads through `reader`, once it is no more than ahead_ stretches after the first unfinished
    // one; null when there is none left or the scan ends.
    Stretch* next_stretch(double speed, ProjectReader& reader) {
        Stretch* slowest;
        int32_t first;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] {
                return quit_ || next_ >= stretches_.size() || next_ < merged_ + ahead_;
            });
            if (quit_) return nullptr;
            if (next_ < stretches_.size()) {
                Stretch* s = stretches_[next_++].get();
                s->taken = Clock::now();
                return s;
            }
            slowest = plan_take_over(speed, first);
            if (!slowest) return nullptr;
        }
        // Where the reader begins decoding near there (it may read on in the stream to find out).
        const int32_t before = reader.start_for(first - 3) + 3;
        int32_t after = before;
        for (int32_t n = first - 2; before < first && n < first - 3 + (first - before); ++n) {
            const int32_t next = reader.start_for(n) + 3;
            if (next > first) {
                after = next;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return quit_ ? nullptr : take_over(*slowest, first, before, after);
    }

    // With every stretch handed out: the stretch that needs longest to finish, and from which step
    // on a thread judging `speed` frames a second should take over its end so that both end
    // together; null when too little is left. Called under the mutex.
    Stretch* plan_take_over(double speed, int32_t& first) {
        const Clock::time_point now = Clock::now();
        Stretch* slowest = nullptr;
        double longest = 0, slowest_speed = 0;
        int32_t slowest_left = 0;
        for (std::size_t i = merged_; i < stretches_.size(); ++i) {
            Stretch& s = *stretches_[i];
            const int32_t left = s.end - (s.first + s.judged.load(std::memory_order_acquire)) - 1;
            if (s.finished || left <= 0) continue;
            double v = speed_of(s, now);
            if (v <= 0) v = speed > 0 ? speed : 1;
            if (left / v > longest) {
                longest = left / v;
                slowest = &s;
                slowest_speed = v;
                slowest_left = left;
            }
        }
        if (!slowest) return nullptr;
        // Both end together: (left - x) / v = start + x / t, with the start costing
        // READER_START_FRAMES at the taker's speed t (its own so far, else the other's).
        const double t = speed > 0 ? speed : slowest_speed;
        const double v = slowest_speed;
        const double x = (slowest_left - READER_START_FRAMES * v / t) * t / (t + v);
        const auto taken = static_cast<int32_t>(std::min<double>(x, slowest_left));
        if (taken < FEWEST_FRAMES_TAKEN_OVER) return nullptr;
        first = slowest->end - taken;
        return slowest;
    }

    // The end of `slowest` from step `before` or `after` on (where the taker's reader begins
    // decoding, before and after the planned first step), whichever is nearer that step and still
    // leaves enough, as a stretch of its own right after it; null when neither does any more.
    // The thread of `slowest` stops before the first step taken over (it looks before each step,
    // ours()), and the step it is judging now stays its own. Called under the mutex.
    Stretch* take_over(Stretch& slowest, int32_t first, int32_t before, int32_t after) {
        const auto at = position_of(slowest);
        if (at == stretches_.end() || slowest.finished) return nullptr;
        const int32_t reached = slowest.first + slowest.judged.load(std::memory_order_acquire) + 1;
        const auto fits = [&](int32_t from) {
            return from >= std::max(reached, 3) && slowest.end - from >= FEWEST_FRAMES_TAKEN_OVER;
        };
        int32_t from = first - before <= after - first ? before : after;
        if (!fits(from)) from = from == before ? after : before;
        if (!fits(from)) return nullptr;
        auto rest = std::make_unique<Stretch>();
        rest->end = slowest.end;
        rest->first = from;
        rest->taken = Clock::now();
        slowest.end = from;
        Stretch* handed = rest.get();
        stretches_.insert(at + 1, std::move(rest));
        ++next_;  // the stretches before next_ are handed out, the new one too
        return handed;
    }

    // A stretch after the first begins where its reader begins decoding when that is earlier (a
    // start point in the stream before the frames first - 3 .. first - 1 that the reader reads
    // before the first step): its thread then decodes no frame it does not judge. It takes those
    // steps over from the stretch before, as far as that one's thread has not reached them (the
    // step it is judging now stays its own; it looks before each step, ours()).
    void align_start(Stretch& s, ProjectReader& reader) {
        int32_t first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = s.first;
        }
        if (first <= 3) return;
        const int32_t begins = reader.start_for(first - 3) + 3;
        if (begins >= first) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = position_of(s);
        if (at == stretches_.begin() || at == stretches_.end()) return;
        Stretch& before = **(at - 1);
        if (before.finished || before.end != s.first) return;
        const int32_t reached = before.first + before.judged.load(std::memory_order_acquire) + 1;
        const int32_t moved = std::max({begins, reached, 3});
        if (moved >= s.first) return;
        before.end = moved;
        s.first = moved;
    }

    // Where stretch s stands among the stretches (a take-over inserts new ones); end() when it is
    // not there. Called under the mutex.
    std::vector<std::unique_ptr<Stretch>>::iterator position_of(const Stretch& s) {
        return std::find_if(stretches_.begin(), stretches_.end(),
                            [&](const auto& p) { return p.get() == &s; });
    }

    // Whether step n still belongs to stretch s (another thread may have taken over its end).
    bool ours(const Stretch& s, int32_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        return n < s.end;
    }

    // A thread: stretches until none is left, each judged as a whole unless the scan stops.
    void work(ProjectReader& reader, std::vector<uint8_t>& previous) {
        Judge judge{*this, reader, previous};
        double speed = 0;
        while (Stretch* s = next_stretch(speed, reader)) {
            judge.stretch(*s);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                speed = speed_of(*s, Clock::now());
                s->finished = s->first + s->judged.load(std::memory_order_relaxed) == s->end;
                if (s->finished && s->end == scan_.frame_count) judge.keep_last_frame();
            }
            changed_.notify_all();
            if (scan_.stop) return;
        }
    }

    // One thread's reading and judging, with the frame before the current one kept in `previous_`.
    class Judge {
    public:
        Judge(StretchScan& plan, ProjectReader& reader, std::vector<uint8_t>& previous)
            : plan_(plan),
              scan_(plan.scan_),
              reader_(reader),
              luma_(static_cast<std::size_t>(scan_.luma_size)),
              chroma_(static_cast<std::size_t>(scan_.chroma_size)),
              previous_(previous) {}

        void stretch(Stretch& s) {
            plan_.align_start(s, reader_);
            SceneDetector detector;
            uint32_t sad[3];
            // The frames before the stretch: the first one kept, the next two into the history.
            const int32_t from = s.first == 1 ? 0 : s.first - 3;
            take(from, sad);
            for (int32_t m = from + 1; m < s.first; ++m) {
                take(m, sad);
                detector.step(sad[0], sad[1], sad[2], scan_.luma_size, scan_.chroma_size);
            }
            for (int32_t n = s.first; plan_.ours(s, n); ++n) {
                scan_.pass_gate(n);
                if (scan_.stop) return;
                take(n, sad);
                if (detector.step(sad[0], sad[1], sad[2], scan_.luma_size, scan_.chroma_size) >=
                    SCENE_THRESHOLD)
                    mark(s, n);
                s.judged.store(n - s.first + 1, std::memory_order_release);
            }
        }

        // The last frame stays in the frame store, as the other loops leave it.
        void keep_last_frame() {
            FrameStore& f = *scan_.core.frames;
            const uint8_t* y = previous_.data();
            for (uint8_t* to : {f.y, f.prev_y}) std::memcpy(to, y, luma_);
            for (uint8_t* to : {f.u, f.prev_u}) std::memcpy(to, y + luma_, chroma_);
            for (uint8_t* to : {f.v, f.prev_v}) std::memcpy(to, y + luma_ + chroma_, chroma_);
        }

    private:
        // Step n marked a chapter; frame n (the frame kept) is the one to show. Without the memory
        // for that copy the chapter still counts, and the preview shows an earlier one.
        void mark(Stretch& s, int32_t n) {
            s.marks.push_back(n);
            try {
                s.shown.assign(previous_.begin(), previous_.end());
            } catch (const std::bad_alloc&) {
                s.shown = {};
            }
        }

        // Frame m against the frame kept, which it then replaces. A frame that cannot be read
        // compares as the frame before it.
        void take(int32_t m, uint32_t sad[3]) {
            FrameView view;
            if (reader_.view(m, view) != 0) {
                sad[0] = sad[1] = sad[2] = 0;
                return;
            }
            const int32_t width = scan_.core.source.width;
            const int32_t height = scan_.core.source.height;
            uint8_t* y = previous_.data();
            sad[0] =
                plane_sad_and_copy_rows(view.y, view.luma_pitch, width, height, y, scan_.level);
            sad[1] = plane_sad_and_copy_rows(view.u, view.chroma_pitch, width / 2, height / 2,
                                             y + luma_, scan_.level);
            sad[2] = plane_sad_and_copy_rows(view.v, view.chroma_pitch, width / 2, height / 2,
                                             y + luma_ + chroma_, scan_.level);
        }

        StretchScan& plan_;
        ScanContext& scan_;
        ProjectReader& reader_;
        const std::size_t luma_, chroma_;
        std::vector<uint8_t>& previous_;  // the frame kept (Y, U, V one after the other)
    };

    ScanContext& scan_;
    std::vector<std::unique_ptr<ProjectReader>>& readers_;
    std::vector<std::unique_ptr<Stretch>> stretches_;
    const std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;    // the next stretch to hand out
    std::size_t merged_ = 0;  // the stretches before this are taken in
    bool quit_ = false;
    std::vector<std::thread> threads_;
    std::list<std::vector<uint8_t>> previous_;  // each thread's kept frame (a list: never moved)
};

}  // namespace

bool scan_in_stretches(ScanContext& scan, int32_t stretch_frames, bool& completed) {
    Core& core = scan.core;
    if (!core.source.is_project) return false;
    int threads = scan_threads();
    if (stretch_frames <= 0 && scan.frame_count < threads * FEWEST_FRAMES_PER_THREAD) return false;
    auto stretches = cut_into_stretches(scan.frame_count, threads, stretch_frames);
    threads = std::min<int>(threads, static_cast<int>(stretches.size()));
    if (threads < 2) return false;
    // A reader opens quickly: its decoder is made on its own thread by its first frame.
    std::vector<std::unique_ptr<ProjectReader>> readers;
    for (int i = 0; i < threads; ++i) {
        auto reader = open_project_reader(core);
        if (!reader) break;
        readers.push_back(std::move(reader));
    }
    if (readers.size() < 2) return false;
    StretchScan stretch_scan(scan, readers, std::move(stretches));
    return stretch_scan.run(completed);
}

}  // namespace qv
