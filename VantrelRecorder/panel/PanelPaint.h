#pragma once

#include "PanelLayout.h"

#include <QRectF>

#include <functional>

class QPainter;

namespace vantrel {

class SymbolShapes;

// Draws the card of a layout with its top left corner at the painter's origin. Only what
// meets `dirty` is drawn. `shapes`, when given, keeps symbol outlines between calls. With
// `pictureBelow`, the camera area of the tall layout is left clear for a picture drawn
// beneath; otherwise it is filled (with the placeholder when the layout has no picture).
void paintPanel(QPainter& painter, const PanelLayout& layout, const QRectF& dirty,
                SymbolShapes* shapes = nullptr, bool pictureBelow = false);

// Calls draw once for each part of `dirty` inside a card of this size, with the painter
// clipped to the card's rounded outline there.
void withinCard(QPainter& painter, QSizeF size, const QRectF& dirty,
                const std::function<void(const QRectF& part)>& draw);

// Text with a soft drop shadow under it, centred in a rectangle.
void drawShadowedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                      const QColor& shadow, double radius, QPointF offset);

} // namespace vantrel
