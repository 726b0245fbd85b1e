#pragma once

#include "PanelLayout.h"

#include <QRectF>

#include <functional>

class QPainter;

namespace vantrel {

// Draws the card of a layout with its top left corner at the painter's origin. Only what
// meets `dirty` is drawn. `picture` draws the camera picture into a rectangle.
void paintPanel(QPainter& painter, const PanelLayout& layout, const QRectF& dirty,
                const std::function<void(QPainter&, const QRectF&)>& picture);

// Text with a soft drop shadow under it, centred in a rectangle.
void drawShadowedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                      const QColor& shadow, double radius, QPointF offset);

} // namespace vantrel
