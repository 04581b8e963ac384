// The program's own start-up and shutdown order, independent of the window system: the window
// creates the pages and shows itself, then calls start_up; its close box calls close_requested;
// after the message loop, shut_down releases the video libraries.
#pragma once

#include "model/core.h"

namespace qv {

// Initial state, environment, defaults, QV.ini, the input it names, page refresh, processor
// check. `program_file` empty: the running program's own file.
void start_up(Core& core, const std::string& program_file = {});

// Opens the classified input (a script or a project), then shows the movie information and the
// DVD warnings about a source that opened. With `apply_script_record`, a script the program made
// also sets the aspect ratio and 3:2 pulldown it was made for (the input command does; a
// settings file keeps its own).
void open_named_input(Core& core, bool apply_script_record = false);

// The close box: stop a running scan (" aborting scene change detection scan...", a 1000 ms
// wait) and ask to quit.
void close_requested(Core& core);

// Releases the clip, the frame server and the decoder library.
void shut_down(Core& core);

}  // namespace qv
