// The shell on Qt: real file dialogs, message boxes, hiding and restoring the main window.
#pragma once

#include <QProgressDialog>
#include <QWidget>

#include <memory>

#include "model/shell.h"

namespace qv::gui {

// True while a handler waits on the window thread (a pause, the encoder's run): the window keeps
// painting and answering assistive tools, but whatever reaches a control meanwhile (a key, a
// click, an assistive tool's press or new text) is refused and the control shows its model again.
bool window_input_closed();

class QtShell : public Shell {
public:
    explicit QtShell(QWidget* window) : window_(window) {}

    std::optional<std::string> choose_file(const FileDialogRequest& request) override;
    bool ask_yes_no(const std::string& text, const std::string& caption) override;
    bool offer_yes_no(const std::string& text, const std::string& caption) override;
    void show_information(const std::string& text, const std::string& caption) override;
    void hide_main_window() override;
    void restore_main_window() override;
    void clear_focus() override;
    void request_quit(int code) override;
    void sleep_ms(int milliseconds) override;
    bool show_progress(const std::string& text, int permille) override;
    void end_progress() override;
    void wait_outside(const std::function<void()>& blocking_call) override;

private:
    QWidget* window_;
    QByteArray placement_;
    std::unique_ptr<QProgressDialog> progress_;
};

}  // namespace qv::gui
