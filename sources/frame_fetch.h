// The one way the rest of the program reads a frame: frame n of whichever source is open, into
// the frame store's y, u and v planes.
#pragma once

#include "model/core.h"
#include "sources/plane_targets.h"

namespace qv {

// Index project: through the decoder library; script: through the frame-server clip; neither:
// nothing happens and the result is 0. Otherwise the binding's result (0 for success); after a
// failure the planes keep their previous content. Callers pass 0 .. frame_count - 1.
int fetch_frame(Core& core, int n);

// The same into other planes (the scan's frames decoded ahead); a frame the planes cannot hold
// is a failure and leaves them unchanged. Reads the open source only, so it may run on another
// thread than the one using the frame store, one fetch at a time.
int fetch_frame(Core& core, int n, const PlaneTargets& to);

// Frame n where it lies, for reading straight through without a copy: an index project's frame
// in the decoder library's memory; a script's frame fetched into the frame store's y, u and v
// planes first. The results are fetch_frame's; `out` is set on success only.
int view_frame(Core& core, int n, FrameView& out);

// Whether view_frame hands out the decoder's own pictures (an index project whose library offers
// them): such a library decodes on every core itself, and a copy of each frame is saved.
bool frames_in_place(Core& core);

}  // namespace qv
