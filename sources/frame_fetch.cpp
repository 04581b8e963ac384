/*
 * Routes frame reads to the open source: an index project goes to the project functions and a
 * script to the script functions. With neither open, nothing is read and 0 is returned. view_frame
 * lets a project hand out its own frame, while a script frame is first fetched into the frame
 * store.
 */
#include "sources/frame_fetch.h"

#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {

int fetch_frame(Core& core, int n) {
    if (core.source.is_project) return fetch_project_frame(core, n);
    if (core.source.is_script) return fetch_script_frame(core, n);
    return 0;
}

int fetch_frame(Core& core, int n, const PlaneTargets& to) {
    if (core.source.is_project) return fetch_project_frame(core, n, to);
    if (core.source.is_script) return fetch_script_frame(core, n, to);
    return 0;
}

bool frames_in_place(Core& core) {
    return core.source.is_project && core.project_binding &&
           core.project_binding->get_frame_planes != nullptr;
}

int view_frame(Core& core, int n, FrameView& out) {
    if (core.source.is_project) return view_project_frame(core, n, out);
    const int code = fetch_frame(core, n);
    if (code == 0) {
        const FrameStore& f = *core.frames;
        // Rows in the store are packed, so the pitches equal the row widths: a frame 720 wide
        // gives pitches of 720 and 360.
        out = {f.y, f.u, f.v, core.source.width, core.source.width / 2};
    }
    return code;
}

}  // namespace qv
