// The encoder's own window: progress, an optional preview of the frame being encoded, "stop",
// and a summary at the end. The encode runs on a worker thread; the window hears of it through
// queued calls onto the window thread, so the encode never waits for the window.
#pragma once

#include <functional>
#include <string>

#include "companions/encoder/progress.h"

namespace qvenc {

// True when a window can be shown: a display is named in the environment (DISPLAY,
// WAYLAND_DISPLAY, or a platform chosen with QT_QPA_PLATFORM) and the platform plugin starts.
// The start is tried in a child process, since a plugin that cannot start ends its process.
bool window_possible();

// Runs `encode` on a worker thread with the window as its observer (progress also goes on to
// `text`) and returns the encode's exit status once the window has closed. A QApplication must
// exist. Should the display go away mid-encode, the encode goes on without the window and the
// process ends with the encode's own status when it is done.
int run_in_window(const std::function<int(ProgressObserver&)>& encode, ProgressObserver& text);

// "1:02:03" or "2:03".
std::string clock_span(double seconds);

}  // namespace qvenc
