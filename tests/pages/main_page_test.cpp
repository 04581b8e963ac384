/*
 * Drives the Main page the way PageTest drives the window: simulated clicks, checks and entry
 * edits, after which it inspects the message line, the page models and core.settings. A table test
 * runs each control's event in turn on one Core, so state left by one case carries into the next.
 * The other tests trace derived values by hand. These include the file length and average bitrate
 * converted over the source's duration, the average held at or below the maximum, and the frame
 * range clamped to the source. They also cover the Advanced page controls that Main page choices
 * switch, and the clamping and source warnings of the Make DVD compliant button.
 */
#include "app/main_page.h"

#include <algorithm>

#include "page_fixture.h"

namespace qv {
namespace {

// Takes the text by value and turns line breaks into spaces, so a displayed message holding line
// breaks compares equal to the one-line expected string.
std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Only gives the tests a suite name; the Core, the simulated events and the message history all
// come from PageTest.
class MainPage : public PageTest {};

// How a case drives its control: select and on both check it, off unchecks it, click sends a bare
// click, and focus only gains focus.
enum class Act { select, on, off, click, focus };

struct MessageCase {
    mainp::Id id;
    Act act;
    const char* expected;  // what the message line shows afterwards
};

// The cases run on the same Core in table order, so each starts from the state the earlier ones
// left, such as interlaced turned on just before it is turned off. Every expected text starts with
// a space, as the shown messages do, and the focus cases expect an empty line.
const MessageCase MAIN_MESSAGES[] = {
    {mainp::FILE_LENGTH, Act::select, " please set file length and maximum bitrate"},
    {mainp::AVERAGE_BITRATE, Act::select, " please set average and maximum bitrate"},
    {mainp::FAST, Act::select, " fastest encode, lowest quality but still pretty good :)"},
    {mainp::NORMAL, Act::select, " normal speed encode, normal quality"},
    {mainp::BEST, Act::select, " slowest encode, high quality"},
    {mainp::DC8, Act::select, " dc precision 8 set, recommended for low bitrate"},
    {mainp::DC9, Act::select, " dc precision 9 set, recommended for normal bitrate"},
    {mainp::DC10, Act::select, " dc precision 10 set, recommended for high bitrate"},
    {mainp::DC11, Act::select, " dc precision 11 set, NOT DVD-COMPLIANT !!"},
    {mainp::AR_1_1, Act::select, " aspect ratio set to 1:1, NOT DVD-COMPLIANT !!"},
    {mainp::AR_4_3, Act::select, " aspect ratio set to 4:3"},
    {mainp::AR_16_9, Act::select, " aspect ratio set to 16:9"},
    {mainp::AR_2_21, Act::select, " aspect ratio set to 2.21:1, NOT DVD-COMPLIANT !!"},
    {mainp::INTERLACED, Act::on,
     " changing interlaced also changes TFF/BFF and scan method, set to TFF and alternate"},
    {mainp::INTERLACED, Act::off,
     " changing interlaced also changes scan method, scan method set to zigzag"},
    {mainp::PULLDOWN, Act::on,
     " pulldown turned on, set flags for 23.976 --> 29.97 fps, interlaced is disabled, if your "
     "source is interlaced please de-interlace it first, if input rate is not equal to 23.976, "
     "setting is ignored"},
    {mainp::PULLDOWN, Act::off, " pulldown turned off"},
    {mainp::SCENE_CHANGE, Act::on,
     " scene change detection turned on, new closed GOP on every scene change"},
    {mainp::SCENE_CHANGE, Act::off, " scene change detection turned off"},
    {mainp::AUTOGOP, Act::off, " autogop turned off, you can change GOP settings in Advanced tab"},
    {mainp::AUTOGOP, Act::on, " autogop turned on, maximum GOP length 15, variable B frames"},
    {mainp::CLOSED_GOPS, Act::on, " closedgops turned on, every GOP will be closed"},
    {mainp::CLOSED_GOPS, Act::off, " closedgops turned off"},
    {mainp::PREVIEW, Act::on, " turns on the preview window in the encoder"},
    {mainp::PREVIEW, Act::off, " turns off the preview window in the encoder (default)"},
    {mainp::SHUTDOWN, Act::on,
     " shutdown turned on, system will shutdown in 300 sec after encoding finishes"},
    {mainp::SHUTDOWN, Act::off, " shutdown turned off"},
    {mainp::ALL_FRAMES, Act::click, " frame range set to all frames in video"},
    {mainp::RESET, Act::click, " all values reset to default"},
    // A PAL source of DVD size: nothing about the source is appended.
    {mainp::MAKE_DVD, Act::click, " possible non-DVD compliant settings fixed"},
    {mainp::FILE_LENGTH_KB, Act::focus, ""},
    {mainp::AVG_KBPS, Act::focus, ""},
    {mainp::MAX_KBPS, Act::focus, ""},
    {mainp::START_FRAME, Act::focus, ""},
    {mainp::END_FRAME, Act::focus, ""},
};

TEST_F(MainPage, EveryControlShowsItsMessage) {
    // A 1000-frame source at 25 fps and default DVD size, so the Make DVD compliant case sees a
    // PAL DVD-size source.
    open_source(1000, 25, 1);
    for (const MessageCase& c : MAIN_MESSAGES) {
        SCOPED_TRACE(core.ui.main.label(c.id));
        // Showing a known message first means an empty expected text proves the event cleared the
        // line rather than leaving the old one.
        core.show(" previous message");
        switch (c.act) {
            case Act::select: select(PageId::main, c.id); break;
            case Act::on: check(PageId::main, c.id, true); break;
            case Act::off: check(PageId::main, c.id, false); break;
            case Act::click: click(PageId::main, c.id); break;
            case Act::focus: focus_in(PageId::main, c.id); break;
        }
        EXPECT_EQ(flat(line()), c.expected);
        // A selected radio must still be checked after its handler has run.
        if (c.act == Act::select) {
            EXPECT_TRUE(core.ui.main.checked(c.id));
        }
    }
}

// No source is opened. Each of the four radios stores its 1-based place in this list as
// aspect_ratio, 1 for 1:1 up to 4 for 2.21:1, and leaves exactly one radio checked.
TEST_F(MainPage, AspectRatioRadiosKeepTheNumber) {
    const mainp::Id ids[] = {mainp::AR_1_1, mainp::AR_4_3, mainp::AR_16_9, mainp::AR_2_21};
    for (int n = 1; n <= 4; ++n) {
        select(PageId::main, ids[n - 1]);
        EXPECT_EQ(static_cast<int>(core.settings.aspect_ratio), n);
        for (mainp::Id other : ids) EXPECT_EQ(core.ui.main.checked(other), other == ids[n - 1]);
    }
}

TEST_F(MainPage, BitrateModeSwitchesTheEntries) {
    // 2500 frames at 25 fps; each bitrate mode enables the entry it reads from and disables the
    // other, while the maximum stays enabled in both.
    open_source(2500, 25, 1);
    select(PageId::main, mainp::FILE_LENGTH);
    EXPECT_TRUE(core.ui.main.enabled(mainp::FILE_LENGTH_KB));
    EXPECT_FALSE(core.ui.main.enabled(mainp::AVG_KBPS));
    EXPECT_TRUE(core.ui.main.enabled(mainp::MAX_KBPS));
    // The maximum is flagged on in settings too, not only enabled on the page.
    EXPECT_TRUE(core.settings.max_bitrate_enabled);
    select(PageId::main, mainp::AVERAGE_BITRATE);
    EXPECT_FALSE(core.ui.main.enabled(mainp::FILE_LENGTH_KB));
    EXPECT_TRUE(core.ui.main.enabled(mainp::AVG_KBPS));
    EXPECT_TRUE(core.ui.main.enabled(mainp::MAX_KBPS));
}

TEST_F(MainPage, FileLengthGivesTheAverageWithinTheMaximum) {
    open_source(2500, 25, 1);
    select(PageId::main, mainp::FILE_LENGTH);
    // 100 s, 50000 kbytes = 409600 kbit: 4096 kb/s, below the maximum of 8000.
    enter(mainp::FILE_LENGTH_KB, "50000");
    // The derived average is written into its entry and into settings, while the typed length
    // stays as typed.
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "4096");
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "50000");
    EXPECT_EQ(core.settings.avg_bitrate_value, 4096);
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "8000");

    // With a maximum of 4000 the average is held there and the length follows: 4000 * 100 / 8.
    core.ui.main.set_text(mainp::MAX_KBPS, "4000");
    enter(mainp::FILE_LENGTH_KB, "50000");
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "4000");
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "50000");
    EXPECT_EQ(core.settings.avg_bitrate_value, 4000);
    EXPECT_EQ(core.settings.max_bitrate_value, 4000);
    EXPECT_EQ(core.settings.file_length_kb_value, 50000);

    // Repeating the event changes nothing.
    focus_out(PageId::main, mainp::FILE_LENGTH_KB);
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "4000");
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "50000");
}

