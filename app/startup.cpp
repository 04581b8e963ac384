#include "app/startup.h"

#include <optional>

#include "app/dvd_script.h"
#include "app/environment.h"
#include "app/main_page.h"
#include "app/movie_info.h"
#include "app/page_refresh.h"
#include "app/settings_load.h"
#include "preview/scene_scan.h"
#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {

void open_named_input(Core& core, bool apply_script_record) {
    SourceState& src = core.source;
    src.script_aspect = 0;
    src.script_pulldown = false;
    SourceOpen outcome = SourceOpen::not_tried;
    if (src.is_script) {
        if (const std::optional<ScriptFrameRecord> record =
                read_script_frame_record(core.settings.input_path)) {
            src.script_aspect = static_cast<int32_t>(record->aspect);
            src.script_pulldown = record->pulldown;
        }
        outcome = open_script_source(core);
    } else if (src.is_project) {
        outcome = open_project_source(core);
    }
    if (outcome == SourceOpen::not_tried) return;
    // The movie information comes after the open's own reports, the DVD warnings after it.
    show_movie_info(core);
    if (outcome != SourceOpen::opened) return;
    if (apply_script_record && src.script_aspect != 0) {
        // A script the program made sets the frame it was made for, as its first open did.
        set_pulldown(core, src.script_pulldown, true);
        const bool four_three = src.script_aspect == static_cast<int32_t>(AspectRatio::four_three);
        core.ui.main.set_checked(four_three ? mainp::AR_4_3 : mainp::AR_16_9, true);
        core.show(four_three ? ", aspect ratio set to 4:3" : ", aspect ratio set to 16:9", true);
    }
    check_dvd_compliance(core);
}

void start_up(Core& core, const std::string& program_file) {
    set_initial_state(core);
    if (program_file.empty())
        discover_environment(core);
    else
        discover_environment(core, program_file);
    reset_gui_to_default(core);
    load_settings(core, SettingsFile::program);
    open_named_input(core);
    refresh_pages(core);
    detect_cpu_level(core);
}

void close_requested(Core& core) {
    if (scan_running(core)) {
        // The worker leaves at its next frame boundary; its closing steps do not run.
        stop_scene_scan(core);
        core.show(" aborting scene change detection scan...");
        if (core.shell) core.shell->sleep_ms(1000);
    }
    if (core.shell) core.shell->request_quit(0);
}

void shut_down(Core& core) {
    stop_scene_scan(core);
    close_script_library(core);
    if (core.source.decoder_loaded) free_decoder_library(core);
}

}  // namespace qv
