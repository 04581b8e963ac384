/*
 * Prints encode progress as one line rewritten in place with carriage returns, redrawn at most
 * every quarter second by a steady-clock timestamp kept per observer; pass starts and ends always
 * draw. Stop signals set a process-wide flag that stop_requested and the power-off countdown poll,
 * so watch_stop_signals must run first for either to see one.
 */
#include "companions/encoder/progress.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <signal.h>

namespace qvenc {

namespace {
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int64_t SHOW_EVERY_US = 250000;

// Holds the last stop signal's number; nonzero means stop, and it is never cleared.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal_number) { stop_signal = signal_number; }
}  // namespace

void StderrProgress::watch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

bool StderrProgress::stop_requested() const { return stop_signal != 0; }

bool StderrProgress::shutdown_countdown(int seconds) {
    for (int left = seconds; left > 0; --left) {
        std::fprintf(out_, "the system powers off in %d s (stop the program to cancel)   \r", left);
        std::fflush(out_);
        // Ten naps of 100 ms per displayed second, so a stop signal cancels within a tenth of a
        // second.
        for (int tenth = 0; tenth < 10; ++tenth) {
            if (stop_requested()) {
                std::fprintf(out_, "\npower-off cancelled\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::fprintf(out_, "\n");
    return true;
}

std::string StderrProgress::line(const Progress& p) {
    // An empty range shows 0 % rather than dividing by zero; 120 of 500 frames gives 24.0 %.
    const double percent = p.frames > 0 ? 100.0 * static_cast<double>(p.frame) /
                                              static_cast<double>(p.frames)
                                        : 0.0;
    char buf[160];
    std::snprintf(buf, sizeof buf, "pass %d/%d, frame %lld/%lld (%.1f %%), %.1f fps", p.pass,
                  p.passes, static_cast<long long>(p.frame), static_cast<long long>(p.frames),
                  percent, p.fps);
    return buf;
}

void StderrProgress::pass_started(const Progress& p) {
    // Restarts the quarter-second wait, so frame_done stays quiet just after this line.
    last_shown_us_ = now_us();
    std::fprintf(out_, "%s\r", line(p).c_str());
    std::fflush(out_);
}

void StderrProgress::frame_done(const Progress& p) {
    const int64_t t = now_us();
    if (t - last_shown_us_ < SHOW_EVERY_US) return;
    last_shown_us_ = t;
    std::fprintf(out_, "%s\r", line(p).c_str());
    std::fflush(out_);
}

void StderrProgress::pass_finished(const Progress& p) {
    std::fprintf(out_, "%s\n", line(p).c_str());
    std::fflush(out_);
}

}  // namespace qvenc
