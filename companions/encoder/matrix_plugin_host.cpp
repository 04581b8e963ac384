#include "companions/encoder/matrix_plugin_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "files.h"

namespace qvenc {

namespace {

// What the fault handler writes and removes; prepared before each call, since the handler may
// only use async-signal-safe calls.
char crash_line[1024];
std::size_t crash_line_size = 0;
char exit_line[1024];
std::size_t exit_line_size = 0;
char crash_unlink[4096];
int crash_log_fd = -1;

const int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The thread making the plugin call, while it makes it.
std::atomic<bool> in_call{false};
std::atomic<pthread_t> call_thread{};

// The encoder's exit status for a plugin that ends the process (see encoder_program.h).
constexpr int PLUGIN_ENDED_PROCESS = 4;

// A plugin that calls exit() (or quick_exit()) would end the encode as if it had succeeded,
// its output unwritten: the end is turned into a failure.
extern "C" void on_plugin_exit() {
    if (!in_call.load() || !pthread_equal(pthread_self(), call_thread.load())) return;
    if (crash_log_fd >= 0) (void)!::write(crash_log_fd, exit_line, exit_line_size);
    (void)!::write(2, exit_line, exit_line_size);
    if (crash_unlink[0]) ::unlink(crash_unlink);
    ::_exit(PLUGIN_ENDED_PROCESS);
}

void watch_plugin_exit() {
    static const bool watching = [] {
        std::atexit(on_plugin_exit);
        std::at_quick_exit(on_plugin_exit);
        return true;
    }();
    (void)watching;
}

// The library of a call given up on stays loaded until the process ends.
qv::DynamicLibrary* abandoned_library = nullptr;

// One call of the plugin, on a thread of its own; what it reads and writes lives as long as
// either side needs it, so a call given up on may still finish safely.
struct PluginCall {
    qv_adapt_matrix_fn adapt = nullptr;
    qv_gop_stats stats{};
    std::vector<qv_picture_stats> pictures;
    int intra[64] = {};
    int non_intra[64] = {};
    int answer = 0;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void make_call(const std::shared_ptr<PluginCall>& call) {
    call_thread = pthread_self();
    in_call = true;
    // Told also when the plugin ends its thread instead of returning.
    struct Finished {
        PluginCall& call;
        ~Finished() {
            in_call = false;
            std::lock_guard<std::mutex> lock(call.mutex);
            call.finished = true;
            call.done.notify_all();
        }
    } finished{*call};
    call->answer = call->adapt(&call->stats, call->intra, call->non_intra);
}

void on_fault(int sig) {
    if (crash_log_fd >= 0) (void)!::write(crash_log_fd, crash_line, crash_line_size);
    (void)!::write(2, crash_line, crash_line_size);
    if (crash_unlink[0]) ::unlink(crash_unlink);
    // The handler was installed to run once: the signal now takes its default action.
    ::raise(sig);
}

// Installs the fault handler for the length of one plugin call.
class FaultGuard {
public:
    FaultGuard() {
        struct sigaction sa {};
        sa.sa_handler = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (std::size_t i = 0; i < std::size(FAULTS); ++i) ::sigaction(FAULTS[i], &sa, &old_[i]);
    }
    ~FaultGuard() {
        for (std::size_t i = 0; i < std::size(FAULTS); ++i) ::sigaction(FAULTS[i], &old_[i], nullptr);
    }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;

private:
    struct sigaction old_[std::size(FAULTS)] {};
};

int clamp_count(int& v, int lo, int hi) {
    if (v < lo) return v = lo, 1;
    if (v > hi) return v = hi, 1;
    return 0;
}

}  // namespace

bool MatrixPlugin::load(const std::string& dir, std::string& note) {
    path_ = dir + MATRIX_PLUGIN_NAME;
    if (!qv::file_exists(path_)) {
        note = "adaptive matrix: no " + path_ + ", the chosen matrix is used throughout";
        return false;
    }
    if (!library_.open(path_)) {
        note = "adaptive matrix: " + path_ + " cannot be loaded (" + library_.error() +
               "), the chosen matrix is used throughout";
        return false;
    }
    adapt_ = library_.function<qv_adapt_matrix_fn>(QV_ADAPT_MATRIX_SYMBOL);
    if (!adapt_) {
        library_.close();
        note = "adaptive matrix: " + path_ + " has no " + QV_ADAPT_MATRIX_SYMBOL +
               ", the chosen matrix is used throughout";
        return false;
    }
    note = "adaptive matrix: " + path_ + " loaded; one pass, each GOP closed and coded afresh";
    return true;
}

void MatrixPlugin::on_crash(int log_fd, const std::string& temporary_output) {
    log_fd_ = log_fd;
    temporary_output_ = temporary_output;
}

bool MatrixPlugin::advise(int gop_number, const std::vector<PictureStats>& previous,
                          int64_t target_bitrate, const VideoFormat& format,
                          qv::MatrixValues& intra, qv::MatrixValues& non_intra) {
    if (abandoned_ || !adapt_) return false;
    auto call = std::make_shared<PluginCall>();
    call->adapt = adapt_;
    call->pictures.resize(previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i)
        call->pictures[i] = {previous[i].type, previous[i].bits, previous[i].quantizer};
    qv_gop_stats& stats = call->stats;
    stats.interface_version = QV_MATRIX_PLUGIN_INTERFACE;
    stats.gop_number = gop_number;
    stats.target_bitrate = target_bitrate;
    stats.rate_num = format.rate_num;
    stats.rate_den = format.rate_den;
    stats.picture_count = static_cast<int>(call->pictures.size());
    stats.pictures = call->pictures.data();
    for (int i = 0; i < 64; ++i) {
        call->intra[i] = intra[static_cast<std::size_t>(i)];
        call->non_intra[i] = non_intra[static_cast<std::size_t>(i)];
    }

    const int n = std::snprintf(crash_line, sizeof crash_line,
                                "ERROR: the matrix plugin %s crashed in %s for GOP %d; no output "
                                "written\n",
                                path_.c_str(), QV_ADAPT_MATRIX_SYMBOL, gop_number);
    crash_line_size = std::min(sizeof crash_line - 1, static_cast<std::size_t>(std::max(n, 0)));
    const int e = std::snprintf(exit_line, sizeof exit_line,
                                "ERROR: the matrix plugin %s ended the process in %s for GOP %d; "
                                "no output written\n",
                                path_.c_str(), QV_ADAPT_MATRIX_SYMBOL, gop_number);
    exit_line_size = std::min(sizeof exit_line - 1, static_cast<std::size_t>(std::max(e, 0)));
    std::snprintf(crash_unlink, sizeof crash_unlink, "%s", temporary_output_.c_str());
    crash_log_fd = log_fd_;
    watch_plugin_exit();
    {
        FaultGuard guard;
        std::thread thread(make_call, call);
        std::unique_lock<std::mutex> lock(call->mutex);
        while (!call->done.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return call->finished; })) {
            if (stop_ && stop_()) {
                // The encode ends without the plugin's answer. Its thread is left where it
                // hangs, with its library: nothing it uses goes away under it.
                lock.unlock();
                thread.detach();
                abandoned_library = new qv::DynamicLibrary(std::move(library_));
                abandoned_ = true;
                adapt_ = nullptr;
                return false;
            }
        }
        lock.unlock();
        thread.join();
    }
    const int answer = call->answer;
    int* const in_intra = call->intra;
    int* const in_non_intra = call->non_intra;
    if (answer == 0) return false;
    for (int i = 0; i < 64; ++i) {
        corrected_ += clamp_count(in_intra[i], 1, 255) + clamp_count(in_non_intra[i], 1, 255);
    }
    corrected_ += in_intra[0] != 8;
    in_intra[0] = 8;
    for (int i = 0; i < 64; ++i) {
        intra[static_cast<std::size_t>(i)] = in_intra[i];
        non_intra[static_cast<std::size_t>(i)] = in_non_intra[i];
    }
    ++changes_;
    return true;
}

}  // namespace qvenc
