/*
 * Makes the panel's fonts available, measures and draws text whose digits sit in equal cells, and
 * turns system symbol names into outlines drawn from the icon font's ligatures. The fonts are
 * loaded once, in iconsLoaded's static initialiser, which both loadFonts and symbolShape reach.
 * Symbol outlines are scaled from a 96-pixel master and thickened for heavier weights.
 * SymbolShapes keeps one outline per symbol, size and weight.
 */
#include "Fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrel {

namespace {

const QString textFamily = QStringLiteral("Inter");
const QString iconFamily = QStringLiteral("Material Icons");

// Icon font glyphs fill about five sixths of their em square, while the system symbols
// they stand in for are drawn about as large as the type size; this brings them level.
constexpr double symbolScale = 4.0 / 3.0;

void addFiles(const QString& folder, const QStringList& patterns) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(patterns, QDir::Files))
        QFontDatabase::addApplicationFont(dir.filePath(name));
}

bool known(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont::Weight qtWeight(Weight weight) {
    switch (weight) {
    case Weight::regular:
        return QFont::Normal;
    case Weight::medium:
        return QFont::Medium;
    case Weight::semibold:
        return QFont::DemiBold;
    case Weight::bold:
        return QFont::Bold;
    }
    // Reached only for a value outside the enum.
    return QFont::Normal;
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The widest digit's advance becomes the cell every digit takes.
double digitCell(const QFontMetricsF& metrics) {
    double cell = 0;
    for (char c = '0'; c <= '9'; ++c)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(c)));
    return cell;
}

// Loads the fonts once and remembers whether the symbols can be drawn.
bool iconsLoaded() {
    // A function-local static, so the loading runs on the first call only; its result is whether
    // the icon family is known afterwards.
    static const bool loaded = [] {
        // The font files are only read when fontconfig does not already supply the family.
        if (!known(textFamily)) {
            addFiles(QStringLiteral("/usr/share/fonts/opentype/inter"), {"Inter-*.otf"});
            addFiles(QStringLiteral("/usr/share/fonts/truetype/inter"), {"Inter*.ttf"});
        }
        if (!known(iconFamily))
            addFiles(QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont"),
                     {"MaterialIcons-Regular.ttf"});
        return known(iconFamily);
    }();
    return loaded;
}

} // namespace

void loadFonts() {
    iconsLoaded();
}

