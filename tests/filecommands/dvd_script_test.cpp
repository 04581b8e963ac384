// The DVD-ready script made for an ordinary video: rate handling, frame size and aspect, the
// source line for awkward paths, and the comments that explain it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dvd_script.h"

namespace qv {
namespace {

// A probe with 100 frames and square pixels by default; every other field keeps VideoProbe's
// default value.
VideoProbe video(int width, int height, unsigned num, unsigned den, int sar_num = 1, int sar_den = 1) {
    VideoProbe p;
    p.width = width;
    p.height = height;
    p.rate_num = num;
    p.rate_den = den;
    p.frame_count = 100;
    p.sar_num = sar_num;
    p.sar_den = sar_den;
    return p;
}

// The script's lines that are not comments or empty.
std::vector<std::string> commands(const std::string& text) {
    // Splits on '\n' and keeps lines that are neither empty nor start with '#'; a final line with
    // no newline is kept, and a trailing '\r' is not removed. For example, "a\n\n# c\nb" gives
    // {"a", "b"}.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') out.push_back(line);
        // Moving past the newline ends the loop once end reaches text.size().
        start = end + 1;
    }
    return out;
}

TEST(DvdScript, RatesSizesAndAspects) {
    const std::string src = "FFVideoSource(\"/v/a.mp4\")";
    struct Case {
        const char* what;
        VideoProbe probe;
        DvdAspect aspect;
        std::vector<std::string> lines;
    };
    const auto wide = DvdAspect::sixteen_nine;
    const auto four = DvdAspect::four_three;
    // Worked frames: scope 1920×816 in 16:9 becomes 436 rows plus 70 + 70 borders = 576; portrait
    // 1080×1920 in 4:3 becomes 304 columns (a multiple of 16) plus 208 + 208 = 720; tiny becomes
    // 540 + 90 + 90 = 720; the odd 641×481 is cropped to an even 640×480 first. 50 and 60 fps drop
    // every second frame, while 15 and 28 fps are changed to whichever of PAL and NTSC is nearer.
    const Case cases[] = {
        {"phone 720p30", video(1280, 720, 30, 1), wide, {src, "AssumeFPS(30000, 1001)", "LanczosResize(720, 480)"}},
        {"PAL HD", video(1920, 1080, 25, 1), wide, {src, "LanczosResize(720, 576)"}},
        {"NTSC 4:3 square pixels", video(640, 480, 30000, 1001), four, {src, "LanczosResize(720, 480)"}},
        {"anamorphic PAL 16:9", video(720, 576, 25, 1, 64, 45), wide, {src}},
        {"PAL 4:3", video(720, 576, 25, 1, 16, 15), four, {src}},
        {"film", video(1920, 1080, 24000, 1001), wide, {src, "LanczosResize(720, 480)"}},
        {"24 fps", video(1920, 1080, 24, 1), wide, {src, "AssumeFPS(24000, 1001)", "LanczosResize(720, 480)"}},
        {"50 fps", video(1280, 720, 50, 1), wide, {src, "SelectEven()", "AssumeFPS(25, 1)", "LanczosResize(720, 576)"}},
        {"59.94 fps", video(1280, 720, 60000, 1001), wide,
         {src, "SelectEven()", "AssumeFPS(30000, 1001)", "LanczosResize(720, 480)"}},
        {"60 fps", video(1280, 720, 60, 1), wide, {src, "SelectEven()", "AssumeFPS(30000, 1001)", "LanczosResize(720, 480)"}},
        {"15 fps: nearer PAL", video(1280, 720, 15, 1), wide, {src, "ChangeFPS(25, 1)", "LanczosResize(720, 576)"}},
        {"28 fps: nearer NTSC", video(1280, 720, 28, 1), wide, {src, "ChangeFPS(30000, 1001)", "LanczosResize(720, 480)"}},
        {"scope film in 16:9 with borders", video(1920, 816, 25, 1), wide,
         {src, "LanczosResize(720, 436)", "AddBorders(0, 70, 0, 70)"}},
        {"portrait phone in 4:3, mod 16 width", video(1080, 1920, 30, 1), four,
         {src, "AssumeFPS(30000, 1001)", "LanczosResize(304, 480)", "AddBorders(208, 0, 208, 0)"}},
        {"unknown aspect: square", video(1280, 720, 25, 1, 0, 0), wide, {src, "LanczosResize(720, 576)"}},
        {"zero aspect: square", video(640, 480, 25, 1, 0, 1), four, {src, "LanczosResize(720, 576)"}},
        {"odd size", video(641, 481, 25, 1), four, {src, "Crop(0, 0, 640, 480)", "LanczosResize(720, 576)"}},
        {"tiny", video(2, 2, 25, 1), four, {src, "LanczosResize(540, 576)", "AddBorders(90, 0, 90, 0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT stops the whole test at the first case that yields no script, since the later
        // checks dereference it.
        const auto script = make_dvd_script(c.probe, "/v/a.mp4");
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(script->aspect, c.aspect);
        EXPECT_EQ(commands(script->text), c.lines) << script->text;
    }
}

TEST(DvdScript, TheScriptRecordsItsFrameAndReadsItBack) {
    struct Case {
        const char* what;
        VideoProbe probe;
        ScriptFrameRecord record;
    };
    // Pulldown is on for both 24000/1001 and 24 fps; the latter is retimed to 24000/1001 (see the
    // first test).
    const Case made[] = {
        {"NTSC 4:3", video(640, 480, 30000, 1001), {DvdAspect::four_three, false}},
        {"film 16:9", video(1920, 1080, 24000, 1001), {DvdAspect::sixteen_nine, true}},
        {"24 fps 4:3", video(640, 480, 24, 1), {DvdAspect::four_three, true}},
        {"PAL 16:9", video(720, 576, 25, 1, 64, 45), {DvdAspect::sixteen_nine, false}},
    };
    for (const Case& c : made) {
        SCOPED_TRACE(c.what);
        const auto script = make_dvd_script(c.probe, "/v/a.mp4");
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(script->pulldown, c.record.pulldown);
        // The frame record written into a made script must parse back to exactly the aspect and
        // pulldown it was made with.
        EXPECT_EQ(parse_script_frame_record(script->text), c.record) << script->text;
    }

    // Only the exact line counts; a user's own script has none.
    const std::string head = "# comment\nColorBars()\n";
    // Parsing accepts a CRLF ending and leading NUL or 0xff bytes before the line; it refuses an
    // unknown aspect, an unknown pulldown word, a missing pulldown part, a leading space, and a
    // line that lies beyond the first 9000 bytes.
    const struct {
        std::string text;
        std::optional<ScriptFrameRecord> record;
    } read[] = {
        {head + "# QVgui DVD frame: 4:3, 3:2 pulldown on\n",
         ScriptFrameRecord{DvdAspect::four_three, true}},
        {"# QVgui DVD frame: 16:9, 3:2 pulldown off\r\nBlankClip()",
         ScriptFrameRecord{DvdAspect::sixteen_nine, false}},
        {head, std::nullopt},
        {"", std::nullopt},
        {"# QVgui DVD frame: 2.21:1, 3:2 pulldown off\n", std::nullopt},
        {"# QVgui DVD frame: 4:3, 3:2 pulldown maybe\n", std::nullopt},
        {"# QVgui DVD frame: 4:3\n", std::nullopt},
        {" # QVgui DVD frame: 4:3, 3:2 pulldown on\n", std::nullopt},
        {std::string(9000, 'x') + "\n# QVgui DVD frame: 4:3, 3:2 pulldown on\n",
         std::nullopt},  // past the head
        {std::string("\0\xff\n", 3) + "# QVgui DVD frame: 16:9, 3:2 pulldown on",
         ScriptFrameRecord{DvdAspect::sixteen_nine, true}},
    };
    for (const auto& r : read) {
        SCOPED_TRACE(r.text.substr(0, 60));
        EXPECT_EQ(parse_script_frame_record(r.text), r.record);
    }
}

TEST(DvdScript, CommentsExplainWhatItDoes) {
    // For film, the comments must mention 3:2 pulldown and name the source file.
    const auto film = make_dvd_script(video(1920, 1080, 24000, 1001), "/v/film.mkv");
    ASSERT_TRUE(film);
    EXPECT_NE(film->text.find("3:2 pulldown"), std::string::npos) << film->text;
    EXPECT_NE(film->text.find("film.mkv"), std::string::npos);

    // A varying rate with an unknown 0:0 sample aspect must be explained in the script's comments.
    VideoProbe vfr = video(1280, 720, 30, 1, 0, 0);
    vfr.variable_rate = true;
    const auto varying = make_dvd_script(vfr, "/v/phone.mp4");
    ASSERT_TRUE(varying);
    EXPECT_NE(varying->text.find("frame rate varies"), std::string::npos) << varying->text;
    EXPECT_NE(varying->text.find("square pixels assumed"), std::string::npos);

    VideoProbe rgb = video(640, 480, 25, 1);
    // Without planar 4:2:0, the conversion comes directly after the source line, as the script's
    // second command.
    rgb.planar_420 = false;
    const auto converted = make_dvd_script(rgb, "/v/a.avi");
    ASSERT_TRUE(converted);
    EXPECT_EQ(commands(converted->text)[1], "ConvertToYV12()");
}

TEST(DvdScript, PathsAreQuotedOrRefused) {
    struct Case {
        std::string path;
        std::string source_line;  // empty: no script can name the file
    };
    // Plain paths are wrapped in double quotes; a path containing a quote is wrapped in triple
    // quotes; non-UTF-8 bytes pass through unchanged. A path holding three quotes, ending in a
    // quote, or holding a newline gets no script at all.
    const Case cases[] = {
        {"/home/me/my videos/a b.mp4", "FFVideoSource(\"/home/me/my videos/a b.mp4\")"},
        {"/v/say \"hi\".mp4", "FFVideoSource(\"\"\"/v/say \"hi\".mp4\"\"\")"},
        {"/v/\xff\xfe latin\xe9.mp4", "FFVideoSource(\"/v/\xff\xfe latin\xe9.mp4\")"},
        {"/v/three\"\"\"quotes.mp4", ""},
        {"/v/ends with quote\"", ""},
        {"/v/line\nbreak.mp4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto script = make_dvd_script(video(720, 576, 25, 1), c.path);
        if (c.source_line.empty()) {
            EXPECT_FALSE(script.has_value());
            continue;
        }
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(commands(script->text)[0], c.source_line);
    }
    // A default-constructed probe also yields no script.
    VideoProbe nothing;
    EXPECT_FALSE(make_dvd_script(nothing, "/v/a.mp4").has_value());
}

}  // namespace
}  // namespace qv
