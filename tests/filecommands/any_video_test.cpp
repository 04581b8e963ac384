// The input command with an ordinary video file: the question, a script made and opened on yes
// (beside the video, never over an existing script, or in the user's script folder), the one
// message on no or for a file the frame server cannot open, and a phone video that comes out
// DVD-ready and scans for chapters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/file_commands.h"
#include "decoder_test_support.h"
#include "model/core.h"
#include "preview/chapter_list.h"
#include "preview/scene_scan.h"
#include "program_core.h"
#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {
namespace {

namespace dt = decoder_test;
namespace fs = std::filesystem;

const std::string UNSUPPORTED = " unsupported input file, choose a .avs script or a .d2v project";

class AnyVideo : public ::testing::Test {
protected:
    AnyVideo() {
        set_up_program_core(core, shell, dir.path());
        fs::create_directories(videos);
    }
    ~AnyVideo() override {
        if (scan_running(core)) stop_scene_scan(core);
        tear_down_program_core(core);
    }

    // A copy of a test video in the videos folder.
    std::string video(const std::string& material, const std::string& name) {
        const fs::path to = videos / name;
        fs::copy_file(dt::material(material), to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    void choose_input(const std::string& path, bool answer) {
        shell.file_answers.push_back(path);
        shell.yes_no_answers.push_back(answer);
        handle_event(core, PageId::main, mainp::INPUT, UiEvent::clicked);
    }
    std::string message() const {
        std::string text = core.message.message_text();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }

    dt::TempDir dir;
    fs::path videos = dir / "videos";
    dt::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    dt::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    Core core;
    ScriptedShell shell;
};

TEST_F(AnyVideo, APhoneVideoOpensThroughTheQuestionDvdReadyAndScans) {
    const std::string phone = video("phone_720p30.mp4", "phone 720p30.mp4");
    core.ui.main.set_checked(mainp::AR_4_3, true);
    choose_input(phone, true);

    ASSERT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(shell.offers, 1);  // an offer: Yes is the default answer
    EXPECT_EQ(shell.questions[0].first, "phone 720p30.mp4 is not a frame-server script. Make a script for it?");
    EXPECT_EQ(shell.questions[0].second, "QV message");
    const std::string script = (videos / "phone 720p30.avs").string();
    ASSERT_TRUE(fs::exists(script));
    EXPECT_EQ(core.settings.input_path, script);
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_TRUE(core.settings.input_valid);
    EXPECT_EQ(core.source.width, 720);
    EXPECT_EQ(core.source.height, 480);
    EXPECT_EQ(core.source.rate_num, 30000);
    EXPECT_EQ(core.source.rate_den, 1001);
    EXPECT_EQ(core.source.frame_count, 90);
    // The DVD check finds nothing; the aspect ratio follows the frame the script made.
    EXPECT_EQ(message(),
              " AVS file opened, Avisynth.dll loaded, Avisynth successfully initialized"
              ", aspect ratio set to 16:9");
    EXPECT_EQ(core.settings.aspect_ratio, AspectRatio::sixteen_nine);
    EXPECT_TRUE(core.ui.main.checked(mainp::AR_16_9));

    // The hard cut half-way is found by the scene-change scan.
    toggle_scene_scan(core);
    wait_scene_scan(core);
    const auto& s = core.settings;
    const std::vector<int32_t> chapters(s.chapters.begin() + 1, s.chapters.begin() + 1 + s.chapter_count);
    EXPECT_NE(std::find(chapters.begin(), chapters.end(), 45), chapters.end())
        << message() << " " << ::testing::PrintToString(chapters);

    // The same video again: the script it already has is used again.
    const std::string first_text = dt::read_file(script);
    choose_input(phone, true);
    EXPECT_EQ(core.settings.input_path, script);
    EXPECT_TRUE(core.settings.input_opened);
    EXPECT_FALSE(fs::exists(videos / "phone 720p30_2.avs"));
    // Once the user has edited it, a new script goes beside it, and the edited one stays.
    const std::string edited = first_text + "# mine\n";
    dt::write_file(script, edited);
    choose_input(phone, true);
    EXPECT_EQ(core.settings.input_path, (videos / "phone 720p30_2.avs").string());
    EXPECT_TRUE(core.settings.input_opened);
    EXPECT_EQ(dt::read_file(script), edited);
}

TEST_F(AnyVideo, AMadeScriptSetsTheFrameItWasMadeForWheneverItOpens) {
    // A 16:9 video's script first, then a 4:3 film's: its open sets 4:3 and pulldown.
    choose_input(video("phone_720p30.mp4", "wide.mp4"), true);
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.aspect_ratio, AspectRatio::sixteen_nine);
    EXPECT_FALSE(core.settings.pulldown);
    choose_input(video("film_4x3.mp4", "film.mp4"), true);
    const std::string film_script = (videos / "film.avs").string();
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.aspect_ratio, AspectRatio::four_three);
    EXPECT_TRUE(core.settings.pulldown);
    EXPECT_FALSE(core.settings.interlaced);
    EXPECT_EQ(message(),
              " AVS file opened, Avisynth successfully initialized"
              ", pulldown turned on, aspect ratio set to 4:3");

    // The user's 16:9 and no pulldown, then the film's script again (chosen as a script: no
    // question): set back as the first open did.
    core.ui.main.set_checked(mainp::AR_16_9, true);
    core.ui.main.set_checked(mainp::PULLDOWN, false);
    shell.questions.clear();
    choose_input(film_script, true);
    EXPECT_TRUE(shell.questions.empty());
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.aspect_ratio, AspectRatio::four_three);
    EXPECT_TRUE(core.settings.pulldown);

