/*
 * Drives load_settings on user and program settings files, then checks the Settings record, the
 * page controls, the message line and the load result. Most cases go through Loaded, which
 * prepares a fresh core in its own scratch directory, writes the text as user.ini and loads it
 * once. Table-driven tests pair each text with its expected message and an optional check. The
 * cases cover the line grammar, column limits, clamping, the order in which related keywords
 * override each other, chapters, paths, files that cannot be read or are no settings files, notes
 * kept for values the record cannot hold, and round trips through write_settings.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings_load.h"
#include "settings/defaults.h"
#include "settings/settings_writer.h"
#include "test_support.h"

namespace qv {
namespace {

using testing_support::prepare;
using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;
using namespace std::string_literals;

// This is the message after a successful load that names no usable input; most cases expect it
// because their text has no *INFILE line.
constexpr const char* OK_NO_INPUT = " USER ini file successfully processed, WARNING, input file not found";

// For example, error_message("*GOP") gives " error processing ini file:: *GOP", and passing
// "*OUTFILE too long" gives the message for a refused path.
std::string error_message(const std::string& keyword) {
    std::string tag = ": " + keyword;
    return " error processing ini file:" + tag;  // the tag's trailing blanks are not shown
}

// Loads `text` as a user file into a fresh core.
struct Loaded {
    // Declaration order matters: dir and core are constructed before the constructor body uses
    // them, and the default result is overwritten there.
    ScratchDir dir;
    Core core;
    LoadResult result = LoadResult::processed;

    explicit Loaded(const std::string& text) {
        prepare(core, dir);
        write_text(dir.file("user.ini"), text);
        core.settings.user_ini_path = dir.file("user.ini");
        // The load runs inside the constructor, so every check sees the state after exactly one
        // load of the given text.
        result = load_settings(core, SettingsFile::user);
    }
    // The message line as one line (the display breaks long lines).
    std::string message() const {
        std::string text = core.message.message_text();
        for (char& c : text)
            if (c == '\n') c = ' ';
        return text;
    }
    std::string written() {
        // Redirects the user path so the write goes to back.ini and user.ini stays as it was
        // loaded. The result is whatever write_settings left in that file, which is an empty
        // string when the write aborts.
        core.settings.user_ini_path = dir.file("back.ini");
        write_settings(core, SettingsFile::user);
        return read_text(dir.file("back.ini"));
    }
};

// The page settings are all at their defaults.
void expect_defaults(const Settings& s) {
    // These are the values a reset gives. Cases that expect a failed load call this to show that
    // nothing read before the failing line survives.
    EXPECT_EQ(s.avg_bitrate, "4000");
    EXPECT_EQ(s.max_bitrate, "8000");
    EXPECT_EQ(s.profile, Profile::normal);
    EXPECT_FALSE(s.constant_quant);
    EXPECT_TRUE(s.auto_gop);
    EXPECT_FALSE(s.interlaced);
    EXPECT_EQ(s.vbr_bias, "0");
    EXPECT_FALSE(s.output_set);
    EXPECT_FALSE(s.input_valid);
}

// A table row holds a name for SCOPED_TRACE, the file text, the expected one-line message, and a
// check run on the loaded state; nullptr skips the check.
struct ReaderCase {
    const char* name;
    std::string text;
    std::string message;
    std::function<void(Loaded&)> check;
};

// Pads or cuts text to exactly the given number of columns, so the next value starts at a known
// column: pad_to("*BITRATE", 76) + "6000" puts the number in columns 77 to 80.
std::string pad_to(std::string text, std::size_t columns) {
    text.resize(columns, ' ');
    return text;
}

TEST(LoadSettings, LineGrammarAndKeywords) {
    // Each text is a whole user file; rows with a nullptr check test only the message.
    const ReaderCase cases[] = {
        {"keywords ignore case", "*bitrate 5000\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.avg_bitrate, "5000"); }},
        {"a leading blank hides the keyword", " *BITRATE 5000\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.avg_bitrate, "4000"); }},
        {"comments, misspellings and empty lines are skipped",
         "; comment\n\n*BITRAT 1\nBITRATE 2\n*WAITS 7\n", OK_NO_INPUT,
         [](Loaded& l) {
             EXPECT_EQ(l.core.settings.avg_bitrate, "4000");
             EXPECT_EQ(l.core.settings.wait_seconds, "7");  // *WAIT matches by its first 5
         }},
        {"number up to column 80 is read", pad_to("*BITRATE", 76) + "6000\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.avg_bitrate, "6000"); }},
        {"number after column 80 is not seen", pad_to("*BITRATE", 80) + "6000\n",
         error_message("*BITRATE"), [](Loaded& l) { expect_defaults(l.core.settings); }},
        {"missing number", "*PROFILE best\n*BITRATE\n", error_message("*BITRATE"),
         [](Loaded& l) {
             // The failing *BITRATE line also undoes the *PROFILE best read before it: after a
             // failed load every page setting is at its default.
             expect_defaults(l.core.settings);
             EXPECT_EQ(l.result, LoadResult::processing_error);
         }},
        {"one number short", "*FRAMES 100\n", error_message("*FRAMES"), nullptr},
        {"malformed number", "*GOP 12 x\n", error_message("*GOP"), nullptr},
        {"an integer keyword rejects a real", "*WAIT 2.5\n", error_message("*WAIT"), nullptr},
        {"*CQ needs its blank", "*CQ_MAXBITRATE 4\n*CQ\n", error_message("*CQ"), nullptr},
        {"numbers after the needed ones are ignored", "*FRAMES 5, 900, 77 junk\n", OK_NO_INPUT,
         [](Loaded& l) {
             EXPECT_EQ(l.core.settings.start_frame, "5");
             EXPECT_EQ(l.core.settings.end_frame, "900");
             // frames_to_encode is derived, not read: frames 5 to 900 inclusive give 900 - 5 + 1 =
             // 896.
             EXPECT_EQ(l.core.settings.frames_to_encode, 896);
         }},
        {"profile words", "*PROFILE Normal quality\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.profile, Profile::normal); }},
        {"leftmost word wins", "*PROFILE best of fast\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.profile, Profile::best); }},
        {"word within the start limit", "*PROFILE" + std::string(67, ' ') + "FAST\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.profile, Profile::fast); }},
        {"word past the start limit", "*PROFILE" + std::string(68, ' ') + "FAST\n", OK_NO_INPUT,
         [](Loaded& l) {
             // The 8-character keyword plus 68 blanks puts FAST in column 77, one past column 76,
             // which the previous case still reads. The word is not seen, the profile stays
             // normal, and the keyword is not marked seen.
             EXPECT_EQ(l.core.settings.profile, Profile::normal);
             EXPECT_FALSE(l.core.settings.seen[kw::PROFILE]);
         }},
        {"aspect 16:9 is read", "*ASPECT 16:9\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.aspect_ratio, AspectRatio::sixteen_nine); }},
        {"aspect 1:2.21", "*ASPECT 1:2.21\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.aspect_ratio, AspectRatio::two_two_one); }},
        {"aspect 2.21:1", "*ASPECT 2.21:1\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.aspect_ratio, AspectRatio::two_two_one); }},
        {"qvlow before qv", "*MATRIX qvlow\n", OK_NO_INPUT,
         [](Loaded& l) {
             // The numeric matrix id, the combo's text and the combo's index move together. A name
             // that begins with qv still selects QVLOW, so the longer name is matched before the
             // shorter one it starts with.
             EXPECT_EQ(l.core.settings.builtin_matrix, 12);
             EXPECT_EQ(l.core.ui.matrix.text(mtx::COMBO), "QVLOW");
             EXPECT_EQ(l.core.ui.matrix.selection(mtx::COMBO), 5);
         }},
        {"hvsbetter before hvsbest", "*MATRIX HVSBETTER\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.builtin_matrix, 8); }},
        {"a matrix name nobody knows selects mpeg", "*MATRIX qlb\n*MATRIX nonsense\n", OK_NO_INPUT,
         [](Loaded& l) {
             // The unknown name, read after qlb, replaces it instead of being ignored, and the
             // matrix mode returns to builtin.
             EXPECT_EQ(l.core.settings.builtin_matrix, 1);
             EXPECT_EQ(l.core.settings.matrix_mode, MatrixMode::builtin);
         }},
        {"scan method and cpu words", "*SCANMETHOD alt\n*CPU SSE3\n", OK_NO_INPUT,
         [](Loaded& l) {
             EXPECT_EQ(l.core.settings.scan_method, ScanMethod::alternate);
             EXPECT_EQ(l.core.settings.cpu, Cpu::sse3);
         }},
        {"the last occurrence wins", "*BITRATE 3000\n*BITRATE 3500\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.avg_bitrate, "3500"); }},
        {"error tag of a late line", "*BITRATE 3000\n*TIMECODE 1 2 3\n", error_message("*TIMECODE"),
         [](Loaded& l) {
             // Only the late line is named in the error, yet the *BITRATE before it is gone too,
             // and no keyword counts as seen.
             expect_defaults(l.core.settings);
             for (bool seen : l.core.settings.seen) EXPECT_FALSE(seen);
         }},
    };
    // Each case loads into its own Loaded, so cases share no state, and SCOPED_TRACE names the
    // case in any failure.
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(c.text);
        EXPECT_EQ(l.message(), c.message);
        if (c.check) c.check(l);
    }
}

TEST(LoadSettings, ClampsAndApplyOrder) {
    const ReaderCase cases[] = {
        {"clamps", "*TIMECODE 30 75 10 99\n*BIAS 250\n*WAIT -3\n*GOP 40 5\n", OK_NO_INPUT,
         [](Loaded& l) {
             // Each field is clamped to its range: hours 30 become 23, minutes 75 become 59,
             // frames 99 become 59, bias 250 becomes 100, wait -3 becomes 0, GOP length 40 becomes
             // 36 and B frames 5 become 2. A *GOP line also turns automatic GOP off and enables
             // its spin controls.
             const Settings& s = l.core.settings;
             EXPECT_EQ(s.timecode_hours, "23");
             EXPECT_EQ(s.timecode_minutes, "59");
             EXPECT_EQ(s.timecode_seconds, "10");
             EXPECT_EQ(s.timecode_frames, "59");
             EXPECT_EQ(s.vbr_bias, "100");
             EXPECT_EQ(s.wait_seconds, "0");
             EXPECT_FALSE(s.auto_gop);
             EXPECT_EQ(s.gop_length, "36");
             EXPECT_EQ(s.b_frames, "2");
             EXPECT_EQ(l.core.ui.advanced.position(adv::GOP_SPIN), 36);
             EXPECT_TRUE(l.core.ui.advanced.enabled(adv::GOP_SPIN));
             EXPECT_TRUE(l.core.ui.advanced.enabled(adv::B_FRAMES));
         }},
        {"gop low clamp", "*GOP 0 -1\n", OK_NO_INPUT,
         [](Loaded& l) {
             // At the lower bounds, GOP length 0 becomes 1 and B frames -1 become 0, and the spin
             // position follows the clamped value.
             EXPECT_EQ(l.core.settings.gop_length, "1");
             EXPECT_EQ(l.core.settings.b_frames, "0");
             EXPECT_EQ(l.core.ui.advanced.position(adv::B_FRAMES_SPIN), 0);
         }},
        {"pulldown overrides interlaced", "*PULLDOWN\n*TFF\n*SCANMETHOD alt\n*INTERLACED\n",
         OK_NO_INPUT,
         [](Loaded& l) {
             // *PULLDOWN wins although *INTERLACED comes last: interlacing is cleared, scan and
             // field order fall back to zigzag and bottom first despite *SCANMETHOD alt and *TFF,
             // and both the interlace control and the TFF control are disabled.
             const Settings& s = l.core.settings;
             EXPECT_TRUE(s.pulldown);
             EXPECT_FALSE(s.interlaced);
             EXPECT_EQ(s.scan_method, ScanMethod::zigzag);
             EXPECT_EQ(s.field_order, FieldOrder::bottom_first);
             EXPECT_FALSE(l.core.ui.main.enabled(mainp::INTERLACED));
             EXPECT_FALSE(l.core.ui.advanced.enabled(adv::TFF));
         }},
        {"interlaced alone", "*INTERLACED\n", OK_NO_INPUT,
         [](Loaded& l) {
             // *INTERLACED alone implies alternate scan and top field first; when written back it
             // yields *INTERLACED followed by *TFF.
             EXPECT_EQ(l.core.settings.scan_method, ScanMethod::alternate);
             EXPECT_EQ(l.core.settings.field_order, FieldOrder::top_first);
             EXPECT_TRUE(l.core.ui.advanced.enabled(adv::BFF));
             EXPECT_EQ(l.written(),
                       "*BITRATE          4000\n*INTERLACED\n*TFF\n*MATRIX           mpeg\n");
         }},
        {"scan and field order override what interlaced implies",
         "*BFF\n*SCANMETHOD zigzag\n*INTERLACED\n", OK_NO_INPUT,
         [](Loaded& l) {
             // An explicit *BFF and *SCANMETHOD zigzag beat what *INTERLACED implies, even when
             // *INTERLACED is read after them.
             EXPECT_EQ(l.core.settings.scan_method, ScanMethod::zigzag);
             EXPECT_EQ(l.core.settings.field_order, FieldOrder::bottom_first);
         }},
        {"custom matrix overrides matrix", "*CUSTOMMATRIX\n" + [] {
             // Builds the values 1 to 128 with a blank line after every tenth, so the reader must
             // collect values across lines and skip the empty ones.
             std::string v;
             for (int i = 1; i <= 128; ++i) v += std::to_string(i) + (i % 10 == 0 ? "\n\n" : " ");
             return v + "\n";
         }() + "*MATRIX notch\n",
         OK_NO_INPUT,
         [](Loaded& l) {
             // The first 64 values fill the intra matrix and the next 64 the non-intra one, so
             // non-intra index 0 holds 65. *MATRIX notch, read later, does not undo custom mode;
             // the combo is disabled and CQM saving is enabled.
             const Settings& s = l.core.settings;
             EXPECT_EQ(s.matrix_mode, MatrixMode::custom);
             EXPECT_EQ(s.builtin_matrix, CUSTOM_MATRIX);
             EXPECT_EQ(s.custom_intra[1], 2);
             EXPECT_EQ(s.custom_intra[63], 64);
             EXPECT_EQ(s.custom_non_intra[0], 65);
             EXPECT_EQ(s.custom_non_intra[63], 128);
             EXPECT_FALSE(l.core.ui.matrix.enabled(mtx::COMBO));
             EXPECT_TRUE(l.core.ui.matrix.enabled(mtx::SAVE_CQM));
         }},
        {"custom matrix short of values", "*CUSTOMMATRIX\n1 2 3\n", error_message("*CUSTOMMATRIX"),
         [](Loaded& l) {
             // With only three of the 128 values the load fails, and the custom intra matrix keeps
             // the content it had before.
             EXPECT_EQ(l.core.settings.custom_intra, default_intra_matrix);  // left as it was
         }},
        {"max bitrate raised to the bitrate (after)", "*MAXBITRATE 3000\n*BITRATE 5000\n",
         OK_NO_INPUT, [](Loaded& l) { EXPECT_EQ(l.core.settings.max_bitrate, "5000"); }},
        {"max bitrate raised to the bitrate (before)", "*BITRATE 5000\n*MAXBITRATE 3000\n",
         OK_NO_INPUT, [](Loaded& l) { EXPECT_EQ(l.core.settings.max_bitrate, "5000"); }},
        {"max bitrate above the bitrate", "*BITRATE 5000\n*MAXBITRATE 9000\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.max_bitrate, "9000"); }},
        {"bitrate too wide for its entry", "*BITRATE 12345678\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.avg_bitrate, "******"); }},
        {"constant quantization", "*CQ 4.5\n*CQ_PFACTOR 1.27\n*CQ_BFACTOR 0.55\n*BIAS 20\n",
         OK_NO_INPUT,
         [](Loaded& l) {
             // CQ values show three decimals, and the factors move to table steps: 1.27 becomes
             // 1.250 at spin position 14, and 0.55, halfway between steps, becomes 0.500 at
             // position 1. CQ mode disables the bias, the average bitrate entry, the maximum and
             // the encode control.
             const Settings& s = l.core.settings;
             EXPECT_TRUE(s.constant_quant);
             EXPECT_EQ(s.cq_value, "4.500");
             EXPECT_EQ(s.cq_p_factor, "1.250");
             EXPECT_EQ(l.core.ui.advanced.position(adv::P_FACTOR_SPIN), 14);
             EXPECT_EQ(s.cq_b_factor, "0.500");  // halfway: the lower factor
             EXPECT_EQ(l.core.ui.advanced.position(adv::B_FACTOR_SPIN), 1);
             EXPECT_TRUE(l.core.ui.advanced.enabled(adv::QUANT_VALUE));
             EXPECT_TRUE(l.core.ui.advanced.enabled(adv::P_FACTOR_SPIN));
             EXPECT_FALSE(l.core.ui.advanced.enabled(adv::VBR_BIAS));
             EXPECT_FALSE(s.max_bitrate_enabled);
             EXPECT_FALSE(l.core.ui.main.enabled(mainp::AVG_KBPS));
             EXPECT_FALSE(l.core.ui.window.enabled(win::ENCODE));
         }},
        {"factors clamped to the table", "*CQ 5\n*CQ_PFACTOR 9\n*CQ_BFACTOR 0.1\n", OK_NO_INPUT,
         [](Loaded& l) {
             // A factor above the table takes its top entry, 4.000 at position 32, and one below
             // it takes the bottom entry, 0.500.
             EXPECT_EQ(l.core.settings.cq_p_factor, "4.000");
             EXPECT_EQ(l.core.ui.advanced.position(adv::P_FACTOR_SPIN), 32);
             EXPECT_EQ(l.core.settings.cq_b_factor, "0.500");
         }},
        {"cq with max bitrate overrides cq", "*CQ_MAXBITRATE 6\n*CQ 3\n", OK_NO_INPUT,
         [](Loaded& l) {
             // *CQ_MAXBITRATE sets the quantizer even though *CQ comes after it, and it also turns
             // on the maximum bitrate.
             EXPECT_EQ(l.core.settings.cq_value, "6.000");
             EXPECT_TRUE(l.core.settings.cq_max_bitrate);
             EXPECT_TRUE(l.core.settings.max_bitrate_enabled);
         }},
        {"quantizer too wide becomes asterisks and the write aborts", "*CQ 150\n", OK_NO_INPUT,
         [](Loaded& l) {
             // A value too wide for its entry is shown as asterisks; write_settings then refuses
             // to write, leaving the file empty and putting the reason on the message line.
             EXPECT_EQ(l.core.settings.cq_value, "******");
             EXPECT_EQ(l.written(), "");
             EXPECT_EQ(l.core.message.message_text(),
                       " QV.ini write aborted, invalid CQ value, not a number");
         }},
        {"flags", "*NOSEQ_ENDCODE\n*NOVBV\n*NOSCD\n*CLOSEDGOPS\n*SHUTDOWN\n*PREVIEW\n*LASTIFRAME\n"
                  "*ADAPTIVEMATRIX\n*DC_PREC 11\n",
         OK_NO_INPUT,
         [](Loaded& l) {
             // The NO keywords clear their settings and the others set theirs; when written back,
             // *NOSEQ_ENDCODE appears again.
             const Settings& s = l.core.settings;
             EXPECT_FALSE(s.seq_endcode);
             EXPECT_FALSE(s.vbv_check);
             EXPECT_FALSE(s.scene_change);
             EXPECT_TRUE(s.closed_gops && s.shutdown && s.preview && s.last_iframe);
             EXPECT_TRUE(s.adaptive_matrix);
             EXPECT_EQ(s.dc_precision, 11);
             EXPECT_NE(l.written().find("*NOSEQ_ENDCODE\n"), std::string::npos);
         }},
        {"dc precision out of range keeps the default", "*DC_PREC 12\n", OK_NO_INPUT,
         [](Loaded& l) { EXPECT_EQ(l.core.settings.dc_precision, 9); }},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(c.text);
        EXPECT_EQ(l.message(), c.message);
        if (c.check) c.check(l);
    }
}

TEST(LoadSettings, Chapters) {
    {
        // Chapter numbers are read across lines, with empty lines skipped, and stored from index
        // 1; the keyword after the block is read normally.
        Loaded l("*CHAPTER 3\n100\n\n200 300\n*BITRATE 4500\n");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.chapter_count, 3);
        EXPECT_EQ(l.core.settings.chapters[1], 100);
        EXPECT_EQ(l.core.settings.chapters[3], 300);
        EXPECT_EQ(l.core.settings.avg_bitrate, "4500");
    }
    {
        // The second block counts three chapters but only two numbers follow before the end of the
        // file, so it fails.
        Loaded l("*CHAPTER 2\n5 6\n*CHAPTER 3\n100\n200\n");
        EXPECT_EQ(l.message(), error_message("*CHAPTER"));
        // The failing block leaves the list read before it.
        EXPECT_EQ(l.core.settings.chapter_count, 2);
        EXPECT_EQ(l.core.settings.chapters[2], 6);
    }
    {
        // A keyword where a number is expected fails the block instead of ending it early.
        Loaded l("*CHAPTER 2\n5 *BITRATE\n");
        EXPECT_EQ(l.message(), error_message("*CHAPTER"));
    }
    {
        // A negative count reads no chapters, and the next line is read as a keyword.
        Loaded l("*CHAPTER -4\n*BITRATE 4100\n");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.chapter_count, 0);
        EXPECT_EQ(l.core.settings.avg_bitrate, "4100");
    }
    {
        // A count above the limit reads the limit's worth.
        std::string text = "*CHAPTER 700000\n";
        // Exactly MAX_CHAPTERS numbers follow, counting up from 0, so the last one stored, at
        // index MAX_CHAPTERS, is MAX_CHAPTERS - 1. The *WAIT line after them is still read as a
        // keyword.
        for (int i = 0; i < MAX_CHAPTERS; ++i) text += std::to_string(i) + "\n";
        Loaded l(text + "*WAIT 9\n");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.chapter_count, MAX_CHAPTERS);
        EXPECT_EQ(l.core.settings.chapters[MAX_CHAPTERS], MAX_CHAPTERS - 1);
        EXPECT_EQ(l.core.settings.wait_seconds, "9");
    }
}

TEST(LoadSettings, MaxBitrateIsRaisedToTheLastBitrateOfTheRun) {
    ScratchDir dir;
    Core core;
    prepare(core, dir);
    core.settings.user_ini_path = dir.file("a.ini");
    write_text(dir.file("a.ini"), "*BITRATE 6000\n");
    load_settings(core, SettingsFile::user);
    write_text(dir.file("a.ini"), "*MAXBITRATE 3000\n");
    load_settings(core, SettingsFile::user);
    // The second load resets the bitrate to its default, yet the maximum is raised to 6000, the
    // bitrate from the earlier load, so the floor comes from the run and not from this file alone.
    EXPECT_EQ(core.settings.avg_bitrate, "4000");
    EXPECT_EQ(core.settings.max_bitrate, "6000");
}

TEST(LoadSettings, PathsLineEndsAndLongLines) {
    ScratchDir dir;
    write_text(dir.file("Movie.avs"), "Version()\n");
    const std::string input = dir.file("Movie.avs");
    {
        // CR LF line ends read like LF.
        Loaded l("*INFILE " + input + "\r\n*OUTFILE   /out/My Movie.M2V  \r\n*LOGFILE x.log\r\n"
                 "*BITRATE 5000\r\n*MATRIX qv\r\n");
        // A valid input removes the warning from the message.
        EXPECT_EQ(l.message(), " USER ini file successfully processed");
        const Settings& s = l.core.settings;
        EXPECT_TRUE(s.input_valid);
        EXPECT_EQ(s.input_path, input);  // as written, case kept
        EXPECT_TRUE(l.core.source.is_script);
        // The blanks after the path are dropped, while the blank inside it and its letter case are
        // kept.
        EXPECT_EQ(s.output_path, "/out/My Movie.M2V");
        EXPECT_EQ(s.log_path, "x.log");
        EXPECT_TRUE(s.output_chosen);
        EXPECT_EQ(l.core.ui.main.text(mainp::OUTPUT), "output: /out/My Movie.M2V");
        EXPECT_EQ(l.core.ui.main.text(mainp::LOG), "log: x.log");
        // The input label shows the shortened form, while output and log show their paths whole.
        EXPECT_EQ(l.core.ui.main.text(mainp::INPUT), "input: " + shorten_path(input));
        EXPECT_TRUE(l.core.ui.main.enabled(mainp::LOG));
        EXPECT_EQ(s.avg_bitrate, "5000");
        EXPECT_EQ(s.builtin_matrix, 4);
    }
    {
        // A path must start within 99 columns of its window.
        Loaded l("*OUTFILE " + std::string(98, ' ') + "/a.m2v\n*LOGFILE " + std::string(99, ' ') +
                 "/b.log\n");
        // With the window starting in column 10, 98 blanks put /a.m2v at the window's 99th column,
        // which is still read; 99 blanks put /b.log at the 100th, so no log is set.
        EXPECT_TRUE(l.core.settings.output_set);
        EXPECT_EQ(l.core.settings.output_path, "/a.m2v");
        EXPECT_FALSE(l.core.settings.log_set);
    }
    {
        // The part of a line beyond column 512 is not seen; the next line reads normally.
        Loaded l("*BITRATE 4100" + std::string(520, ' ') + "junk\n*WAIT 7\n");
        // The 13 characters of "*BITRATE 4100" plus 520 blanks push the junk past column 512, so
        // 4100 is read without an error.
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.avg_bitrate, "4100");
        EXPECT_EQ(l.core.settings.wait_seconds, "7");
    }
    {
        // A named input that does not exist leaves the input invalid and the label at its prompt
        // text, and the message shows only the warning.
        Loaded l("*INFILE " + dir.file("missing.avs") + "\n");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_FALSE(l.core.settings.input_valid);
        EXPECT_EQ(l.core.ui.main.text(mainp::INPUT), "input file name (*.d2v, *.avs)");
    }
    {
        // Binary junk without NUL bytes: skipped or reported, never more.
        std::string junk = "\xff\xfe*BITRATE\x01 5\n\x80\x81*\n*INFILE \x7f/etc/passwd\n"s;
        // None of the junk lines is read as a keyword with a value, and the input stays invalid;
        // the *WAIT line after them is still read.
        Loaded l(junk + "*WAIT 8\n");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.wait_seconds, "8");
        EXPECT_FALSE(l.core.settings.input_valid);
        // A control byte where the number belongs is reported as an error, unlike junk that comes
        // before the keyword.
        Loaded bad("*BITRATE \x01 5\n"s);
        EXPECT_EQ(bad.message(), error_message("*BITRATE"));
    }
    {
        // A lone CR ends a line as LF and CR LF do, also mixed in one file.
        Loaded l("*BITRATE 5000\r*PROFILE best\r\r*WAIT 7\r\n*NOSCD\n*CHAPTER 2\r10\r20\r");
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        EXPECT_EQ(l.core.settings.avg_bitrate, "5000");
        EXPECT_EQ(l.core.settings.profile, Profile::best);
        EXPECT_EQ(l.core.settings.wait_seconds, "7");
        EXPECT_FALSE(l.core.settings.scene_change);
        EXPECT_EQ(l.core.settings.chapter_count, 2);
        // A chapter block ended by lone CRs reads the same as one ended by LFs.
        EXPECT_EQ(l.core.settings.chapters[2], 20);
    }
}

// A path is taken whole or not at all: one that runs on past its window (into the last columns
// of the record, or beyond column 512) fails the load, since a cut path names another file.
TEST(LoadSettings, APathThatDoesNotFitItsLineIsRefusedNeverCut) {
    const std::string p500 = "/" + std::string(499, 'p');  // *OUTFILE's window from column 10
    // With "*OUTFILE " in columns 1 to 9, p500 fills columns 10 to 509. One more character in
    // column 510 is refused, while blanks that run past column 512 are not.
    const struct {
        const char* name;
        std::string line;
        std::string message;  // empty: read, with the path as written
        std::string path;
    } cases[] = {
        {"fills the window", "*OUTFILE " + p500, "", p500},
        {"trailing blanks past 512", "*OUTFILE " + p500 + std::string(40, ' '), "", p500},
        {"written in column 19, 491 long", "*OUTFILE          /" + std::string(490, 'q'), "",
         "/" + std::string(490, 'q')},
        {"one past the window", "*OUTFILE " + p500 + "x", error_message("*OUTFILE too long"), ""},
        {"beyond column 512", "*OUTFILE  " + p500 + std::string(60, 'x'),
         error_message("*OUTFILE too long"), ""},
        {"553 characters", "*OUTFILE          /" + std::string(552, 'o'),
         error_message("*OUTFILE too long"), ""},
        {"log", "*LOGFILE          /" + std::string(520, 'l'), error_message("*LOGFILE too long"),
         ""},
        {"input", "*INFILE /" + std::string(510, 'i'), error_message("*INFILE too long"), ""},
    };
    // A passing row must also read the *BITRATE line that follows. A refused path fails the whole
    // load, so neither path is set and every page setting stays at its default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(c.line + "\n*BITRATE 4200\n");
        const Settings& s = l.core.settings;
        if (c.message.empty()) {
            EXPECT_EQ(l.message(), OK_NO_INPUT);
            EXPECT_EQ(s.output_path, c.path);
            EXPECT_EQ(s.avg_bitrate, "4200");
        } else {
            EXPECT_EQ(l.result, LoadResult::processing_error);
            EXPECT_EQ(l.message(), c.message);
            EXPECT_FALSE(s.output_set);
            EXPECT_FALSE(s.log_set);
            expect_defaults(s);
        }
    }
}

// Values the record cannot hold as written are kept aside for the encoder, which refuses them;
// the pages follow the reading rules. A later line the record holds replaces the note.
TEST(LoadSettings, ValuesNotHeldAsWrittenAreNoted) {
    const struct {
        const char* name;
        std::string text;
        int keyword;  // 0: nothing noted
        std::string value;
    } cases[] = {
        {"dc precision", "*DC_PREC 12\n", kw::DC_PREC, "12"},
        {"profile", "*PROFILE xyz\n", kw::PROFILE, "xyz"},
        {"aspect", "*ASPECT 5:3\n", kw::ASPECT, "5:3"},
        {"cpu", "*CPU AVX512\n", kw::CPU, "AVX512"},
        {"matrix", "*MATRIX   nonexistent  \n", kw::MATRIX, "nonexistent"},
        {"scan", "*SCANMETHOD diagonal\n", kw::SCANMETHOD, "diagonal"},
        {"empty word", "*PROFILE\n", kw::PROFILE, ""},
        {"quantizer", "*CQ 1000\n", kw::CQ, "1000"},
        {"peak quantizer", "*CQ_MAXBITRATE -15\n", kw::CQ_MAXBITRATE, "-15"},
        {"held values", "*DC_PREC 10\n*PROFILE best\n*CQ 99\n*MATRIX qvlow\n", 0, ""},
        {"a later good line", "*ASPECT 5:3\n*ASPECT 4:3\n*DC_PREC 7\n*DC_PREC 8\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l(c.text);
        EXPECT_EQ(l.message(), OK_NO_INPUT);
        const auto& notes = l.core.settings.unread_values;
        if (c.keyword == 0) {
            EXPECT_TRUE(notes.empty());
            continue;
        }
        // Exactly one note is kept, its text trimmed of surrounding blanks ("nonexistent" from "
        // nonexistent  "), and a keyword with no word gives an empty text.
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].keyword, c.keyword);
        EXPECT_EQ(notes[0].text, c.value);
    }
    // The reading rules are unchanged: defaults, MPEG for a matrix naming none.
    Loaded l("*MATRIX qv\n*DC_PREC 12\n*MATRIX nonexistent\n*ASPECT 5:3\n");
    // Notes do not change what the pages show: the precision keeps its default, and the unknown
    // matrix name still replaces qv. Three notes remain, one for each line the record cannot hold.
    EXPECT_EQ(l.core.settings.dc_precision, 9);
    EXPECT_EQ(l.core.settings.builtin_matrix, 1);
    EXPECT_EQ(l.core.settings.unread_values.size(), 3u);
    // A new load starts without notes, and a failed one keeps none.
    Loaded failed("*ASPECT 5:3\n*BITRATE\n");
    // Because of the failing *BITRATE line, the note made by *ASPECT before it is dropped.
    EXPECT_TRUE(failed.core.settings.unread_values.empty());
}

// A file that is plainly no settings file (NUL bytes, far larger than any the program writes)
// is refused before the reset: a wrong pick in "load ini file" loses nothing.
TEST(LoadSettings, FilesThatAreNoSettingsFilesAreRefusedBeforeTheReset) {
    ScratchDir dir;
    Core core;
    prepare(core, dir);
    write_text(dir.file("good.ini"), "*BITRATE 5000\n*PROFILE best\n");
    core.settings.user_ini_path = dir.file("good.ini");
    // A successful load first sets values that the refused files must not disturb.
    ASSERT_EQ(load_settings(core, SettingsFile::user), LoadResult::processed);

    // This file has NUL bytes at its start, while nul_late.ini has one only after valid lines, so
    // the whole content is checked and not just its beginning.
    write_text(dir.file("video.m2v"), "\x00\x00\x01\xb3*BITRATE 4400\n"s);
    write_text(dir.file("nul_late.ini"), "*BITRATE 4400\n*WAIT 3\n"s + std::string(1, '\0'));
    // Text, but larger than the largest settings file.
    write_text(dir.file("huge.ini"), "*BITRATE 4400\n" + std::string(MAX_SETTINGS_FILE_BYTES, '\n'));
    // Sparse: refused from its size, without reading 4 GB of zeros.
    {
        std::ofstream sparse(dir.file("sparse.ini"), std::ios::binary);
        sparse << "*BITRATE 4400\n";
    }
    // truncate extends the file to 4 << 30 bytes, 4 GiB, as a hole rather than written data, so
    // the load can refuse it only from its size.
    ASSERT_EQ(::truncate(dir.file("sparse.ini").c_str(), off_t{4} << 30), 0);
    for (const char* name : {"video.m2v", "nul_late.ini", "huge.ini", "sparse.ini"}) {
        core.settings.user_ini_path = dir.file(name);
        // Each file gives open_failed and the open message, while the bitrate and profile from
        // good.ini remain: the refusal comes before any reset.
        EXPECT_EQ(load_settings(core, SettingsFile::user), LoadResult::open_failed) << name;
        EXPECT_EQ(core.message.message_text(), " error openening ini file") << name;
        EXPECT_EQ(core.settings.avg_bitrate, "5000") << name;
        EXPECT_EQ(core.settings.profile, Profile::best) << name;
    }
    // The program's own file is judged the same way.
    write_text(dir.file("QV.ini"), "*WAIT 3\n\0"s);
    // The program file with a NUL byte is refused the same way, again without resetting the
    // settings.
    EXPECT_EQ(load_settings(core, SettingsFile::program), LoadResult::open_failed);
    EXPECT_EQ(core.settings.avg_bitrate, "5000");

    // The largest file the program writes still loads.
    core.settings.chapter_count = MAX_CHAPTERS;
    // 2147483647 is the largest 32-bit int and gives each chapter line its most digits; the slots
    // run from 1 to MAX_CHAPTERS.
    for (int i = 1; i <= MAX_CHAPTERS; ++i) core.settings.chapters[static_cast<std::size_t>(i)] = 2147483647;
    core.settings.user_ini_path = dir.file("largest.ini");
    write_settings(core, SettingsFile::user);
    ASSERT_TRUE(core.settings.ini_write_ok);
    EXPECT_EQ(load_settings(core, SettingsFile::user), LoadResult::processed);
    EXPECT_EQ(core.settings.chapter_count, MAX_CHAPTERS);
}

TEST(LoadSettings, ProjectProblemsAreReported) {
    ScratchDir dir;
    // movie.d2v declares a version the loader rejects and lists a source file that is never
    // created.
    write_text(dir.file("movie.d2v"), "DGIndexProjectFile16\n1\n" + dir.file("gone.vob") + "\n");
    write_text(dir.file("old.d2v"), "DGIndexProjectFile07\n0\n");
    {
        // The version is checked before the source files: an unsupported version is reported
        // even though the listed file is missing too.
        Loaded l("*INFILE " + dir.file("movie.d2v") + "\n*OUTFILE /o.m2v\n");
        // Problem 1 is the version problem, so the version is reported although the source is
        // missing as well; the *OUTFILE line after *INFILE is still read.
        EXPECT_EQ(l.core.settings.d2v_problem, 1);
        EXPECT_TRUE(l.core.settings.output_set);
    }
    // The project is rewritten with a version from the accepted list, which leaves only the
    // missing source.
    write_text(dir.file("movie.d2v"), "DGIndexProjectFile12\n1\n" + dir.file("gone.vob") + "\n");
    {
        Loaded l("*INFILE " + dir.file("movie.d2v") + "\n");
        EXPECT_EQ(l.message(), " USER ini file successfully processed, ERROR, invalid D2V project, "
                               "can't find the VOB/MPEG files");
        // Problem 2 is the missing source: the input path is cleared and the input is neither
        // valid nor a project, yet the message still begins as processed, with the error appended.
        EXPECT_EQ(l.core.settings.d2v_problem, 2);
        EXPECT_TRUE(l.core.settings.input_path.empty());
        EXPECT_FALSE(l.core.settings.input_valid);
        EXPECT_FALSE(l.core.source.is_project);
    }
    {
        Loaded l("*INFILE " + dir.file("old.d2v") + "\n");
        EXPECT_EQ(l.message(),
                  " USER ini file successfully processed, ERROR, invalid D2V project, "
                  "DGIndex/DGDecode mismatch, D2V project must be file format version 6, 10, 11, "
                  "12 or 13");
        EXPECT_EQ(l.core.settings.d2v_problem, 1);
    }
}

// Each *INFILE line is classified when it is read, and reading goes on after it; the last one
// decides, whatever the earlier ones found.
TEST(LoadSettings, EveryNamedInputIsClassifiedAndTheLastDecides) {
    ScratchDir dir;
    const std::string broken = dir.file("broken.d2v");
    const std::string script = dir.file("clip.avs");
    write_text(broken, "DGIndexProjectFile12\n1\n" + dir.file("gone.vob") + "\n");
    write_text(script, "BlankClip()\n");
    struct Case {
        std::string first, last;
        int d2v_problem;
        std::string input_path;
        bool is_script;
        std::string message;
    };
    // With the script last, it wins and no problem remains. With the broken project last, its
    // problem 2 and an empty input path win, although the script was accepted first.
    const Case cases[] = {
        {broken, script, 0, script, true, " USER ini file successfully processed"},
        {script, broken, 2, "", false,
         " USER ini file successfully processed, ERROR, invalid D2V project, can't find the "
         "VOB/MPEG files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        Loaded l("*INFILE " + c.first + "\n*INFILE " + c.last + "\n*BITRATE 5000\n");
        // The result is processed in both orders, and the *BITRATE line after the two inputs is
        // read either way.
        EXPECT_EQ(l.result, LoadResult::processed);
        EXPECT_EQ(l.message(), c.message);
        EXPECT_EQ(l.core.settings.d2v_problem, c.d2v_problem);
        EXPECT_EQ(l.core.settings.input_path, c.input_path);
        EXPECT_EQ(l.core.settings.input_valid, c.is_script);
        EXPECT_EQ(l.core.source.is_script, c.is_script);
        EXPECT_EQ(l.core.settings.avg_bitrate, "5000");
    }
}

TEST(LoadSettings, FilesThatCannotBeRead) {
    ScratchDir dir;
    Core core;
    prepare(core, dir);
    core.settings.profile = Profile::best;
    // With no QV.ini in the prepared program directory the result is not_found, and the profile
    // set beforehand goes back to normal.
    EXPECT_EQ(load_settings(core, SettingsFile::program), LoadResult::not_found);
    EXPECT_EQ(core.message.message_text(), " QV.ini not found, using default GUI settings");
    EXPECT_EQ(core.settings.profile, Profile::normal);

    write_text(dir.file("QV.ini"), "*BITRATE 4400\n");
    EXPECT_EQ(load_settings(core, SettingsFile::program), LoadResult::processed);
    EXPECT_EQ(core.message.message_text(),
              " QV.ini successfully processed, WARNING, input file not found");

    // A missing file, a directory and an empty path each fail to open.
    for (std::string path : {dir.file("nothing.ini"), dir.path(), std::string()}) {
        core.settings.user_ini_path = path;
        EXPECT_EQ(load_settings(core, SettingsFile::user), LoadResult::open_failed);
        EXPECT_EQ(core.message.message_text(), " error openening ini file");
        // After each failed open the bitrate is 4000, not the 4400 read from QV.ini.
        EXPECT_EQ(core.settings.avg_bitrate, "4000");
    }
    // Root can read a file with mode 0, so the permission case runs only for other users.
    if (::geteuid() != 0) {
        write_text(dir.file("locked.ini"), "*BITRATE 4400\n");
        ::chmod(dir.file("locked.ini").c_str(), 0);
        core.settings.user_ini_path = dir.file("locked.ini");
        EXPECT_EQ(load_settings(core, SettingsFile::user), LoadResult::open_failed);
    }
}

TEST(LoadSettings, WrittenFilesReadBackTheSame) {
    ScratchDir dir;
    Core core;
    prepare(core, dir);
    const std::string text = testing_support::golden("interlaced_tff.ini");
    std::string adjusted = text;
    // Point the input at a real file.
    write_text(dir.file("Movie One.avs"), "x\n");
    // The golden file names an input that does not exist here; it is replaced with a real file in
    // the scratch directory, so the input is valid and the adjusted text is the expected output.
    auto at = adjusted.find("/video/Movie One.avs");
    adjusted.replace(at, std::string("/video/Movie One.avs").size(), dir.file("Movie One.avs"));
    write_text(dir.file("in.ini"), adjusted);
    core.settings.user_ini_path = dir.file("in.ini");
    EXPECT_EQ(load_settings(core, SettingsFile::user), LoadResult::processed);
    // As the program would after opening the input.
    core.settings.input_opened = true;
    // The written file is compared only after these steps; in the qvini show test, an opened input
    // is what lets *MAXBITRATE appear.
    settle_bitrate_choice(core.settings);
    core.settings.user_ini_path = dir.file("out.ini");
    write_settings(core, SettingsFile::user);
    // *INTERLACED with TFF, alternate scan: the same lines come back.
    EXPECT_EQ(read_text(dir.file("out.ini")), adjusted);
}

}  // namespace
}  // namespace qv
