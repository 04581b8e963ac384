// The main window: the four pages in a tab control, the message line captioned "info", and the
// buttons "encode", "exit" and "about QV".
#pragma once

#include <QWidget>
#include <memory>

#include "gui/page_view.h"
#include "model/core.h"

class QTabWidget;
class QLabel;

namespace qv::gui {

class PreviewPage;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(Core& core, EventSink sink);

    PageView& view(PageId page);
    QTabWidget* tabs() const { return tabs_; }
    QLabel* message_label() const { return message_; }
    PreviewPage* preview_page() const { return preview_page_; }
    // Selects a tab without passing through the tab handler (the handler itself uses it).
    void select_tab(int index);
    // The size and place of the window: restored from the user's config folder before the
    // window is first shown, saved there when the program ends.
    void restore_placement();
    void save_placement();

    // What the close box does: it does not close the window itself but tells the program
    // (which stops a scan first and then quits).
    std::function<void()> on_close_request;
    // A local file dropped on the window, with the index of the tab on view.
    std::function<void(const std::string& path, int tab)> on_file_dropped;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* build_main_page();
    QWidget* build_advanced_page();
    QWidget* build_matrix_page();
    QWidget* build_preview_page();
    void sync_message();
    void add_shortcuts();
    void follow_layout_tab_order();
    // The page `step` tabs on (wrapping), as if its tab had been chosen.
    void change_page(int step);
    // A frame-stepping key on the Preview/Chapters page: a step button's click, or a new frame
    // number through the current-frame field as if it had been typed there.
    void step_to(prv::Id button_id);
    void jump_by(int frames, bool to_end);
    // Shows `frame` (clamped to the source) as typing it into "current frame" does.
    void go_to_frame(long long frame);
    void show_manual();

    Core& core_;
    EventSink sink_;
    QTabWidget* tabs_ = nullptr;
    QLabel* message_ = nullptr;
    PreviewPage* preview_page_ = nullptr;
    std::unique_ptr<PageView> window_view_, main_view_, advanced_view_, matrix_view_, preview_view_;
    int shown_tab_ = 0;
};

}  // namespace qv::gui
