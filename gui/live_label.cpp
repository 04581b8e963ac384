/*
 * Gives LiveLabel widgets an accessible text interface whose content is the label's current text,
 * while the accessible name holds the caption, so assistive tools read the changing value.
 * make_live_label installs the factory once, creates the label and marks it with a boolean
 * property. The factory makes the live interface only for LiveLabel objects whose property is true
 * and otherwise returns nullptr, leaving the object to other factories.
 */
#include "gui/live_label.h"

#include <QAccessible>
#include <algorithm>
#include <QAccessibleWidget>
#include <QLabel>

namespace qv::gui {

namespace {

// A dynamic property read by the factory; set to false on a LiveLabel, it makes this factory give
// that label no live interface.
constexpr const char* LIVE_PROPERTY = "qvLiveLabel";

class LiveLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LiveLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // The Value text is the label's current text, so a reader announces it after the caption
        // set as name.
        if (t == QAccessible::Value) return shown();
        return QAccessibleWidget::text(t);
    }

    // The text interface over the label's shown text; nothing of it can be selected or edited.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Clamps the range to the text: start into 0..size, end into start..size, with a negative end
    // meaning the end of the text. For "abc", text(1, -1) gives "bc" and text(2, 10) gives "c".
    QString text(int start, int end) const override {
        const QString s = shown();
        start = std::clamp(start, 0, static_cast<int>(s.size()));
        end = end < 0 ? static_cast<int>(s.size()) : std::clamp(end, start, static_cast<int>(s.size()));
        return s.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // No formatting is reported: the attribute run is empty and sits at the asked offset.
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    // Reads the label on every call, so each query sees the text as it is now.
    QString shown() const { return static_cast<QLabel*>(widget())->text(); }
};

QAccessibleInterface* live_label_factory(const QString&, QObject* object) {
    // A live label can be made plain again (an unused one) by its property.
    auto* label = qobject_cast<LiveLabel*>(object);
    if (label && label->property(LIVE_PROPERTY).toBool()) return new LiveLabelAccessible(label);
    return nullptr;
}

}  // namespace

QLabel* make_live_label(const QString& caption, QWidget* parent) {
    static const bool installed = [] {
        QAccessible::installFactory(live_label_factory);
        return true;
    }();
    (void)installed;
    // Made without a text, so that nothing asks for its interface before it is live.
    auto* label = new LiveLabel(parent);
    label->setProperty(LIVE_PROPERTY, true);
    label->setAccessibleName(caption);
    return label;
}

}  // namespace qv::gui
