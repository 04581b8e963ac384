/*
 * Tests start-up discovery and the CPU level check. discover_environment takes the program's path
 * and fills core.env and core.settings with paths built on the program's folder. It also deletes
 * the scratch and decoder-copy files left in that folder, unless another process holds them. Each
 * ScratchDir test works in a fresh folder under the system temp directory, made in SetUp and
 * removed in TearDown. The CPU tests check how cpu_level_from ranks feature words and how
 * detect_cpu_level stops the program through the shell when the level is 0.
 */
#include "app/environment.h"

#include "platform/held_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the run's random seed with the test name, so every test of one run
        // gets its own folder. remove_all first clears anything an earlier run with the same seed
        // left behind.
        dir_ = fs::temp_directory_path() /
               ("qv_env_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes one byte so the file exists and is not empty. The name may include a subfolder, but
    // std::ofstream creates no folders, so that subfolder must already exist.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
};

TEST_F(ScratchDir, FindsCompanionsAndRemovesWhatAnEncodeLeft) {
    touch("QV.dbs");
    touch("DGDecode.dll");
    touch("QV.ini");
    Core core;
    // The program file itself need not exist. Only its folder counts: program_dir is that folder
    // plus a trailing slash, and the other paths are built on it.
    std::string program = (dir_ / "QVgui").string();
    discover_environment(core, program);
    std::string d = dir_.string() + "/";
    EXPECT_EQ(core.env.program_dir, d);
    EXPECT_EQ(core.env.decoder_dir, d + "DGDecode/");
    EXPECT_EQ(core.env.matrix_dir, d + "matrix/");
    EXPECT_EQ(core.settings.qv_ini_path, d + "QV.ini");
    EXPECT_TRUE(core.env.qv_ini_exists);
    EXPECT_EQ(core.env.encoder_path, d + "QVenc_019.exe");
    // QV.dbs and DGDecode.dll are treated as leftovers of an encode and deleted, while QV.ini
    // holds settings and is only recorded.
    EXPECT_FALSE(fs::exists(dir_ / "QV.dbs"));
    EXPECT_FALSE(fs::exists(dir_ / "DGDecode.dll"));
    EXPECT_TRUE(fs::exists(dir_ / "QV.ini"));
    EXPECT_FALSE(core.env.frameserver_path.empty());
}

// Linux paths reach 4096 characters: companion paths are used whole, never cut to the 512 of an
// entry, so start-up deletes exactly the two leftovers and nothing of a similar name.
TEST_F(ScratchDir, CompanionPathsInADeepProgramDirectoryAreUsedWhole) {
    // Appending 40-character components until the path is at least 503 long makes d at least 504
    // characters. Adding the 12 of "DGDecode.dll" gives at least 516, past the 512 checked below.
    fs::path deep = dir_;
    while (deep.string().size() < 503) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    const std::string d = deep.string() + "/";
    ASSERT_GT(d.size() + std::string("DGDecode.dll").size(), 512u);
    // "DGDecode." starts like the leftover name but is a different file. It must survive, which
    // shows that deletion matches the whole path and not a shortened one.
    for (const char* name : {"DGDecode.", "DGDecode.dll", "QV.dbs", "QV.ini"}) std::ofstream(d + name) << "x";

    Core core;
    discover_environment(core, d + "QVgui");
    EXPECT_EQ(core.env.program_dir, d);
    EXPECT_EQ(core.env.decoder_dir, d + "DGDecode/");
    EXPECT_EQ(core.settings.qv_ini_path, d + "QV.ini");
    EXPECT_TRUE(core.env.qv_ini_exists);
    EXPECT_EQ(core.env.encoder_path, d + "QVenc_019.exe");
    EXPECT_EQ(core.env.scratch_path, d + "QV.dbs");
    EXPECT_EQ(core.env.decoder_copy_path, d + "DGDecode.dll");
    EXPECT_TRUE(fs::exists(d + "DGDecode."));
    EXPECT_FALSE(fs::exists(d + "DGDecode.dll"));
    EXPECT_FALSE(fs::exists(d + "QV.dbs"));
}

TEST_F(ScratchDir, AProgramNameWithoutFolderUsesTheWorkingDirectory) {
    Core core;
    // With no folder in the program name, program_dir is empty, and every derived path is relative
    // to the working directory.
    discover_environment(core, "QVgui");
    EXPECT_EQ(core.env.program_dir, "");
    EXPECT_EQ(core.settings.qv_ini_path, "QV.ini");
    EXPECT_EQ(core.env.encoder_path, "QVenc_019.exe");
}

