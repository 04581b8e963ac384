// The Qt view of one page model: one widget per control, the widgets' events forwarded to the
// handlers, the model mirrored into the widgets with their signals blocked (a programmatic
// update never re-enters a handler). Notifications from another thread are handed to the GUI
// thread.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "model/core.h"

class QButtonGroup;
class QComboBox;

namespace qv::gui {

using EventSink = std::function<void(PageId page, int id, UiEvent event)>;

class PageView : public QObject {
    Q_OBJECT
public:
    // Creates the widgets (parented to `owner`, unplaced); the page's layout places them.
    PageView(PageModel& model, QWidget* owner, EventSink sink);

    QWidget* widget(int id) const;
    template <typename T>
    T* as(int id) const {
        return qobject_cast<T*>(widget(id));
    }
    PageModel& model() { return model_; }

    // Mirrors one control (0: all) from the model into its widget.
    void sync(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget of one control, made by the maker for its kind; none for the kinds the page's
    // layout makes itself.
    QWidget* create(const Control& c, QWidget* owner);
    QWidget* create_button(const Control& c, QWidget* owner);
    QWidget* create_check_box(const Control& c, QWidget* owner);
    QWidget* create_radio(const Control& c, QWidget* owner);
    QWidget* create_edit(const Control& c, QWidget* owner);
    QWidget* create_label(const Control& c, QWidget* owner);
    QWidget* create_list_box(const Control& c, QWidget* owner);
    QWidget* create_combo_box(const Control& c, QWidget* owner);
    QWidget* create_spin(const Control& c, QWidget* owner);
    QWidget* create_slider(const Control& c, QWidget* owner);
    void sync_control(int id);
    void on_model_changed(int id);
    // Reaches the handler for a check box or radio, and marks the control so that
    // the click signal following in the same event turn does not reach it a second time.
    void fire_once(PageId page, int id, UiEvent event);
    void fire_unless_toggled(PageId page, int id);
    // Whether a change of a widget must not reach the page now (the window takes no input while
    // a handler waits); a refused widget is set back to its model.
    bool refused();
    // A choice of entry `index` in a combo box's list.
    void choose_entry(PageId page, int id, QComboBox* cb, int index);

    PageModel& model_;
    EventSink sink_;
    std::map<int, QWidget*> widgets_;
    std::map<QObject*, int> ids_;
    std::map<std::string, QButtonGroup*> radio_groups_;
    std::mutex pending_mutex_;
    std::set<int> pending_;
    bool all_pending_ = false;
    bool flush_queued_ = false;
    int fired_id_ = 0;
    bool syncing_ = false;  // the model is being mirrored into the widgets
    QObject* typing_ = nullptr;  // the edit a key, paste or drop is being handled by
};

}  // namespace qv::gui
