#include "gui/page_view.h"

#include "gui/frame_slider.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QThread>

#include "gui/live_label.h"
#include "gui/qt_shell.h"
#include "gui/spin_arrows.h"

namespace qv::gui {

namespace {
QString qs(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size()));
}
std::string ss(const QString& s) { return s.toLocal8Bit().toStdString(); }
}  // namespace

PageView::PageView(PageModel& model, QWidget* owner, EventSink sink)
    : QObject(owner), model_(model), sink_(std::move(sink)) {
    for (int id : model_.ids()) {
        Control c = model_.snapshot(id);
        QWidget* w = create(c, owner);
        if (!w) continue;
        w->setObjectName(QStringLiteral("c%1").arg(id));
        w->setAccessibleName(qs(c.label));
        if (!c.description.empty()) {
            w->setAccessibleDescription(qs(c.description));
            w->setToolTip(qs(c.description));
        }
        widgets_[id] = w;
        ids_[w] = id;
    }
    model_.add_observer([this](PageId, int id) { on_model_changed(id); });
    sync(0);
}

QWidget* PageView::widget(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

QWidget* PageView::create(const Control& c, QWidget* owner) {
    switch (c.kind) {
        case ControlKind::button: return create_button(c, owner);
        case ControlKind::check_box: return create_check_box(c, owner);
        case ControlKind::radio: return create_radio(c, owner);
        case ControlKind::edit: return create_edit(c, owner);
        case ControlKind::label:
        case ControlKind::static_text: return create_label(c, owner);
        case ControlKind::list_box: return create_list_box(c, owner);
        case ControlKind::combo_box: return create_combo_box(c, owner);
        case ControlKind::spin: return create_spin(c, owner);
        case ControlKind::slider: return create_slider(c, owner);
        case ControlKind::group_box:
        case ControlKind::tab_control:
        case ControlKind::picture:
            return nullptr;  // made by the page's layout
    }
    return nullptr;
}

QWidget* PageView::create_button(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* b = new QPushButton(qs(c.text), owner);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, page, id] {
        if (!refused()) sink_(page, id, UiEvent::clicked);
    });
    return b;
}

QWidget* PageView::create_check_box(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* b = new QCheckBox(qs(c.label), owner);
    // A mouse or key click toggles and then clicks; an assistive tool's toggle only
    // toggles. Either reaches the handler once.
    connect(b, &QCheckBox::toggled, this, [this, page, id](bool on) {
        if (refused()) return;
        model_.set_checked(id, on);
        fire_once(page, id, UiEvent::clicked);
    });
    connect(b, &QCheckBox::clicked, this, [this, page, id] {
        if (!refused()) fire_unless_toggled(page, id);
    });
    return b;
}

QWidget* PageView::create_radio(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* b = new QRadioButton(qs(c.label), owner);
    QButtonGroup*& group = radio_groups_[c.group];
    if (!group) group = new QButtonGroup(this);
    group->addButton(b);
    connect(b, &QRadioButton::toggled, this, [this, page, id](bool on) {
        if (refused() || !on) return;
        model_.set_checked(id, true);
        fire_once(page, id, UiEvent::clicked);
    });
    // A click on the radio that is already on still reaches its handler.
    connect(b, &QRadioButton::clicked, this, [this, page, id] {
        if (!refused()) fire_unless_toggled(page, id);
    });
    return b;
}

QWidget* PageView::create_edit(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* e = new QLineEdit(owner);
    e->setMaxLength(c.digits_only ? 40 : 512);
    if (c.digits_only)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    e->setReadOnly(c.read_only);
    if (c.centred) e->setAlignment(Qt::AlignCenter);
    e->installEventFilter(this);
    // Any change that is not the model's own mirror (typing, pasting, an assistive
    // tool setting the text) is the user's. A new text that arrives while the field does not
    // have the focus (an assistive tool sets it whole) is entered as a person enters it: the
    // field gains the focus, takes the text and is left, so that what leaving a field does
    // (recomputing the bitrate, correcting the value) happens too.
    connect(e, &QLineEdit::textChanged, this, [this, page, id, e](const QString& t) {
        if (ss(t) == model_.text(id) || refused()) return;
        const bool typed = e->hasFocus() || typing_ == e;
        if (!typed) sink_(page, id, UiEvent::focus_gained);
        model_.set_text(id, ss(t));
        sink_(page, id, UiEvent::text_changed);
        if (!typed) sink_(page, id, UiEvent::focus_lost);
    });
    return e;
}

