// Labels whose text the program changes (the message line, the movie information values) are
// told to assistive tools by their caption as name and their current text as text: a screen
// reader announces "width x height, 720 x 576" instead of a caption with no value.
#pragma once

#include <QLabel>

namespace qv::gui {

// A label of its own class: the toolkit's own interface for plain labels is asked before any
// that the program installs for the class "QLabel", so a live label must be told apart by class.
class LiveLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};

// A new label named `caption` that exposes its shown text through the accessible text interface.
QLabel* make_live_label(const QString& caption, QWidget* parent);

}  // namespace qv::gui
