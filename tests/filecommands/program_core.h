// A Core set up as the program has it for the file commands: the defaults shown, the build's
// program directory with its companions, the bundled frame server only, and a scripted shell.
#pragma once

#include <filesystem>
#include <string>

#include "app/settings_load.h"
#include "model/core.h"
#include "settings/defaults.h"
#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {

inline const std::string PROGRAM_DIR = std::string(QV_PROGRAM_DIR) + "/";

inline void set_up_program_core(Core& core, Shell& shell, const std::filesystem::path& dir) {
    set_script_library_system_search(false);
    core.shell = &shell;
    core.env.program_dir = PROGRAM_DIR;
    core.env.decoder_dir = PROGRAM_DIR + "DGDecode/";
    core.env.matrix_dir = PROGRAM_DIR + "matrix/";
    core.settings.qv_ini_path = (dir / "QV.ini").string();
    reset_gui_to_default(core);
}

inline void tear_down_program_core(Core& core) {
    free_decoder_library(core);
    close_script_library(core);
    set_script_library_system_search(true);
}

}  // namespace qv
