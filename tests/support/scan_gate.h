// A scene-change scan a test can act on while it runs: the worker is held before one frame until
// the scan is asked to stop, so "the scan is still running" never depends on the machine's speed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "preview/scene_scan.h"

namespace qv::test {

// Scan options (prefetch as in the program) whose worker waits before frame `held_frame` for the
// stop request.
inline ScanOptions scan_held_at(int32_t held_frame) {
    ScanOptions options;
    options.frame_gate = [held_frame](int32_t n, const std::atomic<bool>& stop) {
        if (n != held_frame) return;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return options;
}

}  // namespace qv::test