TEST_F(ScratchDir, TheBundledFrameServerIsTheFallbackAndItsDateIsFormatted) {
    fs::create_directories(dir_ / "frameserver");
    touch("frameserver/libavisynth.so");
    std::string d = dir_.string() + "/";
    // Whether the bundled library is chosen depends on what the machine has installed. The date
    // checks run only in that case, because only then is the file dated the one this test just
    // created.
    std::string path = frameserver_library_path(d);
    // An installed frame server wins; otherwise the bundled one.
    if (path == d + "frameserver/libavisynth.so") {
        Core core;
        discover_environment(core, d + "QVgui");
        // Ten characters with dashes at index 2 and 5: a two-column day, a two-column month and a
        // four-digit year.
        ASSERT_EQ(core.env.frameserver_date.size(), 10u);
        EXPECT_EQ(core.env.frameserver_date[2], '-');
        EXPECT_EQ(core.env.frameserver_date[5], '-');
    }
    // 5 March 2024, noon UTC: blank-padded day and month.
    std::string date = format_library_date(1709640000);
    EXPECT_EQ(date, " 5- 3-2024");
}

// One row of the level table: the two feature words passed to cpu_level_from and the level it must
// return.
struct CpuCase {
    uint32_t ecx, edx;
    int level;
};

TEST(CpuLevel, LaterFeaturesOverrideEarlierOnes) {
    // Each row shows that a later check overrides an earlier one rather than building on it. Bit
    // 23 of edx alone gives 1 and bit 26 of edx gives 2, whatever bit 23 is. Bit 0 of ecx gives 3,
    // so {1, 0} is 3 and {0, 1<<26} is 2.
    const CpuCase cases[] = {
        {0, 0, 0},
        {0, 1u << 23, 1},
        {0, (1u << 23) | (1u << 26), 2},
        {1, (1u << 23) | (1u << 26), 3},
        {1, 1u << 23, 3},  // SSE3 without SSE2 still gets level 3
        {1, 0, 3},
        {0, 1u << 26, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_level_from({c.ecx, c.edx}), c.level);
    // Reads the features of the processor running the test, so this check depends on the machine.
    EXPECT_GE(cpu_level_from(read_cpu_features()), 2);  // every x86-64 processor has SSE2
}

TEST(CpuLevel, NoMmxShowsTheMessageWaitsAndQuits) {
    Core core;
    ScriptedShell shell;
    core.shell = &shell;
    // With both words zero the level is 0. detect_cpu_level shows the message, asks the shell for
    // one sleep of 5000 and for one quit with code 0, and leaves vector_level at 0.
    detect_cpu_level(core, CpuFeatures{0, 0});
    EXPECT_EQ(core.message.message_text(), " no MMX detected, aborting...");
    EXPECT_EQ(shell.sleeps, std::vector<int>{5000});
    EXPECT_EQ(shell.quit_requests, std::vector<int>{0});
    EXPECT_EQ(core.vector_level, 0);

    Core ok;
    ok.shell = &shell;
    detect_cpu_level(ok, CpuFeatures{1, (1u << 23) | (1u << 26)});
    EXPECT_EQ(ok.vector_level, 3);
    // The second core shares the same shell. The quit list still holds one request, so a supported
    // processor adds none.
    EXPECT_EQ(shell.quit_requests.size(), 1u);
}

// Another instance encoding from this folder, or an encoder started by hand, holds its files:
// start-up removes only what nobody holds.
TEST_F(ScratchDir, StartUpLeavesWhatARunningEncodeHolds) {
    // A case names the files that are busy while discovery runs, and which of the five files must
    // stay or go.
    struct Case {
        const char* what;
        std::vector<std::string> held;  // "QV.lock" taken, any other name held
        std::vector<std::string> kept;
        std::vector<std::string> removed;
    };
    // With nothing running, only suffixes shaped like AbC123 count as scratch files; long_name is
    // kept. A taken lock keeps DGDecode.dll but the scratch files still go. Files held directly
    // are the only ones kept, and the other scratch file is removed.
    const Case cases[] = {
        {"nothing runs", {}, {"QV.dbs.long_name"}, {"QV.dbs", "QV.dbs.AbC123", "DGDecode.dll"}},
        {"another instance encodes", {"QV.lock"}, {"DGDecode.dll"}, {"QV.dbs", "QV.dbs.AbC123"}},
        {"an encoder loaded the library and writes statistics",
         {"DGDecode.dll", "QV.dbs.AbC123"},
         {"DGDecode.dll", "QV.dbs.AbC123"},
         {"QV.dbs", "QV.dbs.XyZ789"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name :
             {"QV.dbs", "QV.dbs.AbC123", "QV.dbs.XyZ789", "QV.dbs.long_name", "DGDecode.dll"})
            touch(name);
        // Each HeldFile lives behind its own pointer and keeps its hold until holds.clear(), which
        // runs after discovery has been checked.
        std::vector<std::unique_ptr<HeldFile>> holds;
        for (const std::string& name : c.held) {
            holds.push_back(std::make_unique<HeldFile>());
            const std::string path = (dir_ / name).string();
            ASSERT_TRUE(name == "QV.lock" ? holds.back()->try_take(path)
                                          : holds.back()->hold(path));
        }
        Core core;
        discover_environment(core, (dir_ / "QVgui").string());
        for (const std::string& name : c.kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
        for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
        // Holds are released before the folder is emptied, so the next case starts with all five
        // files written anew and nothing held.
        holds.clear();
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    }
}

}  // namespace
}  // namespace qv
