#include "preview/scene_scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "interfaces/thread_cap.h"
#include "model/enabling.h"
#include "preview/bitmap.h"
#include "preview/chapter_list.h"
#include "preview/plane_sad.h"
#include "preview/scan_context.h"
#include "settings/text.h"
#include "sources/frame_fetch.h"

namespace qv {

namespace {

// Decoding ahead of the scan holds at most this much in decoded frames (at least 3 frames, at most
// 8): a few frames smooth out the differences in decoding time between picture types.
constexpr std::size_t QUEUE_BYTES = 16u * 1024u * 1024u;

std::size_t align_up(std::size_t bytes) { return (bytes + 63u) & ~std::size_t{63}; }

struct QueueLayout {
    std::size_t slot_bytes = 0;
    int slots = 0;
    std::size_t bytes() const { return slot_bytes * static_cast<std::size_t>(slots); }
};

QueueLayout queue_layout(int32_t luma_size, int32_t chroma_size) {
    QueueLayout layout;
    layout.slot_bytes = align_up(static_cast<std::size_t>(luma_size)) +
                        2 * align_up(static_cast<std::size_t>(chroma_size));
    layout.slots = static_cast<int>(
        std::clamp<std::size_t>(QUEUE_BYTES / std::max<std::size_t>(layout.slot_bytes, 1), 3, 8));
    return layout;
}

// Decoding ahead takes a second core: not with the option off, on a single core, or with
// QV_THREADS=1 (the user keeps the other cores for something else). Nor where the frames are
// compared in the decoder's own memory: that decoder already works on every core, and the queue
// would only add a copy of each frame.
bool decode_ahead(Core& core, const ScanOptions& options) {
    return options.prefetch && !frames_in_place(core) && scan_threads() > 1;
}

}  // namespace

// Everything the scan keeps between its start and its end, owned by core.scan_job.
struct ScanJob {
    ScanOptions options;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex mutex;       // guards the hand-over of the closing steps
    bool closing = false;   // the worker ran to the end and does the closing steps itself
    std::vector<uint8_t> queue;  // the slots of the frames decoded ahead
    // The button offers "stop scanning": from the start of a scan until it is closed (by the
    // worker at the end, by a stop, or when the worker could not start). Stopping at the close
    // box leaves it, as the program ends anyway.
    std::atomic<bool> stop_offered{false};

    ScanJob() = default;
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;
    ~ScanJob() { halt(); }

    // Asks the worker to stop at its next frame boundary and waits for it. True when the worker
    // had already taken the closing steps on itself (it ran to the end); false when it was
    // stopped, or when there was no worker to stop.
    bool halt() {
        if (!worker.joinable()) return false;
        bool finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            finished = closing;
        }
        worker.join();
        return finished;
    }
};

namespace {

ScanJob& scan_state(Core& core) {
    if (!core.scan_job) core.scan_job = std::make_shared<ScanJob>();
    return *core.scan_job;
}

// Frames decoded ahead on a second thread into a ring of slots in `buffer`, taken by the scan in
// order. The decoding thread never runs more than the ring ahead of the scan (bounded memory), and
// it stops before its next frame when asked to, so a stop waits for one frame at most.
class DecodeAhead {
public:
    DecodeAhead(Core& core, std::vector<uint8_t>& buffer, std::size_t slot_bytes, int slots,
                int32_t luma_size, int32_t chroma_size, int32_t frame_count)
        : core_(core), buffer_(buffer), slot_bytes_(slot_bytes), slots_(slots),
          luma_(static_cast<std::size_t>(luma_size)), chroma_(static_cast<std::size_t>(chroma_size)),
          frame_count_(frame_count), thread_([this] { run(); }) {}
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;
    ~DecodeAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        space_.notify_all();
        thread_.join();
    }

    // The planes of frame n (the next one not yet taken) once decoded; null when `stop` was
    // raised meanwhile.
    PlaneTargets take(int32_t n, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (produced_ <= n) {
            if (stop) return {};
            ready_.wait_for(lock, std::chrono::milliseconds(20));
        }
        return slot(n);
    }

