// The file commands through handle_event, with a scripted shell answering the file dialogs:
// the dialogs each button asks for, the input command's outcomes for scripts, projects and
// files of neither kind (see any_video_test.cpp for videos), cancels, and the settings, chapter and matrix files.
#include "app/file_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "decoder_test_support.h"
#include "matrix/matrix_commands.h"
#include "model/core.h"
#include "preview/chapter_list.h"
#include "program_core.h"
#include "settings/settings_file.h"
#include "sources/project_source.h"
#include "sources/script_source.h"

namespace qv {
namespace {

namespace dt = decoder_test;
using Kind = FileDialogRequest::Kind;

// PROGRAM_DIR comes from the build; colorbars.avs from here has 300 frames.
const std::string SAMPLES = PROGRAM_DIR + "samples/scripts/";
// The message texts are matched exactly, including the leading space each one starts with.
const std::string PROJECT_OPENED = " D2V project file opened, DGDecode.dll (project version 10) loaded"
                                   ", DGDecode successfully initialized";
const std::string FILES_MISSING = " ERROR, invalid D2V project, can't find the VOB/MPEG files";
const std::string VERSION_MISMATCH = " ERROR, invalid D2V project, DGIndex/DGDecode mismatch";

// Messages can span several lines; turning newlines into spaces lets each one be compared as a
// single string.
std::string flat(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Also notes what the command's path held while its dialog was up.
class RecordingShell : public ScriptedShell {
public:
    // Keeps a reference to core, so core must outlive the shell; the fixture declares core before
    // shell for this reason.
    explicit RecordingShell(Core& core) : core_(core) {}
    std::optional<std::string> choose_file(const FileDialogRequest& request) override {
        const Settings& s = core_.settings;
        // Records the six paths at the moment a dialog is requested, before any answer, joined by
        // '|'; a blank path shows up as two bars side by side.
        paths_during_dialog.push_back(s.input_path + "|" + s.output_path + "|" + s.log_path + "|" +
                                      s.user_ini_path + "|" + s.chapter_file_path + "|" +
                                      s.matrix_file_path);
        // The answer itself still comes from the queue in ScriptedShell.
        return ScriptedShell::choose_file(request);
    }
    std::vector<std::string> paths_during_dialog;

private:
    Core& core_;
};

class FileCommands : public ::testing::Test {
protected:
    // Connects core to the recording shell and to the temporary folder.
    FileCommands() {
        set_up_program_core(core, shell, dir.path());
    }
    ~FileCommands() override {
        tear_down_program_core(core);
    }

    void click(PageId page, int id) { handle_event(core, page, id, UiEvent::clicked); }
    void click(int id) { click(PageId::main, id); }
    // The input button with a chosen file (or a cancel).
    void choose_input(const std::optional<std::string>& answer) {
        // Queue the answer before the click; std::nullopt stands for a cancelled dialog.
        shell.file_answers.push_back(answer);
        click(mainp::INPUT);
    }

    std::string project(int version, const std::vector<std::string>& files) {
        // The pre-increment numbers the files project1.d2v, project2.d2v and so on, so every call
        // writes a new file.
        const auto path = dir / ("project" + std::to_string(++projects) + ".d2v");
        dt::write_file(path, dt::project_text(version, files));
        return path.string();
    }
    // A version-10 project over pal_count.m2v, which opens with 40 frames.
    std::string pal_project() { return project(10, {dt::material("pal_count.m2v").string()}); }
    std::string file(const std::string& name, const std::string& text) {
        dt::write_file(dir / name, text);
        return (dir / name).string();
    }

    std::string message() const { return flat(core.message.message_text()); }
    std::string input_button() const { return core.ui.main.text(mainp::INPUT); }
    void add_chapters(std::initializer_list<int32_t> frames) {
        for (int32_t f : frames) edit_chapter_list(core, f);
        fill_chapter_list_box(core);
    }
    // The state left after a dropped input: no path, both flags off, the unset caption, no
    // chapters in the settings or the list box, and "-" for the frame count.
    void expect_no_input() {
        EXPECT_TRUE(core.settings.input_path.empty());
        EXPECT_FALSE(core.settings.input_valid);
        EXPECT_FALSE(core.settings.input_opened);
        EXPECT_EQ(input_button(), INPUT_CAPTION_UNSET);
        EXPECT_EQ(core.settings.chapter_count, 0);
        EXPECT_TRUE(core.ui.preview.entries(prv::CHAPTER_LIST).empty());
        EXPECT_EQ(core.ui.main.text(mainp::MOVIE_FRAMES), "-");
    }

    // Declaration order matters here: dir first, so the cache path can be built from it, and core
    // before shell, which holds a reference to core.
    dt::TempDir dir;
    dt::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    Core core;
    RecordingShell shell{core};
    int projects = 0;
};

TEST_F(FileCommands, EveryButtonAsksForItsOwnDialog) {
    // Earlier paths give the dialogs their folders.
    Settings& s = core.settings;
    // These paths give the expected folders: each one's directory with a trailing slash, and for
    // output and log a default name built from the input's stem, "a".
    s.input_path = "/media/films/a.avs";
    s.output_path = "/out/b.m2v";
    s.log_path = "/logs/c.log";
    const struct {
        PageId page;
        int id;
        FileDialogRequest expected;
    } cases[] = {
        {PageId::main,
         mainp::INPUT,
         {Kind::open, "select input file", "input files  (*.d2v, *.avs)", "*.d2v;*.avs", "input",
          "/media/films/"}},
        // The encoder writes these two: save dialogs with the files' own extensions, starting
        // with the input's name.
        {PageId::main,
         mainp::OUTPUT,
         {Kind::save, "select output file", "output files (*.m2v)", "*.m2v", "m2v", "/out/",
          "a.m2v"}},
        {PageId::main,
         mainp::LOG,
         {Kind::save, "select log file", "log files    (*.log)", "*.log", "log", "/logs/",
          "a.log"}},
        {PageId::main,
         mainp::LOAD_INI,
         {Kind::open, "select ini file", "ini file     (*.ini)", "*.ini", "ini", "/ini/"}},
        {PageId::main,
         mainp::SAVE_INI,
         {Kind::save, "save ini file", "ini file     (*.ini)", "*.ini", "ini", "/ini/"}},
        {PageId::preview,
         prv::IMPORT,
         {Kind::open, "import chapter file", "txt file     (*.txt)", "*.txt", "txt", "/ini/"}},
        {PageId::preview,
         prv::EXPORT,
         {Kind::save, "export chapter file", "txt file     (*.txt)", "*.txt", "txt", "/ini/"}},
        {PageId::matrix, mtx::LOAD, load_matrix_dialog(core)},
        {PageId::matrix, mtx::SAVE_CQM, save_matrix_cqm_dialog()},
        {PageId::matrix, mtx::SAVE_MTX, save_matrix_mtx_dialog()},
    };
    // The three other paths are reset on every pass, because each command blanks its own path
    // while its dialog is up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.title);
        s.user_ini_path = "/ini/mine.ini";
        s.chapter_file_path = "/old/chapters.txt";
        s.matrix_file_path = "/old/m.mtx";
        // Clearing the requests lets each pass check that exactly one dialog was asked for.
        shell.file_requests.clear();
        shell.paths_during_dialog.clear();
        // No file answer is queued, so every dialog here ends unanswered, which the checks below
        // treat as a cancel.
        click(c.page, c.id);
        ASSERT_EQ(shell.file_requests.size(), 1u);
        EXPECT_EQ(shell.file_requests[0], c.expected);
    }
    // The command's own path is blank while its dialog is up; cancels bring back the input,
    // output and log paths, and leave the others blank.
    EXPECT_EQ(s.input_path, "/media/films/a.avs");
    EXPECT_EQ(s.output_path, "/out/b.m2v");
    EXPECT_EQ(s.log_path, "/logs/c.log");
    // The cancelled matrix load leaves its path blank, unlike input, output and log.
    EXPECT_EQ(s.matrix_file_path, "");
    s.user_ini_path = "/ini/mine.ini";
    s.chapter_file_path = "/old/chapters.txt";
    shell.paths_during_dialog.clear();
    // The five snapshots follow the click order, and each one has that command's own field blank:
    // input, then output, log, settings file and chapter file. The matrix field is still blank
    // from the loop.
    for (int id : {mainp::INPUT, mainp::OUTPUT, mainp::LOG, mainp::LOAD_INI}) click(id);
    click(PageId::preview, prv::IMPORT);
    EXPECT_EQ(shell.paths_during_dialog,
              (std::vector<std::string>{
                  "|/out/b.m2v|/logs/c.log|/ini/mine.ini|/old/chapters.txt|",
                  "/media/films/a.avs||/logs/c.log|/ini/mine.ini|/old/chapters.txt|",
                  "/media/films/a.avs|/out/b.m2v||/ini/mine.ini|/old/chapters.txt|",
                  "/media/films/a.avs|/out/b.m2v|/logs/c.log||/old/chapters.txt|",
                  "/media/films/a.avs|/out/b.m2v|/logs/c.log|||"}));
    // After the cancelled "load ini file" the chapter dialog starts in its own folder.
    EXPECT_EQ(shell.file_requests.back().initial_folder, "");
    // A cancelled settings-file load forgets user_ini_path, so the chapter dialog that follows
    // gets no folder from it.
    EXPECT_EQ(s.user_ini_path, "");
}

TEST_F(FileCommands, ScriptInputIsOpenedAndReported) {
    // The chapters come before the open, so the checks below show that opening clears them.
    add_chapters({10, 20});
    core.show(" earlier");
    choose_input(SAMPLES + "colorbars.avs");
    // The prefix match shows the open report replaced " earlier" rather than being added after it.
    EXPECT_EQ(message().rfind(" AVS file opened, Avisynth.dll loaded, Avisynth successfully initialized", 0), 0u)
        << message();
    EXPECT_TRUE(core.settings.input_valid);
    EXPECT_TRUE(core.settings.input_opened);
    // The sample script gives 300 frames.
    EXPECT_EQ(core.source.frame_count, 300);
    EXPECT_EQ(input_button(), "input: " + shorten_path(SAMPLES + "colorbars.avs"));
    EXPECT_TRUE(core.ui.main.enabled(mainp::OUTPUT));
    EXPECT_TRUE(core.ui.main.enabled(mainp::LOG));
    EXPECT_EQ(core.settings.chapter_count, 0);
    EXPECT_TRUE(core.ui.preview.entries(prv::CHAPTER_LIST).empty());

    // A cancel keeps the input and its name on the button.
    choose_input(std::nullopt);
    EXPECT_EQ(core.settings.input_path, SAMPLES + "colorbars.avs");
    EXPECT_TRUE(core.settings.input_opened);
    EXPECT_EQ(input_button(), "input: " + shorten_path(SAMPLES + "colorbars.avs"));

    // A script the frame server rejects leaves no input; its own message stays.
    choose_input(SAMPLES + "syntax_error.avs");
    // The frame server's own error text stays as the message, and the input is cleared as for any
    // failure.
    EXPECT_EQ(message().rfind(" error loading Avisynth script, ", 0), 0u) << message();
    expect_no_input();
}

TEST_F(FileCommands, AcceptedProjectIsOpenedAndReported) {
    const std::string path = pal_project();
    choose_input(path);
    EXPECT_EQ(message(), PROJECT_OPENED);
    EXPECT_TRUE(core.settings.input_valid);
    EXPECT_TRUE(core.settings.input_opened);
    EXPECT_TRUE(core.source.decoder_loaded);
    EXPECT_EQ(core.source.frame_count, 40);
    EXPECT_EQ(core.ui.main.text(mainp::MOVIE_FRAMES), "40");
    EXPECT_EQ(input_button(), "input: " + shorten_path(path));
}

TEST_F(FileCommands, RejectedProjectsLeaveNoInput) {
    // gone.m2v is never written, so this project names a file that does not exist; the second
    // project is version 7.
    const std::string missing = project(10, {(dir / "gone.m2v").string()});
    const std::string version7 = project(7, {dt::material("pal_count.m2v").string()});
    const struct {
        std::string path;
        std::string message;
    } cases[] = {{missing, FILES_MISSING}, {version7, VERSION_MISMATCH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each time after an accepted project with chapters.
        choose_input(pal_project());
        ASSERT_TRUE(core.settings.input_opened);
        add_chapters({5, 6});
        choose_input(c.path);
        EXPECT_EQ(message(), c.message);  // only the error, nothing of an open
        expect_no_input();
        // The output and log buttons stay enabled with no input.
        EXPECT_TRUE(core.ui.main.enabled(mainp::OUTPUT));
        EXPECT_TRUE(core.ui.main.enabled(mainp::LOG));
    }
}

TEST_F(FileCommands, TheFirstOpenOfAVobShowsProgressAndCanBeCancelled) {
    const std::string vob_project = project(10, {dt::material("pal_vob.vob").string()});
    // Answering false stands for the user cancelling the progress dialog.
    shell.progress_answer = false;
    choose_input(vob_project);
    ASSERT_FALSE(shell.progress_steps.empty());
    EXPECT_EQ(shell.progress_steps[0].first, " copying the video of the VOB files once, for quick seeking");
    // progress_ends counts the progress dialogs that closed: 1 after the cancelled copy, 2 after
    // the completed one, and still 2 after the third open, which shows no dialog.
    EXPECT_EQ(shell.progress_ends, 1);
    EXPECT_EQ(message(), " D2V project file opened, DGDecode.dll (project version 10) loaded"
                         ", error initializing DGDecode, can't open mpeg file");
    expect_no_input();

    // Let through, the open works; the copy is kept, so the next open shows no progress.
    shell.progress_answer = true;
    shell.progress_steps.clear();
    choose_input(vob_project);
    EXPECT_TRUE(core.settings.input_opened) << message();
    EXPECT_FALSE(shell.progress_steps.empty());
    // Progress is reported on a scale whose values never exceed 1000.
    EXPECT_LE(shell.progress_steps.back().second, 1000);
    EXPECT_EQ(shell.progress_ends, 2);
    shell.progress_steps.clear();
    choose_input(vob_project);
    EXPECT_TRUE(core.settings.input_opened) << message();
    EXPECT_TRUE(shell.progress_steps.empty());
    EXPECT_EQ(shell.progress_ends, 2);
}

TEST_F(FileCommands, FileOfNeitherKindIsDroppedWithOneMessage) {
    const std::string unsupported = " unsupported input file, choose a .avs script or a .d2v project";
    core.show(" earlier");
    add_chapters({3});
    // Plain text holds no video, so no question is asked and the input is simply dropped.
    choose_input(file("notes.txt", "hello\n"));
    EXPECT_EQ(message(), unsupported);
    EXPECT_TRUE(shell.questions.empty());  // no video in it: nothing to make a script for
    expect_no_input();

    // With a source open, the file does not take over its name: there is no input afterwards.
    choose_input(pal_project());
    ASSERT_TRUE(core.settings.input_opened);
    // A junk file replaces a good project and ends with no input at all, which turns the encode
    // button off.
    choose_input(file("clip.mkv", "junk"));
    EXPECT_EQ(message(), unsupported);
    expect_no_input();
    EXPECT_FALSE(core.ui.window.enabled(win::ENCODE));
}

TEST_F(FileCommands, MissingInputFileKeepsTheOpenSource) {
    const std::string path = pal_project();
    choose_input(path);
    add_chapters({7});
    // Only a missing file leaves the open source, its name and its chapters untouched; every other
    // failure clears them.
    choose_input((dir / "nowhere.d2v").string());
    EXPECT_EQ(message(), " input file not found");
    EXPECT_TRUE(core.settings.input_opened);
    EXPECT_TRUE(core.settings.input_valid);
    EXPECT_EQ(core.settings.input_path, path);  // the open source keeps its name
    EXPECT_EQ(input_button(), "input: " + shorten_path(path));
    EXPECT_EQ(core.settings.chapter_count, 1);

    // Nothing open before: nothing open after.
    Core fresh;
    // This second core is not set up with set_up_program_core; it only gets a shell to answer the
    // dialog.
    ScriptedShell other;
    fresh.shell = &other;
    other.file_answers.push_back((dir / "nowhere.avs").string());
    handle_event(fresh, PageId::main, mainp::INPUT, UiEvent::clicked);
    EXPECT_EQ(fresh.message.message_text(), " input file not found");
    EXPECT_TRUE(fresh.settings.input_path.empty());
    EXPECT_FALSE(fresh.settings.input_valid);
}

TEST_F(FileCommands, NewInputRestoresTheWholeRangeAndEmptiesTheList) {
    const std::string path = pal_project();
    // The settings file names the project, a range of 5..20 and two chapters, 8 and 9, under a
    // *CHAPTER count of 2.
    const std::string ini =
        file("range.ini", "*INFILE " + path + "\n*FRAMES 5 20\n*CHAPTER          2\n8\n9\n");
    shell.file_answers.push_back(ini);
    click(mainp::LOAD_INI);
    ASSERT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.settings.user_ini_path, ini);
    EXPECT_EQ(core.settings.start_frame_value, 5);
    EXPECT_EQ(core.settings.end_frame_value, 20);
    EXPECT_EQ(core.ui.preview.entries(prv::CHAPTER_LIST),
              (std::vector<std::string>{chapter_entry_text(8), chapter_entry_text(9)}));

    choose_input(path);
    EXPECT_EQ(message(), PROJECT_OPENED);
    // A new input forgets the loaded range and its seen flag, and restores 0..39, which is 40
    // frames.
    EXPECT_FALSE(core.settings.seen[kw::FRAMES]);
    EXPECT_EQ(core.settings.start_frame_value, 0);
    EXPECT_EQ(core.settings.end_frame_value, 39);
    EXPECT_EQ(core.settings.frames_to_encode, 40);
    EXPECT_EQ(core.settings.chapter_count, 0);
    EXPECT_TRUE(core.ui.preview.entries(prv::CHAPTER_LIST).empty());
}

TEST_F(FileCommands, LoadedSettingsOpenTheirInputWithTheRightLibrary) {
    choose_input(pal_project());
    ASSERT_TRUE(core.source.decoder_loaded);
    // A project of another version through a settings file gets that version's library.
    const std::string v12 = project(12, {dt::material("ntsc_cut.m2v").string()});
    shell.file_answers.push_back(file("v12.ini", "*INFILE " + v12 + "\n"));
    click(mainp::LOAD_INI);
    EXPECT_TRUE(core.settings.input_opened) << message();
    EXPECT_NE(message().find("(project version 12) loaded"), std::string::npos) << message();
    EXPECT_EQ(core.source.frame_count, 30);
    const std::string library = project_binding(core).library.path();
    // "DGDecode12.dll" is exactly 14 characters long, so this compares the file name at the end of
    // the library path.
    EXPECT_EQ(library.substr(library.size() - 14), "DGDecode12.dll") << library;
}

TEST_F(FileCommands, OutputAndLogTakeTheChoice) {
    shell.file_answers.push_back((dir / "film.m2v").string());
    click(mainp::OUTPUT);
    EXPECT_EQ(core.settings.output_path, (dir / "film.m2v").string());
    EXPECT_TRUE(core.settings.output_set);
    EXPECT_TRUE(core.settings.output_chosen);
    EXPECT_EQ(core.ui.main.text(mainp::OUTPUT), "output: " + shorten_path((dir / "film.m2v").string()));
    // Nothing is queued, so this click is a cancel, and the chosen path and flag stay.
    click(mainp::OUTPUT);  // cancel
    EXPECT_EQ(core.settings.output_path, (dir / "film.m2v").string());
    EXPECT_TRUE(core.settings.output_chosen);

    shell.file_answers.push_back((dir / "run.log").string());
    click(mainp::LOG);
    EXPECT_EQ(core.settings.log_path, (dir / "run.log").string());
    EXPECT_TRUE(core.settings.log_set);
    EXPECT_EQ(core.ui.main.text(mainp::LOG), "log: " + shorten_path((dir / "run.log").string()));
    click(mainp::LOG);  // cancel
    EXPECT_EQ(core.settings.log_path, (dir / "run.log").string());

    // With a source open the encode button comes on.
    choose_input(SAMPLES + "colorbars.avs");
    EXPECT_TRUE(core.ui.window.enabled(win::ENCODE));
}

TEST_F(FileCommands, SettingsFilesAreWrittenAndRead) {
    choose_input(SAMPLES + "colorbars.avs");
    core.settings.avg_bitrate = "6000";
    // The file already exists; saving must replace its content without asking.
    const std::string ini = file("existing.ini", "old content that must go\n");
    shell.file_answers.push_back(ini);
    click(mainp::SAVE_INI);
    EXPECT_TRUE(shell.questions.empty());  // replaced without a question
    const std::string written = dt::read_file(ini);
    EXPECT_EQ(written.find("old content"), std::string::npos);
    EXPECT_NE(written.find("*INFILE"), std::string::npos);
    EXPECT_NE(written.find("colorbars.avs"), std::string::npos);
    EXPECT_EQ(core.settings.user_ini_path, ini);

    // The program's own file, without dialogs.
    click(mainp::SAVE_QV_INI);
    // The program's own settings file must get the same text as the user's file just saved.
    EXPECT_EQ(dt::read_file(core.settings.qv_ini_path), written);
    core.settings.avg_bitrate = "3000";
    click(mainp::LOAD_QV_INI);
    // Only two dialogs in the whole test so far: the input and the user settings save; the
    // program's own file needs none.
    EXPECT_TRUE(shell.file_requests.size() == 2u);  // input and save ini only
    // Loading restores 6000 over the 3000 set since the save, and reopens the input named in the
    // file.
    EXPECT_EQ(core.settings.avg_bitrate, "6000");
    EXPECT_TRUE(core.settings.input_opened) << message();
    EXPECT_EQ(core.source.frame_count, 300);

    // A cancelled "save ini file" writes nothing and forgets the settings-file folder.
    click(mainp::SAVE_INI);
    EXPECT_EQ(core.settings.user_ini_path, "");
}

TEST_F(FileCommands, ChapterFilesGoBothWays) {
    choose_input(SAMPLES + "colorbars.avs");
    add_chapters({100, 50});
    const std::string out = (dir / "chapters.txt").string();
    shell.file_answers.push_back(out);
    click(PageId::preview, prv::EXPORT);
    // Chapters added as 100 and 50 are written sorted, after a *CHAPTER header with the count
    // padded to a fixed width.
    EXPECT_EQ(dt::read_file(out), "*CHAPTER          2\n50\n100\n");

    // Three frames are read; 400 and 999 lie beyond the 300-frame clip and are removed, which
    // leaves only 20.
    dt::write_file(out, "400\n20\n999\n");
    shell.file_answers.push_back(out);
    click(PageId::preview, prv::IMPORT);
    EXPECT_EQ(core.settings.chapter_file_path, out);
    // Sorted and trimmed against the 300 frames, and shown.
    EXPECT_EQ(message(), " 3 chapters successfully read, WARNING, 2 chapters removed, out of range");
    EXPECT_EQ(core.ui.preview.entries(prv::CHAPTER_LIST),
              (std::vector<std::string>{chapter_entry_text(20)}));

    // A cancel does nothing.
    core.show(" kept");
    // A cancelled import changes neither the message nor the chapters.
    click(PageId::preview, prv::IMPORT);
    EXPECT_EQ(message(), " kept");
    EXPECT_EQ(core.settings.chapter_count, 1);
}

TEST_F(FileCommands, NothingRunsDuringAScan) {
    // The flag is set directly; none of the five commands asks for a dialog while it is on. It is
    // cleared again before the fixture is torn down.
    core.scan_running = true;
    for (int id : {mainp::INPUT, mainp::LOAD_INI, mainp::LOAD_QV_INI}) click(id);
    click(PageId::preview, prv::IMPORT);
    click(PageId::matrix, mtx::LOAD);
    EXPECT_TRUE(shell.file_requests.empty());
    core.scan_running = false;
}

}  // namespace
}  // namespace qv
