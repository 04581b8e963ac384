/*
 * Tests the twelve built-in matrix tables (selector, shown name, file name, values), the order of
 * the selection list, how combo text maps to a selector, and how show_selected_matrix fills the
 * intra and non-intra cells and the displayed and custom arrays. Each table is checked through two
 * sums per array instead of 128 literal values, and a single wrong or swapped value still fails.
 * The show tests use a bare Core and read the cells back as text through core.ui.matrix.
 */
#include "matrix/builtin_matrices.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "app/settings_load.h"
#include "model/core.h"
#include "model/pages.h"
#include "settings/defaults.h"

namespace qv {
namespace {

// Weights element k by k + 1, so swapping two unequal values changes the result even though the
// plain sum stays the same: {2, 5} gives 1*2 + 2*5 = 12, while {5, 2} gives 9.
int64_t weighted_sum(const MatrixValues& v) {
    int64_t sum = 0;
    for (std::size_t k = 0; k < v.size(); ++k) sum += static_cast<int64_t>(k + 1) * v[k];
    return sum;
}

// Plain and position-weighted sums of every table, worked out by hand from the published values:
// a changed, missing or transposed value changes one of them.
TEST(BuiltinMatrices, TablesNamesAndValues) {
    // One expected entry per selector: the shown name, the file name, and the plain and weighted
    // sums of the intra and non-intra arrays.
    struct Row {
        int selector;
        const char* shown;
        const char* file;
        int64_t intra_sum, intra_weighted, non_intra_sum, non_intra_weighted;
    };
    // Repeated sums mark shared arrays: TERN1's intra sums equal MPEG's and its non-intra sums
    // equal NOTCH's, and HVSBETTER and HVSBEST have the same intra sums.
    const Row rows[] = {
        {1, "MPEG", "mpeg", 2114, 79036, 1499, 52259},
        {2, "QLB", "qlb", 2167, 81812, 1524, 53573},
        {3, "NOTCH", "notch", 2169, 83178, 1930, 68818},
        {4, "QV", "qv", 2280, 89219, 2164, 82957},
        {5, "TERN1", "tern1", 2114, 79036, 1930, 68818},
        {6, "MORVA1CD", "morva1cd", 2335, 88339, 2505, 98868},
        {7, "HVSGOOD", "hvsgood", 1921, 77822, 2418, 97809},
        {8, "HVSBETTER", "hvsbetter", 1931, 78422, 2296, 92859},
        {9, "HVSBEST", "hvsbest", 1931, 78422, 2172, 87861},
        {10, "AVAMAT6", "avamat6", 2061, 75972, 2774, 101198},
        {11, "AVAMAT7", "avamat7", 2598, 101024, 3401, 128951},
        {12, "QVLOW", "qvlow", 2288, 91541, 1749, 66090},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown);
        const BuiltinMatrix* m = builtin_matrix_for(r.selector);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->selector, r.selector);
        EXPECT_EQ(matrix_shown_name(r.selector), r.shown);
        EXPECT_EQ(matrix_file_name(r.selector), r.file);
        EXPECT_EQ(matrix_selector_for_name(r.shown), r.selector);
        // Every table's intra array starts with 8.
        EXPECT_EQ((*m->intra)[0], 8);
        EXPECT_EQ(std::accumulate(m->intra->begin(), m->intra->end(), int64_t{0}), r.intra_sum);
        EXPECT_EQ(weighted_sum(*m->intra), r.intra_weighted);
        EXPECT_EQ(std::accumulate(m->non_intra->begin(), m->non_intra->end(), int64_t{0}),
                  r.non_intra_sum);
        EXPECT_EQ(weighted_sum(*m->non_intra), r.non_intra_weighted);
    }
    // Selector 1 holds exactly the default_intra_matrix values.
    EXPECT_EQ(*builtin_matrix_for(1)->intra, default_intra_matrix);
    // Zero, negative and too-large selectors give no table and empty names, so callers must handle
    // nullptr.
    for (int selector : {0, 13, 99, -1}) {
        EXPECT_EQ(builtin_matrix_for(selector), nullptr);
        EXPECT_EQ(matrix_shown_name(selector), "");
        EXPECT_EQ(matrix_file_name(selector), "");
    }
}

// The list is in display order, which is not numeric order. Position 3 holds selector 5 and
// position 5 holds selector 12.
TEST(BuiltinMatrices, ListOrderIsNotSelectorOrder) {
    for (std::size_t i = 0; i < matrix_list_selectors.size(); ++i)
        EXPECT_EQ(matrix_shown_name(matrix_list_selectors[i]), MATRIX_LIST_NAMES[i]) << i;
    EXPECT_EQ(matrix_list_selectors[3], 5);   // TERN1 before QV
    EXPECT_EQ(matrix_list_selectors[5], 12);  // QVLOW sixth
}

TEST(BuiltinMatrices, SelectorForComboText) {
    // Matching is case-sensitive and ignores trailing spaces but not leading ones. Anything
    // unmatched, including empty text, falls back to selector 1. In the last two cases "NOTCH"
    // plus 15 spaces fills the 20 characters that count, so "junk" is ignored. With 14 spaces the
    // 'j' is the 20th character and the name no longer matches.
    const std::pair<std::string, int> cases[] = {
        {"", 1},           {"mpeg", 1},          {"Qvlow", 1},   {"NOSUCH", 1},
        {"QVLOW", 12},     {"HVSBEST   ", 9},    {"TERN1", 5},   {" QV", 1},
        {"AVAMAT7", 11},   {"QV", 4},
        // Only the first 20 characters count.
        {"NOTCH" + std::string(15, ' ') + "junk", 3},
        {"NOTCH" + std::string(14, ' ') + "junk", 1},
    };
    for (const auto& [text, selector] : cases) EXPECT_EQ(matrix_selector_for_name(text), selector) << '"' << text << '"';
}

