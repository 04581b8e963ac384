// Powering the machine off after an encode: one small interface, so that tests put their own
// in its place. The real one lives in the shipped program alone (power_off_logind.cpp).
#pragma once

#include <string>

namespace qvenc {

class PowerOff {
public:
    virtual ~PowerOff() = default;
    // Asks for the power-off; false with one line in `error` when it is refused or fails.
    virtual bool power_off(std::string& error) = 0;
    // False with the reason when a power-off will surely be refused: then there is no countdown.
    virtual bool available(std::string& why) {
        (void)why;
        return true;
    }
};

// Set in the environment of every test and demo run: the real power-off then refuses.
inline constexpr const char* NO_POWER_OFF_VARIABLE = "QV_NO_POWER_OFF";

// Seconds between a successful encode and the power-off, in which it can be cancelled.
inline constexpr int SHUTDOWN_DELAY_SECONDS = 300;

}  // namespace qvenc
