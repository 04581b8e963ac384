/*
 * Builds the main window's four scrolling tab pages and its bottom row from the core's page
 * models, with one PageView per page, each feeding UI events into the same sink. Changes in the
 * core reach the window through observers that hand the work to the window's thread with
 * invokeMethod: the message text, the selected tab, the preview picture and the slider's
 * accessible frame. User actions go the other way through sink_. Keyboard shortcuts, tab order,
 * drag and drop, the manual viewer and the saved window placement are also set up here. The page
 * builders must run before add_shortcuts and follow_layout_tab_order, which read the views and
 * preview_page_ they create.
 */
#include "gui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/frame_slider.h"
#include "gui/live_label.h"
#include "gui/preview_page.h"
#include "gui/qt_shell.h"

namespace qv::gui {

namespace {

constexpr int KEY_PAGE_STEP = 50;  // PageUp / PageDown on the Preview/Chapters page

// Names the box by its title so a screen reader announces the group; the box takes ownership of
// the layout.
QGroupBox* group(const QString& title, QLayout* layout, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setAccessibleName(title);
    box->setLayout(layout);
    return box;
}

// A page inside a scroll area: on a window smaller than the page, the page scrolls instead of
// being cut off.
QScrollArea* scrolling(QWidget* page) {
    auto* area = new QScrollArea;
    // Not a Tab stop of its own (it would show no focus): it follows the focus into view.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setAccessibleName(page->accessibleName());
    return area;
}

// The widgets that Tab reaches inside `layout`, in the order the page's builder placed them
// (a group box, or a widget holding its own layout, is entered where it was placed).
void collect_tab_stops(QLayout* layout, QList<QWidget*>& out) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A nested layout is walked where it sits, so its widgets keep their place in the order.
        if (QLayout* inner = item->layout()) {
            collect_tab_stops(inner, out);
        } else if (QWidget* w = item->widget()) {
            // A widget with its own layout is listed before its contents if it takes Tab focus
            // itself, then walked into; a plain widget is listed only if it takes Tab focus.
            if (w->layout()) {
                if (w->focusPolicy() & Qt::TabFocus) out << w;
                collect_tab_stops(w->layout(), out);
            } else if (w->focusPolicy() & Qt::TabFocus) {
                out << w;
            }
        }
    }
}

// An edit with its label in front.
void form_row(QFormLayout* form, PageView& v, int id) {
    // The label text comes from the page model and is read in the local 8-bit encoding.
    form->addRow(QString::fromLocal8Bit(v.model().label(id).c_str()), v.widget(id));
}

// An edit with its spin arrows beside it, labelled.
QWidget* with_spin(PageView& v, int edit, int spin, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    // Zero margins keep the edit and its arrows in line with the other rows; adding them to this
    // layout moves the view's widgets into the container.
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    h->addWidget(v.widget(edit));
    h->addWidget(v.widget(spin));
    return w;
}

}  // namespace

