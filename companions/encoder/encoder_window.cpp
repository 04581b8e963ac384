/*
 * Runs an encode with a Qt window that shows its pass, frame, speed, times, bitrate, a small
 * preview and the closing and power-off countdowns. The encode runs on a worker thread and calls a
 * WindowObserver, which hands every event to the text observer and posts throttled copies to the
 * EncoderWindow through queued calls. The two threads otherwise share only the atomics in Shared.
 * run_in_window starts the window and the worker, runs the event loop, then sets stop and headless
 * and joins the worker; an atexit handler lets the encode finish if the display connection breaks.
 * window_possible checks in a child process whether a window can start at all.
 */
#include "companions/encoder/encoder_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvenc {

namespace {

// What the worker and the window share; everything else passes through queued calls.
struct Shared {
    // Set by a confirmed stop or after the event loop returns; the encode sees it through
    // WindowObserver::stop_requested.
    std::atomic<bool> stop{false};
    std::atomic<bool> headless{false};  // the window is gone: tell it nothing more
    // Stays -1 until the worker stores the encode's result; a negative value after the event loop
    // returns means the window closed before the end, and finish_without_window exits with
    // whatever is here.
    std::atomic<int> status{-1};
    // The power-off countdown's outcome: 0 running, 1 ran out, 2 cancelled.
    std::atomic<int> shutdown_answer{0};
};

// Fixed preview width in pixels; the height follows the display aspect, and the window's minimum
// width is this plus 40.
constexpr int PREVIEW_WIDTH = 384;

// The figures of the window (pass, frame, speed, time, size, summary) are labels whose text
// changes: assistive tools get the label's caption as its name and the figure itself as its
// text and value, as a screen reader announces "frame, frame 120 of 3000".
// Told apart from plain labels by its class: the toolkit's own interface for "QLabel" is asked
// before any the program installs for that class name.
class FigureLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// Reports a figure as static text whose Value, and whose whole text through the text interface, is
// the label's current text; selection, cursor and geometry calls do nothing.
class FigureAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit FigureAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    // This object answers only the text interface; every other interface type comes from the
    // widget.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return shown();
        return QAccessibleWidget::text(t);
    }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Clamps both ends into the text, and a negative end means the end: for "frame 12", text(3,
    // -1) gives "me 12", and text(10, 2) gives an empty string.
    QString text(int start, int end) const override {
        const QString s = shown();
        const int size = static_cast<int>(s.size());
        start = std::clamp(start, 0, size);
        end = end < 0 ? size : std::clamp(end, start, size);
        return s.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // No attributes: an empty run at the asked offset.
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    // The cast holds because figure_factory creates this interface only for FigureLabel objects.
    QString shown() const { return static_cast<QLabel*>(widget())->text(); }
};

// Returns null for any object that is not a FigureLabel, so every other widget keeps its usual
// interface.
QAccessibleInterface* figure_factory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<FigureLabel*>(object)) return new FigureAccessible(label);
    return nullptr;
}

// A new figure named `caption`, made without a text so that nothing asks for its interface
// before it is a figure's.
QLabel* make_figure(const QString& caption, QWidget* parent) {
    // Installs the factory once per process, on the first figure made.
    static const bool installed = [] {
        QAccessible::installFactory(figure_factory);
        return true;
    }();
    (void)installed;
    auto* label = new FigureLabel(parent);
    label->setAccessibleName(caption);
    return label;
}

// Tells assistive tools that a figure's text changed.
void set_figure(QLabel* label, const QString& text) {
    // Unchanged text sends no event; the old text is kept before setText so the update event can
    // carry both old and new.
    if (label->text() == text) return;
    const QString before = label->text();
    label->setText(text);
    if (!QAccessible::isActive()) return;
    // Reports the whole text, from position 0, as replaced by the new one.
    QAccessibleTextUpdateEvent update(label, 0, before, text);
    QAccessible::updateAccessibility(&update);
}

// Decimal megabytes with one decimal: 1234567 bytes gives "1.2 MB".
QString megabytes(int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + " MB";
}