// Both helpers read a cell's text back from the matrix page, k running 0..63.
std::string intra_cell(Core& core, int k) { return core.ui.matrix.text(mtx::intra_cell(k)); }
std::string non_intra_cell(Core& core, int k) { return core.ui.matrix.text(mtx::non_intra_cell(k)); }

TEST(ShowSelectedMatrix, BuiltinPairsInTheCells) {
    Core core;
    core.settings.builtin_matrix = 1;
    show_selected_matrix(core);
    // Cell texts at both ends of the MPEG pair: intra 8 and 83, non-intra 16 and 33.
    EXPECT_EQ(intra_cell(core, 0), "8");
    EXPECT_EQ(intra_cell(core, 63), "83");
    EXPECT_EQ(non_intra_cell(core, 0), "16");
    EXPECT_EQ(non_intra_cell(core, 63), "33");
    EXPECT_EQ(core.settings.displayed_intra, default_intra_matrix);

    core.settings.builtin_matrix = 5;  // TERN1: MPEG intra, NOTCH non-intra
    show_selected_matrix(core);
    EXPECT_EQ(core.settings.displayed_intra, *builtin_matrix_for(1)->intra);
    EXPECT_EQ(core.settings.displayed_non_intra, *builtin_matrix_for(3)->non_intra);
    EXPECT_EQ(non_intra_cell(core, 63), "44");

    // HVSGOOD's intra array differs from the one that HVSBETTER and HVSBEST share; intra cell 59
    // tells them apart.
    for (int selector : {7, 8, 9}) {
        core.settings.builtin_matrix = selector;
        show_selected_matrix(core);
        EXPECT_EQ(core.ui.matrix.text(mtx::intra_cell(59)), selector == 7 ? "26" : "36")
            << selector;
    }

    core.settings.builtin_matrix = 12;  // QVLOW
    show_selected_matrix(core);
    const char* first_row[] = {"8", "16", "17", "18", "20", "22", "26", "32"};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(intra_cell(core, k), first_row[k]);

    // A selector that names nothing keeps what is shown.
    core.settings.builtin_matrix = 42;
    // Selector 42 names nothing, so the cells and displayed arrays still hold QVLOW's values from
    // the previous show.
    show_selected_matrix(core);
    EXPECT_EQ(intra_cell(core, 1), "16");
    EXPECT_EQ(core.settings.displayed_non_intra, *builtin_matrix_for(12)->non_intra);
}

TEST(ShowSelectedMatrix, CustomPairIsShownAsItCameThenCorrected) {
    Core core;
    Settings& s = core.settings;
    s.custom_intra[0] = 3;
    s.custom_intra[5] = 0;
    s.custom_intra[63] = 300;
    s.custom_non_intra[0] = -7;
    s.custom_non_intra[1] = 256;
    s.custom_non_intra[2] = 1;
    s.custom_non_intra[3] = 255;
    s.builtin_matrix = CUSTOM_MATRIX;
    // The cells are filled before the custom pair is corrected, so out-of-range values such as 0,
    // 300 and -7 appear exactly as entered.
    show_selected_matrix(core);

    // The cells show the pair as it was before this call ...
    EXPECT_EQ(intra_cell(core, 0), "3");
    EXPECT_EQ(intra_cell(core, 5), "0");
    EXPECT_EQ(intra_cell(core, 63), "300");
    EXPECT_EQ(non_intra_cell(core, 0), "-7");
    // ... and the custom pair is valid afterwards.
    EXPECT_EQ(s.custom_intra[0], 8);
    EXPECT_EQ(s.custom_intra[5], 1);
    EXPECT_EQ(s.custom_intra[63], 255);
    EXPECT_EQ(s.custom_intra[1], 16);
    EXPECT_EQ(s.custom_non_intra[0], 1);
    EXPECT_EQ(s.custom_non_intra[1], 255);
    EXPECT_EQ(s.custom_non_intra[2], 1);
    EXPECT_EQ(s.custom_non_intra[3], 255);

    // The next show presents the corrected values.
    show_selected_matrix(core);
    EXPECT_EQ(intra_cell(core, 0), "8");
    EXPECT_EQ(intra_cell(core, 63), "255");
    EXPECT_EQ(non_intra_cell(core, 0), "1");

    // Showing a built-in pair corrects the custom pair too, but never copies into it.
    s.custom_intra[7] = 1000;
    s.builtin_matrix = 2;
    show_selected_matrix(core);
    EXPECT_EQ(s.custom_intra[7], 255);
    EXPECT_EQ(s.custom_non_intra[4], 16);
}

TEST(ShowSelectedMatrix, WiredIntoTheResetToDefaults) {
    Core core;
    core.settings.builtin_matrix = 12;
    show_selected_matrix(core);
    EXPECT_EQ(intra_cell(core, 2), "17");
    // The reset selects MPEG again and shows it, so intra cell 2 changes from QVLOW's 17 to MPEG's
    // 19.
    reset_gui_to_default(core);  // back to MPEG, shown by the reset
    EXPECT_EQ(intra_cell(core, 2), "19");
    EXPECT_EQ(non_intra_cell(core, 63), "33");
}

}  // namespace
}  // namespace qv
