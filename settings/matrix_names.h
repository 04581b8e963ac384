// The names of the twelve built-in quantization matrix pairs, in one table: as the Matrix page
// lists them and the settings file reads them (upper case), and as the settings file writes them
// (lower case). The matrices themselves live with the Matrix page (matrix/builtin_matrices.h).
#pragma once

#include <array>
#include <string_view>

namespace qv {

inline constexpr int BUILTIN_MATRIX_COUNT = 12;

struct MatrixName {
    const char* shown;  // upper case: the Matrix page's list, the words read after *MATRIX
    const char* word;   // lower case: written after *MATRIX
};

// Indexed by selector - 1.
inline constexpr std::array<MatrixName, BUILTIN_MATRIX_COUNT> MATRIX_NAMES = {{
    {"MPEG", "mpeg"},
    {"QLB", "qlb"},
    {"NOTCH", "notch"},
    {"QV", "qv"},
    {"TERN1", "tern1"},
    {"MORVA1CD", "morva1cd"},
    {"HVSGOOD", "hvsgood"},
    {"HVSBETTER", "hvsbetter"},
    {"HVSBEST", "hvsbest"},
    {"AVAMAT6", "avamat6"},
    {"AVAMAT7", "avamat7"},
    {"QVLOW", "qvlow"},
}};

// The selectors in the order of the Matrix page's list (MPEG, QLB, NOTCH, TERN1, QV, QVLOW, ...),
// which is not the selector order.
inline constexpr std::array<int, BUILTIN_MATRIX_COUNT> MATRIX_LIST_SELECTORS = {1, 2, 3, 5, 4,  12,
                                                                                6, 7, 8, 9, 10, 11};

// The shown names in the order of the Matrix page's list.
inline constexpr std::array<const char*, BUILTIN_MATRIX_COUNT> MATRIX_LIST_NAMES = [] {
    std::array<const char*, BUILTIN_MATRIX_COUNT> names{};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = MATRIX_NAMES[static_cast<std::size_t>(MATRIX_LIST_SELECTORS[i] - 1)].shown;
    return names;
}();

// The upper-case name shown in the page, and the lower-case name of the settings file, for a
// selector 1..12; empty for any other selector (the custom pair has no name).
constexpr std::string_view matrix_shown_name(int selector) {
    if (selector < 1 || selector > BUILTIN_MATRIX_COUNT) return {};
    return MATRIX_NAMES[static_cast<std::size_t>(selector - 1)].shown;
}
constexpr std::string_view matrix_file_name(int selector) {
    if (selector < 1 || selector > BUILTIN_MATRIX_COUNT) return {};
    return MATRIX_NAMES[static_cast<std::size_t>(selector - 1)].word;
}

}  // namespace qv