TEST_F(MainPage, FileLengthBelowOneOrUnreadable) {
    open_source(2500, 25, 1);
    select(PageId::main, mainp::FILE_LENGTH);
    enter(mainp::FILE_LENGTH_KB, "12500");  // 102400 kbit over 100 s
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "1024");
    enter(mainp::FILE_LENGTH_KB, "");  // keeps the previous length
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "12500");
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "1024");
    // A length of 0 is raised to 1, in the entry and in file_length_kb_value alike, before the
    // average is derived from it.
    enter(mainp::FILE_LENGTH_KB, "0");
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "1");
    EXPECT_EQ(core.settings.file_length_kb_value, 1);
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "0");  // 8 kbit over 100 s rounds to 0
}

// Both cases leave no positive duration to divide by: a rate numerator of 0, or a range whose
// count comes out as 10 - 20 + 1 = -9.
TEST_F(MainPage, FileLengthWithoutARangeOrRateKeepsTheAverage) {
    struct Case {
        const char* what;
        int frames, num, den, start, end;
    } cases[] = {{"no frame rate", 2500, 0, 1, 0, 2499}, {"start after end", 2500, 25, 1, 20, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_source(c.frames, c.num, c.den);
        // The range goes straight into settings with frames_to_encode kept as end - start + 1,
        // since no entry event sets it here.
        core.settings.start_frame_value = c.start;
        core.settings.end_frame_value = c.end;
        core.settings.frames_to_encode = c.end - c.start + 1;
        // The average is set in both the entry and settings so that a change to either is caught.
        core.ui.main.set_text(mainp::AVG_KBPS, "3000");
        core.settings.avg_bitrate_value = 3000;
        core.ui.main.set_text(mainp::FILE_LENGTH_KB, "777");
        // Only the focus loss is sent; the 777 must neither be rewritten nor turned into an
        // average.
        focus_out(PageId::main, mainp::FILE_LENGTH_KB);
        EXPECT_EQ(main_text(mainp::AVG_KBPS), "3000");
        EXPECT_EQ(core.settings.avg_bitrate_value, 3000);
        EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "777");
        // Nothing is shown either: the line still holds what open_source left.
        EXPECT_EQ(line(), " source opened");
    }
}

