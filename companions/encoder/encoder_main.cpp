// The encoder program "QVenc_019.exe": started by the front end with no arguments, it takes all
// of its instructions from QV.ini in its own directory.
#include <csignal>
#include <cstdio>

#include "companions/encoder/encoder_program.h"
#include "companions/encoder/progress.h"
#include "system.h"
#include "text.h"

#if QV_ENCODER_WINDOW
#include <QApplication>

#include "companions/encoder/encoder_window.h"
#include "companions/encoder/power_off_logind.h"
#endif

int main() {
    // A file-size limit or a closed reader must end in a clear error, not a silent signal.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = qv::directory_part(qv::program_file_path());
    if (dir.empty()) {
        std::fprintf(stderr, "QVenc: error: cannot find the program's own directory\n");
        return qvenc::EXIT_SETTINGS;
    }
    // Taken before anything slow (the display probe, the window): another encode's front end
    // may write its QV.ini into this folder a moment after it started this one.
    qvenc::ProgramFiles files;
    files.take(dir);
    qvenc::StderrProgress::watch_stop_signals();
    qvenc::StderrProgress progress(stderr);
#if QV_ENCODER_WINDOW
    // With a display the encode shows its own window; without one, progress on stderr only.
    const auto logind = qvenc::logind_power_off();
    qvenc::PowerOff* const power = logind.get();
    if (qvenc::window_possible()) {
        int argc = 1;
        char name[] = "QVenc";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        return qvenc::run_in_window(
            [&](qvenc::ProgressObserver& o) {
                return qvenc::run_encoder(dir, o, stderr, power, qvenc::SHUTDOWN_DELAY_SECONDS,
                                          &files);
            },
            progress);
    }
#else
    qvenc::PowerOff* const power = nullptr;
#endif
    return qvenc::run_encoder(dir, progress, stderr, power, qvenc::SHUTDOWN_DELAY_SECONDS, &files);
}
