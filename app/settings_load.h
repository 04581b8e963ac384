// Resetting to the defaults and loading a settings file, with what the pages show of them: the
// matrix cells, the movie information, and the input a loaded file names, classified as it is
// read.
#pragma once

#include "model/core.h"
#include "settings/settings_reader.h"

namespace qv {

// "reset GUI to default" (also start-up before QV.ini): the defaults, then the matrix cells and
// the movie information drawn from them.
void reset_gui_to_default(Core& core);

// Reads a settings file as start-up and the load commands do: the defaults with their redraws,
// the file with each input it names classified when its *INFILE line is read, the movie
// information again after a refused project, then what the file set, with the matrix cells it
// chose. The caller opens the classified input and refreshes the pages afterwards.
LoadResult load_settings(Core& core, SettingsFile source);

}  // namespace qv
