// The adaptive matrix plugin "matrix.dll" beside the encoder: the matrices it asks for reach the
// stream from the next GOP on, checked and clamped; a missing or broken plugin leaves the chosen
// matrix; a crashing one is named in the log and leaves no output.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "matrix/builtin_matrices.h"
#include "tests/encoder/encoder_harness.h"

namespace qvenc::test {
namespace {

namespace fs = std::filesystem;
namespace m2 = qv::test::mpeg2;

struct MatrixPluginDir : EncoderDir {
    void plugin(const std::string& path) const {
        fs::copy_file(path, prog() + "matrix.dll", fs::copy_options::overwrite_existing);
    }
    // 45 frames: three GOPs of 15 at 25 fps.
    RunResult encode(std::vector<std::string> lines = {}) const {
        lines.push_back(line("*LOGFILE", log()));
        lines.push_back("*ADAPTIVEMATRIX");
        ini(script("bars.avs", bars_script(45)), lines);
        return run();
    }
    std::string log() const { return work() + "encode.log"; }
    // The matrices each GOP is coded with, from the sequence header in force.
    std::vector<std::pair<std::array<uint8_t, 64>, std::array<uint8_t, 64>>> gop_matrices() const {
        m2::Stream s = stream();
        EXPECT_TRUE(s.ok()) << s.error;
        std::vector<std::pair<std::array<uint8_t, 64>, std::array<uint8_t, 64>>> out;
        for (const m2::Gop& g : s.gops) {
            const m2::SequenceHeader& h = s.sequences[static_cast<std::size_t>(g.sequence)].header;
            out.emplace_back(h.intra_matrix.raster, h.non_intra_matrix.raster);
        }
        return out;
    }
    // Frames ffprobe decodes, with every error it reports.
    std::string probe() const {
        const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of default=noprint_wrappers=1 '" +
                                output() + "' 2>&1";
        std::string text;
        if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) text += buf;
            ::pclose(p);
        }
        return text;
    }
};

std::array<uint8_t, 64> values(const qv::MatrixValues& m) {
    std::array<uint8_t, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(m[i]);
    return out;
}

TEST_F(MatrixPluginDir, MatricesChangeAtGopBoundariesAsThePluginAsksClampedAndChecked) {
    plugin(std::string(QV_TEST_PLUGIN_DIR) + "known_matrices.so");
    RunResult r = encode({line("*MATRIX", "hvsgood")});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string text = read_all(log());
    EXPECT_NE(text.find("matrix.dll loaded"), std::string::npos) << text;
    // GOP 2's intra DC, and GOP 3's 128 values out of range with its DC.
    EXPECT_NE(text.find("adaptive matrix: changed 2 times, 130 values corrected"), std::string::npos)
        << text;
    EXPECT_EQ(probe(), "nb_read_frames=45\n");

    const qv::BuiltinMatrix* hvs = qv::builtin_matrix_for(7);
    std::array<uint8_t, 64> intra2{}, non_intra2{}, intra3{}, non_intra3{};
    for (std::size_t i = 0; i < 64; ++i) {
        intra2[i] = static_cast<uint8_t>(16 + i / 8);
        non_intra2[i] = static_cast<uint8_t>(20 + i % 8);
        intra3[i] = 255;
        non_intra3[i] = 1;
    }
    intra2[0] = intra3[0] = 8;
    const auto gops = gop_matrices();
    ASSERT_EQ(gops.size(), 3u);
    EXPECT_EQ(gops[0].first, values(*hvs->intra));
    EXPECT_EQ(gops[0].second, values(*hvs->non_intra));
    EXPECT_EQ(gops[1].first, intra2);
    EXPECT_EQ(gops[1].second, non_intra2);
    EXPECT_EQ(gops[2].first, intra3);
    EXPECT_EQ(gops[2].second, non_intra3);
    EXPECT_EQ(stream().gop_lengths(), (std::vector<int>{15, 15, 15}));
}

TEST_F(MatrixPluginDir, TheSamplePluginFlattensAfterAnOvershootAndKeepsTheStreamValid) {
    plugin(QV_SAMPLE_PLUGIN);
    // The lowest bitrate is more than the bars can be squeezed to: every GOP overshoots, and
    // each is coded flatter than the last.
    RunResult r = encode({line("*BITRATE", "100"), line("*MATRIX", "hvsgood")});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(probe(), "nb_read_frames=45\n");
    const auto gops = gop_matrices();
    ASSERT_EQ(gops.size(), 3u);
    auto distance_from_flat = [](const std::array<uint8_t, 64>& m) {
        int d = 0;
        for (std::size_t i = 1; i < 64; ++i) d += std::abs(int{m[i]} - 16);
        return d;
    };
    EXPECT_GT(distance_from_flat(gops[0].second), distance_from_flat(gops[1].second))
        << read_all(log());
    EXPECT_GT(distance_from_flat(gops[1].second), distance_from_flat(gops[2].second));
    EXPECT_EQ(gops[2].first[0], 8);
}

TEST_F(MatrixPluginDir, WithoutAUsablePluginTheChosenMatrixStaysAndTheLogSaysWhy) {
    struct Case {
        const char* plugin;  // nullptr: none at all
        const char* note;
    };
    const Case cases[] = {
        {nullptr, "adaptive matrix: no "},
        {"no_entry_point.so", "has no qv_adapt_matrix, the chosen matrix is used throughout"},
        {"junk", "cannot be loaded ("},  // a Windows library, say
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.plugin ? k.plugin : "none");
        if (k.plugin && std::string(k.plugin) == "junk")
            write_all(prog() + "matrix.dll", std::string("MZ\x90\0\3\0\0\0", 8) + std::string(500, 'x'));
        else if (k.plugin)
            plugin(std::string(QV_TEST_PLUGIN_DIR) + k.plugin);
        RunResult r = encode({line("*PROFILE", "fast")});
        ASSERT_EQ(r.status, 0) << r.errors;
        const std::string text = read_all(log());
        EXPECT_NE(text.find(k.note), std::string::npos) << text;
        const auto gops = gop_matrices();
        ASSERT_FALSE(gops.empty());
        for (const auto& g : gops) EXPECT_EQ(g, gops.front());
    }
}

TEST_F(MatrixPluginDir, ACrashInThePluginIsNamedInTheLogAndLeavesNoOutput) {
    plugin(std::string(QV_TEST_PLUGIN_DIR) + "crashing.so");
    RunResult r = encode();
    EXPECT_NE(r.status, 0);
    const std::string want = "crashed in qv_adapt_matrix for GOP 3";
    EXPECT_NE(read_all(log()).find(want), std::string::npos) << read_all(log());
    EXPECT_NE(r.errors.find(want), std::string::npos) << r.errors;
    EXPECT_TRUE(fs::is_empty(work()) || !fs::exists(output()));
    for (const auto& e : fs::directory_iterator(work())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "bars.avs" || name == "encode.log") << name;
    }
}

}  // namespace
}  // namespace qvenc::test
