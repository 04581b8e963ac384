// The encoder program's run, from the program directory to the exit status: read QV.ini beside
// the program, open the input it names, encode the range, write the output.
#pragma once

#include <cstdio>
#include <string>

#include "companions/encoder/power_off.h"
#include "companions/encoder/progress.h"
#include "held_file.h"

namespace qvenc {

inline constexpr int EXIT_ENCODED = 0;
inline constexpr int EXIT_SETTINGS = 1;  // QV.ini missing, unreadable or with an invalid line
inline constexpr int EXIT_INPUT = 2;     // no input, or it cannot be opened or read
inline constexpr int EXIT_OUTPUT = 3;    // the output cannot be written (folder, disk full)
inline constexpr int EXIT_ENCODER = 4;   // the library refused or failed
inline constexpr int EXIT_STOPPED = 5;   // stopped on request (a signal) before the end

// What an encode takes from its program directory the moment the program starts, before anything
// slow: the text of QV.ini (the next encode's front end may write its own right after), and the
// decoder library copy "DGDecode.dll", held open (a front end starting in the same folder cleans
// up only what no encoder holds).
class ProgramFiles {
public:
    ProgramFiles() = default;
    ~ProgramFiles();
    ProgramFiles(const ProgramFiles&) = delete;
    ProgramFiles& operator=(const ProgramFiles&) = delete;

    void take(const std::string& program_dir);
    // Where QV.ini's text as taken can be read; QV.ini itself when it could not be taken.
    const std::string& settings_path() const { return settings_path_; }
    // Where the decoder library as taken can be loaded; empty when there was none.
    std::string decoder_library_path() const;

private:
    int settings_fd_ = -1;
    std::string settings_path_;
    qv::HeldFile decoder_;
};

// `program_dir` ends with "/". `files` are those taken at the start (none: taken now). Errors go to
// `err` as one line starting with "QVenc: error: " (and to the log when there is one). With
// *SHUTDOWN, a successful encode is followed by the observer's countdown and then `power` (none:
// the log says there is no way to power off).
int run_encoder(const std::string& program_dir, ProgressObserver& progress, std::FILE* err,
                PowerOff* power = nullptr, int shutdown_delay = SHUTDOWN_DELAY_SECONDS,
                const ProgramFiles* files = nullptr);

}  // namespace qvenc
