// The frame slider moves in steps of a thousandth of the source, but a person using a screen
// reader wants the frame: its accessible value is the current frame number, from 0 to the last
// frame, and an assistive tool that sets the value goes to that frame the way typing it into
// "current frame" does.
#pragma once

#include <QSlider>
#include <functional>

namespace qv::gui {

// A slider of its own class, so that the accessibility factory below (and not the toolkit's
// own, which claims every plain slider first) makes its interface.
class FrameSlider : public QSlider {
    Q_OBJECT
public:
    FrameSlider(Qt::Orientation orientation, QWidget* parent);
};

struct FrameValue {
    std::function<int()> current;   // the frame shown
    std::function<int()> last;      // the last frame (0 with no source)
    std::function<void(int)> go_to; // shows a frame through the page's handlers
};

// Gives `slider` the frame value above as its accessible value.
void expose_frame_value(FrameSlider* slider, FrameValue value);
// Tells assistive tools that the frame changed (the slider's own position may not have).
void frame_value_changed(FrameSlider* slider);

}  // namespace qv::gui
