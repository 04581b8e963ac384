#include "app/dispatch.h"

#include "app/advanced_page.h"
#include "app/companion_info.h"
#include "app/encoder_launch.h"
#include "app/file_commands.h"
#include "app/main_page.h"
#include "app/movie_info.h"
#include "app/page_refresh.h"
#include "matrix/matrix_page.h"
#include "model/enabling.h"
#include "preview/preview_page.h"

namespace qv {

namespace {

// Each returns whether a handler answered the event (and so may have changed the data).
bool handle_window_event(Core& core, int id, UiEvent event) {
    if (id == win::TABS && event == UiEvent::selection_changed) {
        select_page(core, core.ui.window.selection(win::TABS));
        return true;
    }
    if (event != UiEvent::clicked) return false;
    handle_main_window_button(core, id);
    return true;
}

bool handle_main_event(Core& core, int id, UiEvent event) {
    if (event == UiEvent::clicked && handle_file_command(core, PageId::main, id)) return true;
    if (event == UiEvent::clicked && handle_companion_info_button(core, id)) return true;
    return handle_main_page_event(core, mainp::Id{id}, event);
}

bool handle_matrix_event(Core& core, int id, UiEvent event) {
    if (event == UiEvent::clicked && handle_file_command(core, PageId::matrix, id)) return true;
    return handle_matrix_page_event(core, mtx::Id{id}, event);
}

// The encode range lives on the Main page: its movie information follows a new start or end.
bool handle_range_button(Core& core, int id) {
    bool changed = false;
    if (id == prv::SET_START)
        changed = set_start_frame_clicked(core);
    else if (id == prv::SET_END)
        changed = set_end_frame_clicked(core);
    else
        return false;
    if (changed) show_movie_info(core);
    return true;
}

bool handle_preview_event(Core& core, int id, UiEvent event) {
    if (event == UiEvent::clicked && handle_file_command(core, PageId::preview, id)) return true;
    if (event == UiEvent::clicked && handle_range_button(core, id)) return true;
    return handle_preview_page_event(core, prv::Id{id}, event);
}

bool route(Core& core, PageId page, int id, UiEvent event) {
    // Each page's handler decides which of its controls and events it answers.
    switch (page) {
        case PageId::window: return handle_window_event(core, id, event);
        case PageId::main: return handle_main_event(core, id, event);
        case PageId::matrix: return handle_matrix_event(core, id, event);
        case PageId::preview: return handle_preview_event(core, id, event);
        case PageId::advanced: return handle_advanced_page_event(core, adv::Id{id}, event);
    }
    return false;
}

}  // namespace

void handle_event(Core& core, PageId page, int id, UiEvent event) {
    // Handlers change data; the enabled states follow it.
    if (route(core, page, id, event)) apply_enabled_states(core);
}

}  // namespace qv
