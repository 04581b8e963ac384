// The encoder program's run, from the program directory to the exit status: read QV.ini beside
// the program, open the input it names, encode the range, write the output.
#pragma once

#include <cstdio>
#include <string>

#include "companions/encoder/power_off.h"
#include "companions/encoder/progress.h"

namespace qvenc {

inline constexpr int EXIT_ENCODED = 0;
inline constexpr int EXIT_SETTINGS = 1;  // QV.ini missing, unreadable or with an invalid line
inline constexpr int EXIT_INPUT = 2;     // no input, or it cannot be opened or read
inline constexpr int EXIT_OUTPUT = 3;    // the output cannot be written (folder, disk full)
inline constexpr int EXIT_ENCODER = 4;   // the library refused or failed
inline constexpr int EXIT_STOPPED = 5;   // stopped on request (a signal) before the end

// `program_dir` ends with "/". Errors go to `err` as one line starting with "QVenc: error: "
// (and to the log when there is one). With *SHUTDOWN, a successful encode is followed by the
// observer's countdown and then `power` (none: the log says there is no way to power off).
int run_encoder(const std::string& program_dir, ProgressObserver& progress, std::FILE* err,
                PowerOff* power = nullptr, int shutdown_delay = SHUTDOWN_DELAY_SECONDS);

}  // namespace qvenc
