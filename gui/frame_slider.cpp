/*
 * Makes the frame slider report frame numbers to assistive tools instead of its own position.
 * expose_frame_value attaches a FrameValueHolder child to the slider. The accessibility factory,
 * installed once by the first FrameSlider constructed, makes a FrameSliderAccessible for each
 * FrameSlider. That interface looks up the holder among the slider's children on every query and
 * falls back to the plain slider value when none is attached. frame_value_changed sends a
 * value-change event when accessibility is active.
 */
#include "gui/frame_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSlider>
#include <algorithm>

namespace qv::gui {

namespace {

// Held as a child of the slider, so it lives and dies with it.
class FrameValueHolder : public QObject {
public:
    FrameValueHolder(QSlider* slider, FrameValue frame_value)
        : QObject(slider), value(std::move(frame_value)) {}
    FrameValue value;
};

// Looks the holder up on every query instead of keeping it, so a holder attached after the
// interface was made is still found.
FrameValueHolder* holder_of(QObject* object) {
    auto* slider = qobject_cast<FrameSlider*>(object);
    if (!slider) return nullptr;
    for (QObject* child : slider->children())
        if (auto* h = dynamic_cast<FrameValueHolder*>(child)) return h;
    return nullptr;
}

class FrameSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit FrameSliderAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(frame());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return frame(); }
    // Without a holder the value goes straight to the slider. With one, a disabled slider ignores
    // the request and a non-number is dropped. Otherwise the value is clamped to 0..last and
    // rounded: with last 10, 12.6 becomes 10 and 3.4 becomes 3.
    void setCurrentValue(const QVariant& value) override {
        const FrameValueHolder* h = holder();
        if (!h) {
            static_cast<QSlider*>(object())->setValue(value.toInt());
            return;
        }
        if (!widget()->isEnabled()) return;
        bool ok = false;
        const double wanted = value.toDouble(&ok);
        if (!ok) return;
        // The max with 0 keeps the upper bound from falling below the lower one if last() is
        // negative, which std::clamp requires.
        const double last = std::max(0, h->value.last());
        h->value.go_to(static_cast<int>(std::clamp(wanted, 0.0, last) + 0.5));
    }
    QVariant maximumValue() const override {
        const FrameValueHolder* h = holder();
        // Without a holder the range is the slider's own maximum, matching what frame() falls back
        // to.
        return h ? std::max(0, h->value.last()) : static_cast<const QSlider*>(object())->maximum();
    }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const FrameValueHolder* holder() const { return holder_of(object()); }
    int frame() const {
        const FrameValueHolder* h = holder();
        return h ? h->value.current() : static_cast<const QSlider*>(object())->value();
    }
};

QAccessibleInterface* frame_slider_factory(const QString&, QObject* object) {
    // Other objects get nullptr, so the toolkit keeps looking for an interface elsewhere.
    if (auto* slider = qobject_cast<FrameSlider*>(object)) return new FrameSliderAccessible(slider);
    return nullptr;
}

}  // namespace

FrameSlider::FrameSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    // Installed before the first slider can be asked for its interface.
    static const bool installed = [] {
        // The function-local static runs this once per process, however many sliders are built.
        QAccessible::installFactory(frame_slider_factory);
        return true;
    }();
    (void)installed;
}

void expose_frame_value(FrameSlider* slider, FrameValue value) {
    new FrameValueHolder(slider, std::move(value));
}

void frame_value_changed(FrameSlider* slider) {
    // Nothing is sent when no assistive tool is listening, or when the slider has no holder and so
    // no frame value to announce.
    if (!QAccessible::isActive()) return;
    const FrameValueHolder* h = holder_of(slider);
    if (!h) return;
    QAccessibleValueChangeEvent event(slider, h->value.current());
    QAccessible::updateAccessibility(&event);
}

}  // namespace qv::gui
