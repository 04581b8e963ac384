/*
 * Wires the core, main window and shell together in dependency order: the window's events, close
 * requests and file drops go through lambdas that capture the raw core pointer into free
 * functions, and the shell is handed to the core only after the window exists.
 */
#include "gui/application.h"

#include "app/dispatch.h"
#include "app/file_commands.h"
#include "app/startup.h"

namespace qv::gui {

Application::Application() : core_(std::make_unique<Core>()) {
    Core* core = core_.get();
    window_ = std::make_unique<MainWindow>(
        *core, [core](PageId page, int id, UiEvent event) { handle_event(*core, page, id, event); });
    shell_ = std::make_unique<QtShell>(window_.get());
    core_->shell = shell_.get();
    window_->on_close_request = [core] { close_requested(*core); };
    window_->on_file_dropped = [core](const std::string& path, int tab) {
        drop_file(*core, path, tab);
    };
}

Application::~Application() { shut_down(); }

void Application::start(const std::string& program_file) {
    window_->restore_placement();
    window_->show();
    start_up(*core_, program_file);
}

void Application::shut_down() {
    // A second call does nothing, so an explicit shut_down followed by the destructor saves the
    // placement only once.
    if (shut_) return;
    shut_ = true;
    window_->save_placement();
    qv::shut_down(*core_);
}

}  // namespace qv::gui