MainWindow::MainWindow(Core& core, EventSink sink) : core_(core), sink_(std::move(sink)) {
    setWindowTitle(QString::fromLocal8Bit(WINDOW_CAPTION));
    auto* outer = new QVBoxLayout(this);

    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName("tabs");
    tabs_->addTab(scrolling(build_main_page()), "Main");
    tabs_->addTab(scrolling(build_advanced_page()), "Advanced");
    tabs_->addTab(scrolling(build_matrix_page()), "Matrix");
    tabs_->addTab(scrolling(build_preview_page()), "Preview/Chapters");
    outer->addWidget(tabs_, 1);

    // The window's own controls (info caption, message, buttons, tab selection) come from the
    // window model, made after the pages are built.
    window_view_ = std::make_unique<PageView>(core_.ui.window, this, sink_);
    auto* bottom = new QHBoxLayout;
    auto* info = new QVBoxLayout;
    info->addWidget(window_view_->widget(win::INFO_CAPTION));
    message_ = make_live_label("message line", this);
    message_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    message_->setWordWrap(false);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Both sizes follow the font's metrics, so the line grows with a larger font.
    message_->setMinimumHeight(2 * message_->fontMetrics().lineSpacing() + 6);
    message_->setMinimumWidth(message_->fontMetrics().averageCharWidth() * 102);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addWidget(message_);
    bottom->addLayout(info, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(window_view_->widget(win::ENCODE));
    buttons->addWidget(window_view_->widget(win::EXIT));
    buttons->addWidget(window_view_->widget(win::ABOUT));
    bottom->addLayout(buttons);
    outer->addLayout(bottom);
    // The model's own message control stays hidden; the label above shows the message line.
    QWidget* hidden = window_view_->widget(win::MESSAGE);
    // The tooltip and description move to the visible label before the hidden control's name and
    // description are cleared, so assistive tools find only one message control.
    message_->setAccessibleDescription(hidden->accessibleDescription());
    message_->setToolTip(hidden->toolTip());
    hidden->hide();
    // If the hidden control is a LiveLabel, false on this property makes the live-label factory
    // skip it.
    hidden->setProperty("qvLiveLabel", false);
    hidden->setAccessibleName({});
    hidden->setAccessibleDescription({});

    // If the observer runs on another thread, AutoConnection queues the update onto the window's
    // thread; on the window's thread it runs at once.
    core_.message.add_observer([this] {
        QMetaObject::invokeMethod(this, [this] { sync_message(); }, Qt::AutoConnection);
    });
    // Shows the message already held in the core before any change arrives.
    sync_message();

    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == shown_tab_) return;
        // While window input is closed the switch is undone. The re-select is queued so it runs
        // after the tab widget finishes its own switch, and select_tab blocks signals so no second
        // event is raised.
        if (window_input_closed()) {
            QMetaObject::invokeMethod(
                this, [this] { select_tab(shown_tab_); }, Qt::QueuedConnection);
            return;
        }
        // The tab is recorded and written into the window model before the sink is told, so the
        // handler reads the new selection.
        shown_tab_ = index;
        core_.ui.window.set_selection(win::TABS, index);
        sink_(PageId::window, win::TABS, UiEvent::selection_changed);
    });
    // Both read the pages built above, so they must come after the builders.
    add_shortcuts();
    follow_layout_tab_order();
    setAcceptDrops(true);
    // Reacts only to notifications with id 0 or TABS, and applies the model's selection without
    // raising currentChanged.
    core_.ui.window.add_observer([this](PageId, int id) {
        if (id != 0 && id != win::TABS) return;
        QMetaObject::invokeMethod(this, [this] { select_tab(core_.ui.window.selection(win::TABS)); },
                                  Qt::AutoConnection);
    });
}

void MainWindow::add_shortcuts() {
    // A window-scoped shortcut fires anywhere in the window; a widget-scoped one fires only while
    // focus is in that widget or its children.
    auto on = [this](QKeySequence keys, QWidget* scope, std::function<void()> act) {
        auto* sc = new QShortcut(keys, scope);
        sc->setContext(scope == this ? Qt::WindowShortcut : Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, this, std::move(act));
    };
    // A shortcut goes through the same sink as a click, but only while the target control is
    // enabled, so a key cannot do what a greyed-out button would refuse.
    auto click = [this](PageId page, int id) {
        return [this, page, id] {
            if (view(page).widget(id)->isEnabled()) sink_(page, id, UiEvent::clicked);
        };
    };
    on(QKeySequence::Open, this, click(PageId::main, mainp::INPUT));
    on(QKeySequence::Save, this, click(PageId::main, mainp::SAVE_INI));
    on(QKeySequence(Qt::CTRL | Qt::Key_L), this, click(PageId::main, mainp::LOAD_INI));
    on(QKeySequence(Qt::CTRL | Qt::Key_Q), this, click(PageId::window, win::EXIT));
    on(QKeySequence(Qt::CTRL | Qt::Key_E), this, click(PageId::window, win::ENCODE));
    // The next and previous page wherever the focus is, also on the buttons below the pages.
    for (QKeySequence keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)})
        on(keys, this, [this] { change_page(+1); });
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                              QKeySequence(Qt::CTRL | Qt::Key_PageUp)})
        on(keys, this, [this] { change_page(-1); });
    on(QKeySequence(Qt::Key_F1), this, [this] { show_manual(); });

    // Frame keys: an edit takes these keys itself (it claims them before shortcuts), so inside
    // the current-frame field they move the cursor instead.
    QWidget* page = preview_page_;
    // These four and Home/End live on the preview page only, so they do nothing while another page
    // has the focus.
    on(Qt::Key_Left, page, [this] { step_to(prv::BACK_1); });
    on(Qt::Key_Right, page, [this] { step_to(prv::FWD_1); });
    // PageUp and PageDown move KEY_PAGE_STEP frames from the shown one; Home and End pass 0 with
    // the end flag to reach the first or last frame.
    on(Qt::Key_PageUp, page, [this] { jump_by(-KEY_PAGE_STEP, false); });
    on(Qt::Key_PageDown, page, [this] { jump_by(KEY_PAGE_STEP, false); });
    on(Qt::Key_Home, page, [this] { jump_by(0, false); });
    on(Qt::Key_End, page, [this] { jump_by(0, true); });
}

