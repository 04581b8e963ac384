/*
 * Builds the one Core object. It first resets the run-time fields of the settings and source, then
 * computes which controls are usable on every page. The enabling functions read exactly the fields
 * that set_initial_state resets, so the reset must come first. The preview page is refreshed
 * separately from the other four pages.
 */
#include "model/core.h"

#include <algorithm>

#include "model/enabling.h"

namespace qv {

Core::Core() {
    set_initial_state(*this);
    // Window, Main, Advanced and Matrix pages first; the preview page has its own refresh.
    apply_enabled_states(*this);
    apply_preview_enabled_states(*this);
}

void set_initial_state(Core& core) {
    Settings& s = core.settings;
    s.input_path.clear();
    s.output_path.clear();
    s.log_path.clear();
    s.qv_ini_path.clear();
    s.user_ini_path.clear();
    s.chapter_file_path.clear();
    s.matrix_file_path.clear();
    s.input_exists = s.input_opened = s.input_valid = s.output_set = s.log_set = false;
    s.output_chosen = false;
    s.output_button_usable = s.log_button_usable = false;
    s.bitrate_choice_enabled = false;
    s.ini_write_ok = false;
    s.d2v_problem = 0;
    s.seen.fill(false);
    s.chapter_count = 0;
    std::fill(s.chapters.begin(), s.chapters.end(), 0);
    s.frames_to_encode = 0;
    // -1 marks a start or end frame as not yet set.
    s.start_frame_value = -1;
    s.end_frame_value = -1;
    s.builtin_matrix = 1;
    core.source = SourceState{};
    core.scan_running = false;
    // Also given when the slider is built, so a reset restores the same range.
    core.ui.preview.set_range(prv::SLIDER, 0, prv::SLIDER_MAX);
}

}  // namespace qv
