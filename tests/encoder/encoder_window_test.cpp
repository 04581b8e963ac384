// The encoder's window on Qt's offscreen platform, over a real encode of frames made in memory:
// progress moves, the preview shows pictures, "stop" and the close box end the encode, and the
// summary stays for the wait time.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "companions/encoder/encode_plan.h"
#include "companions/encoder/encoder_config.h"
#include "companions/encoder/encoder_program.h"
#include "companions/encoder/encoder_window.h"
#include "companions/encoder/mpeg2_encode.h"
#include "tests/support/temp_dir.h"

namespace qvenc {
namespace {

// A moving gradient, read at a set pace so that the encode lasts long enough to watch.
class SlowGradient : public FrameReader {
public:
    // The Y plane has w*h bytes, while U and V have a quarter of that each. V is filled once with
    // 200 and never changes.
    SlowGradient(int w, int h, int ms) : w_(w), h_(h), ms_(ms), y_(w * h), u_(w * h / 4), v_(w * h / 4, 200) {}
    // Each read sleeps ms milliseconds, so 60 frames at 20 ms take at least 1.2 s. Luma is (x +
    // row + 3*index) & 0xFF, which shifts the gradient by 3 each frame. It always succeeds and
    // leaves the error untouched.
    bool read(int64_t index, PlaneView& p, std::string&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        for (int row = 0; row < h_; ++row)
            for (int x = 0; x < w_; ++x) y_[row * w_ + x] = static_cast<uint8_t>((x + row + 3 * index) & 0xFF);
        for (std::size_t i = 0; i < u_.size(); ++i) u_[i] = static_cast<uint8_t>(i * 7);
        // The view points into the reader's own buffers, so each read overwrites what the previous
        // view showed.
        p = {y_.data(), u_.data(), v_.data(), w_, w_ / 2};
        return true;
    }

private:
    int w_, h_, ms_;
    std::vector<uint8_t> y_, u_, v_;
};

// Counts the bytes it is given and always reports success, so the encode needs no output file.
class Discard : public ByteSink {
public:
    bool write(const uint8_t*, std::size_t size, std::string&) override {
        bytes += static_cast<int64_t>(size);
        return true;
    }
    int64_t bytes = 0;
};

// The text observer passed to run_in_window. None of its callbacks do anything.
class Silent : public ProgressObserver {
public:
    void pass_started(const Progress&) override {}
    void frame_done(const Progress&) override {}
    void pass_finished(const Progress&) override {}
};

// Searches every widget of the application for the first of type T with this accessible name. It
// returns nullptr when there is none, such as before the window exists.
template <typename T>
T* find(const QString& accessible_name) {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->accessibleName() == accessible_name) return t;
    return nullptr;
}

// Answers the stop question, when it is open, with `answer`.
void answer_question(QMessageBox::StandardButton answer) {
    // When no modal widget is open, the cast yields null and nothing is clicked.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->button(answer)->click();
}

// encode runs the whole encode inside run_in_window. The fixture's fields carry the frame count,
// the shutdown answer and timestamps out of the lambda for the tests to check.
struct Window : ::testing::Test {
    // Encodes `frames` frames of 176x144 (a frame every `ms` milliseconds) in the window.
    int encode(int64_t frames, int ms) {
        SlowGradient reader(176, 144, ms);
        Discard sink;
        VideoFormat format;
        format.width = 176;
        format.height = 144;
        format.frame_count = static_cast<int32_t>(frames);
        format.rate_num = 25;
        format.rate_den = 1;
        PlanOptions po;
        po.frames = frames;
        // The plan covers frames 0..frames-1 with no chapters.
        const PicturePlan plan = plan_pictures(po, FrameRange{0, static_cast<int32_t>(frames - 1)}, {});
        config.profile = qv::Profile::fast;
        Silent text;
        const int status = run_in_window(
            [&](ProgressObserver& o) {
                info.output_path = tmp.path() + "/movie.m2v";
                o.encode_started(info);
                EncodeResult result;
                std::string error;
                // A failed encode maps a stop to EXIT_STOPPED and any other failure to
                // EXIT_ENCODER. The frames coded so far are recorded either way.
                if (!encode_stream(config, format, plan, tmp.path() + "/QV.dbs", reader, sink, o,
                                   result, error)) {
                    encoded = result.frames;
                    return result.failure == EncodeFailure::stopped ? EXIT_STOPPED : EXIT_ENCODER;
                }
                encoded = result.frames;
                EncodeSummary s;
                s.output_path = info.output_path;
                s.frames = result.frames;
                s.bytes = result.bytes;
                // Fixed figures and a fixed note, so the summary test can look for "peak 2345
                // kb/s" and the note text.
                s.average_kbps = 1234;
                s.peak_kbps = 2345;
                s.note = "the source needed only 721 kb/s at the finest quantizer";
                o.encode_finished(s);
                // The countdown runs only when shutdown_seconds is positive. Otherwise power_off
                // keeps its -1.
                if (shutdown_seconds > 0) power_off = o.shutdown_countdown(shutdown_seconds) ? 1 : 0;
                // Taken after the summary is handed over and any countdown has returned. The time
                // from here to closed_at is how long the window stayed open after the encode.
                finished_at = std::chrono::steady_clock::now();
                return EXIT_ENCODED;
            },
            text);
        // Taken once run_in_window has returned, which means the window has closed.
        closed_at = std::chrono::steady_clock::now();
        return status;
    }
    // Example: finished at t and closed at t plus 2.3 s gives 2.3.
    double summary_seconds() const { return std::chrono::duration<double>(closed_at - finished_at).count(); }

