// qvini's commands that open the named input: "show --open" and "scan".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/settings_load.h"
#include "settings/defaults.h"
#include "sources/script_source.h"
#include "tools/qvini/qvini_commands.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The exit status and both output streams of one qvini::run call.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Each test gets its own temporary directory, named from the process id and the test name so
// concurrent runs do not collide; it is removed afterwards.
class QviniSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Turned off before any run, so every test opens scripts the same way.
        set_script_library_system_search(false);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / ("qv_qvini_scan_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing if the directory is already gone.
        fs::remove_all(dir_, ec);
    }

    std::string settings_file(const std::string& input) {
        const fs::path file = dir_ / "job.ini";
        // A minimal settings file with the input and a bitrate; every call overwrites the same
        // job.ini.
        std::ofstream(file) << "*INFILE " << input << "\n*BITRATE 5000\n";
        return file.string();
    }

    // Static, and each call builds a fresh Core reset to defaults, so runs share no state; both
    // paths end in a slash because the decoder directory is appended to the program one.
    static Outcome run(const std::vector<std::string>& arguments) {
        Core core;
        core.env.program_dir = std::string(QV_PROGRAM_DIR) + "/";
        core.env.decoder_dir = core.env.program_dir + "DGDecode/";
        reset_gui_to_default(core);
        std::ostringstream out, err;
        Outcome r;
        r.status = qvini::run(core, arguments, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    // The sample the tests expect: 720 x 576 at 25 fps, 168 frames, with chapters at 48, 72 and
    // 144.
    const std::string sample = std::string(QV_PROGRAM_DIR) + "/samples/scripts/grey_white_cuts.avs";
    fs::path dir_;
};

TEST_F(QviniSourceTest, ScanPrintsTheChaptersAndTheMessage) {
    Outcome r = run({"scan", settings_file(sample)});
    EXPECT_EQ(r.status, qvini::PROCESSED) << r.err;
    // Chapter frames go to stdout one per line, followed by the message; progress goes to stderr
    // and ends at 167 of 168.
    EXPECT_EQ(r.out, "48\n72\n144\n scene change chapters put into list\n");
    EXPECT_NE(r.err.find("scanning 167 / 168"), std::string::npos) << r.err;
}

TEST_F(QviniSourceTest, ScanWritesTheChapterList) {
    const std::string target = (dir_ / "out.ini").string();
    Outcome r = run({"scan", settings_file(sample), "--write", target});
    EXPECT_EQ(r.status, qvini::PROCESSED) << r.out;
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    EXPECT_NE(written.find(sample), std::string::npos) << written;
    // The keyword, its padding and the count 3, then one frame per line.
    EXPECT_NE(written.find("*CHAPTER          3\n48\n72\n144\n"), std::string::npos) << written;
}

TEST_F(QviniSourceTest, ScanOfAnInputThatDoesNotOpenFails) {
    const fs::path broken = dir_ / "broken.avs";
    std::ofstream(broken) << "this is not a script (\n";
    Outcome r = run({"scan", settings_file(broken.string())});
    EXPECT_EQ(r.status, qvini::FAILED);
    // Only checks that no chapter list reached stdout.
    EXPECT_EQ(r.out.find("\n144\n"), std::string::npos) << r.out;  // no chapter lines
    Outcome missing = run({"scan", (dir_ / "none.ini").string()});
    // A settings file that does not exist gives NOT_OPENED rather than FAILED.
    EXPECT_EQ(missing.status, qvini::NOT_OPENED);
}

TEST_F(QviniSourceTest, ShowOpenPrintsTheMovieInformation) {
    Outcome r = run({"show", "--open", settings_file(sample)});
    EXPECT_EQ(r.status, qvini::PROCESSED) << r.err;
    EXPECT_NE(r.out.find(", Avisynth successfully initialized"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("movie size:   720 x 576\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame rate:   25.0000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:       168\n"), std::string::npos) << r.out;
    // 168 frames at 25 fps is 168 / 25 = 6.72 seconds.
    EXPECT_NE(r.out.find("seconds:      6.72\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("encode range: 0 - 167, 168 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("*INFILE"), std::string::npos) << r.out;
    // The plain show does not open the input.
    Outcome plain = run({"show", settings_file(sample)});
    EXPECT_EQ(plain.out.find("movie size"), std::string::npos);
    EXPECT_EQ(plain.out.find("Avisynth"), std::string::npos);
}

TEST_F(QviniSourceTest, AnInputItselfOpensAsTheInputCommandOpensIt) {
    // A script, and a settings file under another name than ".ini" (it begins with a keyword).
    const fs::path keywords = dir_ / "job.settings";
    // The file begins with a blank line, and the keyword on the next line is still found.
    std::ofstream(keywords) << "\n*INFILE " << sample << "\n";
    for (const std::string& file : {sample, keywords.string()}) {
        SCOPED_TRACE(file);
        Outcome r = run({"scan", file});
        EXPECT_EQ(r.status, qvini::PROCESSED) << r.out << r.err;
        EXPECT_EQ(r.out, "48\n72\n144\n scene change chapters put into list\n");
    }
    Outcome shown = run({"show", "--open", sample});
    EXPECT_EQ(shown.status, qvini::PROCESSED) << shown.out;
    // rfind at position 0 checks that the output begins with this text.
    EXPECT_EQ(shown.out.rfind(" AVS file opened, ", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("frames:       168\n"), std::string::npos) << shown.out;

    // A file of neither kind says so (no question without a window); a missing one too.
    const fs::path video = dir_ / "clip.mp4";
    // 4000 copies of one byte, which makes a file that is neither a script nor a project.
    std::ofstream(video) << std::string(4000, '\x17');
    const struct {
        std::string file;
        int status;
        std::string message;
    } refused[] = {
        {video.string(), qvini::FAILED,
         " unsupported input file, choose a .avs script or a .d2v project\n"},
        {(dir_ / "gone.avs").string(), qvini::NOT_OPENED, " input file not found\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"scan", c.file}, {"show", "--open", c.file}}) {
            Outcome r = run(args);
            EXPECT_EQ(r.status, c.status);
            // Only the start of stdout is compared with the message.
            EXPECT_EQ(r.out.substr(0, c.message.size()), c.message) << r.out;
            EXPECT_EQ(r.out.find("successfully processed"), std::string::npos) << r.out;
        }
    }
}

TEST_F(QviniSourceTest, WrongArgumentsShowTheUsage) {
    // A missing file argument, a misspelled --write and a misspelled --open each give USAGE, with
    // the usage text on stderr.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"scan"}, {"scan", "a", "--wrote", "b"}, {"show", "--opem", "x"}}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, qvini::USAGE);
        EXPECT_NE(r.err.find("qvini scan FILE"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qv
