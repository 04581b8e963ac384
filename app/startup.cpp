#include "app/startup.h"

#include "app/environment.h"
#include "app/movie_info.h"
#include "app/page_refresh.h"
#include "app/settings_load.h"
#include "preview/scene_scan.h"
#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {

void open_named_input(Core& core) {
    SourceOpen outcome = SourceOpen::not_tried;
    if (core.source.is_script)
        outcome = open_script_source(core);
    else if (core.source.is_project)
        outcome = open_project_source(core);
    if (outcome == SourceOpen::not_tried) return;
    // The movie information comes after the open's own reports, the DVD warnings after it.
    show_movie_info(core);
    if (outcome == SourceOpen::opened) check_dvd_compliance(core);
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