void MainWindow::follow_layout_tab_order() {
    // Tab runs as the window is seen: the tab bar, the controls of each page from the top left
    // as its builder placed them, then the buttons below the pages.
    QList<QWidget*> order{tabs_->tabBar()};
    // Only tabs that hold a scroll area add their page's stops; each page here is wrapped by
    // scrolling, so each one is walked.
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* area = qobject_cast<QScrollArea*>(tabs_->widget(i)))
            collect_tab_stops(area->widget()->layout(), order);
    for (int id : {win::ENCODE, win::EXIT, win::ABOUT}) order << window_view_->widget(id);
    // Chains each neighbouring pair in list order, from the tab bar first to the About button
    // last.
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void MainWindow::change_page(int step) {
    const int count = tabs_->count();
    // Through the tab control, so the page handler decides (a scan holds the page).
    tabs_->setCurrentIndex(((tabs_->currentIndex() + step) % count + count) % count);
}

void MainWindow::step_to(prv::Id button_id) {
    // Nothing happens while the button is disabled in the preview model, the same rule the
    // shortcuts' clicks follow.
    if (!core_.ui.preview.enabled(button_id)) return;
    sink_(PageId::preview, button_id, UiEvent::clicked);
}

void MainWindow::jump_by(int frames, bool to_end) {
    // With frames 0 the target is the first or the last frame; otherwise it is relative to the
    // shown frame and go_to_frame clamps it: at frame 30, PageUp asks for -20 and lands on 0.
    const long long last = core_.source.frame_count - 1;
    go_to_frame(frames == 0 ? (to_end ? last : 0) : core_.frames->current_frame + frames);
}

void MainWindow::go_to_frame(long long frame) {
    // Refused while the frame field is disabled or window input is closed. The frame is clamped to
    // 0..last, with last floored at 0 so an empty source still gives 0, then written into the
    // model as text and reported as a text change, the same path as typing into the field.
    if (!core_.ui.preview.enabled(prv::CURRENT_FRAME) || window_input_closed()) return;
    const long long last = core_.source.frame_count - 1;
    frame = std::clamp<long long>(frame, 0, std::max(0LL, last));
    core_.ui.preview.set_text(prv::CURRENT_FRAME, std::to_string(frame));
    sink_(PageId::preview, prv::CURRENT_FRAME, UiEvent::text_changed);
}

void MainWindow::show_manual() {
    const QString dir = QString::fromLocal8Bit(core_.env.program_dir.c_str());
    QStringList places = {dir + "manual.md",
                          QCoreApplication::applicationDirPath() + "/manual.md"};
    QString text;
    QString folder;  // where the manual's pictures are found
    // The program directory is tried before the executable's directory, and the first file that
    // opens wins; if that file is empty, the text stays empty and "not found" is shown.
    for (const QString& place : places) {
        QFile f(place);
        if (f.open(QIODevice::ReadOnly)) {
            // Reads at most 4 MiB (4 << 20 bytes) of the file.
            text = QString::fromUtf8(f.read(4 << 20));
            folder = QFileInfo(place).absolutePath();
            break;
        }
    }
    if (text.isEmpty()) {
        core_.show(" manual not found");
        return;
    }
    // The viewer has no parent and deletes itself when closed, so each F1 opens a new window.
    auto* viewer = new QTextBrowser;
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowTitle("QVgui manual");
    viewer->setAccessibleName("manual");
    viewer->setOpenExternalLinks(true);
    // Relative picture paths in the manual resolve against the folder it was read from.
    viewer->setSearchPaths({folder});
    viewer->setMarkdown(text);
    viewer->resize(760, 640);
    viewer->show();
}

namespace {
QSettings placement_store() {
    // The user's config folder (not QV.ini, which is the encoder's).
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "QVgui", "window");
}
}  // namespace

