// The encoder program "QVenc_019.exe": started by the front end with no arguments, it takes all
// of its instructions from QV.ini in its own directory.
#include <csignal>
#include <cstdio>

#include "companions/encoder/encoder_program.h"
#include "companions/encoder/progress.h"
#include "platform/system.h"
#include "settings/text.h"

int main() {
    // A file-size limit or a closed reader must end in a clear error, not a silent signal.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string dir = qv::directory_part(qv::program_file_path());
    if (dir.empty()) {
        std::fprintf(stderr, "QVenc: error: cannot find the program's own directory\n");
        return qvenc::EXIT_SETTINGS;
    }
    qvenc::StderrProgress::watch_stop_signals();
    qvenc::StderrProgress progress(stderr);
    return qvenc::run_encoder(dir, progress, stderr);
}
