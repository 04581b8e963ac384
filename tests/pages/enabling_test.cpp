// The enabled state of every control that the program switches, computed from the data alone,
// checked against what the pages did when each handler still switched its own controls: one row
// per situation the page, settings-file and scan tests drive.
#include "model/enabling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

// One control and the enabled state a situation expects for it.
struct Expected {
    PageId page;
    int id;
    bool enabled;
};

// The data control_enabled works from. A default World stands for the state with no input, and
// each situation's set_up changes it.
struct World {
    Settings settings;
    SourceState source;
    bool scan_running = false;
    bool preview_ready = false;
};

// Only the controls listed in expected are checked for a situation; every other control goes
// unchecked there.
struct Situation {
    const char* name;
    std::function<void(World&)> set_up;
    std::vector<Expected> expected;
};

// The record as after "reset GUI to default" with a source open (a script whose library is
// loaded), an output chosen and the Preview/Chapters page entered.
void opened(World& w) {
    Settings& s = w.settings;
    s.input_valid = s.input_opened = s.output_chosen = s.output_set = true;
    s.max_bitrate_enabled = s.bitrate_choice_enabled = true;
    s.output_button_usable = s.log_button_usable = true;
    w.source.is_script = w.source.script_library_loaded = true;
    w.source.frame_count = 1000;
    // Marks the Preview/Chapters page as entered with the source present, which the preview
    // controls need.
    w.preview_ready = true;
}

// The constant quantization controls, enabled only while constant_quant is set.
const std::vector<int> CQ_CONTROLS = {adv::QUANT_VALUE, adv::CHECK_VBV_MAX, adv::P_FACTOR,
                                      adv::B_FACTOR,    adv::P_FACTOR_SPIN, adv::B_FACTOR_SPIN};
// The GOP and B-frame controls, enabled only with auto_gop off.
const std::vector<int> GOP_CONTROLS = {adv::GOP, adv::GOP_SPIN, adv::B_FRAMES, adv::B_FRAMES_SPIN};

// Builds one Expected per id, all with the same page and state.
std::vector<Expected> all(PageId page, const std::vector<int>& ids, bool enabled) {
    std::vector<Expected> out;
    for (int id : ids) out.push_back({page, id, enabled});
    return out;
}