    qv::test::TempDir tmp{"qvwin"};
    EncoderConfig config;
    EncodeInfo info;
    int64_t encoded = 0;
    int shutdown_seconds = 0;
    int power_off = -1;  // what the shutdown countdown said: 1 power off, 0 cancelled
    std::chrono::steady_clock::time_point finished_at, closed_at;
};

// A 50 ms timer samples the window while it runs. The preview must be 384x216, which is a 16:9
// size matching display_aspect. The title must be built from the output file's name.
TEST_F(Window, ProgressMovesThePreviewShowsFramesAndTheSummaryCloses) {
    info.preview = true;
    info.display_aspect = 16.0 / 9.0;
    info.wait_seconds = 0;
    std::vector<int> bar_values;
    QString title, frame_text;
    bool picture_seen = false;
    QSize preview_size;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* bar = find<QProgressBar>("progress")) bar_values.push_back(bar->value());
        if (auto* preview = find<QLabel>("preview of the frame being encoded")) {
            picture_seen = picture_seen || !preview->pixmap().isNull();
            preview_size = preview->size();
        }
        if (auto* f = find<QLabel>("frame")) frame_text = f->text();
        if (auto* bar = find<QProgressBar>("progress")) title = bar->window()->windowTitle();
    });
    watch.start(50);
    EXPECT_EQ(encode(60, 20), EXIT_ENCODED);
    EXPECT_EQ(encoded, 60);
    EXPECT_EQ(title, "QVenc - movie.m2v");
    EXPECT_TRUE(picture_seen);
    EXPECT_EQ(preview_size, QSize(384, 216));
    int between = 0;
    // Only samples strictly between 0 and 1000 count as the encode being under way, and at least
    // three are required.
    for (int v : bar_values) between += v > 0 && v < 1000;
    EXPECT_GE(between, 3) << "the bar never showed the encode under way";
    EXPECT_TRUE(frame_text.startsWith("frame ")) << frame_text.toStdString();
    EXPECT_LT(summary_seconds(), 1.5) << "*WAIT 0 closes at once";
}

// Assistive tools read each figure by its caption as name and the figure as its text.
TEST_F(Window, FiguresAreReadWithTheirText) {
    info.wait_seconds = 0;
    // A figure's read stays empty unless its label has text and its accessible name equals its
    // caption, so an unnamed figure fails the check below.
    struct Figure {
        const char* caption;
        const char* text_starts;
        QString read;
    };
    Figure figures[] = {{"frame", "frame ", {}},
                        {"pass", "single pass", {}},
                        {"frames per second", "", {}},
                        {"percent done", "", {}}};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (Figure& f : figures) {
            auto* label = find<QLabel>(f.caption);
            if (!label || label->text().isEmpty()) continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
            if (!iface || iface->text(QAccessible::Name) != f.caption) continue;
            QAccessibleTextInterface* text = iface->textInterface();
            // "(no text)" marks a label without a text interface, and the check below rejects it.
            f.read = text ? text->text(0, text->characterCount()) : QString("(no text)");
        }
    });
    watch.start(50);
    EXPECT_EQ(encode(40, 20), EXIT_ENCODED);
    for (const Figure& f : figures) {
        EXPECT_TRUE(f.read.startsWith(f.text_starts) && !f.read.isEmpty() && f.read != "(no text)")
            << f.caption << ": " << f.read.toStdString();
    }
    // The indexes follow the order of the figures array: 2 is frames per second and 3 is percent
    // done.
    EXPECT_TRUE(figures[2].read.endsWith(" fps")) << figures[2].read.toStdString();
    EXPECT_TRUE(figures[3].read.endsWith(" %")) << figures[3].read.toStdString();
}

