// Acceptance: the front end's encode button starts the real encoder program in a copied program
// directory; the stream it writes has the size, rate, aspect, field order and frame count asked
// for, multiplexes for DVD without a buffer under-run and authors with chapters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/encoder_launch.h"
#include "app/environment.h"
#include "app/settings_load.h"
#include "app/startup.h"
#include "model/core.h"
#include "sources/script_source.h"
#include "tests/encoder/encoder_harness.h"
#include "tests/support/temp_dir.h"

namespace qvenc::test {
namespace {

namespace fs = std::filesystem;

// Standard output and error of a shell command, with its exit status.
std::string shell(const std::string& command, int& status) {
    std::string out;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

struct Dvd {
    const char* what;
    const char* source;                // the clip, before its cuts are joined
    std::vector<std::string> lines;    // settings beyond input, output, rates and chapters
    std::vector<const char*> probe;    // what ffprobe must report
};

// Bars, a grey shot and bars again: 100 frames with hard cuts (and chapters) at 40 and 70.
std::string shots(const char* source) {
    return std::string("bars = ") + source + "\n"
           "bars.Trim(0, 39) ++ BlankClip(bars, length=30, color=$808080) ++ bars.Trim(0, 29)\n";
}

TEST(EncoderAcceptance, TheEncodeButtonMakesStreamsThatAuthorAsDvds) {
    const Dvd cases[] = {
        {"PAL progressive 16:9", "ColorBars(720, 576, pixel_type=\"YV12\").AssumeFPS(25, 1)", {},
         {"width=720", "height=576", "r_frame_rate=25/1", "display_aspect_ratio=16:9",
          "field_order=progressive"}},
        {"NTSC interlaced 4:3, top field first",
         "ColorBars(720, 480, pixel_type=\"YV12\").AssumeFPS(30000, 1001)",
         {line("*ASPECT", "4:3"), "*INTERLACED", "*TFF"},
         {"width=720", "height=480", "r_frame_rate=30000/1001", "display_aspect_ratio=4:3",
          "field_order=tt"}},
        // Soft pulldown: 100 film frames shown as 125 video frames at 29.97; ffprobe counts the
        // coded frames and gives the field rate.
        {"NTSC film with 3:2 pulldown",
         "ColorBars(720, 480, pixel_type=\"YV12\").AssumeFPS(24000, 1001)", {"*PULLDOWN"},
         {"width=720", "height=480", "r_frame_rate=60000/1001", "display_aspect_ratio=16:9"}},
    };
    for (const Dvd& k : cases) {
        SCOPED_TRACE(k.what);
        qv::test::TempDir tmp("qvaccept");
        const std::string prog = tmp.path() + "/prog/";
        fs::copy(QV_PROGRAM_DIR, prog, fs::copy_options::recursive);
        for (const char* leftover : {"QV.ini", "QV.dbs", "DGDecode.dll"}) fs::remove(prog + leftover);
        const std::string movie = tmp.path() + "/movie.m2v";
        const std::string input = tmp.path() + "/shots.avs";
        write_all(input, shots(k.source));
        std::string ini = line("*INFILE", input) + "\n" + line("*OUTFILE", movie) + "\n" +
                          line("*BITRATE", "6000") + "\n" + line("*MAXBITRATE", "8000") + "\n" +
                          line("*CHAPTER", "2") + "\n40\n70\n";
        for (const std::string& l : k.lines) ini += l + "\n";
        write_all(prog + "QV.ini", ini);

        // Start-up's load and open, then the encode button, as the program does them.
        qv::Core core;
        qv::ScriptedShell scripted;
        core.shell = &scripted;
        qv::discover_environment(core, prog + "QVgui");
        qv::load_settings(core, qv::SettingsFile::program);
        ASSERT_TRUE(core.source.is_script);
        qv::open_named_input(core);
        ASSERT_TRUE(core.settings.input_opened) << core.message.message_text();
        qv::start_encode(core);
        EXPECT_EQ(core.message.message_text(), " encoding finished");
        ASSERT_TRUE(fs::exists(movie));
        EXPECT_FALSE(fs::exists(prog + "QV.dbs"));

        int status = 0;
        const std::string probe = shell(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,r_frame_rate,display_aspect_ratio,field_order,"
            "nb_read_frames -of default=noprint_wrappers=1 '" + movie + "'", status);
        ASSERT_EQ(status, 0) << probe;
        std::vector<const char*> wanted = k.probe;
        wanted.push_back("codec_name=mpeg2video");
        wanted.push_back("nb_read_frames=100");
        for (const char* want : wanted) EXPECT_NE(probe.find(want), std::string::npos) << want << "\n" << probe;

        // mplex -f 8 without a buffer under-run, and dvdauthor with each chapter on its frame.
        const std::string check = shell(std::string("bash '") + QV_SOURCE_DIR +
                                             "/tests/support/dvd_author_check.sh' '" + movie + "' '" +
                                             tmp.path() + "/dvd' 40 70",
                                         status);
        if (status == 77)
            GTEST_SKIP() << "mplex or dvdauthor is not installed (scripts/install-deps.sh installs "
                            "mjpegtools and dvdauthor): DVD authoring not checked\n"
                         << check;
        EXPECT_EQ(status, 0) << check;
    }
}

}  // namespace
}  // namespace qvenc::test
