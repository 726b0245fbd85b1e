#pragma once

#include <QRect>
#include <QRectF>

#include <memory>
#include <optional>

namespace vantrel {

class OutlineWindow;

// The blue frame round the display that is (or will be) recorded: a borderless,
// click-through window over the whole display with the border on its inside edge. Made
// the first time it is shown, then only hidden and shown again.
class Outline {
public:
    Outline();
    ~Outline();
    Outline(const Outline&) = delete;
    Outline& operator=(const Outline&) = delete;

    // Outlines rect (global Qt coordinates), thin and lighter while recording; no
    // rectangle hides the outline. Tells whether it was brought to the front.
    bool show(const std::optional<QRectF>& rect, bool recording);

    // How it stands on screen: absent while hidden.
    struct Look {
        QRect frame;
        double border = 0; // points
        double alpha = 0;
    };
    std::optional<Look> look() const;

private:
    std::unique_ptr<OutlineWindow> window;
};

} // namespace vantrel