TEST_F(MainPage, AverageAndMaximumPushEachOther) {
    // 2500 frames at 25 fps make 100 s. Each change of the average redraws the file length, while
    // a change of the maximum only moves the average.
    open_source(2500, 25, 1);
    // show_file_length after the average: 4000 * 100 / 1.024 = 390625, div 8.
    enter(mainp::AVG_KBPS, "4000");
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "48828");
    EXPECT_EQ(core.settings.file_length_kb_value, 48828);

    enter(mainp::AVG_KBPS, "9000");  // above the maximum of 8000: the maximum follows
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "9000");
    EXPECT_EQ(core.settings.max_bitrate_value, 9000);
    // 9000 kb/s over 100 s is 900000 kbit, 878906.25 after dividing by 1.024, and 109863 after
    // dividing by 8 and dropping the fraction.
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "109863");

    enter(mainp::MAX_KBPS, "3000");  // below the average: the average follows
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "3000");
    EXPECT_EQ(core.settings.avg_bitrate_value, 3000);
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "109863");  // not redrawn by the maximum

    enter(mainp::MAX_KBPS, "");  // unreadable: the previous maximum
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "3000");
    // An unreadable average likewise keeps its previous value of 3000.
    enter(mainp::AVG_KBPS, "");
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "3000");

    enter(mainp::MAX_KBPS, "0");  // no lower limit
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "0");
    // An average above the maximum of 0 lifts the maximum to 5000, so after either edit the
    // average does not exceed the maximum.
    enter(mainp::AVG_KBPS, "5000");
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "5000");
    EXPECT_LE(core.settings.avg_bitrate_value, core.settings.max_bitrate_value);
}

