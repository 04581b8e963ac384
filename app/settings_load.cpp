#include "app/settings_load.h"

#include "app/movie_info.h"
#include "matrix/builtin_matrices.h"
#include "settings/defaults.h"
#include "sources/input_classification.h"

namespace qv {

namespace {

void redraw_after_reset(Core& core) {
    show_selected_matrix(core);
    show_movie_info(core);
}

}  // namespace

void reset_gui_to_default(Core& core) {
    reset_to_defaults(core);
    redraw_after_reset(core);
}

LoadResult load_settings(Core& core, SettingsFile source) {
    SettingsLoad load(core, source);
    if (!load.start()) return load.result();
    // The movie information shows the reset range before the file's *FRAMES sets its own.
    redraw_after_reset(core);
    while (load.read() == SettingsLoad::Step::input_named) classify_input(core);
    if (load.result() != LoadResult::processed) return load.result();
    // A refused project leaves no source to describe.
    if (core.settings.d2v_problem != 0) show_movie_info(core);
    load.apply();
    // *MATRIX draws the built-in pair, then *CUSTOMMATRIX the custom one. A file with both draws
    // twice: the first draw corrects the custom pair, so the second shows it corrected.
    const Settings& s = core.settings;
    if (s.seen[kw::MATRIX]) show_selected_matrix(core);
    if (s.seen[kw::CUSTOMMATRIX]) show_selected_matrix(core);
    return LoadResult::processed;
}

}  // namespace qv
