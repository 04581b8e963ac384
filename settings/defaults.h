// The defaults of every option, with the page values that go with them.
#pragma once

#include "model/core.h"

namespace qv {

// The defaults of every option and the page values that go with them ("reset GUI to default",
// the start of every load); then the enabled states follow the data. The matrix cells and the
// movie information are the caller's to redraw.
void reset_to_defaults(Core& core);

// After the input changed: without a source the maximum bitrate is not usable; with one, the
// average bitrate is chosen again and the maximum is usable, unless constant quantization holds
// it to its "check VBV/max bitrate".
void settle_bitrate_choice(Settings& s);

}  // namespace qv