QFont systemFont(int size, Weight weight) {
    QFont font(textFamily);
    // Sizes below 1 become 1.
    font.setPixelSize(std::max(size, 1));
    font.setWeight(qtWeight(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

double lineHeight(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The epsilon keeps an exact sum that came out 16.0000001 at 16, not 17; ascent 12.5 + descent
    // 3.5 gives 16.
    return std::ceil(metrics.ascent() + metrics.descent() - 1e-6);
}

double tabularWidth(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    double width = 0;
    qsizetype start = 0;
    // Each digit adds one cell, and each run of other characters is measured whole, so kerning
    // inside the run is kept. With a cell of 8 and a colon of 4, "12:05" is 8 + 8 + 4 + 8 + 8 =
    // 36.
    while (start < text.size()) {
        if (isDigit(text[start])) {
            width += cell;
            ++start;
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && !isDigit(text[end]))
            ++end;
        width += metrics.horizontalAdvance(text.mid(start, end - start));
        start = end;
    }
    return width;
}

void drawTabular(QPainter& painter, const QFont& font, const QString& text, double x, double top) {
    const QFontMetricsF metrics(font);
    const double cell = digitCell(metrics);
    const double baseline =
        top + (lineHeight(font) - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    painter.setFont(font);
    qsizetype start = 0;
    while (start < text.size()) {
        if (isDigit(text[start])) {
            const QString digit(text[start]);
            const double advance = metrics.horizontalAdvance(digit);
            // Each digit is centred in its cell.
            painter.drawText(QPointF(x + (cell - advance) / 2, baseline), digit);
            x += cell;
            ++start;
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && !isDigit(text[end]))
            ++end;
        const QString run = text.mid(start, end - start);
        painter.drawText(QPointF(x, baseline), run);
        // Advances the same way tabularWidth measures, so the drawn width matches the measured
        // one.
        x += metrics.horizontalAdvance(run);
        start = end;
    }
}

QString ligature(const QString& symbol) {
    static constexpr std::pair<const char*, const char*> names[] = {
        {"xmark", "close"},
        {"minus", "remove"},
        {"chevron.up", "expand_less"},
        {"chevron.down", "expand_more"},
        {"video.fill", "videocam"},
        {"video.slash.fill", "videocam_off"},
        {"mic.fill", "mic"},
        {"mic.slash.fill", "mic_off"},
        {"display", "desktop_windows"},
        {"pause.fill", "pause"},
        {"play.fill", "play_arrow"},
        {"arrow.clockwise", "refresh"},
    };
    // An unknown name returns an empty string.
    for (const auto& [from, to] : names)
        if (symbol == QLatin1String(from)) return QString::fromLatin1(to);
    return {};
}

double symbolBox(double size) {
    // Size 12 gives a 16-point box.
    return size * symbolScale;
}

QPainterPath symbolShape(const QString& symbol, double size, Weight weight) {
    const QString glyph = ligature(symbol);
    // !(size > 0) also rejects NaN.
    if (glyph.isEmpty() || !(size > 0) || !iconsLoaded()) return {};
    // The glyph is taken as an outline at a large size and scaled, so that fractional type
    // sizes stay exact whatever the paint device's resolution.
    constexpr int master = 96;
    QFont font(iconFamily);
    font.setPixelSize(master);
    QPainterPath outline;
    outline.addText(0, 0, font, glyph);
    // Size 12 gives 12 × 4/3 / 96 = 1/6, so the 96-pixel em becomes 16.
    const double scale = size * symbolScale / master;
    // The icon font's em square sits on the baseline: x 0…em, y −em…0.
    QTransform place;
    place.scale(scale, scale);
    // Applied before the scale, the shift moves the em square from x 0…96, y −96…0 to −48…48 on
    // both axes, centring it on the origin.
    place.translate(-master / 2.0, master / 2.0);
    const QPainterPath path = place.map(outline);

    // The icon font has one weight; heavier symbols are widened by a thin outline, merged
    // into the glyph so that a translucent colour is not laid on twice.
    const double thicken = weight == Weight::bold       ? 0.07
                           : weight == Weight::semibold ? 0.045
                           : weight == Weight::medium   ? 0.02
                                                        : 0.0;
    // Regular weight returns the glyph as is.
    if (thicken <= 0) return path;
    QPainterPathStroker stroker;
    // Bold at size 12 adds a stroke 0.84 wide.
    stroker.setWidth(size * thicken);
    stroker.setJoinStyle(Qt::RoundJoin);
    return path.united(stroker.createStroke(path));
}

const QPainterPath& SymbolShapes::shape(const QString& symbol, double size, Weight weight) {
    const Key key{symbol, size, static_cast<int>(weight)};
    auto found = shapes_.find(key);
    // The outline is built only on a miss. Map references stay valid when later keys are inserted.
    // Sizes are compared exactly, so 12 and 12.0001 are separate entries.
    if (found == shapes_.end())
        found = shapes_.emplace(key, symbolShape(symbol, size, weight)).first;
    return found->second;
}

void drawSymbol(QPainter& painter, const QString& symbol, double size, Weight weight,
                QPointF centre, const QColor& colour, SymbolShapes* shapes) {
    // Without a cache the outline is built into made; with one, made stays empty and shape refers
    // into the cache.
    const QPainterPath made = shapes ? QPainterPath() : symbolShape(symbol, size, weight);
    const QPainterPath& shape = shapes ? shapes->shape(symbol, size, weight) : made;
    if (shape.isEmpty()) return;
    // save and restore keep the translation and the hint from reaching later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.fillPath(shape, colour);
    painter.restore();
}

} // namespace vantrel
