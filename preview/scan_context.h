// What the scan's loops share (scene_scan.cpp, scan_stretches.cpp): the source's plane sizes,
// the detector, the stop request and the steps that show the scan on the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "model/core.h"
#include "preview/scene_scan.h"

namespace qv {

struct ScanContext {
    Core& core;
    const std::atomic<bool>& stop;
    SceneDetector detector;
    int32_t frame_count = 0;
    int32_t luma_size = 0;
    int32_t chroma_size = 0;
    int level = 0;
    int32_t last_progress = 0;
    const std::function<void(int32_t, const std::atomic<bool>&)>* gate = nullptr;

    void pass_gate(int32_t n) const {
        if (gate && *gate) (*gate)(n, stop);
    }

    // Step n is judged: the slider and the current-frame field follow when the rounded progress
    // moves on.
    void show_progress(int32_t n);

    // Step n marked a chapter: n - 1 goes into the list.
    void add_chapter(int32_t n);

    // The differences of frames n - 1 and n: progress, score, and at a mark the chapter n - 1 and
    // frame n (y, u, v) in the preview.
    void judge(int32_t n, uint32_t sad_y, uint32_t sad_u, uint32_t sad_v, const uint8_t* y,
               const uint8_t* u, const uint8_t* v);
};

// Threads the scan may use: one per core, at most QV_THREADS when that names a positive number.
int scan_threads();

// The scan on several threads at once, for an index project whose decoder library hands out
// readers of their own; see scan_stretches.cpp. Returns false, having done nothing, where that
// cannot be done (the caller then scans on); otherwise sets `completed` (false when stopped).
bool scan_in_stretches(ScanContext& scan, int32_t stretch_frames, bool& completed);

}  // namespace qv