    // 16:9 chosen by hand over the script's 4:3: the DVD check says so.
    core.ui.main.set_checked(mainp::AR_16_9, true);
    handle_event(core, PageId::main, mainp::MAKE_DVD, UiEvent::clicked);
    EXPECT_NE(message().find(", WARNING, the script was made for aspect ratio 4:3"),
              std::string::npos)
        << message();
    core.ui.main.set_checked(mainp::AR_4_3, true);
    handle_event(core, PageId::main, mainp::MAKE_DVD, UiEvent::clicked);
    EXPECT_EQ(message().find("the script was made for"), std::string::npos) << message();

    // A user's own script is left as it is.
    const fs::path own = videos / "own.avs";
    dt::write_file(own,
                   "BlankClip(length=10, width=720, height=576, fps=25, pixel_type=\"YV12\")\n");
    core.ui.main.set_checked(mainp::AR_16_9, true);
    choose_input(own.string(), true);
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.aspect_ratio, AspectRatio::sixteen_nine);
    EXPECT_TRUE(core.settings.pulldown);
    EXPECT_EQ(message().find("aspect ratio"), std::string::npos) << message();
}

TEST_F(AnyVideo, AnAnamorphicVideoSetsItsAspect) {
    core.ui.main.set_checked(mainp::AR_4_3, true);
    // A name with quotes and a byte that is not UTF-8.
    const std::string name = "wide \"clip\" \xe9";
    choose_input(video("anamorphic_pal.mp4", name + ".mp4"), true);
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.input_path, (videos / (name + ".avs")).string());
    EXPECT_EQ(core.source.width, 720);
    EXPECT_EQ(core.source.height, 576);
    EXPECT_TRUE(core.ui.main.checked(mainp::AR_16_9));
    const std::string text = dt::read_file(videos / (name + ".avs"));
    EXPECT_NE(text.find("sample aspect ratio 64:45"), std::string::npos) << text;
    EXPECT_EQ(text.find("Resize("), std::string::npos) << text;
}

TEST_F(AnyVideo, NoOrAnUnreadableFileGivesOneMessageAndNoScript) {
    // No: nothing written, the input dropped with the message.
    choose_input(video("phone_720p30.mp4", "phone.mp4"), false);
    EXPECT_EQ(shell.questions.size(), 1u);
    EXPECT_EQ(message(), UNSUPPORTED);
    EXPECT_FALSE(fs::exists(videos / "phone.avs"));
    EXPECT_TRUE(core.settings.input_path.empty());
    EXPECT_FALSE(core.settings.input_opened);

    // Sound only, junk, an empty file: no video, so no question.
    const fs::path junk = videos / "junk.mp4";
    dt::write_file(junk, std::string(5000, '\x17'));
    const fs::path empty = videos / "empty.mkv";
    dt::write_file(empty, "");
    for (const std::string& file : {video("tone.wav", "tone.wav"), junk.string(), empty.string()}) {
        SCOPED_TRACE(file);
        shell.questions.clear();
        choose_input(file, true);
        EXPECT_TRUE(shell.questions.empty());
        EXPECT_EQ(message(), UNSUPPORTED);
        EXPECT_FALSE(core.settings.input_opened);
    }
    for (const auto& entry : fs::directory_iterator(videos)) EXPECT_NE(entry.path().extension(), ".avs");
}

TEST_F(AnyVideo, AScriptThatCannotGoBesideTheVideoGoesToTheUserFolder) {
    // A name the input path could not hold beside the video: the video's path has 511
    // characters and "x.m" becomes "x.avs".
    fs::path deep = videos / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(deep);
    const size_t room = 511 - deep.string().size() - 1;
    const std::string name = std::string(room - 2, 'x') + ".m";
    const std::string clip = video("phone_720p30.mp4", (fs::path(std::string(200, 'd')) / std::string(200, 'e') / name).string());
    ASSERT_EQ(clip.size(), 511u);
    choose_input(clip, true);
    const fs::path user_folder = dir / "data" / "qvgui" / "scripts";
    EXPECT_EQ(core.settings.input_path, (user_folder / (std::string(room - 2, 'x') + ".avs")).string());
    EXPECT_TRUE(core.settings.input_opened) << message();
    for (const auto& entry : fs::directory_iterator(deep)) EXPECT_NE(entry.path().extension(), ".avs");
}

TEST_F(AnyVideo, AFolderTheUserMayNotWriteSendsTheScriptToTheUserFolder) {
    const fs::path user_folder = dir / "data" / "qvgui" / "scripts";
    const std::string locked = video("phone_720p30.mp4", "locked.mp4");
    ::chmod(videos.c_str(), 0555);
    if (::access(videos.c_str(), W_OK) == 0) {
        ::chmod(videos.c_str(), 0755);
        GTEST_SKIP() << "folder permissions do not bind this user";
    }
    choose_input(locked, true);
    ::chmod(videos.c_str(), 0755);
    EXPECT_EQ(core.settings.input_path, (user_folder / "locked.avs").string());
    EXPECT_TRUE(core.settings.input_opened) << message();
    for (const auto& entry : fs::directory_iterator(videos)) EXPECT_NE(entry.path().extension(), ".avs");
}

}  // namespace
}  // namespace qv
