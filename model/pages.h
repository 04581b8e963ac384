// The controls of the main window and its four pages, by id, and the Ui record that holds their
// models. Ids are those of the window's dialogs; they are unique within a page, not across pages,
// so each page has an id type of its own and its model takes no other page's ids.
#pragma once

#include "model/ui_model.h"
#include "qv_version.h"
#include "settings/matrix_names.h"
#include "settings/settings.h"

namespace qv {

namespace win {
using Id = ControlId<PageId::window>;
inline constexpr Id TABS{1006};
inline constexpr Id INFO_CAPTION{1075};
inline constexpr Id MESSAGE{1076};
inline constexpr Id ENCODE{1012};
inline constexpr Id EXIT{1013};
inline constexpr Id ABOUT{1011};
}  // namespace win

namespace mainp {
using Id = ControlId<PageId::main>;
inline constexpr Id INPUT{1008};
inline constexpr Id OUTPUT{1029};
inline constexpr Id LOG{1030};
inline constexpr Id LOAD_INI{1009};
inline constexpr Id SAVE_INI{1010};
inline constexpr Id LOAD_QV_INI{1012};
inline constexpr Id SAVE_QV_INI{1013};
inline constexpr Id AVERAGE_BITRATE{1085};
inline constexpr Id FILE_LENGTH{1033};
inline constexpr Id FILE_LENGTH_KB{1086};
inline constexpr Id AVG_KBPS{1087};
inline constexpr Id MAX_KBPS{1018};
inline constexpr Id START_FRAME{1088};
inline constexpr Id END_FRAME{1089};
inline constexpr Id ALL_FRAMES{1111};
inline constexpr Id FAST{1078};
inline constexpr Id NORMAL{1079};
inline constexpr Id BEST{1080};
inline constexpr Id DC8{1046};  // DC8..DC11 are consecutive
inline constexpr Id DC9{1047};
inline constexpr Id DC10{1048};
inline constexpr Id DC11{1049};
inline constexpr Id AR_1_1{1081};  // AR_1_1..AR_2_21 are consecutive, in the numeric order
inline constexpr Id AR_4_3{1082};
inline constexpr Id AR_16_9{1083};
inline constexpr Id AR_2_21{1084};
inline constexpr Id INTERLACED{1041};
inline constexpr Id PULLDOWN{1044};
inline constexpr Id SCENE_CHANGE{1040};
inline constexpr Id AUTOGOP{1077};
inline constexpr Id CLOSED_GOPS{1090};
inline constexpr Id PREVIEW{1021};
inline constexpr Id SHUTDOWN{1039};
inline constexpr Id RESET{1011};
inline constexpr Id MAKE_DVD{1091};
inline constexpr Id QVENC_INFO{1092};
inline constexpr Id AVISYNTH_INFO{1093};
inline constexpr Id DGDECODE_INFO{1094};
inline constexpr Id MOVIE_SIZE{1099};
inline constexpr Id MOVIE_RATE{1101};
inline constexpr Id MOVIE_FRAMES{1098};
inline constexpr Id MOVIE_SEC{1102};
inline constexpr Id MOVIE_HMS{1103};
inline constexpr Id ENCODE_FRAMES{1106};
inline constexpr Id ENCODE_SEC{1104};
inline constexpr Id ENCODE_HMS{1105};
}  // namespace mainp

namespace adv {
using Id = ControlId<PageId::advanced>;
inline constexpr Id TFF{1092};
inline constexpr Id BFF{1093};
inline constexpr Id ZIGZAG{1019};
inline constexpr Id ALTERNATE{1020};
inline constexpr Id HOUR{1031};
inline constexpr Id MIN{1032};
inline constexpr Id SEC{1033};
inline constexpr Id FRAME{1034};
inline constexpr Id VBR_BIAS{1035};
inline constexpr Id WAIT{1017};
inline constexpr Id VBV_CHECK{1021};
inline constexpr Id LAST_IFRAME{1018};
inline constexpr Id SEQ_ENDCODE{1022};
inline constexpr Id GOP{1045};
inline constexpr Id GOP_SPIN{1023};
inline constexpr Id B_FRAMES{1544};
inline constexpr Id B_FRAMES_SPIN{1024};
inline constexpr Id CPU_AUTO{1050};  // CPU_AUTO..CPU_SSE3 are consecutive
inline constexpr Id CPU_MMX{1051};
inline constexpr Id CPU_SSE2{1052};
inline constexpr Id CPU_SSE3{1053};
inline constexpr Id CONSTANT_QUANT{1055};
inline constexpr Id QUANT_VALUE{1056};
inline constexpr Id CHECK_VBV_MAX{1057};
inline constexpr Id P_FACTOR{1038};
inline constexpr Id P_FACTOR_SPIN{1109};
inline constexpr Id B_FACTOR{1037};
inline constexpr Id B_FACTOR_SPIN{1110};
inline constexpr Id QV_INI_LIST{1107};
// Static texts the layout places: the GOP notes (five lines from GOP_NOTES on) and the note
// beside the factor spins.
inline constexpr Id GOP_NOTES{9101};
inline constexpr int GOP_NOTE_LINES = 5;
inline constexpr Id NON_LINEAR_NOTE{9110};
}  // namespace adv

namespace mtx {
using Id = ControlId<PageId::matrix>;
inline constexpr Id BUILTIN{1010};
inline constexpr Id CUSTOM{1011};
inline constexpr Id COMBO{1054};
inline constexpr Id LOAD{1102};
inline constexpr Id SAVE_CQM{1103};
inline constexpr Id SAVE_MTX{1104};
inline constexpr Id ADAPTIVE{1025};
// Static texts the layout places, each a run of lines from its first id on: how the modes work,
// the file formats, the adaptive matrix, and the title of the grid.
inline constexpr Id MODE_NOTES{9201};
inline constexpr int MODE_NOTE_LINES = 4;
inline constexpr Id FILE_NOTES{9205};
inline constexpr int FILE_NOTE_LINES = 4;
inline constexpr Id ADAPTIVE_NOTES{9211};
inline constexpr int ADAPTIVE_NOTE_LINES = 3;
inline constexpr Id CURRENT_MATRIX_TITLE{9221};
// Cells: intra 1201..1264 and non-intra 1301..1364, row by row.
inline constexpr int INTRA_FIRST = 1201;
inline constexpr int NON_INTRA_FIRST = 1301;
// index 0..63
inline constexpr Id intra_cell(int index) { return Id{INTRA_FIRST + index}; }
inline constexpr Id non_intra_cell(int index) { return Id{NON_INTRA_FIRST + index}; }
}  // namespace mtx

namespace prv {
using Id = ControlId<PageId::preview>;
inline constexpr Id IMPORT{2008};
inline constexpr Id EXPORT{2009};
inline constexpr Id ADD{2010};
inline constexpr Id REMOVE{2011};
inline constexpr Id CLEAR{2012};
inline constexpr Id SCAN{2013};
inline constexpr Id SET_START{2014};
inline constexpr Id SET_END{2015};
inline constexpr Id CURRENT_FRAME{2016};
inline constexpr Id CHAPTER_LIST{2017};
inline constexpr Id BACK_1{2018};    // "<"
inline constexpr Id BACK_10{2019};   // "<<"
inline constexpr Id BACK_100{2020};  // "<<<"
inline constexpr Id FWD_1{2021};     // ">"
inline constexpr Id FWD_10{2022};    // ">>"
inline constexpr Id FWD_100{2023};   // ">>>"
inline constexpr Id SLIDER{2024};
inline constexpr Id PREVIEW_BOX{2025};
// The seventeen controls that need an open source.
inline constexpr Id SOURCE_CONTROLS[17] = {
    BACK_1, BACK_10, BACK_100,      FWD_1, FWD_10, FWD_100, SET_START, SET_END,     ADD,
    REMOVE, SCAN,    CURRENT_FRAME, CLEAR, IMPORT, EXPORT,  SLIDER,    CHAPTER_LIST};
inline constexpr int SLIDER_MAX = 1000;
inline constexpr int SMALL_STEP = 10;
inline constexpr int LARGE_STEP = 100;
}  // namespace prv

// The Preview/Chapters controls that are off while a scan runs.
inline constexpr prv::Id SCAN_LOCKED_CONTROLS[15] = {
    prv::IMPORT,    prv::EXPORT,  prv::CLEAR,    prv::ADD,           prv::REMOVE,
    prv::SET_START, prv::SET_END, prv::FWD_1,    prv::FWD_10,        prv::FWD_100,
    prv::BACK_1,    prv::BACK_10, prv::BACK_100, prv::CURRENT_FRAME, prv::SLIDER};

// Button captions that the program changes.
inline constexpr const char* INPUT_CAPTION_UNSET = "input file name (*.d2v, *.avs)";
inline constexpr const char* OUTPUT_CAPTION_UNSET = "output file name (not set)";
inline constexpr const char* LOG_CAPTION_UNSET = "log file name (not set)";
inline constexpr const char* SCAN_CAPTION = "create SCD chapter list";
inline constexpr const char* SCAN_STOP_CAPTION = "stop scanning";
inline constexpr const char* WINDOW_CAPTION = "  QVgui " QV_VERSION_TEXT;

using WindowModel = Page<PageId::window>;
using MainPageModel = Page<PageId::main>;
using AdvancedPageModel = Page<PageId::advanced>;
using MatrixPageModel = Page<PageId::matrix>;
using PreviewPageModel = Page<PageId::preview>;

struct Ui {
    explicit Ui(Settings& settings);

    WindowModel window{WINDOW_CAPTION};
    MainPageModel main{"Main"};
    AdvancedPageModel advanced{"Advanced"};
    MatrixPageModel matrix{"Matrix"};
    PreviewPageModel preview{"Preview/Chapters"};

    PageModel& page(PageId id);
    // Tells every observer of every page that anything may have changed.
    void notify_all();
};

}  // namespace qv
