/*
 * Builds two stacked arrow buttons with no margin or gap between them. Both are named and
 * described for assistive tools after the entry they step. Each click becomes a stepped signal of
 * +1 or -1, which the owner applies to its own model.
 */
#include "gui/spin_arrows.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qv::gui {

SpinArrows::SpinArrows(const QString& entry_name, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    up_->setAccessibleName(entry_name + " up");
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    down_->setAccessibleName(entry_name + " down");
    up_->setAccessibleDescription("Raises " + entry_name + " by one step.");
    down_->setAccessibleDescription("Lowers " + entry_name + " by one step.");
    for (QToolButton* b : {up_, down_}) {
        // The tooltip copies the accessible description, so the descriptions must be set before
        // this loop runs.
        b->setToolTip(b->accessibleDescription());
        b->setFixedSize(18, 12);
        b->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(b);
    }
    connect(up_, &QToolButton::clicked, this, [this] { emit stepped(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void SpinArrows::setRange(int, int) {}

}  // namespace qv::gui