    // Frames before n are no longer needed: their slots may be filled again.
    void release_before(int32_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = n;
        }
        space_.notify_one();
    }

private:
    PlaneTargets slot(int32_t n) {
        uint8_t* base = buffer_.data() + static_cast<std::size_t>(n % slots_) * slot_bytes_;
        const std::size_t chroma_at = align_up(luma_);
        return {base, base + chroma_at, base + chroma_at + align_up(chroma_), luma_, chroma_};
    }

    void run() {
        for (int32_t n = 0; n < frame_count_; ++n) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                space_.wait(lock, [&] { return quit_ || n - released_ < slots_; });
                if (quit_) return;
            }
            const PlaneTargets to = slot(n);
            // A frame that cannot be fetched repeats the one before, as in the frame store.
            if (fetch_frame(core_, n, to) != 0 && n > 0) {
                const PlaneTargets before = slot(n - 1);
                std::memcpy(to.y, before.y, luma_);
                std::memcpy(to.u, before.u, chroma_);
                std::memcpy(to.v, before.v, chroma_);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                produced_ = n + 1;
            }
            ready_.notify_one();
        }
    }

    Core& core_;
    std::vector<uint8_t>& buffer_;
    const std::size_t slot_bytes_;
    const int slots_;
    const std::size_t luma_, chroma_;
    const int32_t frame_count_;
    std::mutex mutex_;
    std::condition_variable ready_;  // a frame was decoded
    std::condition_variable space_;  // a slot came free, or quit
    int32_t produced_ = 0;  // frames 0 .. produced_ - 1 are decoded
    int32_t released_ = 0;  // frames before this are no longer needed
    bool quit_ = false;
    std::thread thread_;  // last: started once the rest is set up
};

// The loops of one thread: each frame compared with the one before as it comes.
struct ScanLoops : ScanContext {
    // Frame n (planes y, u, v) against the frame before it (py, pu, pv).
    void compare(int32_t n, const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* py,
                 const uint8_t* pu, const uint8_t* pv) {
        judge(n, plane_sad(y, py, luma_size, level), plane_sad(u, pu, chroma_size, level),
              plane_sad(v, pv, chroma_size, level), y, u, v);
    }

    // The plain loop. Frame n is taken where it lies (the decoder's own picture, or the current
    // planes for a script), compared with the previous planes and copied over them in the same
    // pass, so it is the previous frame of step n + 1. A frame that cannot be fetched compares
    // as the frame before it. At the end the last frame is left in the current planes too.
    bool run_plain() {
        FrameStore& f = *core.frames;
        const int32_t width = core.source.width;
        const int32_t height = core.source.height;
        const auto take = [&](int32_t n, uint32_t sad[3]) {
            FrameView view;
            if (view_frame(core, n, view) != 0) {
                sad[0] = sad[1] = sad[2] = 0;
                return;
            }
            sad[0] =
                plane_sad_and_copy_rows(view.y, view.luma_pitch, width, height, f.prev_y, level);
            sad[1] = plane_sad_and_copy_rows(view.u, view.chroma_pitch, width / 2, height / 2,
                                             f.prev_u, level);
            sad[2] = plane_sad_and_copy_rows(view.v, view.chroma_pitch, width / 2, height / 2,
                                             f.prev_v, level);
        };
        uint32_t sad[3];
        take(0, sad);
        bool completed = true;
        for (int32_t n = 1; n < frame_count; ++n) {
            pass_gate(n);
            if (stop) {
                completed = false;
                break;
            }
            take(n, sad);
            judge(n, sad[0], sad[1], sad[2], f.prev_y, f.prev_u, f.prev_v);
        }
        std::memcpy(f.y, f.prev_y, static_cast<std::size_t>(luma_size));
        std::memcpy(f.u, f.prev_u, static_cast<std::size_t>(chroma_size));
        std::memcpy(f.v, f.prev_v, static_cast<std::size_t>(chroma_size));
        return completed;
    }

