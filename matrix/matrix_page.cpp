/*
 * Handles the Matrix page's events: switching between the built-in and custom pairs, choosing a
 * built-in pair by name, the adaptive switch, and editing the custom grid. read_matrix_cells and
 * write_matrix_cells form a round trip. Reading parses and clamps each cell into custom_intra and
 * custom_non_intra. Writing copies the custom pair into the displayed arrays and puts normalised
 * text back into the cells, so the grid shows exactly what was stored. handle_matrix_page_event is
 * the single router; it answers false for anything it does not handle, so the caller can offer the
 * event elsewhere.
 */
#include "matrix/matrix_page.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "matrix/builtin_matrices.h"
#include "settings/numbers.h"
#include "settings/text.h"

namespace qv {

namespace {

// Only this many leading characters of a cell are read, so longer typed text never reaches
// read_int.
constexpr std::size_t CELL_CHARACTERS = 3;
constexpr int32_t EMPTY_CELL_VALUE = 16;
// The intra DC element of the custom pair is forced to this value on every read; its cell is never
// read.
constexpr int32_t INTRA_DC = 8;

// Any id between the first and last intra cell ids, or between the first and last non-intra cell
// ids, counts as a cell, so each set of cell ids is taken to be one contiguous range.
bool is_cell(mtx::Id id) {
    return (id >= mtx::intra_cell(0) && id <= mtx::intra_cell(MATRIX_CELLS - 1)) ||
           (id >= mtx::non_intra_cell(0) && id <= mtx::non_intra_cell(MATRIX_CELLS - 1));
}

// One cell's value: its first three characters, blank (or unreadable, as a pasted word would
// be) meaning 16, limited to 1..255.
int32_t cell_value(std::string_view text) {
    // The min keeps substr within the text, so an empty or two-character cell is read whole.
    std::string_view head = text.substr(0, std::min(text.size(), CELL_CHARACTERS));
    int32_t value = EMPTY_CELL_VALUE;
    // On a failed read, value is reset to 16, so the result never depends on whatever read_int
    // left in it.
    if (!read_int(head, value)) value = EMPTY_CELL_VALUE;
    // Out-of-range numbers are pulled into the byte range the matrix files store: "0" gives 1 and
    // "999" gives 255.
    return std::clamp(value, 1, 255);
}

}  // namespace

void read_matrix_cells(Core& core) {
    Settings& s = core.settings;
    const MatrixPageModel& page = core.ui.matrix;
    // Element 0 is set to 8 instead of being read, because its cell is disabled in every mode and
    // never edited.
    s.custom_intra[0] = INTRA_DC;
    for (int k = 1; k < MATRIX_CELLS; ++k)
        s.custom_intra[static_cast<std::size_t>(k)] = cell_value(page.text(mtx::intra_cell(k)));
    for (int k = 0; k < MATRIX_CELLS; ++k)
        s.custom_non_intra[static_cast<std::size_t>(k)] = cell_value(page.text(mtx::non_intra_cell(k)));
}

void write_matrix_cells(Core& core) {
    Settings& s = core.settings;
    MatrixPageModel& page = core.ui.matrix;
    // Starts at 1, so displayed_intra[0] and the text of the intra DC cell are left untouched.
    for (int k = 1; k < MATRIX_CELLS; ++k) {
        const auto i = static_cast<std::size_t>(k);
        s.displayed_intra[i] = s.custom_intra[i];
        page.set_text(mtx::intra_cell(k), matrix_cell_text(s.custom_intra[i]));
    }
    for (int k = 0; k < MATRIX_CELLS; ++k) {
        const auto i = static_cast<std::size_t>(k);
        s.displayed_non_intra[i] = s.custom_non_intra[i];
        page.set_text(mtx::non_intra_cell(k), matrix_cell_text(s.custom_non_intra[i]));
    }
}

void builtin_matrix_clicked(Core& core) {
    // The mode radio's binding has already set matrix_mode before this handler runs, so only the
    // selector needs setting from the combo's current text.
    core.settings.builtin_matrix = matrix_selector_for_name(core.ui.matrix.text(mtx::COMBO));
    show_selected_matrix(core);
    core.show(" built in matrix activated, just pick one of the matrices in the combo box");
}

void custom_matrix_clicked(Core& core) {
    // Selecting the custom pair goes through the same show_selected_matrix path as a built-in
    // pair.
    core.settings.builtin_matrix = CUSTOM_MATRIX;
    show_selected_matrix(core);
    core.show(
        " custom matrix activated, load/save your favorite matrix (mtx or cqm format) or create "
        "your own matrix");
}

void matrix_list_changed(Core& core) {
    // Only the built-in mode offers the list; a programmatic change in custom mode must not
    // leave the custom pair.
    if (core.settings.matrix_mode != MatrixMode::builtin) return;
    // Same lookup as the built-in button, so the list and the radio always agree on which pair is
    // selected.
    core.settings.builtin_matrix = matrix_selector_for_name(core.ui.matrix.text(mtx::COMBO));
    show_selected_matrix(core);
}

void adaptive_matrix_clicked(Core& core) {
    // The check box's binding has already stored the new state in settings, so reading the control
    // gives the state just set.
    if (core.ui.matrix.checked(mtx::ADAPTIVE))
        core.show(" adaptive matrix turned on, matrix.dll should be present");
    else
        core.show(" adaptive matrix turned off");
}

void matrix_cell_left(Core& core, mtx::Id cell_id) {
    // Only an editable cell can lose the focus; the grid of a built-in pair is never read back
    // into the custom pair.
    if (!is_cell(cell_id) || !core.ui.matrix.enabled(cell_id) ||
        core.settings.matrix_mode != MatrixMode::custom)
        return;
    // Reading and then writing normalises the grid: a cell typed as "0" or left blank shows "1" or
    // "16" after the focus moves on.
    read_matrix_cells(core);
    write_matrix_cells(core);
    // Only what the control shows is emptied; the stored text stays for later appends.
    core.message.clear_message_display();
}

bool handle_matrix_page_event(Core& core, mtx::Id id, UiEvent event) {
    if (event == UiEvent::clicked) {
        switch (id) {
            // The file buttons are not routed here, so their clicks fall to the default case and
            // answer false.
            case mtx::BUILTIN: builtin_matrix_clicked(core); return true;
            case mtx::CUSTOM: custom_matrix_clicked(core); return true;
            case mtx::ADAPTIVE: adaptive_matrix_clicked(core); return true;
            default: return false;
        }
    }
    if (event == UiEvent::selection_changed && id == mtx::COMBO) {
        matrix_list_changed(core);
        return true;
    }
    // Focus gained is answered as handled with no action, while other events on a cell, such as
    // text changes, answer false.
    if (is_cell(id)) {
        if (event == UiEvent::focus_lost) matrix_cell_left(core, id);
        // Gaining the focus does nothing.
        return event == UiEvent::focus_lost || event == UiEvent::focus_gained;
    }
    return false;
}

}  // namespace qv