QWidget* PageView::create_label(const Control& c, QWidget* owner) {
    QLabel* l =
        c.kind == ControlKind::label ? make_live_label(qs(c.label), owner) : new QLabel(owner);
    l->setText(qs(c.text));
    return l;
}

QWidget* PageView::create_list_box(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* l = new QListWidget(owner);
    if (c.fixed_pitch) {
        l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    connect(l, &QListWidget::currentRowChanged, this, [this, page, id](int row) {
        if (refused()) return;
        model_.set_selection(id, row);
        sink_(page, id, UiEvent::selection_changed);
    });
    return l;
}

QWidget* PageView::create_combo_box(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* cb = new QComboBox(owner);
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);
    // Typed text is the control's value too (a radio handler may read it later), but only
    // a choice from the list is a selection change.
    connect(cb, &QComboBox::editTextChanged, this, [this, id](const QString& t) {
        if (!refused()) model_.set_text(id, ss(t));
    });
    // A choice from the list, by mouse, key or an assistive tool's choice in the popup
    // list. (The current index also changes while the mirror updates the edit, so it
    // is not a choice.)
    connect(cb, &QComboBox::activated, this, [this, page, id, cb](int index) {
        if (!refused()) choose_entry(page, id, cb, index);
    });
    // An assistive tool may also choose by selecting an entry of the closed popup list
    // (AT-SPI's select on the list's row). An open popup selects while a person browses
    // it, and the mirror moves it too: neither is a choice.
    connect(cb->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, page, id, cb] {
                if (syncing_ || cb->view()->isVisible() || refused()) return;
                const QModelIndexList rows = cb->view()->selectionModel()->selectedRows();
                if (rows.size() != 1) return;
                const int index = rows.front().row();
                {
                    QSignalBlocker block(cb);
                    cb->setCurrentIndex(index);
                }
                choose_entry(page, id, cb, index);
            });
    if (cb->lineEdit()) {
        cb->lineEdit()->setAccessibleName(qs(c.label));
        cb->lineEdit()->setAccessibleDescription(qs(c.description));
    }
    return cb;
}

QWidget* PageView::create_spin(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* s = new SpinArrows(qs(model_.label(c.buddy)), owner);
    connect(s, &SpinArrows::stepped, this, [this, page, id](int delta) {
        if (refused()) return;
        int pos = model_.position(id) + delta;
        pos = std::clamp(pos, model_.minimum(id), model_.maximum(id));
        model_.set_position(id, pos);
        sink_(page, id, UiEvent::position_changed);
    });
    return s;
}

QWidget* PageView::create_slider(const Control& c, QWidget* owner) {
    const PageId page = model_.page();
    const int id = c.id;
    auto* s = new FrameSlider(Qt::Horizontal, owner);
    s->setTickPosition(QSlider::TicksBelow);
    s->setTickInterval(50);
    s->setPageStep(50);
    connect(s, &QSlider::valueChanged, this, [this, page, id](int v) {
        if (refused()) return;
        model_.set_position(id, v);
        sink_(page, id, UiEvent::position_changed);
    });
    return s;
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Drop:
            // What changes the field while this event is handled is typed (a paste, a drop).
            typing_ = watched;
            QMetaObject::invokeMethod(
                this, [this] { typing_ = nullptr; }, Qt::QueuedConnection);
            break;
        default: break;
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        auto it = ids_.find(watched);
        if (it != ids_.end())
            sink_(model_.page(), it->second,
                  event->type() == QEvent::FocusIn ? UiEvent::focus_gained : UiEvent::focus_lost);
    }
    return QObject::eventFilter(watched, event);
}

bool PageView::refused() {
    if (!window_input_closed()) return false;
    // The widget changed itself already: once its signal has passed, it shows the model again.
    QMetaObject::invokeMethod(
        this, [this] { sync(0); }, Qt::QueuedConnection);
    return true;
}

