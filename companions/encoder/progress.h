// Who is told how the encode goes: standard error now, a window later. The encode loop calls the
// observer from its own thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvenc {

struct Progress {
    int pass = 1;          // 1-based
    int passes = 1;
    int64_t frame = 0;     // frames done in this pass
    int64_t frames = 0;    // frames in the range
    double fps = 0;        // frames per second so far in this pass
    int64_t bytes = 0;     // output bytes so far (0 in a first pass, which writes none)
};

// What the encode is about to do, told once the settings are read.
struct EncodeInfo {
    std::string output_path;
    double display_aspect = 16.0 / 9.0;  // the shape the picture is shown in
    double frame_rate = 25.0;
    bool preview = false;
    int wait_seconds = 5;
    bool shutdown = false;
};

// How a successful encode ended.
struct EncodeSummary {
    std::string output_path;
    int64_t frames = 0;
    int64_t bytes = 0;
    double average_kbps = 0;
    double peak_kbps = 0;
    double seconds = 0;
    std::string note;  // why the average ended below the one asked for, or empty
};

// One picture's planes as the source hands them out (8-bit 4:2:0).
struct PlaneView {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int y_pitch = 0;
    int c_pitch = 0;
};

// A picture handed to the observer, valid only during the call.
struct Picture {
    PlaneView planes;
    int width = 0;
    int height = 0;
};

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    virtual void pass_started(const Progress& p) = 0;
    virtual void frame_done(const Progress& p) = 0;
    // The pass ended, at its last frame or earlier when the encode failed or was stopped.
    virtual void pass_finished(const Progress& p) = 0;
    // Asked between frames: true ends the encode early (its output is then not written).
    virtual bool stop_requested() const { return false; }
    virtual void encode_started(const EncodeInfo&) {}
    virtual void encode_finished(const EncodeSummary&) {}
    // Asked before each frame is encoded: true hands that frame to picture() (a preview).
    virtual bool wants_picture() { return false; }
    virtual void picture(const Picture&) {}
    // After a successful encode with *SHUTDOWN: counts `seconds` down where the user can cancel;
    // true when the count ran out, false when cancelled (or when nobody can be asked).
    virtual bool shutdown_countdown(int seconds) {
        (void)seconds;
        return false;
    }
};

// "pass 1/2, frame 120/500 (24.0 %), 87.3 fps" on one line of standard error, rewritten in place
// at most a few times a second; each pass ends with its own line.
class StderrProgress : public ProgressObserver {
public:
    explicit StderrProgress(std::FILE* out = stderr) : out_(out) {}
    void pass_started(const Progress& p) override;
    void frame_done(const Progress& p) override;
    void pass_finished(const Progress& p) override;
    // True after SIGINT, SIGTERM or SIGHUP, once watch_stop_signals has been called.
    bool stop_requested() const override;
    // "power-off in N s" rewritten in place; a stop signal cancels.
    bool shutdown_countdown(int seconds) override;

    static std::string line(const Progress& p);
    // Turns those signals into a stop request instead of an abrupt end.
    static void watch_stop_signals();

private:
    std::FILE* out_;
    int64_t last_shown_us_ = 0;
};

}  // namespace qvenc
