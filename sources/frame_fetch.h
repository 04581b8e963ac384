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

}  // namespace qv