void MainWindow::restore_placement() {
    // Falls back to a 1280 by 720 area when the window has no screen yet.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 720);
    // The pages scroll, so the window's least size is its bottom row and the tab bar, which
    // grow with the font; never more than the screen.
    setMinimumSize(minimumSizeHint().boundedTo(screen.size()));
    QSettings store = placement_store();
    const QByteArray saved = store.value("geometry").toByteArray();
    // A saved geometry is used when it restores; an empty or rejected one falls through to the
    // first-run size.
    if (!saved.isEmpty() && restoreGeometry(saved)) return;
    // First run: large enough that no page needs to scroll, where the screen has the room.
    QSize pages;
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* area = qobject_cast<QScrollArea*>(tabs_->widget(i)))
            pages = pages.expandedTo(area->widget()->sizeHint());
    const QSize margins(24, 24);
    // On a 1920 by 1080 screen the limit is 1728 by 972, so a wanted 1100 by 800 is used whole,
    // while a wanted 1800 by 1000 is cut to 1728 by 972.
    const QSize limit = screen.size() * 9 / 10;
    const QSize wanted(std::max(pages.width() + margins.width(), minimumWidth()),
                       pages.height() + minimumSizeHint().height() + margins.height());
    resize(wanted.boundedTo(limit));
    // What the tab frame, the scroll area and the window's margins take around a page is known
    // only once the window is laid out: then it grows by what the largest page still lacks.
    QTimer::singleShot(0, this, [this, pages, limit] {
        auto* area = qobject_cast<QScrollArea*>(tabs_->currentWidget());
        if (!area) return;
        // The difference is what surrounds the visible page. A window of 1000 by 700 with a
        // viewport of 960 by 560 gives 40 by 140, so a largest page of 1000 by 600 asks for 1040
        // by 740. That is bounded by the limit, or by the current size where that is already
        // larger, so the window never shrinks here.
        const QSize around = size() - area->viewport()->size();
        resize(size().expandedTo(pages + around).boundedTo(limit.expandedTo(size())));
    });
}

void MainWindow::save_placement() {
    QSettings store = placement_store();
    // The bytes from saveGeometry go back unchanged to restoreGeometry on the next start.
    store.setValue("geometry", saveGeometry());
}

void MainWindow::select_tab(int index) {
    // An index from the model outside the tab range is ignored.
    if (index < 0 || index >= tabs_->count()) return;
    shown_tab_ = index;
    // Signals are blocked so a tab set from the model is not reported back to the sink as a user
    // change.
    QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(index);
}

PageView& MainWindow::view(PageId page) {
    switch (page) {
        case PageId::window: return *window_view_;
        case PageId::main: return *main_view_;
        case PageId::advanced: return *advanced_view_;
        case PageId::matrix: return *matrix_view_;
        case PageId::preview: return *preview_view_;
    }
    // Reached only with a value outside the listed enumerators; the window view is the fallback.
    return *window_view_;
}

void MainWindow::sync_message() {
    // Runs on the window's thread, at construction and after each queued message change.
    message_->setText(QString::fromLocal8Bit(core_.message.displayed_text().c_str()));
}

