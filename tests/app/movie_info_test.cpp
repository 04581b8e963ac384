/*
 * Tests the code that fills the main page with movie information, works out the expected output
 * size, refreshes page text and enabling, and switches tabs. open_source sets up a Core as if a
 * 720x576 source with a given frame count and rate were open, with the whole range selected. A
 * Core with nothing opened shows dashes or empty values instead.
 */
#include "app/movie_info.h"

#include <gtest/gtest.h>

#include "app/page_refresh.h"
#include "app/settings_load.h"

namespace qv {
namespace {

TEST(FormatHms, EightColumnsWithAsterisksPastNinetyNineHours) {
    // Hours are right-aligned in two columns, and minutes and seconds take two digits each. 5400 s
    // is 1 h 30 min. From 100 hours on the hours no longer fit and are shown as "**".
    EXPECT_EQ(format_hms(5400), " 1:30:00");
    EXPECT_EQ(format_hms(59), " 0:00:59");
    EXPECT_EQ(format_hms(0), " 0:00:00");
    EXPECT_EQ(format_hms(99 * 3600 + 59 * 60 + 59), "99:59:59");
    EXPECT_EQ(format_hms(100 * 3600), "**:00:00");
}

// Sets the fields the display code reads. fps is num/den and duration is frames/fps; for example,
// 135000 frames at 25/1 give 5400 s.
void open_source(Core& core, int frames, int num, int den) {
    core.settings.input_opened = true;
    core.source.width = 720;
    core.source.height = 576;
    core.source.frame_count = frames;
    core.source.rate_num = num;
    core.source.rate_den = den;
    core.source.fps = static_cast<float>(static_cast<double>(num) / den);
    core.source.duration_s = static_cast<float>(frames / (static_cast<double>(num) / den));
    core.settings.start_frame_value = 0;
    core.settings.end_frame_value = frames - 1;
    core.settings.frames_to_encode = frames;
}

TEST(ShowMovieInfo, FillsTheBoxOrShowsDashes) {
    Core core;
    open_source(core, 135000, 25, 1);
    show_movie_info(core);
    const PageModel& m = core.ui.main;
    EXPECT_EQ(m.text(mainp::MOVIE_SIZE), "720 x 576");
    EXPECT_EQ(m.text(mainp::MOVIE_RATE), "25.0000");
    EXPECT_EQ(m.text(mainp::MOVIE_FRAMES), "135000");
    EXPECT_EQ(m.text(mainp::MOVIE_SEC), "5400.00");
    // The page shows the time without the leading blank that format_hms gives " 1:30:00".
    EXPECT_EQ(m.text(mainp::MOVIE_HMS), "1:30:00");
    EXPECT_EQ(m.text(mainp::ENCODE_HMS), "1:30:00");
    EXPECT_EQ(m.text(mainp::START_FRAME), "0");
    EXPECT_EQ(m.text(mainp::END_FRAME), "134999");
    EXPECT_TRUE(m.enabled(mainp::ALL_FRAMES));

    Core none;
    show_movie_info(none);
    EXPECT_EQ(none.ui.main.text(mainp::MOVIE_SIZE), "-");
    EXPECT_EQ(none.ui.main.text(mainp::START_FRAME), "-");
    // Besides the dashes, showing information for no source also sets frames_to_encode to 0.
    EXPECT_EQ(none.settings.frames_to_encode, 0);
    EXPECT_FALSE(none.ui.main.enabled(mainp::ALL_FRAMES));
}

// "reset GUI to default" draws the matrix cells and the movie information from the defaults.
TEST(ResetGuiToDefault, RedrawsTheMatrixCellsAndTheMovieInformation) {
    Core core;
    // Cells and fields are edited first so the test can see that the reset overwrites them rather
    // than leaving them as they are.
    core.ui.matrix.set_text(mtx::intra_cell(2), "17");
    core.ui.matrix.set_text(mtx::non_intra_cell(63), "16");
    core.ui.main.set_text(mainp::MOVIE_SIZE, "720 x 576");
    core.ui.main.set_text(mainp::ENCODE_FRAMES, "250");
    reset_gui_to_default(core);
    EXPECT_EQ(core.ui.matrix.text(mtx::intra_cell(2)), "19");  // MPEG
    EXPECT_EQ(core.ui.matrix.text(mtx::non_intra_cell(63)), "33");
    EXPECT_EQ(core.ui.main.text(mainp::MOVIE_SIZE), "-");
    EXPECT_EQ(core.ui.main.text(mainp::ENCODE_FRAMES), "-");
}

TEST(ShowFileLength, FromTheAverageBitrateOverTheRange) {
    Core core;
    open_source(core, 2500, 25, 1);
    core.settings.avg_bitrate = "4000";
    show_file_length(core);
    // 2500 frames at 25 fps last 100 s. The expected 48828 equals 4000 × 1000 bits × 100 s / 8 /
    // 1024, rounded down.
    EXPECT_EQ(core.settings.file_length_kb, "48828");

    core.source.fps = 0.5f;  // at most one frame per second: no length
    show_file_length(core);
    EXPECT_EQ(core.settings.file_length_kb, "0");

    Core none;
    none.settings.file_length_kb = "123";
    show_file_length(none);
    // With no source the size text is emptied, not set to "0".
    EXPECT_EQ(none.settings.file_length_kb, "");
}

TEST(RefreshPages, ShowsFilesChaptersAndEnabling) {
    Core core;
    ScriptedShell shell;
    core.shell = &shell;
    open_source(core, 1000, 25, 1);
    core.settings.input_valid = true;
    // A long input path is shortened to its first part, "...", and the end of the path, as the
    // expected text below shows.
    core.settings.input_path = "/very/long/path/to/the/videos/of/the/holiday/movie.avs";
    core.settings.output_set = true;
    core.settings.output_chosen = true;
    core.settings.output_path = "/v/out.m2v";
    core.settings.chapter_count = 3;
    // Chapters 500 and 20 arrive unsorted and 1001 lies past the 1000 frames. The list box shows
    // 20 and 500, right-aligned in eight columns.
    core.settings.chapters[1] = 500;
    core.settings.chapters[2] = 20;
    core.settings.chapters[3] = 1001;  // beyond the source: dropped
    refresh_pages(core);
    EXPECT_EQ(core.ui.main.text(mainp::INPUT), "input: /very.../videos/of/the/holiday/movie.avs");
    EXPECT_EQ(core.ui.main.text(mainp::OUTPUT), "output: /v/out.m2v");
    EXPECT_TRUE(core.ui.main.enabled(mainp::LOG));
    EXPECT_TRUE(core.ui.window.enabled(win::ENCODE));
    EXPECT_EQ(core.ui.preview.entries(prv::CHAPTER_LIST),
              (std::vector<std::string>{"      20", "     500"}));
    EXPECT_TRUE(core.ui.main.enabled(mainp::MAX_KBPS));

    // A script whose library is not loaded cannot be encoded.
    core.source.is_script = true;
    refresh_pages(core);
    EXPECT_FALSE(core.ui.window.enabled(win::ENCODE));
}

TEST(SelectPage, RefusedDuringAScanOtherwiseClearsTheLine) {
    Core core;
    ScriptedShell shell;
    core.shell = &shell;
    core.show(" something");
    // Switching to page 1 clears the message line, fills the QV.ini list on the advanced page and
    // clears focus once through the shell.
    select_page(core, 1);
    EXPECT_EQ(core.message.displayed_text(), "");
    EXPECT_FALSE(core.ui.advanced.entries(adv::QV_INI_LIST).empty());
    EXPECT_EQ(shell.focus_clears, 1);

    select_page(core, 3);  // no source: the seventeen controls stay off
    for (prv::Id id : prv::SOURCE_CONTROLS) EXPECT_FALSE(core.ui.preview.enabled(id));
    open_source(core, 100, 25, 1);
    // Page 3 shows the current frame from core.frames. The chapter list stays empty because no
    // chapters were set.
    core.frames->current_frame = 42;
    select_page(core, 3);
    for (prv::Id id : prv::SOURCE_CONTROLS) EXPECT_TRUE(core.ui.preview.enabled(id));
    EXPECT_EQ(core.ui.preview.text(prv::CURRENT_FRAME), "42");
    EXPECT_TRUE(core.ui.preview.entries(prv::CHAPTER_LIST).empty());

    // While a scan runs, the switch is refused: the tab selection stays on 3 and the message line
    // explains why.
    core.scan_running = true;
    select_page(core, 0);
    EXPECT_EQ(core.ui.window.selection(win::TABS), 3);
    EXPECT_EQ(core.message.displayed_text(),
              " can't change tab while scene change detection scan is running");
}

}  // namespace
}  // namespace qv