    // The same with the frames decoded ahead on a second thread (DecodeAhead), each compared
    // where it was decoded. At the end the last frames compared are left in the frame store, as
    // the plain loop leaves them.
    bool run_ahead(std::vector<uint8_t>& buffer, std::size_t slot_bytes, int slots) {
        DecodeAhead ahead(core, buffer, slot_bytes, slots, luma_size, chroma_size, frame_count);
        PlaneTargets prev = ahead.take(0, stop);
        if (!prev.y) return false;
        bool completed = true;
        for (int32_t n = 1; n < frame_count; ++n) {
            pass_gate(n);
            const PlaneTargets cur = stop ? PlaneTargets{} : ahead.take(n, stop);
            if (!cur.y) {
                completed = false;
                break;
            }
            compare(n, cur.y, cur.u, cur.v, prev.y, prev.u, prev.v);
            ahead.release_before(n);
            prev = cur;
        }
        FrameStore& f = *core.frames;
        std::memcpy(f.y, prev.y, static_cast<std::size_t>(luma_size));
        std::memcpy(f.u, prev.u, static_cast<std::size_t>(chroma_size));
        std::memcpy(f.v, prev.v, static_cast<std::size_t>(chroma_size));
        return completed;
    }
};

// The scan is over (core.scan_running is false): the button offers a new scan and the page's
// controls follow the source again.
void restore_controls(Core& core, ScanJob& state) {
    state.stop_offered = false;
    core.ui.preview.set_text(prv::SCAN, SCAN_CAPTION);
    apply_preview_enabled_states(core);
}

// The thread body.
void scene_scan_worker(Core& core, ScanJob& state) {
    clear_chapters(core);

    ScanLoops scan{{core, state.stop, SceneDetector{}}};
    scan.frame_count = core.source.frame_count;
    scan.luma_size = core.source.luma_size;
    scan.chroma_size = core.source.chroma_size;
    scan.level = core.vector_level;
    scan.gate = &state.options.frame_gate;
    const bool sizes_fit = scan.luma_size > 0 && scan.luma_size <= MAX_PLANE_BYTES &&
                           scan.chroma_size >= 0 && scan.chroma_size <= MAX_PLANE_BYTES;

    bool completed = true;
    // Fewer than two frames: nothing to compare.
    if (sizes_fit && scan.frame_count >= 2 &&
        !(state.options.stretches &&
          scan_in_stretches(scan, state.options.stretch_frames, completed))) {
        const QueueLayout layout = queue_layout(scan.luma_size, scan.chroma_size);
        bool plain = !decode_ahead(core, state.options) || state.queue.size() < layout.bytes();
        if (!plain) {
            try {
                completed = scan.run_ahead(state.queue, layout.slot_bytes, layout.slots);
            } catch (const std::system_error&) {
                plain = true;  // no second thread to be had: scan on this one alone
            }
        }
        if (plain) completed = scan.run_plain();
    }

    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!completed || state.stop) return;  // stopped: the window thread closes
        state.closing = true;
    }
    fill_chapter_list_box(core);
    core.show(core.settings.chapter_count > 0 ? " scene change chapters put into list"
                                              : " no scene change found");
    core.scan_running = false;
    restore_controls(core, state);
}

void start_scan(Core& core) {
    ScanJob& state = scan_state(core);
    state.halt();  // a worker that ended by itself is only joined
    clear_chapters(core);
    core.scan_running = true;
    core.preview_ready = true;
    state.stop_offered = true;
    core.ui.preview.set_text(prv::SCAN, SCAN_STOP_CAPTION);
    apply_preview_enabled_states(core);

    state.stop = false;
    state.closing = false;
    const std::size_t need =
        queue_layout(std::clamp(core.source.luma_size, 0, MAX_PLANE_BYTES),
                     std::clamp(core.source.chroma_size, 0, MAX_PLANE_BYTES)).bytes();
    try {
        if (decode_ahead(core, state.options) && state.queue.size() < need)
            state.queue.resize(need);
    } catch (const std::bad_alloc&) {
        state.queue = {};  // the plain loop needs no extra memory
    }
    try {
        state.worker = std::thread([&core, &state] { scene_scan_worker(core, state); });
    } catch (const std::system_error&) {
        core.scan_running = false;
        restore_controls(core, state);
        core.show(" scene change detection scan could not be started");
    }
}

