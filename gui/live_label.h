// Labels whose text the program changes (the message line, the movie information values) are
// told to assistive tools by their caption as name and their current text as text: a screen
// reader announces "width x height, 720 x 576" instead of a caption with no value.
#pragma once

class QLabel;
class QString;

namespace qv::gui {

// Names the label `caption` and exposes its shown text through the accessible text interface.
void make_live_label(QLabel* label, const QString& caption);

}  // namespace qv::gui
