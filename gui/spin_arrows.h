// An up-down control: two small arrow buttons beside an edit, stepping a position held in the
// page model (the edit beside it shows the value; the arrows show nothing themselves).
#pragma once

#include <QWidget>

class QToolButton;

namespace qv::gui {

class SpinArrows : public QWidget {
    Q_OBJECT
public:
    // The arrows are named after the entry they step ("GOP length up", "GOP length down").
    explicit SpinArrows(const QString& entry_name, QWidget* parent = nullptr);
    void setRange(int minimum, int maximum);
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void stepped(int delta);

private:
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace qv::gui
