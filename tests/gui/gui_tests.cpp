// Window tests: a real click or key on a real widget reaches the program's handler, and the other
// widgets follow the models.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "gui/application.h"
#include "gui/main_window.h"
#include "gui/preview_page.h"
#include "preview/scene_scan.h"
#include "settings/settings_writer.h"
#include "tests/support/scan_gate.h"

using namespace qv;
using qv::gui::Application;

class GuiTests : public QObject {
    Q_OBJECT

private:
    // A scratch program directory with the bundled frame server and a QV.ini naming `script`.
    void start(const QString& script_text) {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QDir(dir_->path()).mkpath("frameserver");
        QVERIFY(QFile::copy(QV_PROGRAM_DIR "/frameserver/libavisynth.so",
                            dir_->filePath("frameserver/libavisynth.so")));
        if (!script_text.isEmpty()) {
            QFile script(dir_->filePath("clip.avs"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(script_text.toUtf8());
            script.close();
            QFile ini(dir_->filePath("QV.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(("*INFILE           " + dir_->filePath("clip.avs") + "\n" +
                       "*OUTFILE          " + dir_->filePath("out.m2v") + "\n")
                          .toUtf8());
            ini.close();
        }
        app_ = std::make_unique<Application>();
        app_->start(dir_->filePath("QVgui").toStdString());
        QApplication::processEvents();
    }
    void write_file(const QString& name, const QString& text) {
        QFile file(dir_->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    QWidget* widget(PageId page, int id) { return app_->window().view(page).widget(id); }
    template <typename T>
    T* as(PageId page, int id) {
        return qobject_cast<T*>(widget(page, id));
    }
    // A click on a check box or radio button lands on its indicator, as a person's would (the
    // middle of a wide one is outside its clickable part).
    static void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    void show_tab(int index) {
        app_->window().tabs()->tabBar()->setCurrentIndex(index);
        QApplication::processEvents();
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Application> app_;

    const QString still_with_cut_ =
        "a = BlankClip(length=40, width=352, height=288, pixel_type=\"YV12\", fps=25, color=$202020)\n"
        "b = BlankClip(length=40, width=352, height=288, pixel_type=\"YV12\", fps=25, color=$E0E0E0)\n"
        "a ++ b\n";
    const QString long_clip_ =
        "BlankClip(length=100000, width=720, height=576, pixel_type=\"YV12\", fps=25)\n";

private slots:
    void initTestCase() {
        // The window's placement goes to a test folder, not the user's config.
        QStandardPaths::setTestModeEnabled(true);
        QSettings(QSettings::IniFormat, QSettings::UserScope, "QVgui", "window").clear();
    }

    void cleanupTestCase() {
        // The file dialogs leave idle threads in Qt's pool; they end here. With the leak checker
        // built in, the leaks are looked for here too, while every thread left waits quietly: the
        // same check at the very end of the process, with Qt and the test library taking down
        // their threads, has been seen to crash now and then (after every test had passed).
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 100 && QThreadPool::globalInstance()->activeThreadCount() > 0; ++i)
            QTest::qWait(10);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();  // (the check at exit then does not run)
#endif
    }

    void cleanup() {
        app_.reset();
        dir_.reset();
    }

    void controlsAreNamedAfterTheirLabels() {
        start({});
        QCOMPARE(widget(PageId::main, mainp::INTERLACED)->accessibleName(), QString("interlaced"));
        QCOMPARE(widget(PageId::advanced, adv::GOP)->accessibleName(), QString("GOP length"));
        QCOMPARE(widget(PageId::matrix, mtx::intra_cell(9))->accessibleName(),
                 QString("intra row 2 column 2"));
        QCOMPARE(widget(PageId::matrix, mtx::non_intra_cell(63))->accessibleName(),
                 QString("non-intra row 8 column 8"));
        QCOMPARE(widget(PageId::window, win::ENCODE)->accessibleName(), QString("encode"));
        QCOMPARE(app_->window().windowTitle(), QString("  QVgui 0.19.0.1"));
        auto* cell = as<QLineEdit>(PageId::matrix, mtx::intra_cell(5));
        QCOMPARE(cell->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QVERIFY(as<QLineEdit>(PageId::advanced, adv::P_FACTOR)->isReadOnly());
        // Digits-only entries take no letters.
        app_->core().ui.main.set_enabled(mainp::AVG_KBPS, true);
        auto* avg = as<QLineEdit>(PageId::main, mainp::AVG_KBPS);
        avg->selectAll();
        QTest::keyClicks(avg, "12a3");
        QCOMPARE(avg->text(), QString("123"));
    }

    void clickingInterlacedSelectsAndEnablesTff() {
        start({});
        auto* interlaced = as<QCheckBox>(PageId::main, mainp::INTERLACED);
        auto* tff = as<QRadioButton>(PageId::advanced, adv::TFF);
        QVERIFY(!tff->isEnabled());
        click(interlaced);
        QVERIFY(interlaced->isChecked());
        QVERIFY(tff->isChecked());
        QVERIFY(tff->isEnabled());
        QVERIFY(as<QRadioButton>(PageId::advanced, adv::ALTERNATE)->isChecked());
        QVERIFY(app_->window().message_label()->text().startsWith(" changing interlaced"));
        click(interlaced);
        QVERIFY(as<QRadioButton>(PageId::advanced, adv::BFF)->isChecked());
        QVERIFY(!tff->isEnabled());
    }

    void typingIntoGopLengthIsCorrected() {
        start({});
        click(as<QCheckBox>(PageId::main, mainp::AUTOGOP));
        show_tab(1);
        auto* gop = as<QLineEdit>(PageId::advanced, adv::GOP);
        QVERIFY(gop->isEnabled());
        gop->setFocus();
        gop->selectAll();
        QTest::keyClicks(gop, "99");
        QApplication::processEvents();
        QCOMPARE(gop->text(), QString("36"));
        QCOMPARE(app_->core().settings.gop_length, std::string("36"));
    }

    void leavingAMatrixCellNormalisesTheGrid() {
        start({});
        show_tab(2);
        click(as<QRadioButton>(PageId::matrix, mtx::CUSTOM));
        auto* cell = as<QLineEdit>(PageId::matrix, mtx::non_intra_cell(63));
        QVERIFY(cell->isEnabled());
        QVERIFY(!as<QLineEdit>(PageId::matrix, mtx::intra_cell(0))->isEnabled());
        cell->setFocus();
        cell->selectAll();
        QTest::keyClicks(cell, "300");
        // Leaving the cell: the focus goes to another one.
        as<QLineEdit>(PageId::matrix, mtx::non_intra_cell(62))->setFocus();
        QApplication::processEvents();
        QCOMPARE(cell->text(), QString("255"));
        QCOMPARE(app_->core().settings.custom_non_intra[63], 255);
    }

    void typedMatrixNamesReachTheModel() {
        start({});
        show_tab(2);
        auto* combo = as<QComboBox>(PageId::matrix, mtx::COMBO);
        combo->setCurrentIndex(5);  // QVLOW, chosen from the list
        emit combo->activated(5);
        QCOMPARE(app_->core().settings.builtin_matrix, 12);
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "NOSUCH");
        QCOMPARE(app_->core().ui.matrix.text(mtx::COMBO), std::string("NOSUCH"));
        click(as<QRadioButton>(PageId::matrix, mtx::CUSTOM));
        click(as<QRadioButton>(PageId::matrix, mtx::BUILTIN));
        QCOMPARE(app_->core().settings.builtin_matrix, 1);  // an unknown name selects MPEG
        QCOMPARE(as<QLineEdit>(PageId::matrix, mtx::intra_cell(63))->text(), QString("83"));
    }

    void aTabChangeDuringAScanIsRefusedAndProgressReachesTheSlider() {
        start(long_clip_);
        QVERIFY(app_->core().settings.input_opened);
        // Held at 1 % (slider position 10) until the second click stops it.
        set_scan_options(app_->core(), test::scan_held_at(1000));
        show_tab(3);
        auto* scan = as<QPushButton>(PageId::preview, prv::SCAN);
        QVERIFY(scan->isEnabled());
        QTest::mouseClick(scan, Qt::LeftButton);
        QVERIFY(scan_running(app_->core()));
        QCOMPARE(scan->text(), QString("stop scanning"));
        auto* slider = as<QSlider>(PageId::preview, prv::SLIDER);
        QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 0, 20000);
        show_tab(0);
        QCOMPARE(app_->window().tabs()->currentIndex(), 3);
        QCOMPARE(app_->window().message_label()->text(),
                 QString(" can't change tab while scene change detection scan is running"));
        QTest::mouseClick(scan, Qt::LeftButton);
        QVERIFY(!scan_running(app_->core()));
        QApplication::processEvents();
        QCOMPARE(scan->text(), QString("create SCD chapter list"));
    }

    void aScanMarksTheCutInTheChapterList() {
        start(still_with_cut_);
        show_tab(3);
        QTest::mouseClick(as<QPushButton>(PageId::preview, prv::SCAN), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!scan_running(app_->core()), 20000);
        QApplication::processEvents();
        auto* list = as<QListWidget>(PageId::preview, prv::CHAPTER_LIST);
        QTRY_COMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("      40"));
    }

    void saveQvIniWritesTheFile() {
        start(still_with_cut_);
        QTest::mouseClick(as<QPushButton>(PageId::main, mainp::SAVE_QV_INI), Qt::LeftButton);
        QFile written(dir_->filePath("QV.ini"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        std::string expected;
        QVERIFY(settings_file_text(app_->core(), expected));
        QCOMPARE(written.readAll().toStdString(), expected);
        QVERIFY(written.size() > 0);
        QVERIFY(app_->window().message_label()->text().contains("successfully written"));
    }

    // A double-click on "encode": the second click arrives while the first encode waits for the
    // decoder library copy to settle. It is dropped; one encoder runs, once.
    void aSecondClickWhileEncodeWaitsStartsNoSecondEncode() {
        start(still_with_cut_);
        QVERIFY(app_->core().settings.input_opened);
        write_file("QVenc_019.exe", "#!/bin/sh\necho started >> \"" + dir_->filePath("starts.txt") +
                                        "\"\necho stream > \"" + dir_->filePath("out.m2v") + "\"\n");
        QFile::setPermissions(dir_->filePath("QVenc_019.exe"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // An index project's encode: its library is copied beside the encoder first, then the
        // window thread pauses.
        write_file("DGDecode13.dll", "decoder library 13");
        app_->core().source.project_version = 13;
        app_->core().source.decoder_library_path = dir_->filePath("DGDecode13.dll").toStdString();
        auto* encode = as<QPushButton>(PageId::window, win::ENCODE);
        QVERIFY(encode->isEnabled());
        bool second_clicked = false;
        QTimer::singleShot(100, encode, [&] {
            second_clicked = true;
            QTest::mouseClick(encode, Qt::LeftButton);
        });
        QTest::mouseClick(encode, Qt::LeftButton);
        QVERIFY(second_clicked);
        QFile starts(dir_->filePath("starts.txt"));
        QVERIFY(starts.open(QIODevice::ReadOnly));
        QCOMPARE(starts.readAll(), QByteArray("started\n"));
        QVERIFY(app_->window().isVisible());
        QCOMPARE(app_->window().message_label()->text(), QString(" encoding finished"));
    }

    // The overwrite question warns: the answer may destroy a file.
    void theOverwriteQuestionIsAWarning() {
        start(still_with_cut_);
        write_file("out.m2v", "an encode of yesterday");
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            icon = box->icon();
            text = box->text();
            box->button(QMessageBox::No)->click();
        });
        QTest::mouseClick(as<QPushButton>(PageId::window, win::ENCODE), Qt::LeftButton);
        QCOMPARE(text, QString("m2v output file already exists, OVERWRITE ?"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(app_->window().message_label()->text(), QString(" please rename outputfile"));
    }

    // The file dialog shows the filter's description exactly, blanks included, nothing added.
    void theFileDialogShowsTheFilterDescriptionExactly() {
        start({});
        QString shown;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo"))
                shown = filters->itemText(0);
            dialog->reject();
        });
        QTest::mouseClick(as<QPushButton>(PageId::main, mainp::INPUT), Qt::LeftButton);
        QCOMPARE(shown, QString("input files  (*.d2v, *.avs)"));
    }

    // On the Preview/Chapters page the frame keys step wherever the focus is, except inside the
    // current-frame field, where they edit; the step buttons are tabbed through as they are seen.
    void frameKeysStepOnThePreviewPage() {
        start(still_with_cut_);  // 80 frames
        app_->window().show();
        QApplication::setActiveWindow(&app_->window());
        show_tab(3);
        const int& frame = app_->core().frames->current_frame;
        struct Case {
            int focus;
            Qt::Key key;
            int expected;
        };
        const Case cases[] = {
            {prv::SLIDER, Qt::Key_Right, 1},     {prv::FWD_10, Qt::Key_Right, 2},
            {prv::CHAPTER_LIST, Qt::Key_End, 79}, {prv::BACK_1, Qt::Key_Left, 78},
            {prv::SLIDER, Qt::Key_Home, 0},       {prv::SLIDER, Qt::Key_PageDown, 50},
            {prv::ADD, Qt::Key_PageDown, 79},     {prv::ADD, Qt::Key_PageUp, 29},
            {prv::CURRENT_FRAME, Qt::Key_Right, 29}, {prv::CURRENT_FRAME, Qt::Key_Home, 29},
        };
        for (const Case& c : cases) {
            QWidget* w = widget(PageId::preview, c.focus);
            w->setFocus();
            QTest::keyClick(w, c.key);
            QApplication::processEvents();
            QCOMPARE(frame, c.expected);
        }
        QCOMPARE(as<QLineEdit>(PageId::preview, prv::CURRENT_FRAME)->text(), QString("29"));

        widget(PageId::preview, prv::BACK_100)->setFocus();
        for (int next : {prv::BACK_10, prv::BACK_1, prv::CURRENT_FRAME, prv::FWD_1, prv::FWD_10,
                         prv::FWD_100}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), widget(PageId::preview, next));
        }
    }

    // Ctrl+S and Ctrl+L open the settings dialogs, Ctrl+O the input dialog, F1 the manual.
    void shortcutsReachTheirCommands() {
        start({});
        QVERIFY(QFile::copy(QV_PROGRAM_DIR "/manual.md", dir_->filePath("manual.md")));
        app_->window().show();
        QApplication::setActiveWindow(&app_->window());
        struct Case {
            QKeySequence keys;
            QFileDialog::AcceptMode mode;
            QString filter;
        };
        const Case cases[] = {{QKeySequence("Ctrl+S"), QFileDialog::AcceptSave, "ini file "},
                              {QKeySequence("Ctrl+L"), QFileDialog::AcceptOpen, "ini file "},
                              {QKeySequence("Ctrl+O"), QFileDialog::AcceptOpen, "input files"}};
        for (const Case& c : cases) {
            bool seen = false;
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
                seen = dialog->acceptMode() == c.mode && filters &&
                       filters->itemText(0).startsWith(c.filter);
                dialog->reject();
            });
            QApplication::setActiveWindow(&app_->window());
            QTest::keySequence(&app_->window(), c.keys);
            QVERIFY2(seen, qPrintable(c.keys.toString()));
        }
        QApplication::setActiveWindow(&app_->window());
        QTest::keyClick(&app_->window(), Qt::Key_F1);
        QTextBrowser* manual = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QTextBrowser*>(w)) manual = b;
        QVERIFY(manual);
        QVERIFY(manual->toPlainText().contains("Preview/Chapters"));
        manual->close();
    }

    // A file dropped on the window: a settings file loads, a matrix file on the Matrix page
    // loads the custom pair, a chapter file on the Preview/Chapters page imports, anything else
    // is the input; during a scan the drop is refused.
    void droppedFilesReachTheirCommands() {
        start(still_with_cut_);
        write_file("user.ini", "*BITRATE         4321\n");
        write_file("flat.mtx", QString("16 ").repeated(64) + "\n" + QString("16 ").repeated(64) + "\n");
        write_file("chapters.txt", "10\n50\n");
        write_file("notes.xyz", "not a video");
        struct Case {
            int tab;
            QString file;
            QString message;
        };
        const Case cases[] = {
            {2, "flat.mtx", " matrix file successfully read"},
            {3, "chapters.txt", " 2 chapters successfully read"},
            {0, "missing.avs", " input file not found"},
            {0, "notes.xyz", " unsupported input file, choose a .avs script or a .d2v project"},
            {1, "user.ini", " USER ini file successfully processed"},
        };
        auto drop = [&](const QString& name) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(dir_->filePath(name))});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&app_->window(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(&app_->window(), &dropped);
            QApplication::processEvents();
        };
        for (const Case& c : cases) {
            show_tab(c.tab);
            drop(c.file);
            QVERIFY2(app_->window().message_label()->text().startsWith(c.message),
                     qPrintable(app_->window().message_label()->text()));
        }
        QCOMPARE(app_->core().settings.avg_bitrate, std::string("4321"));
        QCOMPARE(app_->core().settings.custom_intra[5], 16);

        app_->core().scan_running = true;
        drop("user.ini");
        app_->core().scan_running = false;
        QCOMPARE(app_->window().message_label()->text(),
                 QString(" can't change tab while scene change detection scan is running"));
    }

    // The window fits a 1280 x 720 screen (the pages scroll), and it comes back at the size
    // and place it had when the program last ended.
    void theWindowFitsSmallScreensAndKeepsItsPlace() {
        start({});
        QWidget& window = app_->window();
        qInfo("least window size %d x %d at scale %s", window.minimumWidth(), window.minimumHeight(),
              qPrintable(qEnvironmentVariable("QT_SCALE_FACTOR", "1")));
        QVERIFY2(window.minimumWidth() <= 1280 && window.minimumHeight() <= 720,
                 qPrintable(QString("%1 x %2").arg(window.minimumWidth()).arg(window.minimumHeight())));
        window.resize(900, 600);
        QApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(app_->window().tabs()->widget(1));
        QVERIFY(area);
        QVERIFY(area->widget()->height() >= area->widget()->minimumSizeHint().height());
        window.setGeometry(QRect(40, 50, 1010, 650));
        QApplication::processEvents();
        app_->shut_down();
        app_ = std::make_unique<Application>();
        app_->start(dir_->filePath("QVgui").toStdString());
        QApplication::processEvents();
        QCOMPARE(app_->window().size(), QSize(1010, 650));
    }

    // The dialog lists "/proc/" as it is typed without reading its files (a read of some of
    // them blocks for ever).
    void typingProcIntoTheFileDialogDoesNotHang() {
        start({});
        bool listed = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (name) QTest::keyClicks(name, "/proc/");
            dialog->setDirectory("/proc");
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
            listed = name != nullptr;
            dialog->reject();
        });
        QTest::mouseClick(as<QPushButton>(PageId::main, mainp::INPUT), Qt::LeftButton);
        QVERIFY(listed);
    }

    // After a new source opens, the page shows no picture of the old one until it navigates.
    void aNewSourceShowsNoPictureOfThePreviousOne() {
        start("BlankClip(length=10, width=352, height=288, pixel_type=\"YV12\", fps=25, color=$FF0000)\n");
        show_tab(3);
        QTest::mouseClick(as<QPushButton>(PageId::preview, prv::FWD_1), Qt::LeftButton);
        QApplication::processEvents();
        auto* page = app_->window().preview_page();
        const gui::PreviewGeometry g = gui::preview_geometry(
            static_cast<int>(app_->core().settings.aspect_ratio), page->width(), page->height());
        const QPoint centre(g.draw_left + g.draw_width / 2, g.draw_top + g.draw_height / 2);
        auto is_red = [](QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; };
        QVERIFY(is_red(page->grab().toImage().pixelColor(centre)));

        write_file("other.avs",
                   "BlankClip(length=20, width=352, height=288, pixel_type=\"YV12\", fps=25, color=$0000FF)\n");
        write_file("QV.ini", "*INFILE           " + dir_->filePath("other.avs") + "\n");
        show_tab(0);
        QTest::mouseClick(as<QPushButton>(PageId::main, mainp::LOAD_QV_INI), Qt::LeftButton);
        QVERIFY(app_->core().settings.input_opened);
        QCOMPARE(app_->core().source.frame_count, 20);
        show_tab(3);
        QApplication::processEvents();
        QVERIFY(!is_red(page->grab().toImage().pixelColor(centre)));
    }

    // The picture sits in a "preview" frame.
    void thePictureIsFramedByThePreviewGroupBox() {
        start({});
        show_tab(3);
        auto* page = app_->window().preview_page();
        QGroupBox* frame = nullptr;
        for (auto* box : page->findChildren<QGroupBox*>())
            if (box->title() == "preview") frame = box;
        QVERIFY(frame);
        const gui::PreviewGeometry g = gui::preview_geometry(
            static_cast<int>(app_->core().settings.aspect_ratio), page->width(), page->height());
        const QRect area(frame->mapTo(page, QPoint(0, 0)), frame->size());
        QVERIFY(area.contains(QPoint(g.draw_left + g.draw_width / 2, g.draw_top + g.draw_height / 2)));
    }

    // An encoder stand-in that runs for `seconds`, counts its starts and writes the output.
    void install_slow_encoder(const QString& seconds) {
        write_file("QVenc_019.exe", "#!/bin/sh\necho started >> \"" + dir_->filePath("starts.txt") +
                                        "\"\nsleep " + seconds + "\necho stream > \"" +
                                        dir_->filePath("out.m2v") + "\"\n");
        QFile::setPermissions(dir_->filePath("QVenc_019.exe"), QFileDevice::ReadOwner |
                                                                   QFileDevice::WriteOwner |
                                                                   QFileDevice::ExeOwner);
    }
    QByteArray encoder_starts() {
        QFile starts(dir_->filePath("starts.txt"));
        return starts.open(QIODevice::ReadOnly) ? starts.readAll() : QByteArray();
    }

    // While the encoder runs the window thread keeps serving its event loop (timers run, assistive
    // tools get answers), but the hidden window takes nothing: a press, a toggle, a new text or a
    // page change that reaches a widget meanwhile (as an assistive tool's does) is refused and the
    // widget shows its model again.
    void theWindowAnswersButTakesNoInputWhileTheEncoderRuns() {
        start(still_with_cut_);
        install_slow_encoder("1.5");
        auto* encode = as<QPushButton>(PageId::window, win::ENCODE);
        auto* interlaced = as<QCheckBox>(PageId::main, mainp::INTERLACED);
        auto* end = as<QLineEdit>(PageId::main, mainp::END_FRAME);
        const QString end_before = end->text();
        bool served_while_encoding = false;
        QTimer::singleShot(300, encode, [&] {
            served_while_encoding = !app_->window().isVisible() &&
                                    encoder_starts() == "started\n" &&
                                    app_->window().message_label()->text() != " encoding finished";
            encode->click();
            interlaced->setChecked(true);
            end->setText("7");
            app_->window().tabs()->setCurrentIndex(2);
            as<QPushButton>(PageId::window, win::EXIT)->click();
        });
        QTest::mouseClick(encode, Qt::LeftButton);
        QVERIFY(served_while_encoding);
        QApplication::processEvents();
        QCOMPARE(encoder_starts(), QByteArray("started\n"));
        QCOMPARE(app_->window().message_label()->text(), QString(" encoding finished"));
        QVERIFY(app_->window().isVisible());
        QVERIFY(!app_->core().settings.interlaced);
        QVERIFY(!interlaced->isChecked());
        QCOMPARE(end->text(), end_before);
        QCOMPARE(app_->window().tabs()->currentIndex(), 0);
        QCOMPARE(app_->core().ui.window.selection(win::TABS), 0);
    }

    // A text set whole from outside (an assistive tool's, with the focus elsewhere) is handled
    // as a typed one that is then left: the file length recomputes the average bitrate, a matrix
    // cell is normalised, the quantizer is corrected.
    void aTextSetFromOutsideIsEnteredAsTyped() {
        start(still_with_cut_);  // 80 frames at 25 fps: 3.2 s
        click(as<QRadioButton>(PageId::main, mainp::FILE_LENGTH));
        auto* length = as<QLineEdit>(PageId::main, mainp::FILE_LENGTH_KB);
        QVERIFY(length->isEnabled());
        QVERIFY(!length->hasFocus());
        length->setText("1000");  // 8192 kbit in 3.2 s
        QCOMPARE(as<QLineEdit>(PageId::main, mainp::AVG_KBPS)->text(), QString("2560"));
        QCOMPARE(app_->core().settings.avg_bitrate_value, 2560);

        click(as<QCheckBox>(PageId::advanced, adv::CONSTANT_QUANT));
        auto* quant = as<QLineEdit>(PageId::advanced, adv::QUANT_VALUE);
        quant->setText("40");
        QCOMPARE(quant->text(), QString("31.000"));
    }

    // Accessibility switched on before the window is made (a screen reader already running):
    // the movie information's values are read with their text, not only their captions.
    void valueLabelsExposeTheirTextToAssistiveTools() {
        QAccessible::setActive(true);
        start(still_with_cut_);
        struct Case {
            int id;
            QString name;
            QString text;
        };
        const Case cases[] = {{mainp::MOVIE_SIZE, "width x height", "352 x 288"},
                              {mainp::MOVIE_FRAMES, "frames", "80"}};
        for (const Case& c : cases) {
            QAccessibleInterface* iface =
                QAccessible::queryAccessibleInterface(widget(PageId::main, c.id));
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Name), c.name);
            QVERIFY2(iface->textInterface(), qPrintable(c.name));
            QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()),
                     c.text);
        }
        QAccessibleInterface* message =
            QAccessible::queryAccessibleInterface(app_->window().message_label());
        QVERIFY(message && message->textInterface());
        QCOMPARE(message->textInterface()->text(0, -1), app_->window().message_label()->text());
        QAccessible::setActive(false);
    }

    // Keys for "encode" and for the pages, wherever the focus is; the page keys go through the
    // page handler (a scan holds the Preview/Chapters page).
    void encodeAndPageKeysWorkFromAnywhere() {
        start(still_with_cut_);
        install_slow_encoder("0");
        app_->window().show();
        QApplication::setActiveWindow(&app_->window());
        QTabWidget* tabs = app_->window().tabs();
        struct Case {
            int focus_page;  // -1: the encode button below the pages
            QKeySequence keys;
            int expected;
        };
        const Case cases[] = {
            {-1, QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
            {-1, QKeySequence(Qt::CTRL | Qt::Key_PageDown), 2},
            {-1, QKeySequence(Qt::CTRL | Qt::Key_PageUp), 1},
            {1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), 0},
            {0, QKeySequence(Qt::CTRL | Qt::Key_PageUp), 3},
            {3, QKeySequence(Qt::CTRL | Qt::Key_PageDown), 0},
        };
        for (const Case& c : cases) {
            QWidget* focus =
                c.focus_page < 0 ? widget(PageId::window, win::ENCODE) : tabs->tabBar();
            focus->setFocus();
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(&app_->window()),
                               c.keys);
            QApplication::processEvents();
            QCOMPARE(tabs->currentIndex(), c.expected);
            QCOMPARE(app_->core().ui.window.selection(win::TABS), c.expected);
        }

        // Ctrl+E encodes, as the button does.
        QTest::keySequence(&app_->window(), QKeySequence(Qt::CTRL | Qt::Key_E));
        QCOMPARE(encoder_starts(), QByteArray("started\n"));
        QCOMPARE(app_->window().message_label()->text(), QString(" encoding finished"));

        // During a scan a page key is refused as a tab click is.
        app_.reset();
        start(long_clip_);
        set_scan_options(app_->core(), test::scan_held_at(1));
        app_->window().show();
        QApplication::setActiveWindow(&app_->window());
        show_tab(3);
        QTest::mouseClick(as<QPushButton>(PageId::preview, prv::SCAN), Qt::LeftButton);
        QVERIFY(scan_running(app_->core()));
        QTest::keySequence(&app_->window(), QKeySequence(Qt::CTRL | Qt::Key_PageDown));
        QApplication::processEvents();
        QCOMPARE(app_->window().tabs()->currentIndex(), 3);
        QCOMPARE(app_->window().message_label()->text(),
                 QString(" can't change tab while scene change detection scan is running"));
        app_->window().close();
        app_->shut_down();
    }

    // Tab runs through the window as it is seen: from the tab bar into the page's first control
    // (nothing invisible in between), through each group in the order its controls are placed,
    // and on to the buttons below the pages.
    void tabFollowsTheLayout() {
        start({});
        QList<QWidget*> chain;
        QWidget* w = app_->window().tabs()->tabBar();
        for (int i = 0; i < 2000; ++i) {
            w = w->nextInFocusChain();
            if (w == app_->window().tabs()->tabBar()) break;
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
                w->isVisibleTo(&app_->window()))
                chain << w;
        }
        QVERIFY(!chain.isEmpty());
        QCOMPARE(chain.first(), widget(PageId::main, mainp::INPUT));
        for (QWidget* stop : chain) QVERIFY2(!qobject_cast<QScrollArea*>(stop), "a scroll area");
        // Pairs that follow each other in this order on the Main page and below it.
        const std::pair<int, int> in_order[] = {
            {mainp::INPUT, mainp::LOAD_INI},       {mainp::LOAD_INI, mainp::SAVE_INI},
            {mainp::SAVE_INI, mainp::LOAD_QV_INI}, {mainp::FAST, mainp::DC8},
            {mainp::AR_2_21, mainp::SCENE_CHANGE}, {mainp::SCENE_CHANGE, mainp::AUTOGOP},
            {mainp::PREVIEW, mainp::INTERLACED},   {mainp::INTERLACED, mainp::PULLDOWN},
            {mainp::SHUTDOWN, mainp::RESET},
        };
        for (auto [first, second] : in_order) {
            const auto a = chain.indexOf(widget(PageId::main, first));
            const auto b = chain.indexOf(widget(PageId::main, second));
            QVERIFY2(a >= 0 && b > a, qPrintable(QString("%1 before %2").arg(first).arg(second)));
        }
        QCOMPARE(chain.last(), widget(PageId::window, win::ABOUT));
        QVERIFY(chain.indexOf(widget(PageId::main, mainp::DGDECODE_INFO)) <
                chain.indexOf(widget(PageId::window, win::ENCODE)));
    }

    void closingDuringAScanEndsCleanly() {
        start(long_clip_);
        set_scan_options(app_->core(), test::scan_held_at(1));
        show_tab(3);
        QTest::mouseClick(as<QPushButton>(PageId::preview, prv::SCAN), Qt::LeftButton);
        QVERIFY(scan_running(app_->core()));
        app_->window().close();
        QVERIFY(!scan_running(app_->core()));
        QCOMPARE(app_->window().message_label()->text(),
                 QString(" aborting scene change detection scan..."));
        app_->shut_down();
    }
};

QTEST_MAIN(GuiTests)
#include "gui_tests.moc"
