/*
 * Brings the window's pages in line with the Settings record and the source. refresh_pages runs
 * after a load or an input change. enable_preview_controls runs when the Preview/Chapters tab is
 * entered. select_page handles a tab change: it calls enable_preview_controls for tab 3 and
 * refuses any change while a scene-change scan runs.
 */
#include "app/page_refresh.h"

#include "app/movie_info.h"
#include "model/enabling.h"
#include "preview/chapter_list.h"
#include "preview/preview_page.h"
#include "settings/defaults.h"
#include "settings/settings_writer.h"
#include "settings/text.h"

namespace qv {

void refresh_pages(Core& core) {
    Settings& s = core.settings;
    MainPageModel& m = core.ui.main;
    // A caption changes only for a path that is set; an unset one keeps its previous caption.
    if (s.input_valid) m.set_text(mainp::INPUT, "input: " + shorten_path(s.input_path));
    if (s.output_set) m.set_text(mainp::OUTPUT, "output: " + shorten_path(s.output_path));
    if (s.log_set) m.set_text(mainp::LOG, "log: " + shorten_path(s.log_path));
    // The usability flags are set here but never cleared.
    if (s.input_valid || s.output_set) s.output_button_usable = true;
    if (s.input_valid || s.log_set) s.log_button_usable = true;
    if (s.chapter_count > 0) {
        edit_chapter_list(core, 0);
        fill_chapter_list_box(core);
    } else {
        core.ui.preview.clear_entries(prv::CHAPTER_LIST);
    }
    settle_bitrate_choice(s);
    core.ui.preview.set_position(prv::SLIDER, 0);
    show_movie_info(core);
    show_file_length(core);
    apply_enabled_states(core);
}

void enable_preview_controls(Core& core) {
    PreviewPageModel& p = core.ui.preview;
    core.preview_ready = core.settings.input_opened && core.source.frame_count > 0;
    if (core.preview_ready) {
        p.set_text(prv::CURRENT_FRAME, int_text(core.frames->current_frame));
        // A new source shows its current frame at once, not only after a step.
        if (!core.scan_running && !preview_drawn(core)) draw_current_frame(core);
        if (core.settings.chapter_count == 0)
            clear_chapters(core);
        else
            fill_chapter_list_box(core);
    }
    apply_preview_enabled_states(core);
}

void select_page(Core& core, int index) {
    if (core.scan_running) {
        // During a scan the tab control is forced back to 3, the Preview/Chapters page, before the
        // refusal is shown.
        core.ui.window.set_selection(win::TABS, 3);
        core.show(SCAN_TAB_REFUSAL);
        return;
    }
    core.ui.window.set_selection(win::TABS, index);
    if (core.shell) core.shell->clear_focus();
    // Tab 1 redraws the settings list, and tab 3 sets up the preview controls.
    if (index == 1) render_settings_list(core);
    if (index == 3) enable_preview_controls(core);
    core.message.clear_message_display();
}

}  // namespace qv
