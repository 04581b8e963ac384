/*
 * Puts every option back to its default in two places at once, the Settings fields and the page
 * models' controls (captions, spin ranges and positions, combo text and selection).
 * reset_to_defaults runs the helpers in a fixed order and applies the enabled states last, so they
 * are derived from the values just written. settle_bitrate_choice stands apart and only settles
 * the bitrate flags after the input changes.
 */
#include "settings/defaults.h"

#include "model/enabling.h"

namespace qv {

namespace {

// Without a valid input the file buttons show, and are, as if nothing had been chosen.
void reset_file_captions(Core& core) {
    // The output and log buttons are usable only with a valid input. The captions are reset only
    // when there is none, so a valid input keeps the file names already shown.
    core.settings.output_button_usable = core.settings.input_valid;
    core.settings.log_button_usable = core.settings.input_valid;
    if (core.settings.input_valid) return;
    MainPageModel& m = core.ui.main;
    m.set_text(mainp::INPUT, INPUT_CAPTION_UNSET);
    m.set_text(mainp::OUTPUT, OUTPUT_CAPTION_UNSET);
    m.set_text(mainp::LOG, LOG_CAPTION_UNSET);
}

void reset_bitrate(Settings& s) {
    s.max_bitrate_enabled = false;
    s.bitrate_choice_enabled = s.input_opened;
    s.bitrate_mode = BitrateMode::average_bitrate;
    s.avg_bitrate = "4000";
    s.max_bitrate = "8000";
    s.avg_bitrate_value = 4000;
    s.max_bitrate_value = 8000;
}

void reset_main_options(Settings& s) {
    s.profile = Profile::normal;
    s.aspect_ratio = AspectRatio::sixteen_nine;
    s.dc_precision = 9;
    s.scene_change = true;
    s.auto_gop = true;
    s.closed_gops = false;
    s.preview = false;
    s.interlaced = false;
    s.pulldown = false;
    s.shutdown = false;
}

void reset_constant_quantization(Core& core) {
    Settings& s = core.settings;
    AdvancedPageModel& a = core.ui.advanced;
    s.constant_quant = false;
    s.cq_value = "5.000";
    s.cq_max_bitrate = false;
    s.cq_p_factor = "1.00";
    s.cq_b_factor = "1.00";
    // Each spin gets its range before its position, so the default position is placed within the
    // new range.
    a.set_range(adv::P_FACTOR_SPIN, 1, CQ_FACTOR_POSITIONS);
    a.set_position(adv::P_FACTOR_SPIN, CQ_FACTOR_DEFAULT_POSITION);
    a.set_range(adv::B_FACTOR_SPIN, 1, CQ_FACTOR_POSITIONS);
    a.set_position(adv::B_FACTOR_SPIN, CQ_FACTOR_DEFAULT_POSITION);
}

void reset_advanced_options(Core& core) {
    Settings& s = core.settings;
    AdvancedPageModel& a = core.ui.advanced;
    s.field_order = FieldOrder::bottom_first;
    s.scan_method = ScanMethod::zigzag;
    reset_constant_quantization(core);
    s.timecode_hours = s.timecode_minutes = s.timecode_seconds = s.timecode_frames = "0";
    s.vbr_bias = "0";
    s.wait_seconds = "5";
    s.seq_endcode = true;
    s.last_iframe = false;
    s.vbv_check = true;
    s.gop_length = "15";
    s.b_frames = "2";
    a.set_range(adv::GOP_SPIN, 1, 36);
    a.set_position(adv::GOP_SPIN, 15);
    a.set_range(adv::B_FRAMES_SPIN, 0, 2);
    a.set_position(adv::B_FRAMES_SPIN, 2);
    s.cpu = Cpu::automatic;
}

// Built-in mode with MPEG chosen: the grid only shows the chosen pair.
void reset_matrix_choice(Core& core) {
    Settings& s = core.settings;
    s.adaptive_matrix = false;
    s.matrix_mode = MatrixMode::builtin;
    // The combo shows "MPEG" at list index 0, while builtin_matrix holds selector 1: selectors
    // start at 1, and MATRIX_NAMES, indexed by selector - 1, has MPEG first.
    core.ui.matrix.set_text(mtx::COMBO, "MPEG");
    core.ui.matrix.set_selection(mtx::COMBO, 0);
    s.builtin_matrix = 1;
}

// The slider keeps its range and goes to 0.
void reset_slider(PreviewPageModel& preview) {
    preview.set_range(prv::SLIDER, 0, preview.maximum(prv::SLIDER));
    preview.set_position(prv::SLIDER, 0);
}

}  // namespace

void reset_to_defaults(Core& core) {
    Settings& s = core.settings;
    reset_file_captions(core);
    reset_bitrate(s);
    reset_main_options(s);
    reset_advanced_options(core);
    reset_matrix_choice(core);
    reset_slider(core.ui.preview);
    // The enabled states depend on the values reset above, so they come after them; the pages are
    // notified last.
    apply_enabled_states(core);
    core.ui.notify_all();
}

void settle_bitrate_choice(Settings& s) {
    // There are three cases. Without an input the maximum is off. With constant quantization the
    // bitrate choice is off and the maximum follows cq_max_bitrate. Otherwise the average bitrate
    // is chosen and the maximum is on.
    s.bitrate_choice_enabled = s.input_opened && !s.constant_quant;
    if (!s.input_opened) {
        s.max_bitrate_enabled = false;
    } else if (s.constant_quant) {
        s.max_bitrate_enabled = s.cq_max_bitrate;
    } else {
        s.bitrate_mode = BitrateMode::average_bitrate;
        s.max_bitrate_enabled = true;
    }
}

}  // namespace qv