void stop_scan(Core& core) {
    ScanJob& state = scan_state(core);
    if (state.halt()) {
        // The worker reached the end first and closed the scan itself.
        core.scan_running = false;
        return;
    }
    core.scan_running = false;
    restore_controls(core, state);
    fill_chapter_list_box(core);
    core.show(" scanning interrupted, found scene change chapters put into list");
}

}  // namespace

void ScanContext::show_progress(int32_t n) {
    const int32_t p = scan_progress(n, frame_count);
    if (p <= last_progress) return;
    core.ui.preview.set_position(prv::SLIDER, p);
    core.ui.preview.set_text(prv::CURRENT_FRAME, int_text(n));
    last_progress = p;
}

void ScanContext::add_chapter(int32_t n) {
    // n only grows, so appending keeps the list ascending and free of duplicates.
    Settings& s = core.settings;
    const auto next = static_cast<std::size_t>(s.chapter_count) + 1;
    if (s.chapter_count < MAX_CHAPTERS && next < s.chapters.size()) {
        s.chapters[next] = n - 1;
        s.chapter_count = static_cast<int32_t>(next);
    }
}

void ScanContext::judge(int32_t n, uint32_t sad_y, uint32_t sad_u, uint32_t sad_v, const uint8_t* y,
                        const uint8_t* u, const uint8_t* v) {
    show_progress(n);
    if (detector.step(sad_y, sad_u, sad_v, luma_size, chroma_size) >= SCENE_THRESHOLD) {
        add_chapter(n);
        render_preview_planes(core, y, u, v);
    }
}

int scan_threads() { return thread_cap(); }

int32_t SceneDetector::step(uint32_t sad_y, uint32_t sad_u, uint32_t sad_v, int32_t luma_size,
                            int32_t chroma_size) {
    const int64_t weight = SCENE_CHROMA_WEIGHT;
    const int64_t d[3] = {
        luma_size > 0 ? static_cast<int64_t>(sad_y) / luma_size : 0,
        chroma_size > 0 ? weight * static_cast<int64_t>(sad_u) / chroma_size : 0,
        chroma_size > 0 ? weight * static_cast<int64_t>(sad_v) / chroma_size : 0,
    };
    double score = 0.0;
    for (int p = 0; p < 3; ++p) {
        int32_t* h = history_[p];
        h[0] = std::max(h[1], SCENE_HISTORY_FLOOR);
        h[1] = std::max(h[2], SCENE_HISTORY_FLOOR);
        h[2] = static_cast<int32_t>(std::max<int64_t>(d[p], SCENE_HISTORY_FLOOR));
        score += std::abs(static_cast<double>(h[1] - h[0])) / h[0];
        score += std::abs(static_cast<double>(h[1] - h[2])) / h[2];
    }
    return static_cast<int32_t>(std::lround(score));
}

int32_t scan_progress(int32_t n, int32_t frame_count) {
    if (frame_count <= 0) return 0;
    // n * 1000 / frame_count rounded half away from zero (both are non-negative here).
    const int64_t num = 2 * static_cast<int64_t>(n) * SCAN_PROGRESS_RANGE + frame_count;
    return static_cast<int32_t>(num / (2 * static_cast<int64_t>(frame_count)));
}

void toggle_scene_scan(Core& core) {
    if (scan_state(core).stop_offered)
        stop_scan(core);
    else
        start_scan(core);
}

bool scan_running(const Core& core) { return core.scan_running; }

void stop_scene_scan(Core& core) {
    if (!core.scan_job) return;
    scan_state(core).halt();
    core.scan_running = false;
}

void wait_scene_scan(Core& core) {
    if (!core.scan_job) return;
    ScanJob& state = scan_state(core);
    if (state.worker.joinable()) state.worker.join();
}

void set_scan_options(Core& core, ScanOptions options) { scan_state(core).options = options; }

}  // namespace qv
