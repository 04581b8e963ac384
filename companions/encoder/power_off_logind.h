// The shipped program's power-off through systemd-logind (see power_off.h).
#pragma once

#include <memory>

#include "companions/encoder/power_off.h"

namespace qvenc {

std::unique_ptr<PowerOff> logind_power_off();

}  // namespace qvenc