// Takes the left vector by value, so chained sums of temporaries build a new list without altering
// either argument.
std::vector<Expected> operator+(std::vector<Expected> a, const std::vector<Expected>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With locked_only set, SCAN and CHAPTER_LIST are dropped, leaving the source controls a running
// scan must lock while those two stay usable.
std::vector<int> source_controls(bool locked_only) {
    std::vector<int> ids;
    for (int id : prv::SOURCE_CONTROLS)
        if (!locked_only || (id != prv::SCAN && id != prv::CHAPTER_LIST)) ids.push_back(id);
    return ids;
}

// Each row is run on a fresh World.
const Situation SITUATIONS[] = {
    {"defaults without input",
     [](World&) {},
     std::vector<Expected>{{PageId::window, win::ENCODE, false},
                           {PageId::window, win::EXIT, true},
                           {PageId::main, mainp::INPUT, true},
                           {PageId::main, mainp::OUTPUT, false},
                           {PageId::main, mainp::LOG, false},
                           {PageId::main, mainp::AVERAGE_BITRATE, false},
                           {PageId::main, mainp::FILE_LENGTH, false},
                           {PageId::main, mainp::AVG_KBPS, false},
                           {PageId::main, mainp::FILE_LENGTH_KB, false},
                           {PageId::main, mainp::MAX_KBPS, false},
                           {PageId::main, mainp::START_FRAME, false},
                           {PageId::main, mainp::ALL_FRAMES, false},
                           {PageId::main, mainp::INTERLACED, true},
                           {PageId::advanced, adv::TFF, false},
                           {PageId::advanced, adv::BFF, false},
                           {PageId::advanced, adv::VBR_BIAS, true},
                           {PageId::matrix, mtx::COMBO, true},
                           {PageId::matrix, mtx::LOAD, false},
                           {PageId::matrix, mtx::non_intra_cell(10), false}} +
         all(PageId::advanced, CQ_CONTROLS, false) + all(PageId::advanced, GOP_CONTROLS, false) +
         all(PageId::preview, source_controls(false), false)},
    {"a valid input, not opened: the file buttons unlocked, no encode",
     [](World& w) {
         // A valid input that is not opened unlocks the output and log buttons, but encoding also
         // needs an opened source.
         w.settings.input_valid = true;
         w.settings.output_button_usable = w.settings.log_button_usable = true;
     },
     {{PageId::main, mainp::OUTPUT, true},
      {PageId::main, mainp::LOG, true},
      {PageId::window, win::ENCODE, false}}},
    {"an output named but the file buttons locked by a reset",
     [](World& w) { w.settings.output_set = w.settings.log_set = true; },
     {{PageId::main, mainp::OUTPUT, false}, {PageId::main, mainp::LOG, false}}},
    {"constant quantization turned off without a source: the bitrate choice is offered",
     [](World& w) {
         // The bitrate flags alone enable the choice without a source. The size entry stays off in
         // average mode, and the range stays off without an opened source.
         w.settings.bitrate_choice_enabled = w.settings.max_bitrate_enabled = true;
     },
     {{PageId::main, mainp::AVERAGE_BITRATE, true},
      {PageId::main, mainp::FILE_LENGTH, true},
      {PageId::main, mainp::AVG_KBPS, true},
      {PageId::main, mainp::FILE_LENGTH_KB, false},
      {PageId::main, mainp::MAX_KBPS, true},
      {PageId::main, mainp::START_FRAME, false}}},
    {"an opened source: bitrate, range, encode and the Preview/Chapters page",
     opened,
     std::vector<Expected>{{PageId::window, win::ENCODE, true},
                           {PageId::main, mainp::AVERAGE_BITRATE, true},
                           {PageId::main, mainp::FILE_LENGTH, true},
                           {PageId::main, mainp::AVG_KBPS, true},
                           {PageId::main, mainp::FILE_LENGTH_KB, false},
                           {PageId::main, mainp::MAX_KBPS, true},
                           {PageId::main, mainp::START_FRAME, true},
                           {PageId::main, mainp::END_FRAME, true},
                           {PageId::main, mainp::ALL_FRAMES, true}} +
         all(PageId::preview, source_controls(false), true)},
    {"a script without its library cannot be encoded",
     [](World& w) {
         opened(w);
         // Everything else is in place, so only the missing script library blocks encoding.
         w.source.script_library_loaded = false;
     },
     {{PageId::window, win::ENCODE, false}}},
    {"no output chosen: no encode",
     [](World& w) {
         opened(w);
         w.settings.output_chosen = false;
     },
     {{PageId::window, win::ENCODE, false}}},
    {"file length chosen",
     [](World& w) {
         opened(w);
         // File-length mode swaps the entries: the size entry is enabled, average kbps is disabled
         // and max kbps stays enabled.
         w.settings.bitrate_mode = BitrateMode::file_length;
     },
     {{PageId::main, mainp::FILE_LENGTH_KB, true},
      {PageId::main, mainp::AVG_KBPS, false},
      {PageId::main, mainp::MAX_KBPS, true}}},
    {"constant quantization on",
     [](World& w) {
         opened(w);
         w.settings.bitrate_mode = BitrateMode::file_length;
         w.settings.constant_quant = true;
         // Constant quantization locks every bitrate control even in file-length mode. The start
         // frame stays enabled because the range follows the opened source.
         w.settings.max_bitrate_enabled = w.settings.bitrate_choice_enabled = false;
     },
     std::vector<Expected>{{PageId::advanced, adv::VBR_BIAS, false},
                           {PageId::main, mainp::AVERAGE_BITRATE, false},
                           {PageId::main, mainp::FILE_LENGTH, false},
                           {PageId::main, mainp::FILE_LENGTH_KB, false},
                           {PageId::main, mainp::AVG_KBPS, false},
                           {PageId::main, mainp::MAX_KBPS, false},
                           {PageId::main, mainp::START_FRAME, true}} +
         all(PageId::advanced, CQ_CONTROLS, true)},
    {"constant quantization held to the maximum bitrate",
     [](World& w) {
         opened(w);
         // Holding to the maximum bitrate brings back max kbps alone.
         w.settings.constant_quant = w.settings.cq_max_bitrate = true;
         w.settings.max_bitrate_enabled = true;
         w.settings.bitrate_choice_enabled = false;
     },
     {{PageId::main, mainp::MAX_KBPS, true}, {PageId::main, mainp::AVG_KBPS, false}}},
    {"interlaced", [](World& w) { w.settings.interlaced = true; },
     {{PageId::advanced, adv::TFF, true},
      {PageId::advanced, adv::BFF, true},
      {PageId::main, mainp::INTERLACED, true}}},
    {"pulldown", [](World& w) { w.settings.pulldown = true; },
     {{PageId::main, mainp::INTERLACED, false},
      {PageId::advanced, adv::TFF, false},
      {PageId::advanced, adv::BFF, false}}},
    {"autogop off", [](World& w) { w.settings.auto_gop = false; },
     all(PageId::advanced, GOP_CONTROLS, true)},
    {"custom matrix",
     [](World& w) { w.settings.matrix_mode = MatrixMode::custom; },
     {{PageId::matrix, mtx::COMBO, false},
      {PageId::matrix, mtx::LOAD, true},
      {PageId::matrix, mtx::SAVE_CQM, true},
      {PageId::matrix, mtx::SAVE_MTX, true},
      {PageId::matrix, mtx::intra_cell(0), false},
      {PageId::matrix, mtx::intra_cell(1), true},
      {PageId::matrix, mtx::non_intra_cell(63), true},
      {PageId::matrix, mtx::ADAPTIVE, true}}},
    {"a source opened after the Preview/Chapters page was entered without one",
     [](World& w) {
         opened(w);
         // An opened source does not unlock the preview controls until the page has been set up
         // with it.
         w.preview_ready = false;
     },
     all(PageId::preview, source_controls(false), false)},
    {"a scan ran on the page (it can only be started there)",
     [](World& w) { w.preview_ready = true; },
     all(PageId::preview, source_controls(false), true)},
    {"a running scan keeps its button and the list",
     [](World& w) {
         opened(w);
         // During a scan, the scan button and the chapter list stay usable while the other source
         // controls are locked, and encode stays enabled.
         w.scan_running = true;
     },
     std::vector<Expected>{{PageId::preview, prv::SCAN, true},
                           {PageId::preview, prv::CHAPTER_LIST, true},
                           {PageId::preview, prv::PREVIEW_BOX, true},
                           {PageId::window, win::ENCODE, true}} +
         all(PageId::preview, source_controls(true), false)},
};

TEST(ComputedEnabledStates, MatchWhatTheHandlersSet) {
    for (const Situation& situation : SITUATIONS) {
        SCOPED_TRACE(situation.name);
        World w;
        situation.set_up(w);
        // Only the listed controls are compared, one failure line per mismatch, each traced with
        // the situation's name.
        const EnablingInputs in{w.settings, w.source, w.scan_running, w.preview_ready};
        for (const Expected& e : situation.expected)
            EXPECT_EQ(control_enabled(e.page, e.id, in), e.enabled)
                << "page " << static_cast<int>(e.page) << " control " << e.id;
    }
}

// Every control a page builds gets its state from its page's function, and the page models
// follow the data after a refresh.
TEST(ComputedEnabledStates, AreAppliedToEveryPage) {
    // The World supplies only its source. Core's settings get their own flags, adding pulldown and
    // a custom matrix, so the comparison covers controls that the opened situations leave alike.
    World w;
    opened(w);
    Core core;
    core.settings.pulldown = true;
    core.settings.matrix_mode = MatrixMode::custom;
    core.settings.input_opened = true;
    core.source = w.source;
    core.preview_ready = true;
    apply_enabled_states(core);
    // The preview page's states are applied by a separate call. Without it, the preview models
    // would not match control_enabled.
    apply_preview_enabled_states(core);
    // Built with scan_running false and preview_ready true, to match what the Core was given.
    const EnablingInputs in{core.settings, core.source, false, true};
    for (PageId page :
         {PageId::window, PageId::main, PageId::advanced, PageId::matrix, PageId::preview})
        for (int id : core.ui.page(page).ids())
            EXPECT_EQ(core.ui.page(page).enabled(id), control_enabled(page, id, in))
                << "page " << static_cast<int>(page) << " control " << id;
    // These fixed checks keep the loop from passing on mere agreement: pulldown locks the
    // interlaced box, the custom matrix enables the cells, and preview_ready enables the slider.
    EXPECT_FALSE(core.ui.main.enabled(mainp::INTERLACED));
    EXPECT_TRUE(core.ui.matrix.enabled(mtx::intra_cell(5)));
    EXPECT_TRUE(core.ui.preview.enabled(prv::SLIDER));
}

}  // namespace
}  // namespace qv
