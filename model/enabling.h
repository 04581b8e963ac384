// Which controls are usable, computed from the data alone: one pure function per page takes the
// settings record, the open source and whether the scene-change scan runs, and answers for any
// control of its page. Handlers change the data; the page refreshes apply what these functions
// answer (apply_enabled_states), so no handler sets an enabled state itself.
#pragma once

#include "model/core.h"

namespace qv {

struct EnablingInputs {
    const Settings& settings;
    const SourceState& source;
    bool scan_running = false;
    // The Preview/Chapters page was last entered with frames to show, or a scan ran on it.
    bool preview_ready = false;
};

bool window_control_enabled(int id, const EnablingInputs& in);
bool main_control_enabled(int id, const EnablingInputs& in);
bool advanced_control_enabled(int id, const EnablingInputs& in);
bool matrix_control_enabled(int id, const EnablingInputs& in);
bool preview_control_enabled(int id, const EnablingInputs& in);

// The one function of `page`.
bool control_enabled(PageId page, int id, const EnablingInputs& in);

// Brings the enabled state of every control of the window, Main, Advanced and Matrix pages in
// line with the data. The Preview/Chapters page has its own refresh: it follows the source when
// the page is selected and the scan when it starts and ends.
void apply_enabled_states(Core& core);
void apply_preview_enabled_states(Core& core);

}  // namespace qv