void PageView::choose_entry(PageId page, int id, QComboBox* cb, int index) {
    model_.set_text(id, ss(cb->itemText(index)));
    model_.set_selection(id, index);
    sink_(page, id, UiEvent::selection_changed);
}

void PageView::fire_once(PageId page, int id, UiEvent event) {
    fired_id_ = id;
    // The click that may follow a toggle comes in the same turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this] { fired_id_ = 0; }, Qt::QueuedConnection);
    sink_(page, id, event);
}

void PageView::fire_unless_toggled(PageId page, int id) {
    if (fired_id_ == id) {
        fired_id_ = 0;
        return;
    }
    sink_(page, id, UiEvent::clicked);
}

void PageView::on_model_changed(int id) {
    if (QThread::currentThread() == thread()) {
        sync(id);
        return;
    }
    // From the scan worker: collect, and mirror once on the GUI thread.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (id == 0)
        all_pending_ = true;
    else
        pending_.insert(id);
    if (flush_queued_) return;
    flush_queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            std::set<int> ids;
            bool all;
            {
                std::lock_guard<std::mutex> inner(pending_mutex_);
                ids.swap(pending_);
                all = all_pending_;
                all_pending_ = false;
                flush_queued_ = false;
            }
            if (all)
                sync(0);
            else
                for (int i : ids) sync(i);
        },
        Qt::QueuedConnection);
}

void PageView::sync(int id) {
    if (id == 0) {
        for (auto& [cid, w] : widgets_) sync_control(cid);
    } else if (widgets_.count(id)) {
        sync_control(id);
    }
}

void PageView::sync_control(int id) {
    QWidget* w = widgets_.at(id);
    Control c = model_.snapshot(id);
    QSignalBlocker block(w);
    const QScopedValueRollback<bool> mirroring(syncing_, true);
    w->setEnabled(c.enabled);
    switch (c.kind) {
        case ControlKind::button:
            static_cast<QPushButton*>(w)->setText(qs(c.text));
            w->setAccessibleName(qs(c.text));  // the file buttons name their file
            break;
        case ControlKind::check_box:
        case ControlKind::radio:
            static_cast<QAbstractButton*>(w)->setChecked(c.checked);
            break;
        case ControlKind::edit: {
            auto* e = static_cast<QLineEdit*>(w);
            QString t = qs(c.text);
            if (e->text() != t) e->setText(t);
            break;
        }
        case ControlKind::label:
        case ControlKind::static_text:
            static_cast<QLabel*>(w)->setText(qs(c.text));
            break;
        case ControlKind::list_box: {
            auto* l = static_cast<QListWidget*>(w);
            if (!c.redraw) break;
            bool same = l->count() == static_cast<int>(c.entries.size());
            for (int i = 0; same && i < l->count(); ++i)
                same = l->item(i)->text() == qs(c.entries[static_cast<std::size_t>(i)]);
            if (!same) {
                l->setUpdatesEnabled(false);
                l->clear();
                QStringList items;
                items.reserve(static_cast<int>(c.entries.size()));
                for (const auto& e : c.entries) items << qs(e);
                l->addItems(items);
                l->setUpdatesEnabled(true);
            }
            if (l->currentRow() != c.selection) l->setCurrentRow(c.selection);
            break;
        }
        case ControlKind::combo_box: {
            auto* cb = static_cast<QComboBox*>(w);
            if (cb->count() != static_cast<int>(c.entries.size())) {
                cb->clear();
                for (const auto& e : c.entries) cb->addItem(qs(e));
            }
            if (c.selection >= 0 && c.selection < cb->count()) cb->setCurrentIndex(c.selection);
            if (cb->currentText() != qs(c.text)) cb->setEditText(qs(c.text));
            break;
        }
        case ControlKind::spin:
            static_cast<SpinArrows*>(w)->setRange(c.minimum, c.maximum);
            break;
        case ControlKind::slider: {
            auto* s = static_cast<QSlider*>(w);
            s->setRange(c.minimum, c.maximum);
            s->setValue(c.position);
            break;
        }
        default:
            break;
    }
}

}  // namespace qv::gui
