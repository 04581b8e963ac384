/*
 * Answers the Advanced page's control events against a shared Core. Clicks on report-only radios
 * and check boxes put a fixed text on the message line, entries and spins are read, clamped and
 * written back, and the constant-quantization controls switch the bitrate flags in Settings.
 * handle_advanced_page_event is the only entry: it takes focus gains itself and hands every other
 * event to dispatch, which picks a handler by event kind and control id. The remembered entries
 * keep their fallback values in Settings::advanced_entry_values at their REMEMBERED index. These
 * are stored on focus gain and used when the new text is not a number.
 */
#include "app/advanced_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "settings/numbers.h"
#include "settings/settings_writer.h"
#include "settings/text.h"

namespace qv {

namespace {

// Prints with the given count of decimals, e.g. fixed(4.5, 3) gives "4.500"; snprintf cuts off
// rather than overruns a text longer than the buffer.
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// ---- radios and check boxes that only report ----

struct Report {
    adv::Id id;
    const char* on;   // selected, or turned on
    const char* off;  // turned off (check boxes only)
};

// A null off text leaves the message line unchanged when that control is cleared, which is how the
// radios are listed.
constexpr Report REPORTS[] = {
    {adv::TFF, " Top Field First flagged, only applicable for interlaced encoding", nullptr},
    {adv::BFF, " Bottom Field First flagged, only applicable for interlaced encoding", nullptr},
    {adv::ZIGZAG, " scanning set to zigzag, recommended for progressive video", nullptr},
    {adv::ALTERNATE, " scanning set to alternate, recommended for interlaced video", nullptr},
    {adv::LAST_IFRAME, " last I-frame turned on, last frame will be encoded as an I-frame",
     " last I-frame turned off"},
    {adv::VBV_CHECK, " VBV checking turned on", " VBV checking turned off"},
    {adv::SEQ_ENDCODE, " sequence end code turned on, an end of sequence header will be written",
     " sequence end code turned off, no end of sequence header will be written"},
    {adv::CPU_AUTO, " auto detection of CPU extensions", nullptr},
    {adv::CPU_MMX, " CPU is forced to use MMX/ISSE extensions", nullptr},
    {adv::CPU_SSE2, " CPU is forced to use SSE2 extensions", nullptr},
    {adv::CPU_SSE3, " CPU is forced to use SSE3 extensions", nullptr},
};

// Finds the control's row and shows its on or off text by the check state the view stored. It
// returns true for any listed id even when nothing was shown, so dispatch stops and the list is
// rendered.
bool report(Core& core, adv::Id id) {
    for (const Report& r : REPORTS) {
        if (r.id != id) continue;
        const bool on = core.ui.advanced.checked(id);
        if (on)
            core.show(r.on);
        else if (r.off)
            core.show(r.off);
        return true;
    }
    return false;
}

// ---- integer entries that remember their last value ----

struct RememberedEntry {
    adv::Id id;
    int32_t limit;          // upper limit
    const char* corrected;  // message when the limit was applied; nullptr: silent
};

// In the order of Settings::advanced_entry_values.
constexpr RememberedEntry REMEMBERED[] = {
    {adv::HOUR, 23, " hour timecode corrected, set to the maximum: 23"},
    {adv::MIN, 59, " minute timecode corrected, set to the maximum: 59"},
    {adv::SEC, 59, " second timecode corrected, set to the maximum: 59"},
    {adv::FRAME, 59, " frame timecode corrected, set to the maximum: 59"},
    {adv::VBR_BIAS, 100, nullptr},
    {adv::WAIT, 99, nullptr},
};

// The index found here is also the value's index in advanced_entry_values. The -1 for any other
// control is how dispatch and focus handling tell these entries apart.
int remembered_slot(adv::Id id) {
    for (int i = 0; i < static_cast<int>(std::size(REMEMBERED)); ++i)
        if (REMEMBERED[i].id == id) return i;
    return -1;
}

// The entry gained the focus: what it shows now is the value to fall back on.
void remember(Core& core, int slot) {
    int32_t v = 0;
    // A text that is not a number leaves the stored value as it was, so the fallback stays the
    // last valid one.
    if (read_int(core.ui.advanced.text(REMEMBERED[slot].id), v))
        core.settings.advanced_entry_values[static_cast<std::size_t>(slot)] = v;
}

// Takes the typed number, or the stored one when the text does not parse, caps it at the row's
// limit and writes it back. Example: HOUR typed as 30 becomes 23 with its correction message,
// VBR_BIAS typed as 150 becomes 100 silently, and HOUR typed as "x" shows the value stored at
// focus gain.
void remembered_changed(Core& core, int slot) {
    const RememberedEntry& e = REMEMBERED[slot];
    int32_t& value = core.settings.advanced_entry_values[static_cast<std::size_t>(slot)];
    int32_t v = 0;
    if (read_int(core.ui.advanced.text(e.id), v)) value = v;
    if (value > e.limit) {
        value = e.limit;
        if (e.corrected)
            core.show(e.corrected);
        else
            core.message.clear_message_display();
    } else {
        core.message.clear_message_display();
    }
    core.ui.advanced.set_text(e.id, int_text(value));
}

// ---- GOP ----

// The GOP and B-frame controls touch only their page and the message line.
void gop_norm_message(MessageLine& line, int32_t gop, bool from_spin) {
    // Lengths up to 15 clear the line, 16 to 18 warn for PAL only, and 19 and up warn for both;
    // the spin's texts differ only by the exclamation marks.
    if (gop <= 15)
        line.clear_message_display();
    else if (gop <= 18)
        line.show_message(from_spin ? " WARNING !!, GOP length not valid for PAL"
                                    : " WARNING, GOP length not valid for PAL",
                          false);
    else
        line.show_message(from_spin ? " WARNING !!, GOP length not valid for PAL and NTSC"
                                    : " WARNING, GOP length not valid for PAL and NTSC",
                          false);
}

// A text that is not a number falls back to 15, then the length is clamped to 1..36 and both the
// entry and its spin are set. For example, "40" becomes 36 with the PAL and NTSC warning, and "0"
// becomes 1.
void gop_changed(AdvancedPageModel& a, MessageLine& line) {
    int32_t gop = 15;
    if (!read_int(a.text(adv::GOP), gop)) gop = 15;
    gop = std::clamp(gop, 1, 36);
    a.set_text(adv::GOP, int_text(gop));
    a.set_position(adv::GOP_SPIN, gop);
    gop_norm_message(line, gop, false);
}

// The spin writes only the entry, not its own position, and warns with the spin variant of the
// texts.
void gop_spin_moved(AdvancedPageModel& a, MessageLine& line) {
    const int32_t gop = std::clamp(a.position(adv::GOP_SPIN), 1, 36);
    a.set_text(adv::GOP, int_text(gop));
    gop_norm_message(line, gop, true);
}

// Same pattern as the GOP entry, with a fallback of 2 and the range 0..2, e.g. "5" becomes 2;
// there is no norm warning, so the line is cleared.
void b_frames_changed(AdvancedPageModel& a, MessageLine& line) {
    int32_t b = 2;
    if (!read_int(a.text(adv::B_FRAMES), b)) b = 2;
    b = std::clamp(b, 0, 2);
    a.set_text(adv::B_FRAMES, int_text(b));
    a.set_position(adv::B_FRAMES_SPIN, b);
    line.clear_message_display();
}

void b_frames_spin_moved(AdvancedPageModel& a, MessageLine& line) {
    a.set_text(adv::B_FRAMES, int_text(std::clamp(a.position(adv::B_FRAMES_SPIN), 0, 2)));
    line.clear_message_display();
}

// ---- constant quantization ----

void constant_quant_clicked(Core& core) {
    Settings& s = core.settings;
    // constant_quant already holds the new check state. Turning it on disables the max-bitrate and
    // bitrate-choice controls. Turning it off unchecks check VBV/max on this page, selects average
    // bitrate on the Main page and enables both again.
    if (s.constant_quant) {
        s.max_bitrate_enabled = false;
        s.bitrate_choice_enabled = false;
        core.show(" 1 pass constant quantization turned on, you might consider turning on -check "
                  "VBV/max bitrate- also");
    } else {
        core.ui.advanced.set_checked(adv::CHECK_VBV_MAX, false);
        core.ui.main.set_checked(mainp::AVERAGE_BITRATE, true);
        s.max_bitrate_enabled = true;
        s.bitrate_choice_enabled = true;
        core.show(" constant quantization turned off");
    }
}

void check_max_clicked(Core& core) {
    Settings& s = core.settings;
    // The max-bitrate control follows the check box's stored value in both directions.
    s.max_bitrate_enabled = s.cq_max_bitrate;
    if (s.cq_max_bitrate)
        core.show(" check VBV/max bitrate turned on, maximum bitrate set will not be exceeded");
    else
        core.show(" check VBV/max bitrate turned off");
}

void quant_focus_gained(Core& core) {
    double q = 0;
    // Keeps the quantizer from Settings as it was when editing began, as the fallback for a text
    // that later fails to parse or reads as NaN.
    if (read_real(core.settings.cq_value, q) && !std::isnan(q)) core.settings.cq_value_on_focus = q;
    core.message.clear_message_display();
}

void quant_focus_lost(Core& core) {
    double q = 0;
    // A bad or NaN text takes the focus-gain value back; the result is clamped to 1..31 and shown
    // with three decimals, e.g. "40" becomes "31.000".
    if (!read_real(core.settings.cq_value, q) || std::isnan(q)) q = core.settings.cq_value_on_focus;
    q = std::clamp(q, 1.0, 31.0);
    core.ui.advanced.set_text(adv::QUANT_VALUE, fixed(q, 3));
}

void factor_spin_moved(Core& core, adv::Id spin) {
    // Outside constant quantization the factor spins change nothing, not even the factor entry,
    // yet the event still counts as handled.
    if (!core.settings.constant_quant) return;
    // Moving the focus away first finishes a pending edit of "Quant value" (its focus-lost
    // correction runs now).
    if (core.shell) core.shell->clear_focus();
    AdvancedPageModel& a = core.ui.advanced;
    const bool p_frames = spin == adv::P_FACTOR_SPIN;
    // The spin position picks the factor table entry; clamping to 1..CQ_FACTOR_POSITIONS keeps the
    // index in the range the table is sized for.
    const int position = std::clamp(a.position(spin), 1, CQ_FACTOR_POSITIONS);
    const double factor = cq_factor_table[static_cast<std::size_t>(position)];
    a.set_text(p_frames ? adv::P_FACTOR : adv::B_FACTOR, fixed(factor, 2));

    // The factor is already shown at this point, so an invalid quantizer still updates the factor
    // entry and only the message reports the problem.
    double quant = 0;
    if (!read_real(core.settings.cq_value, quant) || std::isnan(quant)) {
        core.show(" WARNING, invalid CQ value, not a number");
        return;
    }
    // The message shows the effective quantizer, quant times factor held to 1..31; e.g. 20 with a
    // factor of 2.0 gives 40, shown as 31.000.
    double q = quant * factor;
    if (q > 31.0) q = 31.0;
    if (q < 1.0) q = 1.0;
    core.show(std::string(p_frames ? " Constant Quantization for P-frames set to "
                                   : " Constant Quantization for B-frames set to ") +
              fixed(q, 3));
}

// Answers one event of the table; false when the control or the event is not one this page
// handles.
bool dispatch(Core& core, adv::Id id, UiEvent event) {
    // Focus gains are taken in handle_advanced_page_event before this is called, so its
    // focus_gained case only completes the switch.
    switch (event) {
        case UiEvent::clicked:
            if (report(core, id)) return true;
            if (id == adv::CONSTANT_QUANT) {
                constant_quant_clicked(core);
                return true;
            }
            if (id == adv::CHECK_VBV_MAX) {
                check_max_clicked(core);
                return true;
            }
            return false;
        case UiEvent::text_changed: {
            int slot = remembered_slot(id);
            if (slot >= 0) {
                remembered_changed(core, slot);
                return true;
            }
            if (id == adv::GOP) {
                gop_changed(core.ui.advanced, core.message);
                return true;
            }
            if (id == adv::B_FRAMES) {
                b_frames_changed(core.ui.advanced, core.message);
                return true;
            }
            return false;
        }
        case UiEvent::position_changed:
            switch (id) {
                case adv::GOP_SPIN: gop_spin_moved(core.ui.advanced, core.message); return true;
                case adv::B_FRAMES_SPIN:
                    b_frames_spin_moved(core.ui.advanced, core.message);
                    return true;
                case adv::P_FACTOR_SPIN:
                case adv::B_FACTOR_SPIN: factor_spin_moved(core, id); return true;
                default: return false;
            }
        case UiEvent::focus_lost:
            if (id != adv::QUANT_VALUE) return false;
            quant_focus_lost(core);
            return true;
        // A new selection in the list changes no setting; answering true only makes the list
        // render again.
        case UiEvent::selection_changed: return id == adv::QV_INI_LIST;
        case UiEvent::focus_gained: return false;
    }
    return false;
}

}  // namespace

bool handle_advanced_page_event(Core& core, adv::Id id, UiEvent event) {
    // A focus gain on a remembered entry stores its value but returns false, so nothing is
    // rendered; on QUANT_VALUE it returns true and the list is rendered.
    if (event == UiEvent::focus_gained) {
        if (id == adv::QUANT_VALUE) {
            quant_focus_gained(core);
            return true;
        }
        int slot = remembered_slot(id);
        if (slot >= 0) remember(core, slot);
        return false;
    }
    if (!dispatch(core, id, event)) return false;
    // Rendering after the handler lets the list show the values it corrected.
    render_settings_list(core);
    return true;
}

}  // namespace qv
