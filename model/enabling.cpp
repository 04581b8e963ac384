/*
 * Decides, for each page, whether a control is usable, from the settings, the open source, the
 * scan flag and preview readiness. control_enabled dispatches on the page. The apply helper walks
 * every id of a page and stores the answer, so a refresh covers controls no rule mentions, which
 * default to usable. apply_enabled_states refreshes four pages together. The preview page is
 * refreshed alone because its inputs change at other moments.
 */
#include "model/enabling.h"

#include <algorithm>
#include <iterator>

namespace qv {

namespace {

// Linear search over a short braced list of ids.
bool is_one_of(int id, std::initializer_list<int> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The same contiguous-range test the Matrix page uses for its cells.
bool is_matrix_cell(int id) {
    return (id >= mtx::intra_cell(0) && id <= mtx::intra_cell(MATRIX_CELLS - 1)) ||
           (id >= mtx::non_intra_cell(0) && id <= mtx::non_intra_cell(MATRIX_CELLS - 1));
}

// Accepts a fixed-size array of ids such as prv::SOURCE_CONTROLS, with N deduced from the array.
template <typename Id, std::size_t N>
bool is_in(int id, const Id (&ids)[N]) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// Every control of the page gets an answer, including ones no rule names, and those come back
// true.
void apply(PageModel& page, const EnablingInputs& in) {
    for (int id : page.ids()) page.set_enabled(id, control_enabled(page.page(), id, in));
}

}  // namespace

// Only the encode button depends on data; every other window control is always usable.
bool window_control_enabled(int id, const EnablingInputs& in) {
    const Settings& s = in.settings;
    // A script source needs the frame-server library the encoder will load too.
    if (id == win::ENCODE)
        return s.input_opened && s.output_chosen &&
               !(in.source.is_script && !in.source.script_library_loaded);
    return true;
}

// Each rule reads only settings flags, so after a handler changes a flag, the next apply brings
// the page in line.
bool main_control_enabled(int id, const EnablingInputs& in) {
    const Settings& s = in.settings;
    switch (id) {
        case mainp::OUTPUT: return s.output_button_usable;
        case mainp::LOG: return s.log_button_usable;
        case mainp::AVERAGE_BITRATE:
        case mainp::FILE_LENGTH: return s.bitrate_choice_enabled;
        case mainp::AVG_KBPS:
            // Both the bitrate choice and the matching radio must be on: with file_length mode,
            // AVG_KBPS is off and FILE_LENGTH_KB is on.
            return s.bitrate_choice_enabled && s.bitrate_mode == BitrateMode::average_bitrate;
        case mainp::FILE_LENGTH_KB:
            return s.bitrate_choice_enabled && s.bitrate_mode == BitrateMode::file_length;
        case mainp::MAX_KBPS: return s.max_bitrate_enabled;
        case mainp::START_FRAME:
        case mainp::END_FRAME:
        case mainp::ALL_FRAMES: return s.input_opened;
        // Pulldown flags are for progressive film: interlaced is off and unusable with them.
        case mainp::INTERLACED: return !s.pulldown;
        default: return true;
    }
}

bool advanced_control_enabled(int id, const EnablingInputs& in) {
    const Settings& s = in.settings;
    // The field-order radios matter only for interlaced encoding.
    if (is_one_of(id, {adv::TFF, adv::BFF})) return s.interlaced;
    if (id == adv::VBR_BIAS) return !s.constant_quant;
    if (is_one_of(id, {adv::QUANT_VALUE, adv::CHECK_VBV_MAX, adv::P_FACTOR, adv::P_FACTOR_SPIN,
                       adv::B_FACTOR, adv::B_FACTOR_SPIN}))
        return s.constant_quant;
    // With autogop on, the encoder picks the GOP, so the fixed GOP length and B-frame count, and
    // their spin buttons, are unusable.
    if (is_one_of(id, {adv::GOP, adv::GOP_SPIN, adv::B_FRAMES, adv::B_FRAMES_SPIN}))
        return !s.auto_gop;
    return true;
}

bool matrix_control_enabled(int id, const EnablingInputs& in) {
    const bool custom = in.settings.matrix_mode == MatrixMode::custom;
    // The combo and the file buttons are exclusive: built-in mode offers the list, and custom mode
    // offers load and save.
    if (id == mtx::COMBO) return !custom;
    if (is_one_of(id, {mtx::LOAD, mtx::SAVE_CQM, mtx::SAVE_MTX})) return custom;
    // The intra DC value of the custom pair is always 8: its cell is never editable.
    if (id == mtx::intra_cell(0)) return false;
    // Checked after the DC cell, so that cell stays disabled even in custom mode.
    if (is_matrix_cell(id)) return custom;
    return true;
}

bool preview_control_enabled(int id, const EnablingInputs& in) {
    // Controls outside the source set stay usable whether or not a source is open.
    if (!is_in(id, prv::SOURCE_CONTROLS)) return true;
    if (!in.preview_ready) return false;
    // The scan owns the frame store and the list while it runs; it can still be stopped.
    return !(in.scan_running && is_in(id, SCAN_LOCKED_CONTROLS));
}

// Dispatches to the one rule function of the page.
bool control_enabled(PageId page, int id, const EnablingInputs& in) {
    switch (page) {
        case PageId::window: return window_control_enabled(id, in);
        case PageId::main: return main_control_enabled(id, in);
        case PageId::advanced: return advanced_control_enabled(id, in);
        case PageId::matrix: return matrix_control_enabled(id, in);
        case PageId::preview: return preview_control_enabled(id, in);
    }
    // Reached only for a PageId outside the listed values.
    return true;
}

void apply_enabled_states(Core& core) {
    // The atomic scan flag is read once here, so every control of one refresh sees the same value
    // even if the worker changes it meanwhile.
    const EnablingInputs in{core.settings, core.source, core.scan_running, core.preview_ready};
    Ui& ui = core.ui;
    for (PageModel* page :
         std::initializer_list<PageModel*>{&ui.window, &ui.main, &ui.advanced, &ui.matrix})
        apply(*page, in);
}

// Called on entering the preview page and when a scan starts or ends, not with the other pages.
void apply_preview_enabled_states(Core& core) {
    apply(core.ui.preview,
          EnablingInputs{core.settings, core.source, core.scan_running, core.preview_ready});
}

}  // namespace qv
