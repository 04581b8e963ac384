// The encoder program at its limits: the threads it may take, values it cannot use as written,
// names too long for a settings line or a folder, and a source cut short while it is encoded.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/encoder/encoder_harness.h"

#include "companions/encoder/encoder_program.h"

namespace qvenc::test {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr removes) an environment variable for the programs started meanwhile.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Runs this process (and so the programs it starts) on its first allowed core only.
class OneCore {
public:
    OneCore() {
        CPU_ZERO(&old_);
        ::sched_getaffinity(0, sizeof old_, &old_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { ::sched_setaffinity(0, sizeof old_, &old_); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t old_;
};

int allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The number after "encoding threads: " in a log, -1 when there is none.
int logged_threads(const std::string& log) {
    const std::string key = "encoding threads: ";
    const std::size_t at = log.find(key);
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + key.size());
}

// The encoder takes one slice thread per core it may run on, capped by QV_THREADS, like the scan
// and the decoder library.
TEST_F(EncoderDir, TheThreadCapFollowsTheCpuAffinityAndQvThreads) {
    const int cores = allowed_cores();
    if (cores < 2) GTEST_SKIP() << "one core: every rule gives one thread";
    const std::string log = work() + "encode.log";
    const std::string input = script("bars.avs", bars_script(5));
    struct Case {
        const char* what;
        const char* cap;  // QV_THREADS, nullptr for none
        bool one_core;
        int threads;
    };
    const Case cases[] = {
        {"every core", nullptr, false, std::min(cores, 16)},
        {"QV_THREADS=1", "1", false, 1},
        {"a cap above the cores", "64", false, std::min(cores, 16)},
        {"an unreadable cap", "two", false, std::min(cores, 16)},
        {"affinity of one core", nullptr, true, 1},
        {"affinity and a larger cap", "8", true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScopedEnv cap("QV_THREADS", k.cap);
        std::unique_ptr<OneCore> one;
        if (k.one_core) one = std::make_unique<OneCore>();
        ini(input, {line("*LOGFILE", log), line("*PROFILE", "fast")});
        RunResult r = run();
        one.reset();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(logged_threads(read_all(log)), k.threads) << read_all(log);
    }
}

// A value the settings file gives that the encoder cannot use as written ends the encode with the
// value named, instead of an encode with the default in its place.
TEST_F(EncoderDir, ValuesThatNameNothingAreRefusedAsWritten) {
    const std::string input = script("bars.avs", bars_script(5));
    struct Case {
        std::string line;
        const char* says;
    };
    const Case cases[] = {
        {line("*DC_PREC", "12"), "*DC_PREC 12 is not a DC precision (8, 9, 10 or 11)"},
        {line("*PROFILE", "xyz"), "*PROFILE xyz names no profile"},
        {line("*ASPECT", "5:3"), "*ASPECT 5:3 names no aspect ratio"},
        {line("*CPU", "AVX512"), "*CPU AVX512 names no processor extension"},
        {line("*MATRIX", "nonexistent"), "*MATRIX nonexistent names none of the built-in matrices"},
        {line("*SCANMETHOD", "diagonal"), "*SCANMETHOD diagonal names no scan method"},
        {line("*CQ", "1000"), "*CQ 1000 is not a usable quantizer (1 to 31)"},
        {line("*CQ_MAXBITRATE", "-20.5"), "*CQ_MAXBITRATE -20.5 is not a usable quantizer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        write_all(output(), "previous movie");
        ini(input, {k.line});
        RunResult r = run();
        EXPECT_EQ(r.status, EXIT_SETTINGS);
        EXPECT_NE(
            r.errors.find(std::string("QVenc: error: invalid settings line in QV.ini: ") + k.says),
            std::string::npos)
            << r.errors;
        EXPECT_TRUE(read_all(output()) == "previous movie");
    }
    // A quantizer the entry holds but MPEG-2 cannot is brought into range, and the log says so.
    const std::string log = work() + "encode.log";
    ini(input, {line("*CQ", "50"), line("*LOGFILE", log)});
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(read_all(log).find("note: constant quantizer 50.000 is outside 1 to 31: 31 used"),
              std::string::npos)
        << read_all(log);
}

// Names at the limits: a settings line that cannot hold the output path is refused (nothing is
// written under a cut name); the longest name a folder holds is written, though its temporary
// name would be longer; a longer one is refused before the encode.
TEST_F(EncoderDir, LongOutputNamesAreWrittenWholeOrRefused) {
    const std::string input = script("bars.avs", bars_script(5));
    const std::string folder = work() + "long/";
    fs::create_directories(folder);

    const std::string too_long = folder + std::string(553 - folder.size(), 'o');
    write_all(prog() + "QV.ini", line("*INFILE", input) + "\n" + line("*OUTFILE", too_long) + "\n" +
                                     line("*PROFILE", "fast") + "\n");
    RunResult r = run();
    EXPECT_EQ(r.status, EXIT_SETTINGS);
    EXPECT_NE(r.errors.find("invalid settings line in QV.ini: *OUTFILE too long"),
              std::string::npos)
        << r.errors;
    EXPECT_TRUE(fs::is_empty(folder));

    const std::size_t most = static_cast<std::size_t>(::pathconf(folder.c_str(), _PC_NAME_MAX));
    ASSERT_GE(most, 16u);
    const std::string longest = folder + std::string(most - 4, 'n') + ".m2v";
    write_all(prog() + "QV.ini", line("*INFILE", input) + "\n" + line("*OUTFILE", longest) + "\n" +
                                     line("*PROFILE", "fast") + "\n");
    r = run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(fs::is_regular_file(longest));
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path().string(), longest);

    const std::string beyond = folder + std::string(most + 1 - 4, 'b') + ".m2v";
    write_all(prog() + "QV.ini", line("*INFILE", input) + "\n" + line("*OUTFILE", beyond) + "\n" +
                                     line("*PROFILE", "fast") + "\n");
    r = run();
    EXPECT_EQ(r.status, EXIT_OUTPUT);
    EXPECT_NE(
        r.errors.find("is longer than the " + std::to_string(most) + " bytes a file name may have"),
        std::string::npos)
        << r.errors;
}

// A source's video cut short while the encode reads it, through an index project and through a
// script's FFVideoSource: the encode fails as an input failure and writes nothing, instead of
// repeating the last picture it could decode.
TEST_F(EncoderDir, ASourceCutShortDuringTheEncodeIsAnInputFailure) {
    const std::string pristine = work() + "pristine.m2v";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 "
        "-frames:v 1500 -c:v mpeg2video -q:v 8 '" +
        pristine + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string video = work() + "source.m2v";
    const std::string d2v = work() + "source.d2v";
    write_all(d2v, "QVTestIndexProject12\n1\n" + video +
                       "\n\nStream_Type=0\nMPEG_Type=2\n\n7 0 0 0 0 0 1 2 3\n");
    const std::string avs = script("source.avs", "FFVideoSource(\"" + video + "\")\n");
    fs::copy_file(std::string(QV_PROGRAM_DIR) + "/DGDecode/DGDecode12.dll",
                  prog() + "DGDecode.dll");
    const std::string log = work() + "encode.log";

    for (const std::string& input : {d2v, avs}) {
        SCOPED_TRACE(input);
        fs::copy_file(pristine, video, fs::copy_options::overwrite_existing);
        ini(input, {line("*PROFILE", "fast"), line("*LOGFILE", log)});
        write_all(output(), "previous movie");

        // Held still once the encode has begun, the source is cut to a third, and it goes on.
        const int pid = start();
        ASSERT_GT(pid, 0);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (errors_so_far().find("pass 1/1, frame ") == std::string::npos &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGSTOP);
        const bool finished = errors_so_far().find(" written, ") != std::string::npos;
        fs::resize_file(video, fs::file_size(video) / 3);
        ::kill(pid, SIGCONT);
        RunResult r = finish(pid);
        if (finished) GTEST_SKIP() << "the encode ended before the source could be cut";

        EXPECT_EQ(r.status, EXIT_INPUT) << r.errors;
        EXPECT_NE(r.errors.find("could not be read from the input"), std::string::npos) << r.errors;
        EXPECT_TRUE(read_all(output()) == "previous movie");
        EXPECT_EQ(read_all(log).find("frames written"), std::string::npos) << read_all(log);
        for (const auto& e : fs::directory_iterator(work()))
            EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace qvenc::test
