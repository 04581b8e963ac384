// The Main page's handlers: the bitrate mode and bitrate/file-length arithmetic, the frame range,
// the profile, dc-precision and aspect-ratio radios, the seven switches with the Advanced page
// controls they couple, "reset GUI to default" and "make DVD compliant". The file buttons and the
// three info buttons have handlers of their own.
#pragma once

#include "model/core.h"

namespace qv {

// One event of a Main page control, after the view has stored the control's new value. Returns
// false (and does nothing) for a control or event this page does not answer here.
bool handle_main_page_event(Core& core, mainp::Id id, UiEvent event);

// Corrects the record towards DVD rules: aspect ratio, dc precision, VBV check, the bitrate
// limits, the time code, pulldown for film-rate sources and the GOP structure.
void make_dvd_compliant(Core& core);

// Sets "3:2 pulldown" as a click would (interlaced goes off with a change); with `report`, a
// change appends ", pulldown turned on" or ", pulldown turned off" to the message line.
void set_pulldown(Core& core, bool on, bool report);

}  // namespace qv
