// The encoder among other files and other processes: the log never replaces a file of the
// encode; two encodes in one program folder keep their own settings, statistics and decoder
// library; what a killed encode left is removed by the next one; running out of memory and a
// matrix plugin that aborts, exits or never returns end the encode cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/environment.h"
#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/encoder_program.h"
#include "companions/encoder/mpeg2_encode.h"
#include "model/core.h"
#include "platform/held_file.h"
#include "tests/encoder/encoder_harness.h"

namespace qvenc::test {
namespace {

namespace fs = std::filesystem;
namespace m2 = qv::test::mpeg2;

const std::string SEQUENCE_HEADER("\0\0\1\xB3", 4);

std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
}

// Waits until the process has a child of its own (the encoder's display probe), polling
// without a pause: the probe lives for a fraction of a second. False when the process ended
// first (it is not reaped here).
bool wait_for_child(int pid) {
    const std::string children =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(children);
        std::string text;
        if (std::getline(in, text) && !text.empty()) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
    }
    return false;
}

// Waits at most `seconds` for the end of the process; kills it when it does not end.
RunResult finish_within(const EncoderDir& dir, int pid, int seconds,
                        const std::string& errors_path) {
    RunResult r;
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.errors = read_all(errors_path);
            return r;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    (void)dir;
    r.status = -2;  // did not end
    r.errors = read_all(errors_path);
    return r;
}

// *LOGFILE naming a file of the encode, a link or a folder: refused before anything is
// written, whatever else the settings say; every file stays as it was.
TEST_F(EncoderDir, TheLogNeverReplacesAFileOfTheEncodeNorWritesThroughALink) {
    const std::string input = script("bars.avs", bars_script(10));
    const std::string victim = work() + "victim.txt";
    write_all(victim, "precious");
    fs::create_symlink(victim, work() + "link.log");
    fs::create_directories(work() + "folder");
    fs::create_directories(work() + "sub");
    struct Case {
        std::string log;
        std::string refusal;
        bool output_exists;
        bool invalid_settings;
    };
    const Case cases[] = {
        {output(), "is the output file", true, false},
        {output(), "is the output file", true, true},
        {work() + "sub/../out.m2v", "is the output file", false, false},  // not written yet
        {input, "is the input file", true, false},
        {input, "is the input file", true, true},
        {prog() + "QV.ini", "is the settings file QV.ini", true, false},
        {prog() + "QVenc_019.exe", "is the encoder program", true, false},
        {work() + "link.log", "is a link", true, false},
        {work() + "folder", "is a folder", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log + (c.invalid_settings ? ", invalid settings" : ""));
        fs::remove(output());
        if (c.output_exists) write_all(output(), "previous movie");
        std::vector<std::string> lines = {line("*PROFILE", "fast"), line("*LOGFILE", c.log)};
        if (c.invalid_settings) lines.push_back(line("*FRAMES", "50 60"));
        ini(input, lines);
        const std::string settings = read_all(prog() + "QV.ini");
        const std::string program = read_all(prog() + "QVenc_019.exe");
        RunResult r = run();
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_NE(r.errors.find("QVenc: error: the log file " + c.log + " " + c.refusal),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(fs::exists(output()) ? read_all(output()) : "",
                  c.output_exists ? "previous movie" : "");
        EXPECT_EQ(read_all(input), bars_script(10));
        EXPECT_EQ(read_all(prog() + "QV.ini"), settings);
        EXPECT_EQ(read_all(prog() + "QVenc_019.exe"), program);
        EXPECT_EQ(read_all(victim), "precious");
        EXPECT_TRUE(fs::is_symlink(work() + "link.log"));
        EXPECT_TRUE(fs::is_directory(work() + "folder"));
        EXPECT_TRUE(temporaries_in(work()).empty());
    }
}

// An earlier log that is one name of a file with several: the new log takes the name, the
// file's other name keeps what it had.
TEST_F(EncoderDir, ANewLogTakesItsNameWithoutChangingAnotherNameOfTheOldOne) {
    const std::string log = work() + "encode.log";
    write_all(work() + "kept.txt", "another name of the old log");
    fs::create_hard_link(work() + "kept.txt", log);
    ini(script("bars.avs", bars_script(10)), {line("*PROFILE", "fast"), line("*LOGFILE", log)});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(read_all(log).find("frames written: 10"), std::string::npos) << read_all(log);
    EXPECT_EQ(read_all(work() + "kept.txt"), "another name of the old log");
    for (const auto& e : fs::directory_iterator(work()))
        EXPECT_EQ(e.path().filename().string().find(".encode.log"), std::string::npos) << e.path();
}

// An encode killed outright leaves its temporary; the next encode into that folder removes it
// and every other stream temporary nobody holds, and nothing else.
TEST_F(EncoderDir, TheNextEncodeRemovesTheTemporariesOfEncodesThatDied) {
    ini(script("bars.avs", bars_script(3000)), {line("*PROFILE", "fast")});
    const int pid = start();
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && errors_so_far().find("pass 1/1") == std::string::npos; ++i)
        ::usleep(10000);
    ::kill(pid, SIGKILL);
    finish(pid);
    const std::vector<std::string> killed = temporaries_in(work());
    ASSERT_EQ(killed.size(), 1u);

    write_all(work() + ".other.m2v.partQwErTy", "");
    write_all(work() + ".older.m2v.partAs12Df", SEQUENCE_HEADER + "half a stream");
    write_all(work() + ".held.m2v.partHeLd12", SEQUENCE_HEADER + "an encode running now");
    write_all(work() + ".notes.txt.partAbCdEf", "somebody else's download");
    write_all(work() + ".short.partAbC", SEQUENCE_HEADER);
    fs::create_symlink(work() + ".older.m2v.partAs12Df", work() + ".link.m2v.partLiNk12");
    qv::HeldFile running;
    ASSERT_TRUE(running.hold(work() + ".held.m2v.partHeLd12"));

    ini(script("bars.avs", bars_script(10)), {line("*PROFILE", "fast")});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> left = temporaries_in(work());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".held.m2v.partHeLd12", ".link.m2v.partLiNk12",
                                              ".notes.txt.partAbCdEf", ".short.partAbC"}));
}