TEST_F(MainPage, FrameRangeIsCorrected) {
    // Frames 0 to 999 at 25 fps. The cases below run in order on one range, each starting from the
    // range the previous case left.
    open_source(1000, 25, 1);
    struct Case {
        mainp::Id id;
        const char* typed;
        const char* start;
        const char* end;
        int frames;
    } cases[] = {
        {mainp::END_FRAME, "5000", "0", "999", 1000},  // beyond the source
        {mainp::START_FRAME, "500", "500", "999", 500},
        {mainp::END_FRAME, "100", "500", "500", 1},  // below the start
        {mainp::END_FRAME, "", "500", "500", 1},     // unreadable: kept
        {mainp::END_FRAME, "749", "500", "749", 250},
        {mainp::START_FRAME, "-5", "0", "749", 750},  // negative start
        {mainp::START_FRAME, "900", "749", "749", 1},  // after the end
        {mainp::START_FRAME, "", "749", "749", 1},
    };
    // After every edit, the two entries, frames_to_encode and ENCODE_FRAMES agree, with the count
    // being end - start + 1; for example, 500..749 gives 250.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(core.ui.main.label(c.id)) + " <- '" + c.typed + "'");
        enter(c.id, c.typed);
        EXPECT_EQ(main_text(mainp::START_FRAME), c.start);
        EXPECT_EQ(main_text(mainp::END_FRAME), c.end);
        EXPECT_EQ(core.settings.frames_to_encode, c.frames);
        EXPECT_EQ(main_text(mainp::ENCODE_FRAMES), std::to_string(c.frames));
    }
    // The file length follows the range: 4000 kb/s over 1 frame (0.04 s).
    EXPECT_EQ(main_text(mainp::FILE_LENGTH_KB), "19");

    // All frames restores 0 to 999, and its 1000 frames at 25 fps last 40 s, shown as 0:00:40.
    click(PageId::main, mainp::ALL_FRAMES);
    EXPECT_EQ(main_text(mainp::START_FRAME), "0");
    EXPECT_EQ(main_text(mainp::END_FRAME), "999");
    EXPECT_EQ(core.settings.frames_to_encode, 1000);
    EXPECT_EQ(core.settings.end_frame_value, 999);
    EXPECT_EQ(main_text(mainp::ENCODE_HMS), "0:00:40");
}

TEST_F(MainPage, InterlacedAndPulldownSetTheFieldOrder) {
    // No source is opened; the Advanced page model shows what the Main page's interlace and
    // pulldown checkboxes switch there.
    PageModel& a = core.ui.advanced;
    check(PageId::main, mainp::INTERLACED, true);
    EXPECT_TRUE(a.checked(adv::TFF));
    EXPECT_TRUE(a.enabled(adv::TFF));
    EXPECT_TRUE(a.enabled(adv::BFF));
    EXPECT_TRUE(a.checked(adv::ALTERNATE));
    EXPECT_EQ(core.settings.field_order, FieldOrder::top_first);

    // Unchecking interlaced leaves bottom field first checked with both field buttons disabled,
    // and zigzag scan.
    check(PageId::main, mainp::INTERLACED, false);
    EXPECT_TRUE(a.checked(adv::BFF));
    EXPECT_FALSE(a.enabled(adv::TFF));
    EXPECT_FALSE(a.enabled(adv::BFF));
    EXPECT_TRUE(a.checked(adv::ZIGZAG));

    check(PageId::main, mainp::INTERLACED, true);
    // Pulldown over an interlaced setting clears interlaced in settings and disables its checkbox.
    // It also gives the same field and scan state as turning interlaced off.
    check(PageId::main, mainp::PULLDOWN, true);
    EXPECT_FALSE(core.settings.interlaced);
    EXPECT_FALSE(core.ui.main.enabled(mainp::INTERLACED));
    EXPECT_TRUE(a.checked(adv::BFF));
    EXPECT_FALSE(a.enabled(adv::TFF));
    EXPECT_FALSE(a.enabled(adv::BFF));
    EXPECT_EQ(core.settings.scan_method, ScanMethod::zigzag);

    // Pulldown off enables the interlaced checkbox again but does not restore interlaced, so the
    // field buttons stay disabled.
    check(PageId::main, mainp::PULLDOWN, false);
    EXPECT_FALSE(core.settings.interlaced);
    EXPECT_TRUE(core.ui.main.enabled(mainp::INTERLACED));
    EXPECT_TRUE(a.checked(adv::BFF));
    EXPECT_FALSE(a.enabled(adv::BFF));
}

