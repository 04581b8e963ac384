// Where a fetched frame goes: three 8-bit planes laid out as in the frame store (rows of
// luma_pitch and chroma_pitch bytes, no padding between them) and how much each plane holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/source_state.h"

namespace qv {

struct PlaneTargets {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    std::size_t luma_capacity = 0;
    std::size_t chroma_capacity = 0;
};

// A frame where it lies (in the decoder's memory, or in the frame store): three planes of
// width x height and (width/2) x (height/2) bytes whose rows lie `pitch` bytes apart. Valid until
// the next frame is fetched.
struct FrameView {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    std::ptrdiff_t luma_pitch = 0;
    std::ptrdiff_t chroma_pitch = 0;
};

// The frame store's current planes.
inline PlaneTargets store_targets(FrameStore& f) {
    return {f.y, f.u, f.v, static_cast<std::size_t>(MAX_PLANE_BYTES),
            static_cast<std::size_t>(MAX_PLANE_BYTES)};
}

}  // namespace qv