// Memory or threads running out, on the encoding thread or on the reading one: one line, in the
// log too, exit status 4, and no output.
struct Exhausting : ProgressObserver {
    void pass_started(const Progress&) override {
        if (at_start)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    void frame_done(const Progress& p) override {
        if (!at_start && p.frame == 3) throw std::bad_alloc();
    }
    void pass_finished(const Progress&) override {}
    bool at_start = false;
};

TEST_F(EncoderDir, RunningOutOfMemoryOrThreadsEndsWithOneLineAndStatusFour) {
    struct Case {
        bool at_start;
        const char* line;
    };
    const Case cases[] = {{false, "out of memory; no output written"},
                          {true, "the system refused the encode a resource ("}};
    const std::string log = work() + "encode.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write_all(output(), "previous movie");
        ini(script("bars.avs", bars_script(20)), {line("*PROFILE", "fast"), line("*LOGFILE", log)});
        Exhausting observer;
        observer.at_start = c.at_start;
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(run_encoder(prog(), observer, err), 4);
        std::rewind(err);
        std::string text;
        char buf[512];
        while (std::fgets(buf, sizeof buf, err)) text += buf;
        std::fclose(err);
        EXPECT_EQ(text.rfind("QVenc: error: " + std::string(c.line), 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(read_all(log).find("ERROR: " + std::string(c.line)), std::string::npos)
            << read_all(log);
        EXPECT_EQ(read_all(output()), "previous movie");
        EXPECT_TRUE(temporaries_in(work()).empty());
    }
}

class ExhaustedReader : public FrameReader {
public:
    bool read(int64_t index, PlaneView& p, std::string&) override {
        if (index == 5) throw std::bad_alloc();
        p = {y_.data(), c_.data(), c_.data(), 176, 88};
        return true;
    }

private:
    std::vector<uint8_t> y_ = std::vector<uint8_t>(176 * 144, 90);
    std::vector<uint8_t> c_ = std::vector<uint8_t>(176 * 144 / 4, 128);
};

struct NullSink : ByteSink {
    bool write(const uint8_t*, std::size_t, std::string&) override { return true; }
};

TEST(EncoderMemory, MemoryRunningOutOnTheReadingThreadIsTheEncodersFailure) {
    EncoderConfig config;
    config.profile = qv::Profile::fast;
    VideoFormat f;
    f.width = 176;
    f.height = 144;
    f.frame_count = 20;
    f.rate_num = 25;
    f.rate_den = 1;
    PlanOptions o;
    o.frames = 20;
    const PicturePlan plan = plan_pictures(o, FrameRange{0, 19}, {});
    ExhaustedReader reader;
    NullSink sink;
    struct Silent : ProgressObserver {
        void pass_started(const Progress&) override {}
        void frame_done(const Progress&) override {}
        void pass_finished(const Progress&) override {}
    } progress;
    EncodeResult result;
    std::string error;
    EXPECT_FALSE(
        encode_stream(config, f, plan, std::string(), reader, sink, progress, result, error));
    EXPECT_EQ(result.failure, EncodeFailure::encoder);
    EXPECT_EQ(error, "out of memory reading the source");
}

// A matrix plugin that ends the process: an abort is a crash like the others, an exit() is never
// a success; both leave the old output and no temporary.
struct PluginDir : EncoderDir {
    std::string log() const { return work() + "encode.log"; }
    void plugin(const std::string& name) const {
        fs::copy_file(std::string(QV_TEST_PLUGIN_DIR) + name, prog() + "matrix.dll",
                      fs::copy_options::overwrite_existing);
    }
    void settings(int frames) const {
        ini(script("bars.avs", bars_script(frames)),
            {line("*PROFILE", "fast"), line("*LOGFILE", log()), "*ADAPTIVEMATRIX",
             line("*WAIT", "0")});
    }
};

TEST_F(PluginDir, APluginThatAbortsOrExitsEndsTheEncodeAsAFailure) {
    struct Case {
        const char* plugin;
        int status;  // -1: ended by its signal
        const char* line;
    };
    const Case cases[] = {
        {"aborting.so", -1, "crashed in qv_adapt_matrix for GOP 3; no output written"},
        {"exiting.so", 4, "ended the process in qv_adapt_matrix for GOP 3; no output written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        plugin(c.plugin);
        write_all(output(), "previous movie");
        settings(45);
        RunResult r = run();
        EXPECT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find(c.line), std::string::npos) << r.errors;
        EXPECT_NE(read_all(log()).find(std::string("ERROR: the matrix plugin ") + prog() +
                                       "matrix.dll " + c.line),
                  std::string::npos)
            << read_all(log());
        EXPECT_EQ(read_all(output()), "previous movie");
        EXPECT_TRUE(temporaries_in(work()).empty());
    }
}

// A plugin that never returns does not keep a stop from ending the encode, with or without the
// window.
TEST_F(PluginDir, AStopEndsTheEncodeWhileThePluginNeverReturns) {
    plugin("blocking.so");
    for (const char* shown : {"", "QT_QPA_PLATFORM=offscreen"}) {
        SCOPED_TRACE(*shown ? shown : "no display");
        display = shown;
        write_all(output(), "previous movie");
        settings(45);
        const int pid = start();
        ASSERT_GT(pid, 0);
        for (int i = 0;
             i < 3000 && errors_so_far().find("test plugin: blocking") == std::string::npos; ++i)
            ::usleep(10000);
        ASSERT_NE(errors_so_far().find("test plugin: blocking"), std::string::npos)
            << errors_so_far();
        ::kill(pid, SIGTERM);
        RunResult r = finish_within(*this, pid, 30, tmp_.path() + "/stderr.txt");
        EXPECT_EQ(r.status, 5) << r.errors;
        EXPECT_NE(r.errors.find("QVenc: error: stopped at frame"), std::string::npos) << r.errors;
        EXPECT_EQ(read_all(output()), "previous movie");
        EXPECT_TRUE(temporaries_in(work()).empty());
    }
}

// Two encoders in one program folder. The first one shows its window, so it starts slowly: the
// second one's QV.ini is written while the first is still probing its display, and a front end
// starting there meanwhile cleans up. Each encode keeps the settings it was started with and its
// own statistics, and gives the stream it gives alone.
TEST_F(EncoderDir, TwoEncodersInOneFolderKeepTheirOwnSettingsAndStatistics) {
    const std::string a = work() + "a.m2v", b = work() + "b.m2v";
    const std::string settings_a = line("*INFILE", script("a.avs", bars_script(60))) + "\n" +
                                   line("*OUTFILE", a) + "\n" + line("*WAIT", "0") + "\n";
    const std::string settings_b =
        line("*INFILE", script("b.avs", bars_script(40, "30000, 1001"))) + "\n" +
        line("*OUTFILE", b) + "\n" + line("*BITRATE", "3000") + "\n";
    write_all(prog() + "QV.ini", settings_a);
    display = "QT_QPA_PLATFORM=offscreen";
    const int first = start();
    ASSERT_GT(first, 0);
    // Seen on any machine that is not overloaded; missed, the runs below check less.
    if (!wait_for_child(first)) std::fprintf(stderr, "note: the display probe was not seen\n");
    write_all(prog() + "QV.ini", settings_b);
    qv::Core front_end;
    qv::discover_environment(front_end, prog() + "QVgui");
    display.clear();
    const int second = start();
    ASSERT_GT(second, 0);
    const RunResult ra = finish(first);
    const RunResult rb = finish(second);
    ASSERT_EQ(ra.status, 0) << ra.errors;
    ASSERT_EQ(rb.status, 0) << rb.errors;
    const std::string stream_a = read_all(a), stream_b = read_all(b);
    EXPECT_EQ(m2::parse_file(a).frame_count(), 60);
    EXPECT_EQ(m2::parse_file(b).frame_count(), 40);
    for (const auto& e : fs::directory_iterator(prog()))
        EXPECT_EQ(e.path().filename().string().rfind("QV.dbs", 0), std::string::npos) << e.path();

    // Alone, one after the other.
    for (const auto& [settings, path, stream] :
         {std::tuple{settings_a, a, stream_a}, std::tuple{settings_b, b, stream_b}}) {
        fs::remove(path);
        write_all(prog() + "QV.ini", settings);
        RunResult r = run();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(read_all(path) == stream) << path;
    }
}

// The decoder library copy is the encoder's from its start: a front end starting in the folder
// while the encoder still probes its display leaves it, and the encode reads the project.
TEST_F(EncoderDir, AFrontEndStartingMeanwhileLeavesTheDecoderLibraryOfARunningEncoder) {
    const std::string video = work() + "source.m2v";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 "
        "-frames:v 30 -c:v mpeg2video -q:v 3 '" +
        video + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    write_all(work() + "source.d2v", "QVTestIndexProject12\n1\n" + video +
                                         "\n\nStream_Type=0\nMPEG_Type=2\n\n7 0 0 0 0 0 1 2 3\n");
    fs::copy_file(std::string(QV_PROGRAM_DIR) + "/DGDecode/DGDecode12.dll",
                  prog() + "DGDecode.dll");
    ini(work() + "source.d2v", {line("*PROFILE", "fast"), line("*WAIT", "0")});
    display = "QT_QPA_PLATFORM=offscreen";
    const int pid = start();
    ASSERT_GT(pid, 0);
    if (!wait_for_child(pid)) std::fprintf(stderr, "note: the display probe was not seen\n");
    qv::Core front_end;
    qv::discover_environment(front_end, prog() + "QVgui");
    RunResult r = finish(pid);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(stream().frame_count(), 30);
}

}  // namespace
}  // namespace qvenc::test
