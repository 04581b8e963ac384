#include "gui/qt_shell.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <thread>

namespace qv::gui {

namespace {
int input_closings = 0;  // the shields alive, on the window thread

QString qs(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size())); }

// While a handler waits on the window thread, the window keeps painting but takes no input: a
// click or key that arrives meanwhile is dropped, never handled inside the waiting handler (a
// second "encode" would otherwise start an encode within the first).
class InputShield : public QObject {
public:
    InputShield() {
        qApp->installEventFilter(this);
        ++input_closings;
    }
    ~InputShield() override {
        --input_closings;
        qApp->removeEventFilter(this);
    }
    InputShield(const InputShield&) = delete;
    InputShield& operator=(const InputShield&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->isInputEvent()) return true;
        switch (event->type()) {
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::ContextMenu:
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }
};
// Icons and type names from the file's kind and name alone. The default provider asks the MIME
// database, which reads a file's first bytes when its name says nothing: in "/proc/" that read
// blocks (kmsg) and the dialog hangs.
class PlainIconProvider : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override {
        return qApp->style()->standardIcon(type == Folder || type == Drive ? QStyle::SP_DirIcon
                                                                           : QStyle::SP_FileIcon);
    }
    QIcon icon(const QFileInfo& info) const override {
        return icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
    }
};

}  // namespace

bool window_input_closed() { return input_closings > 0; }

std::optional<std::string> QtShell::choose_file(const FileDialogRequest& request) {
    QFileDialog dialog(nullptr, qs(request.title));
    dialog.setAcceptMode(request.kind == FileDialogRequest::Kind::save ? QFileDialog::AcceptSave
                                                                        : QFileDialog::AcceptOpen);
    // The file itself need not exist, also when opening; no overwrite question.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // The desktop's own dialog (through its portal) where it has one; Qt's otherwise. Qt's own
    // folds blanks and appends the patterns, so its filter list is relabelled below to show the
    // description exactly, runs of blanks included (the patterns still filter).
    static PlainIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    QString patterns = qs(request.filter_pattern);
    patterns.replace(';', ' ');
    dialog.setNameFilter(qs(request.filter_description) + " (" + patterns + ")");
    if (auto* filters = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        filters->setItemText(0, qs(request.filter_description));
    dialog.setDefaultSuffix(qs(request.default_extension));
    if (!request.initial_folder.empty() && QDir(qs(request.initial_folder)).exists())
        dialog.setDirectory(qs(request.initial_folder));
    if (!request.initial_name.empty()) dialog.selectFile(qs(request.initial_name));
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        QString chosen = dialog.selectedFiles().first();
        // The folder of a typed name must exist.
        if (QFileInfo(chosen).dir().exists()) return chosen.toLocal8Bit().toStdString();
        QMessageBox::warning(&dialog, qs(request.title),
                             QStringLiteral("The folder of %1 does not exist.").arg(chosen));
    }
}

namespace {

// A Yes/No box brought to the foreground.
bool yes_no_box(QWidget* owner, QMessageBox::Icon icon, QMessageBox::StandardButton default_button,
                const std::string& text, const std::string& caption) {
    QMessageBox box(icon, qs(caption), qs(text), QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(default_button);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool QtShell::ask_yes_no(const std::string& text, const std::string& caption) {
    // A warning: the answer may destroy a file.
    return yes_no_box(window_, QMessageBox::Warning, QMessageBox::No, text, caption);
}

bool QtShell::offer_yes_no(const std::string& text, const std::string& caption) {
    return yes_no_box(window_, QMessageBox::Question, QMessageBox::Yes, text, caption);
}

void QtShell::show_information(const std::string& text, const std::string& caption) {
    QMessageBox::information(window_, qs(caption), qs(text));
}

void QtShell::hide_main_window() {
    placement_ = window_->saveGeometry();  // some window managers forget it while hidden
    window_->hide();
    InputShield shield;
    QApplication::processEvents();
}

void QtShell::restore_main_window() {
    if (!placement_.isEmpty()) window_->restoreGeometry(placement_);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void QtShell::clear_focus() {
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
}

void QtShell::request_quit(int code) {
    QMetaObject::invokeMethod(qApp, [code] { QApplication::exit(code); }, Qt::QueuedConnection);
}

void QtShell::sleep_ms(int milliseconds) {
    // Keep painting while the window thread waits; input waits for nobody.
    InputShield shield;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

void QtShell::wait_outside(const std::function<void()>& blocking_call) {
    // The call blocks on a thread of its own; this thread runs the event loop until it returns,
    // so the window system and assistive tools get their answers meanwhile.
    InputShield shield;
    QEventLoop loop;
    std::thread waiter([&] {
        blocking_call();
        // Queued: delivered once the loop runs, however soon the call returns.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiter.join();
}

bool QtShell::show_progress(const std::string& text, int permille) {
    if (!progress_) {
        progress_ = std::make_unique<QProgressDialog>(qs(text), QStringLiteral("Cancel"), 0, 1000, window_);
        progress_->setWindowTitle(QString::fromUtf8(MESSAGE_CAPTION));
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setMinimumDuration(500);
        progress_->setAutoReset(false);
        progress_->setAutoClose(false);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    progress_->setValue(std::clamp(permille, 0, 1000));
    QApplication::processEvents();
    return !progress_->wasCanceled();
}

void QtShell::end_progress() {
    if (!progress_) return;
    progress_.reset();
    QApplication::restoreOverrideCursor();
}

}  // namespace qv::gui