class EncoderWindow : public QWidget {
public:
    // Builds the rows top to bottom: preview, pass, bar with percent, frame, speed, time, rate,
    // summary, countdown, buttons; preview, summary, countdown, close and cancel stay hidden until
    // started, finished, done or a shutdown countdown shows them.
    explicit EncoderWindow(Shared& shared) : shared_(shared) {
        setWindowTitle("QVenc");
        auto* layout = new QVBoxLayout(this);
        preview_ = new QLabel(this);
        preview_->setAccessibleName("preview of the frame being encoded");
        preview_->setAlignment(Qt::AlignCenter);
        preview_->hide();
        layout->addWidget(preview_, 0, Qt::AlignHCenter);
        pass_ = label("pass", layout);
        auto* bar_row = new QHBoxLayout;
        bar_ = new QProgressBar(this);
        // A range of 1000 gives tenths of a percent, the same precision as the percent figure.
        bar_->setRange(0, 1000);
        bar_->setTextVisible(false);
        bar_->setAccessibleName("progress");
        bar_row->addWidget(bar_, 1);
        percent_ = make_figure("percent done", this);
        set_figure(percent_, "0.0 %");
        // Sized for the widest text so the bar does not jump as the percentage grows.
        percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance("100.0 %"));
        bar_row->addWidget(percent_);
        layout->addLayout(bar_row);
        frame_ = label("frame", layout);
        speed_ = label("frames per second", layout);
        time_ = label("elapsed and left", layout);
        rate_ = label("average bitrate and size so far", layout);
        summary_ = label("summary", layout);
        summary_->hide();
        countdown_ = label("closing in", layout);
        countdown_->hide();
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        stop_ = new QPushButton("stop", this);
        stop_->setAccessibleName("stop");
        close_ = new QPushButton("close", this);
        close_->setAccessibleName("close");
        close_->hide();
        cancel_ = new QPushButton("cancel", this);
        cancel_->setAccessibleName("cancel shutdown");
        cancel_->hide();
        buttons->addWidget(stop_);
        buttons->addWidget(cancel_);
        buttons->addWidget(close_);
        layout->addLayout(buttons);
        connect(stop_, &QPushButton::clicked, this, [this] { ask_stop(); });
        connect(close_, &QPushButton::clicked, this, [this] { leave(); });
        // Whole seconds on the clock, not a coarse timer's roughly-a-second.
        tick_.setTimerType(Qt::PreciseTimer);
        shutdown_tick_.setTimerType(Qt::PreciseTimer);
        connect(cancel_, &QPushButton::clicked, this, [this] { cancel_shutdown(); });
        connect(&tick_, &QTimer::timeout, this, [this] { count_down(); });
        connect(&shutdown_tick_, &QTimer::timeout, this, [this] { count_down_shutdown(); });
        setMinimumWidth(PREVIEW_WIDTH + 40);
        // Elapsed time in progress is measured from here, when the window is built, not from the
        // encode's own start.
        clock_.start();
    }

    // Titles the window with the output's file name; the preview height is the width over the
    // display aspect, floored at 0.1: at 16:9, 384 / 1.778 gives 216.
    void started(const EncodeInfo& info) {
        info_ = info;
        const QString name = QFileInfo(QString::fromStdString(info.output_path)).fileName();
        setWindowTitle("QVenc - " + name);
        if (info.preview) {
            const int h = static_cast<int>(std::lround(PREVIEW_WIDTH / std::max(info.display_aspect, 0.1)));
            preview_->setFixedSize(PREVIEW_WIDTH, h);
            preview_->show();
        }
    }

    // part is the fraction of the current pass: frame 120 of 3000 gives 0.04, bar value 40 and
    // "4.0 %".
    void progress(const Progress& p) {
        const double part = p.frames > 0 ? static_cast<double>(p.frame) / p.frames : 0.0;
        bar_->setValue(static_cast<int>(part * 1000));
        set_figure(percent_, QString::number(part * 100, 'f', 1) + " %");
        set_figure(pass_, p.passes > 1 ? QString("pass %1/%2").arg(p.pass).arg(p.passes)
                                       : QString("single pass"));
        set_figure(frame_, QString("frame %1 of %2").arg(p.frame).arg(p.frames));
        set_figure(speed_, QString::number(p.fps, 'f', 1) + " fps");
        const double elapsed = clock_.elapsed() / 1000.0;
        QString left = "-";
        if (p.fps > 0) {
            // Frames left in this pass plus every later pass: pass 1 of 2 at frame 1000 of 3000
            // and 50 fps gives 2000 + 3000 = 5000 frames, 100 s, "1:40".
            const int64_t to_do = (p.frames - p.frame) + static_cast<int64_t>(p.passes - p.pass) * p.frames;
            left = QString::fromStdString(clock_span(static_cast<double>(to_do) / p.fps));
        }
        set_figure(time_,
                   "elapsed " + QString::fromStdString(clock_span(elapsed)) + ", left " + left);
        // The rate is shown only in the last pass; kbps is bytes × 8 × frame rate / frames done /
        // 1000, so 1,000,000 bytes after 250 frames at 25 fps gives 800 kb/s.
        if (p.pass == p.passes && p.frame > 0 && info_.frame_rate > 0) {
            const double kbps = p.bytes * 8.0 * info_.frame_rate / static_cast<double>(p.frame) / 1000.0;
            set_figure(rate_, "average " + QString::number(kbps, 'f', 0) + " kb/s, size " +
                                  megabytes(p.bytes));
        } else {
            set_figure(rate_, "average - kb/s, size - (first pass)");
        }
    }

    // Stretched to the preview's fixed size, whose shape already follows the display aspect.
    void picture(const QImage& image) {
        preview_->setPixmap(QPixmap::fromImage(
            image.scaled(preview_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }

    // The note gets its own line only when it is not empty.
    void finished(const EncodeSummary& s) {
        set_figure(summary_, QString("output %1\nframes %2, size %3 (%4 bytes)\n"
                                     "average %5 kb/s, peak %6 kb/s\ntime %7")
                                     .arg(QString::fromStdString(s.output_path))
                                     .arg(s.frames)
                                     .arg(megabytes(s.bytes))
                                     .arg(s.bytes)
                                     .arg(QString::number(s.average_kbps, 'f', 0))
                                     .arg(QString::number(s.peak_kbps, 'f', 0))
                                     .arg(QString::fromStdString(clock_span(s.seconds))) +
                                 (s.note.empty() ? QString() : "\n" + QString::fromStdString(s.note)));
        summary_->show();
    }

    // The encode succeeded and the machine powers off when this count runs out.
    void shutdown_countdown(int seconds) {
        stop_->hide();
        shutdown_left_ = seconds;
        set_figure(countdown_, QString("the system will shut down in %1 s").arg(shutdown_left_));
        countdown_->show();
        cancel_->show();
        cancel_->setFocus();
        shutdown_tick_.start(1000);
    }

    // The worker has ended with `status`.
    void done(int status) {
        finished_ = true;
        stop_->hide();
        if (status != 0 || info_.wait_seconds <= 0) {
            leave();
            return;
        }
        close_->show();
        close_->setFocus();
        seconds_left_ = info_.wait_seconds;
        show_countdown();
        countdown_->show();
        tick_.start(1000);
    }

protected:
    // Closing cancels a running power-off countdown; before the end the close is refused and
    // turned into the stop question, afterwards it quits the event loop.
    void closeEvent(QCloseEvent* event) override {
        if (shutdown_tick_.isActive()) cancel_shutdown();
        if (finished_ || leaving_) {
            event->accept();
            leave();
            return;
        }
        event->ignore();
        ask_stop();
    }

private:
    QLabel* label(const char* name, QVBoxLayout* layout) {
        QLabel* l = make_figure(name, this);
        layout->addWidget(l);
        return l;
    }

    // The question runs its own event loop, so asked_ blocks a second dialog and finished_ is
    // checked again in case the encode ended meanwhile; after a yes asked_ stays set, so later
    // requests do nothing.
    void ask_stop() {
        if (asked_ || finished_) return;
        asked_ = true;
        const auto answer = QMessageBox::question(
            this, "QVenc", "stop the encode? The output file is not written.",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes || finished_) {
            asked_ = false;
            return;
        }
        // Only raises the flag; the worker stops when it next checks.
        shared_.stop = true;
        stop_->setEnabled(false);
        stop_->setText("stopping ...");
    }

    // Decrements before showing, so a count started at 30 shows 29 after the first second; at 0
    // the worker's wait ends with answer 1.
    void count_down_shutdown() {
        if (--shutdown_left_ > 0) {
            set_figure(countdown_,
                       QString("the system will shut down in %1 s").arg(shutdown_left_));
            return;
        }
        shutdown_tick_.stop();
        cancel_->hide();
        set_figure(countdown_, "shutting down");
        shared_.shutdown_answer = 1;
    }

    // Does nothing unless the countdown is still running, so an answer of 1 is never replaced by
    // 2.
    void cancel_shutdown() {
        if (!shutdown_tick_.isActive()) return;
        shutdown_tick_.stop();
        cancel_->hide();
        set_figure(countdown_, "shutdown cancelled");
        shared_.shutdown_answer = 2;
    }

    void show_countdown() { set_figure(countdown_, QString("closing in %1 s").arg(seconds_left_)); }

    // Same pattern as the power-off count: at 0 or below the window quits.
    void count_down() {
        if (--seconds_left_ <= 0) {
            leave();
            return;
        }
        show_countdown();
    }

    // leaving_ lets a later close event be accepted; quit ends the event loop in run_in_window.
    void leave() {
        leaving_ = true;
        tick_.stop();
        QCoreApplication::quit();
    }

    // Points into run_in_window's Shared, which outlives the window.
    Shared& shared_;
    EncodeInfo info_;
    QElapsedTimer clock_;
    QTimer tick_;
    QTimer shutdown_tick_;
    int shutdown_left_ = 0;
    QPushButton* cancel_;
    QLabel* preview_;
    QLabel* pass_;
    QProgressBar* bar_;
    QLabel* percent_;
    QLabel* frame_;
    QLabel* speed_;
    QLabel* time_;
    QLabel* rate_;
    QLabel* summary_;
    QLabel* countdown_;
    QPushButton* stop_;
    QPushButton* close_;
    bool asked_ = false;
    bool finished_ = false;
    bool leaving_ = false;
    int seconds_left_ = 0;
};

// Steady clock, so throttling is unaffected by changes to the wall clock.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Half-size RGB of a 4:2:0 picture (studio range BT.601): one luma sample of four, cheap enough
// to make a few times a second on the encoding thread.
QImage half_size_rgb(const Picture& picture) {
    const PlaneView& p = picture.planes;
    const int w = picture.width / 2;
    const int h = picture.height / 2;
    QImage image(w, h, QImage::Format_RGB32);
    // A picture under 2 pixels in either direction makes a null image; picture() then posts
    // nothing.
    if (image.isNull()) return image;
    for (int row = 0; row < h; ++row) {
        const uint8_t* y = p.y + static_cast<std::ptrdiff_t>(2 * row) * p.y_pitch;
        const uint8_t* u = p.u + static_cast<std::ptrdiff_t>(row) * p.c_pitch;
        const uint8_t* v = p.v + static_cast<std::ptrdiff_t>(row) * p.c_pitch;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < w; ++x) {
            const int c = 298 * (y[2 * x] - 16);
            const int d = u[x] - 128;
            const int e = v[x] - 128;
            const int r = std::clamp((c + 409 * e + 128) >> 8, 0, 255);
            const int g = std::clamp((c - 100 * d - 208 * e + 128) >> 8, 0, 255);
            const int b = std::clamp((c + 516 * d + 128) >> 8, 0, 255);
            out[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// Runs on the worker: passes everything on to the text observer, and to the window through
// queued calls, at most ten progress updates and a few pictures a second.
class WindowObserver : public ProgressObserver {
public:
    WindowObserver(EncoderWindow& window, Shared& shared, ProgressObserver& text)
        : window_(window), shared_(shared), text_(text) {}

    // Resets the throttle, so the first update of a pass is always posted and the frames after it
    // wait 100 ms.
    void pass_started(const Progress& p) override {
        text_.pass_started(p);
        last_progress_ms_ = now_ms();
        post([this, p] { window_.progress(p); });
    }
    // The text observer gets every frame; the window gets at most one update per 100 ms.
    void frame_done(const Progress& p) override {
        text_.frame_done(p);
        const int64_t t = now_ms();
        if (t - last_progress_ms_ < PROGRESS_EVERY_MS) return;
        last_progress_ms_ = t;
        post([this, p] { window_.progress(p); });
    }
    // Always posted, so the window shows each pass's final figures.
    void pass_finished(const Progress& p) override {
        text_.pass_finished(p);
        post([this, p] { window_.progress(p); });
    }
    bool stop_requested() const override { return shared_.stop || text_.stop_requested(); }
    void encode_started(const EncodeInfo& info) override {
        text_.encode_started(info);
        preview_ = info.preview;
        post([this, info] { window_.started(info); });
    }
    void encode_finished(const EncodeSummary& s) override {
        text_.encode_finished(s);
        post([this, s] { window_.finished(s); });
    }
    // No pictures without a preview or once the window is gone; otherwise yes at most once per 300
    // ms, the time being taken only on a yes.
    bool wants_picture() override {
        if (!preview_ || shared_.headless) return false;
        const int64_t t = now_ms();
        if (t - last_picture_ms_ < PICTURE_EVERY_MS) return false;
        last_picture_ms_ = t;
        return true;
    }
    void picture(const Picture& p) override {
        QImage image = half_size_rgb(p);
        if (!image.isNull()) post([this, image] { window_.picture(image); });
    }
    // Resets the answer before posting, then polls every 50 ms; true only when the window's count
    // ran out; a stop gives false, and losing the window hands the count to the text observer.
    bool shutdown_countdown(int seconds) override {
        shared_.shutdown_answer = 0;
        post([this, seconds] { window_.shutdown_countdown(seconds); });
        while (shared_.shutdown_answer == 0) {
            // Without the window (the display went away) the count goes on on standard error.
            if (shared_.headless) return text_.shutdown_countdown(seconds);
            if (stop_requested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return shared_.shutdown_answer == 1;
    }
    void done(int status) {
        post([this, status] { window_.done(status); });
    }

private:
    static constexpr int64_t PROGRESS_EVERY_MS = 100;
    static constexpr int64_t PICTURE_EVERY_MS = 300;

    // The queued lambdas run on the window's thread and capture this and copies of the data;
    // nothing is posted once headless is set.
    template <typename F>
    void post(F&& f) {
        if (shared_.headless) return;
        QMetaObject::invokeMethod(&window_, std::forward<F>(f), Qt::QueuedConnection);
    }

    EncoderWindow& window_;
    Shared& shared_;
    ProgressObserver& text_;
    bool preview_ = false;
    int64_t last_progress_ms_ = 0;
    int64_t last_picture_ms_ = 0;
};

// The platform plugin ends the process when its display connection breaks (it calls exit()).
// Then the encode finishes without the window and the process ends with its status.
struct Running {
    Shared* shared = nullptr;
    std::thread* worker = nullptr;
};
Running running;

// Runs at every process exit but returns at once unless a joinable worker is registered; otherwise
// it stops all posting, waits for the encode and exits with its status through _Exit, skipping
// later exit handlers and static destructors.
extern "C" void finish_without_window() {
    if (!running.worker || !running.worker->joinable()) return;
    running.shared->headless = true;
    std::fprintf(stderr, "\nQVenc: the display went away; the encode goes on without its window\n");
    std::fflush(stderr);
    running.worker->join();
    std::fflush(stderr);
    std::_Exit(running.shared->status);
}

// True when any of the three variables is set and not empty.
bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

}  // namespace

// Rounds to the nearest second, with zero or negative giving 0; m:ss under an hour, h:mm:ss from
// then on: 100 gives "1:40", 3725.4 gives "1:02:05".
std::string clock_span(double seconds) {
    const long long s = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
    char buf[48];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

// The probe runs in a forked child with its output sent to /dev/null, so a platform plugin that
// fails or exits ends only the child; true only when the child exits with 0.
bool window_possible() {
    if (!display_named()) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        int argc = 1;
        char name[] = "QVenc";
        char* argv[] = {name, nullptr};
        {
            QGuiApplication probe(argc, argv);
        }
        ::_exit(0);
    }
    int status = 0;
    // Waits again when interrupted by a signal; any other failure counts as no window.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns the encode's status, or -1 if the worker had not stored one.
int run_in_window(const std::function<int(ProgressObserver&)>& encode, ProgressObserver& text) {
    Shared shared;
    EncoderWindow window(shared);
    WindowObserver observer(window, shared, text);
    window.show();
    // Captures locals by reference; each of them lives until worker.join below.
    std::thread worker([&] {
        const int status = encode(observer);
        shared.status = status;
        observer.done(status);
    });
    // Static, so the handler is registered once per process even across several runs, and marked
    // only when registration succeeded.
    static bool exit_watch = false;
    if (!exit_watch) exit_watch = std::atexit(finish_without_window) == 0;
    running = {&shared, &worker};
    QApplication::exec();
    // Closed before the end only through "stop" or a quit from outside: the encode ends at its
    // next frame either way.
    shared.stop = shared.stop || shared.status < 0;
    // Drops any posts still to come, since the window no longer handles events after the loop.
    shared.headless = true;
    worker.join();
    running = {};
    return shared.status;
}

}  // namespace qvenc

#include "encoder_window.moc"