TEST_F(MainPage, AutogopSwitchesTheGopControls) {
    // Autogop off enables the two GOP entries and their spin controls on the Advanced page, and on
    // disables them; streaming the id names the control on failure.
    const adv::Id gop_controls[] = {adv::GOP, adv::B_FRAMES, adv::GOP_SPIN, adv::B_FRAMES_SPIN};
    check(PageId::main, mainp::AUTOGOP, false);
    for (adv::Id id : gop_controls) EXPECT_TRUE(core.ui.advanced.enabled(id)) << id;
    check(PageId::main, mainp::AUTOGOP, true);
    for (adv::Id id : gop_controls) EXPECT_FALSE(core.ui.advanced.enabled(id)) << id;
}

// Changes made by events (profile, shutdown) and one made only in the entry text are all undone,
// so reset rewrites the entries as well as settings; 4000 is the default average.
TEST_F(MainPage, ResetRestoresTheDefaults) {
    select(PageId::main, mainp::BEST);
    check(PageId::main, mainp::SHUTDOWN, true);
    core.ui.main.set_text(mainp::AVG_KBPS, "1234");
    click(PageId::main, mainp::RESET);
    EXPECT_EQ(core.settings.profile, Profile::normal);
    EXPECT_FALSE(core.settings.shutdown);
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "4000");
}

// A reset without a valid input locks the output and log buttons even when file names are kept;
// choosing an input unlocks them.
TEST_F(MainPage, ResetWithoutAValidInputLocksTheFileButtons) {
    core.settings.output_path = "/videos/out.m2v";
    core.settings.log_path = "/videos/out.log";
    core.settings.output_set = core.settings.log_set = true;
    // Settings were changed directly, so the pages are refreshed to derive the buttons' enabled
    // state from them before the reset.
    refresh_pages(core);
    EXPECT_TRUE(core.ui.main.enabled(mainp::OUTPUT));
    EXPECT_TRUE(core.ui.main.enabled(mainp::LOG));
    click(PageId::main, mainp::RESET);
    EXPECT_FALSE(core.ui.main.enabled(mainp::OUTPUT));
    EXPECT_FALSE(core.ui.main.enabled(mainp::LOG));
    EXPECT_EQ(main_text(mainp::OUTPUT), OUTPUT_CAPTION_UNSET);
}

TEST_F(MainPage, MakeDvdCompliantCorrectsTheRecord) {
    // Each value is first put outside DVD limits. The bitrates and timecode are set only as entry
    // text without events, so the button itself reads them from the entries.
    open_source(1000, 25, 1);
    select(PageId::main, mainp::AR_2_21);
    select(PageId::main, mainp::DC11);
    check(PageId::main, mainp::AUTOGOP, false);
    type(PageId::advanced, adv::GOP, "18");
    type(PageId::advanced, adv::B_FRAMES, "2");
    check(PageId::advanced, adv::VBV_CHECK, false);
    core.ui.main.set_text(mainp::AVG_KBPS, "12000");
    core.ui.main.set_text(mainp::MAX_KBPS, "15000");
    core.ui.advanced.set_text(adv::HOUR, "30");
    core.ui.advanced.set_text(adv::MIN, "75");
    core.ui.advanced.set_text(adv::FRAME, "x");
    core.ui.advanced.set_text(adv::SEC, "12");

    // The fix clamps aspect ratio to 16:9 (number 3), DC precision to 10, GOP 18 to 15 in entry
    // and spin, average to 9000 and maximum to 9800, and turns VBV check on. It also clamps hour
    // 30 to 23 and minute 75 to 59. The unreadable frame becomes 0, while B frames 2 and second 12
    // stay.
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_TRUE(core.ui.main.checked(mainp::AR_16_9));
    EXPECT_EQ(static_cast<int>(core.settings.aspect_ratio), 3);
    EXPECT_TRUE(core.ui.main.checked(mainp::DC10));
    EXPECT_EQ(adv_text(adv::GOP), "15");
    EXPECT_EQ(core.ui.advanced.position(adv::GOP_SPIN), 15);
    EXPECT_EQ(adv_text(adv::B_FRAMES), "2");
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "9000");
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "9800");
    EXPECT_EQ(core.settings.avg_bitrate_value, 9000);
    EXPECT_EQ(core.settings.max_bitrate_value, 9800);
    EXPECT_TRUE(core.settings.vbv_check);
    EXPECT_EQ(adv_text(adv::HOUR), "23");
    EXPECT_EQ(adv_text(adv::MIN), "59");
    EXPECT_EQ(adv_text(adv::SEC), "12");
    EXPECT_EQ(adv_text(adv::FRAME), "0");
    EXPECT_EQ(line(), " possible non-DVD compliant settings fixed");

    // Each limit on its own: an average below 9000 stays.
    core.ui.main.set_text(mainp::AVG_KBPS, "5000");
    // Only the maximum of 20000 is capped, to 9800.
    core.ui.main.set_text(mainp::MAX_KBPS, "20000");
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_EQ(main_text(mainp::AVG_KBPS), "5000");
    EXPECT_EQ(main_text(mainp::MAX_KBPS), "9800");
}