namespace {
// The one local file a drop carries, or nothing (several files, a link to a web page).
QString dropped_file(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting only a single local file on enter makes the cursor show any other drop as refused.
    if (!dropped_file(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString path = dropped_file(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // Passes the path in the local 8-bit encoding together with the tab shown at the drop, so the
    // handler can tell which page it landed on.
    if (on_file_dropped) on_file_dropped(path.toLocal8Bit().toStdString(), tabs_->currentIndex());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close is ignored here in every case; whether the window really closes is left to the
    // on_close_request handler.
    event->ignore();
    if (on_close_request) on_close_request();
}

QWidget* MainWindow::build_main_page() {
    auto* page = new QWidget;
    main_view_ = std::make_unique<PageView>(core_.ui.main, page, sink_);
    PageView& v = *main_view_;
    auto* grid = new QGridLayout(page);

    auto* files = new QVBoxLayout;
    for (int id : {mainp::INPUT, mainp::OUTPUT, mainp::LOG}) {
        // A minimum width for each of the three file controls keeps their paths readable when the
        // window is narrow.
        v.widget(id)->setMinimumWidth(300);
        files->addWidget(v.widget(id));
    }
    // The files group spans the first two columns of row 0, and the ini group spans the other two.
    grid->addWidget(group("files", files, page), 0, 0, 1, 2);

    auto* ini = new QGridLayout;
    ini->addWidget(v.widget(mainp::LOAD_INI), 0, 0);
    ini->addWidget(v.widget(mainp::SAVE_INI), 0, 1);
    ini->addWidget(v.widget(mainp::LOAD_QV_INI), 1, 0);
    ini->addWidget(v.widget(mainp::SAVE_QV_INI), 1, 1);
    grid->addWidget(group("ini file", ini, page), 0, 2, 1, 2);

    auto* rate = new QFormLayout;
    auto* radios = new QHBoxLayout;
    radios->addWidget(v.widget(mainp::AVERAGE_BITRATE));
    radios->addWidget(v.widget(mainp::FILE_LENGTH));
    rate->addRow(radios);
    form_row(rate, v, mainp::FILE_LENGTH_KB);
    form_row(rate, v, mainp::AVG_KBPS);
    form_row(rate, v, mainp::MAX_KBPS);
    grid->addWidget(group("bitrate", rate, page), 1, 0);

    auto* range = new QFormLayout;
    form_row(range, v, mainp::START_FRAME);
    form_row(range, v, mainp::END_FRAME);
    range->addRow(v.widget(mainp::ALL_FRAMES));
    grid->addWidget(group("frame range", range, page), 1, 1);

    auto* movie = new QGridLayout;
    auto label = [&](const char* t) { return new QLabel(t, page); };
    movie->addWidget(label("width x height"), 0, 0);
    movie->addWidget(v.widget(mainp::MOVIE_SIZE), 0, 1, 1, 3);
    movie->addWidget(label("frame rate"), 1, 0);
    movie->addWidget(v.widget(mainp::MOVIE_RATE), 1, 1, 1, 3);
    movie->addWidget(label("frames"), 2, 1);
    movie->addWidget(label("sec"), 2, 2);
    movie->addWidget(label("hms"), 2, 3);
    movie->addWidget(label("movie length"), 3, 0);
    movie->addWidget(v.widget(mainp::MOVIE_FRAMES), 3, 1);
    movie->addWidget(v.widget(mainp::MOVIE_SEC), 3, 2);
    movie->addWidget(v.widget(mainp::MOVIE_HMS), 3, 3);
    movie->addWidget(label("encoding length"), 4, 0);
    movie->addWidget(v.widget(mainp::ENCODE_FRAMES), 4, 1);
    movie->addWidget(v.widget(mainp::ENCODE_SEC), 4, 2);
    movie->addWidget(v.widget(mainp::ENCODE_HMS), 4, 3);
    grid->addWidget(group("movie info", movie, page), 1, 2, 1, 2);

    auto* profile = new QVBoxLayout;
    for (int id : {mainp::FAST, mainp::NORMAL, mainp::BEST}) profile->addWidget(v.widget(id));
    profile->addStretch();
    auto* dc = new QVBoxLayout;
    // Takes every id from DC8 through DC11, so those ids must be consecutive in mainp; the same
    // holds for AR_1_1 through AR_2_21 below.
    for (int id = mainp::DC8; id <= mainp::DC11; ++id) dc->addWidget(v.widget(id));
    auto* ar = new QVBoxLayout;
    for (int id = mainp::AR_1_1; id <= mainp::AR_2_21; ++id) ar->addWidget(v.widget(id));
    auto* choices = new QHBoxLayout;
    choices->addWidget(group("profile", profile, page));
    choices->addWidget(group("dc prec", dc, page));
    choices->addWidget(group("aspect ratio", ar, page));
    grid->addLayout(choices, 2, 0);

    auto* misc = new QGridLayout;
    int i = 0;
    for (int id : {mainp::SCENE_CHANGE, mainp::AUTOGOP, mainp::CLOSED_GOPS, mainp::PREVIEW,
                   mainp::INTERLACED, mainp::PULLDOWN, mainp::SHUTDOWN}) {
        // Fills four rows per column: the seven options go down column 0 in rows 0 to 3, then
        // column 1 in rows 0 to 2.
        misc->addWidget(v.widget(id), i % 4, i / 4);
        ++i;
    }
    grid->addWidget(group("miscellaneous", misc, page), 2, 1);

    auto* actions = new QGridLayout;
    actions->addWidget(v.widget(mainp::RESET), 0, 0);
    actions->addWidget(v.widget(mainp::MAKE_DVD), 1, 0);
    actions->addWidget(v.widget(mainp::QVENC_INFO), 0, 1);
    actions->addWidget(v.widget(mainp::AVISYNTH_INFO), 1, 1);
    actions->addWidget(v.widget(mainp::DGDECODE_INFO), 2, 1);
    // A plain widget, not a group box, holds these buttons; collect_tab_stops still walks into it
    // because it has a layout.
    auto* actions_box = new QWidget(page);
    actions_box->setLayout(actions);
    grid->addWidget(actions_box, 2, 2, 1, 2);
    return page;
}

QWidget* MainWindow::build_advanced_page() {
    auto* page = new QWidget;
    advanced_view_ = std::make_unique<PageView>(core_.ui.advanced, page, sink_);
    PageView& v = *advanced_view_;
    auto* grid = new QGridLayout(page);

    auto* order = new QVBoxLayout;
    order->addWidget(v.widget(adv::TFF));
    order->addWidget(v.widget(adv::BFF));
    grid->addWidget(group("field order", order, page), 0, 0);
    auto* scan = new QVBoxLayout;
    scan->addWidget(v.widget(adv::ZIGZAG));
    scan->addWidget(v.widget(adv::ALTERNATE));
    grid->addWidget(group("scan method", scan, page), 0, 1);
    auto* cpu = new QGridLayout;
    cpu->addWidget(v.widget(adv::CPU_AUTO), 0, 0);
    cpu->addWidget(v.widget(adv::CPU_MMX), 0, 1);
    cpu->addWidget(v.widget(adv::CPU_SSE2), 1, 0);
    cpu->addWidget(v.widget(adv::CPU_SSE3), 1, 1);
    grid->addWidget(group("CPU", cpu, page), 0, 2);

    auto* tc = new QGridLayout;
    int col = 0;
    // Each label sits above its field: labels in row 0, fields in row 1, one column per time-code
    // part.
    for (int id : {adv::HOUR, adv::MIN, adv::SEC, adv::FRAME}) {
        tc->addWidget(new QLabel(QString::fromLocal8Bit(v.model().label(id).c_str()), page), 0, col);
        v.widget(id)->setMaximumWidth(40);
        tc->addWidget(v.widget(id), 1, col++);
    }
    grid->addWidget(group("time code", tc, page), 1, 0, 1, 2);

    auto* misc = new QFormLayout;
    v.widget(adv::VBR_BIAS)->setMaximumWidth(50);
    v.widget(adv::WAIT)->setMaximumWidth(50);
    form_row(misc, v, adv::VBR_BIAS);
    form_row(misc, v, adv::WAIT);
    misc->addRow(v.widget(adv::VBV_CHECK));
    misc->addRow(v.widget(adv::LAST_IFRAME));
    misc->addRow(v.widget(adv::SEQ_ENDCODE));
    grid->addWidget(group("options", misc, page), 1, 2, 2, 1);

    auto* gop = new QGridLayout;
    auto* notes = new QVBoxLayout;
    notes->setSpacing(0);
    // The note ids must run consecutively from GOP_NOTES for GOP_NOTE_LINES lines.
    for (int k = 0; k < adv::GOP_NOTE_LINES; ++k) notes->addWidget(v.widget(adv::GOP_NOTES + k));
    notes->addStretch();
    // The notes take rows 0 to 4 across both columns; the two spin rows follow at rows 5 and 6.
    gop->addLayout(notes, 0, 0, 5, 2);
    gop->addWidget(new QLabel("GOP length", page), 5, 0);
    v.widget(adv::GOP)->setMaximumWidth(40);
    gop->addWidget(with_spin(v, adv::GOP, adv::GOP_SPIN, page), 5, 1);
    gop->addWidget(new QLabel("B frames", page), 6, 0);
    v.widget(adv::B_FRAMES)->setMaximumWidth(40);
    gop->addWidget(with_spin(v, adv::B_FRAMES, adv::B_FRAMES_SPIN, page), 6, 1);
    grid->addWidget(group("GOP", gop, page), 2, 0, 2, 2);

    auto* cq = new QGridLayout;
    cq->addWidget(v.widget(adv::CONSTANT_QUANT), 0, 0, 1, 3);
    cq->addWidget(new QLabel("Quant value", page), 1, 0);
    v.widget(adv::QUANT_VALUE)->setMaximumWidth(60);
    cq->addWidget(v.widget(adv::QUANT_VALUE), 1, 1);
    cq->addWidget(v.widget(adv::CHECK_VBV_MAX), 2, 0, 1, 3);
    cq->addWidget(new QLabel("P-factor for Quant", page), 3, 0);
    v.widget(adv::P_FACTOR)->setMaximumWidth(50);
    cq->addWidget(with_spin(v, adv::P_FACTOR, adv::P_FACTOR_SPIN, page), 3, 1);
    cq->addWidget(new QLabel("B-factor for Quant", page), 4, 0);
    v.widget(adv::B_FACTOR)->setMaximumWidth(50);
    cq->addWidget(with_spin(v, adv::B_FACTOR, adv::B_FACTOR_SPIN, page), 4, 1);
    cq->addWidget(v.widget(adv::NON_LINEAR_NOTE), 3, 2, 2, 1);
    grid->addWidget(group("constant Quantization", cq, page), 3, 2);

    auto* list = new QVBoxLayout;
    auto* lw = v.as<QListWidget>(adv::QV_INI_LIST);
    // The list's width is set in average characters, so it grows with the font.
    lw->setMinimumWidth(lw->fontMetrics().averageCharWidth() * 34);
    list->addWidget(lw);
    grid->addWidget(group("current QV.ini", list, page), 0, 3, 4, 1);
    // Only column 3 stretches, so any extra width goes to the QV.ini list.
    grid->setColumnStretch(3, 1);
    return page;
}

QWidget* MainWindow::build_matrix_page() {
    auto* page = new QWidget;
    matrix_view_ = std::make_unique<PageView>(core_.ui.matrix, page, sink_);
    PageView& v = *matrix_view_;
    auto* grid = new QGridLayout(page);

    auto* left = new QVBoxLayout;
    auto* mode = new QVBoxLayout;
    mode->addWidget(v.widget(mtx::MODE_NOTES));
    mode->addWidget(v.widget(mtx::MODE_NOTES + 1));
    mode->addWidget(v.widget(mtx::BUILTIN));
    mode->addWidget(v.widget(mtx::COMBO));
    mode->addWidget(v.widget(mtx::CUSTOM));
    mode->addWidget(v.widget(mtx::MODE_NOTES + 2));
    mode->addWidget(v.widget(mtx::MODE_NOTES + 3));
    auto* mode_box = group("built in matrix", mode, page);
    mode_box->setAccessibleName("matrix choice");  // the radio inside is "built in matrix"
    left->addWidget(mode_box);
    auto* files = new QVBoxLayout;
    // The file-note and adaptive-note ids must also run consecutively from their first id.
    for (int k = 0; k < mtx::FILE_NOTE_LINES; ++k) files->addWidget(v.widget(mtx::FILE_NOTES + k));
    for (int id : {mtx::LOAD, mtx::SAVE_CQM, mtx::SAVE_MTX}) files->addWidget(v.widget(id));
    left->addWidget(group("load/save", files, page));
    auto* adaptive = new QVBoxLayout;
    adaptive->addWidget(v.widget(mtx::ADAPTIVE));
    for (int k = 0; k < mtx::ADAPTIVE_NOTE_LINES; ++k)
        adaptive->addWidget(v.widget(mtx::ADAPTIVE_NOTES + k));
    left->addWidget(group("adaptive matrix (advanced)", adaptive, page));
    left->addStretch();
    grid->addLayout(left, 0, 0);

    auto* cells = new QHBoxLayout;
    for (int pass = 0; pass < 2; ++pass) {
        auto* g = new QGridLayout;
        g->setSpacing(2);
        // Eight cells per row: cell i goes to row i / 8, column i % 8, so cell 10 sits at row 1,
        // column 2.
        for (int i = 0; i < MATRIX_CELLS; ++i) {
            QWidget* w = v.widget(pass == 0 ? mtx::intra_cell(i) : mtx::non_intra_cell(i));
            // Each cell is wide enough for four zeros in the current font plus padding.
            w->setFixedWidth(w->fontMetrics().horizontalAdvance("0000") + 10);
            g->addWidget(w, i / 8, i % 8);
        }
        QGroupBox* box = group(pass == 0 ? "intra" : "non-intra", g, page);
        box->setAccessibleName(pass == 0 ? "intra matrix" : "non-intra matrix");
        cells->addWidget(box);
    }
    v.widget(mtx::CURRENT_MATRIX_TITLE)->hide();
    v.widget(mtx::CURRENT_MATRIX_TITLE)->setAccessibleName({});  // the panel below carries the name
    grid->addWidget(group("current matrix", cells, page), 0, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget* MainWindow::build_preview_page() {
    // Kept in preview_page_ because the frame shortcuts and the picture observer need the page.
    preview_page_ = new PreviewPage(core_);
    QWidget* page = preview_page_;
    preview_view_ = std::make_unique<PageView>(core_.ui.preview, page, sink_);
    PageView& v = *preview_view_;
    auto* grid = new QGridLayout(page);

    auto* chapters = new QVBoxLayout;
    chapters->addWidget(v.widget(prv::IMPORT));
    chapters->addWidget(v.widget(prv::EXPORT));
    chapters->addWidget(new QLabel("chapter list", page));
    auto* list = v.as<QListWidget>(prv::CHAPTER_LIST);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    chapters->addWidget(list, 1);
    auto* edit_row = new QHBoxLayout;
    edit_row->addWidget(v.widget(prv::ADD));
    edit_row->addWidget(v.widget(prv::REMOVE));
    edit_row->addWidget(v.widget(prv::CLEAR));
    chapters->addLayout(edit_row);
    chapters->addWidget(v.widget(prv::SCAN));
    auto* chapters_box = group("chapters", chapters, page);
    chapters_box->setMaximumWidth(200);
    grid->addWidget(chapters_box, 0, 0, 2, 1);
    // The frame around the picture; the page itself paints the picture inside it.
    auto* picture = new QVBoxLayout;
    picture->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));
    grid->addWidget(group("preview", picture, page), 0, 1);

    auto* controls = new QHBoxLayout;
    for (int id : {prv::BACK_100, prv::BACK_10, prv::BACK_1}) {
        v.widget(id)->setMaximumWidth(40);
        controls->addWidget(v.widget(id));
    }
    controls->addWidget(new QLabel("current frame", page));
    v.widget(prv::CURRENT_FRAME)->setMaximumWidth(70);
    controls->addWidget(v.widget(prv::CURRENT_FRAME));
    for (int id : {prv::FWD_1, prv::FWD_10, prv::FWD_100}) {
        v.widget(id)->setMaximumWidth(40);
        controls->addWidget(v.widget(id));
    }
    controls->addWidget(v.widget(prv::SET_START));
    controls->addWidget(v.widget(prv::SET_END));
    // Tab follows the row as it is seen: "<<<", "<<", "<", the field, ">", ">>", ">>>".
    QWidget* previous = v.widget(prv::SLIDER);
    for (int id : {prv::BACK_100, prv::BACK_10, prv::BACK_1, prv::CURRENT_FRAME, prv::FWD_1,
                   prv::FWD_10, prv::FWD_100, prv::SET_START, prv::SET_END}) {
        QWidget::setTabOrder(previous, v.widget(id));
        previous = v.widget(id);
    }
    auto* bottom = new QVBoxLayout;
    bottom->addWidget(v.widget(prv::SLIDER));
    bottom->addLayout(controls);
    grid->addLayout(bottom, 1, 1);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* slider = v.as<FrameSlider>(prv::SLIDER);
    // The accessible value reads the core's current and last frame on each query, and setting it
    // goes through go_to_frame, so the clamp and the closed-input check apply.
    expose_frame_value(slider, {[this] { return core_.frames->current_frame; },
                                [this] { return core_.source.frame_count - 1; },
                                [this](int frame) { go_to_frame(frame); }});
    // Ids 0 and CURRENT_FRAME announce the new frame to assistive tools, and ids 0 and PREVIEW_BOX
    // repaint the picture; each is queued onto the GUI thread when the notification comes from
    // another thread.
    core_.ui.preview.add_observer([this, slider](PageId, int id) {
        if (id == 0 || id == prv::CURRENT_FRAME)
            QMetaObject::invokeMethod(slider, [slider] { frame_value_changed(slider); },
                                      Qt::AutoConnection);
        if (id != 0 && id != prv::PREVIEW_BOX) return;
        QMetaObject::invokeMethod(preview_page_, [this] { preview_page_->draw_preview(); },
                                  Qt::AutoConnection);
    });
    return page;
}

}  // namespace qv::gui
