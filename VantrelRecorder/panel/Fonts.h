#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <map>
#include <tuple>

class QPainter;

namespace vantrel {

enum class Weight { regular, medium, semibold, bold };

// Makes the panel's fonts known to Qt: Inter as the system font and Material Icons for the
// symbols, from fontconfig or from their installed files. Missing fonts leave Qt's
// default font in their place. Safe to call more than once.
void loadFonts();

// The system font at a size in points (one point is one device-independent pixel).
QFont systemFont(int size, Weight weight = Weight::regular);

// The height a line of this font takes in a layout, rounded up to whole points.
double lineHeight(const QFont& font);

// Text whose digits all take the same width, so that a running clock does not jitter.
double tabularWidth(const QFont& font, const QString& text);
// Draws such text with its left end at x and its line box starting at top.
void drawTabular(QPainter& painter, const QFont& font, const QString& text, double x, double top);

// The icon font's ligature for a system symbol name ("xmark" → "close"); "" when unknown.
QString ligature(const QString& symbol);

// The width and height of the square a symbol of this type size is drawn in.
double symbolBox(double size);

// A system symbol's outline at a type size, centred on the origin; empty when the symbol
// or the icon font is missing.
QPainterPath symbolShape(const QString& symbol, double size, Weight weight);

// Symbol outlines kept by whoever draws the same symbols again and again.
class SymbolShapes {
public:
    const QPainterPath& shape(const QString& symbol, double size, Weight weight);

private:
    using Key = std::tuple<QString, double, int>;
    std::map<Key, QPainterPath> shapes_;
};

// Draws a system symbol at a type size, centred on a point.
void drawSymbol(QPainter& painter, const QString& symbol, double size, Weight weight,
                QPointF centre, const QColor& colour, SymbolShapes* shapes = nullptr);

} // namespace vantrel