TEST_F(MainPage, MakeDvdCompliantUnderConstantQuantization) {
    open_source(1000, 25, 1);
    // Constant quantization disables the maximum entry; the fix enables it again, flags it in
    // settings and checks the VBV maximum check on the Advanced page.
    check(PageId::advanced, adv::CONSTANT_QUANT, true);
    EXPECT_FALSE(core.ui.main.enabled(mainp::MAX_KBPS));
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_TRUE(core.ui.main.enabled(mainp::MAX_KBPS));
    EXPECT_TRUE(core.settings.max_bitrate_enabled);
    EXPECT_TRUE(core.ui.advanced.checked(adv::CHECK_VBV_MAX));
}

TEST_F(MainPage, MakeDvdCompliantSetsPulldownOnlyForFilmRate) {
    // 24000/1001 fps at 720x480 is a film-rate source; ASSERT stops here if the properties do not
    // flag it, since the rest depends on that.
    open_source(2400, 24000, 1001, 720, 480);
    ASSERT_TRUE(core.source.film_rate);
    check(PageId::main, mainp::INTERLACED, true);
    // On a film-rate source the fix turns pulldown on, bringing the same interlaced, field and
    // scan changes as the pulldown checkbox.
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_TRUE(core.settings.pulldown);
    EXPECT_FALSE(core.settings.interlaced);
    EXPECT_FALSE(core.ui.main.enabled(mainp::INTERLACED));
    EXPECT_TRUE(core.ui.advanced.checked(adv::BFF));
    EXPECT_FALSE(core.ui.advanced.enabled(adv::TFF));
    EXPECT_FALSE(core.ui.advanced.enabled(adv::BFF));
    EXPECT_TRUE(core.ui.advanced.checked(adv::ZIGZAG));
    // With pulldown set the film-rate NTSC source raises nothing more.
    EXPECT_EQ(line(), " possible non-DVD compliant settings fixed");

    // A 25 fps source opened on the same Core: pulldown checked there is turned off by the fix,
    // and interlaced is enabled again but left unchecked.
    open_source(1000, 25, 1);
    check(PageId::main, mainp::PULLDOWN, true);
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_FALSE(core.settings.pulldown);
    EXPECT_FALSE(core.settings.interlaced);
    EXPECT_TRUE(core.ui.main.enabled(mainp::INTERLACED));
    EXPECT_TRUE(core.ui.advanced.checked(adv::BFF));
}

TEST_F(MainPage, MakeDvdCompliantAppendsTheSourceFindings) {
    // 800x600 at 30 fps breaks both size limits and the frame rate, so each finding is appended
    // after the fixed message as its own WARNING.
    open_source(1000, 30, 1, 800, 600);
    click(PageId::main, mainp::MAKE_DVD);
    EXPECT_EQ(flat(line()),
              " possible non-DVD compliant settings fixed, WARNING, width > 720, height > 576, "
              "please resize source, WARNING, frame rate NOT DVD compliant, WARNING, "
              "resolution/frame rate mismatch");
}

}  // namespace
}  // namespace qv
