// The main window's own behaviour: bringing the pages in line with the record after a load or an
// input change, and switching tabs.
#pragma once

#include "model/core.h"

namespace qv {

// What a scene-change scan answers to anything that would take the page from it.
inline constexpr const char* SCAN_TAB_REFUSAL =
    " can't change tab while scene change detection scan is running";

// File button captions, chapter list, the bitrate choice settled for the input, slider, movie
// information; then every control's enabled state follows the data.
void refresh_pages(Core& core);

// The user selected tab `index` (0 Main .. 3 Preview/Chapters); refused while a scan runs.
void select_page(Core& core, int index);

// The Preview/Chapters page is entered: with an open source that has frames its seventeen
// source controls become usable, the current frame is shown and the chapter list box refilled;
// otherwise the seventeen are off.
void enable_preview_controls(Core& core);

}  // namespace qv