TEST_F(Window, TheSummaryStaysForTheWaitTimeUnlessClosed) {
    struct Case {
        const char* what;
        bool press_close;
        double at_least, below;
    };
    // With a two-second wait, the summary must stay at least 2 s when left alone. It must close in
    // under 1.9 s when close is clicked.
    const Case cases[] = {{"waits", false, 2.0, 10.0}, {"closed by hand", true, 0.0, 1.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.wait_seconds = 2;
        QString summary;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* s = find<QLabel>("summary");
            auto* close = find<QPushButton>("close");
            // Acts only once both the summary and close are visible, which means the encode has
            // finished.
            if (s && s->isVisible() && close && close->isVisible()) {
                summary = s->text();
                if (c.press_close) close->click();
            }
        });
        watch.start(100);
        // A delay of 0 ms per frame keeps the encode short, so nearly all the measured time is the
        // summary's.
        EXPECT_EQ(encode(10, 0), EXIT_ENCODED);
        EXPECT_TRUE(summary.contains("movie.m2v")) << summary.toStdString();
        EXPECT_TRUE(summary.contains("peak 2345 kb/s")) << summary.toStdString();
        EXPECT_TRUE(summary.contains("the source needed only 721 kb/s at the finest quantizer"))
            << summary.toStdString();
        EXPECT_GE(summary_seconds(), c.at_least);
        EXPECT_LT(summary_seconds(), c.below);
    }
}

TEST_F(Window, TheShutdownCountdownRunsOutUnlessCancelled) {
    struct Case {
        const char* what;
        const char* press;  // the button pressed while the count runs, if any
        int power_off;
    };
    // A two-second countdown that runs out must report a power off (1) and take at least 2 s.
    // Pressing cancel must report 0 in under 1.9 s.
    const Case cases[] = {{"runs out", nullptr, 1}, {"cancel", "cancel shutdown", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.wait_seconds = 0;
        shutdown_seconds = 2;
        power_off = -1;
        QString said;
        QTimer watch;
        const auto begun = std::chrono::steady_clock::now();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* count = find<QLabel>("closing in");
            if (count && count->isVisible() && count->text().startsWith("the system will shut down in")) {
                said = count->text();
                if (c.press) find<QPushButton>(c.press)->click();
            }
        });
        watch.start(100);
        EXPECT_EQ(encode(10, 0), EXIT_ENCODED);
        EXPECT_EQ(power_off, c.power_off);
        EXPECT_TRUE(said.endsWith(" s")) << said.toStdString();
        // Measured from before the encode began, so it includes the encode itself as well as the
        // countdown.
        const double took = std::chrono::duration<double>(finished_at - begun).count();
        if (c.press)
            EXPECT_LT(took, 1.9);
        else
            EXPECT_GE(took, 2.0);
    }
}

// Once the stop button exists, every 100 ms tick counts a step. Step 3 asks and answers No; step 6
// asks and answers Yes. The encode must then end stopped with some but not all frames done.
TEST_F(Window, StopAndTheCloseBoxAskOnceThenEndTheEncode) {
    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"stop button", [] { find<QPushButton>("stop")->click(); }},
        {"close box", [] { find<QPushButton>("stop")->window()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int step = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (!find<QPushButton>("stop")) return;
            ++step;
            // Asked and answered "no" first: the encode goes on; then asked again, "yes".
            if (step == 3 || step == 6) {
                // The answer is scheduled before asking, since the question may be modal and hold
                // the call until it is answered. step is captured by value because the counter
                // keeps changing before the shot fires.
                QTimer::singleShot(100, [step] {
                    answer_question(step == 3 ? QMessageBox::No : QMessageBox::Yes);
                });
                c.ask();
            }
        });
        driver.start(100);
        // 500 frames at 10 ms take at least 5 s, long enough for six ticks and both questions
        // before the encode could finish.
        EXPECT_EQ(encode(500, 10), EXIT_STOPPED);
        EXPECT_GT(encoded, 0);
        EXPECT_LT(encoded, 500);
        // Reaching step 6 shows that the No answer let the encode go on.
        EXPECT_GE(step, 6);
    }
}

}  // namespace
}  // namespace qvenc

// InitGoogleTest runs first and removes its own flags from argv before QApplication reads it. The
// platform variable is set before QApplication is constructed, so the offscreen platform is in
// place when it starts.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Offscreen always, also when the test list is read without the tests' environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
