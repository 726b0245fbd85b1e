/*
 * Gives the recorder its icon and styles pop-up menus and tooltips dark to match the panel.
 * darkLook() acts only when the application object is a QApplication, so a non-widget application
 * stays unstyled. It loads the panel's fonts before reading the font family used in the sheet.
 */
#include "Look.h"

#include "panel/Colors.h"
#include "panel/Fonts.h"

#include <QApplication>
#include <QToolTip>

namespace vantrel {

QIcon appIcon() {
    return QIcon::fromTheme(QStringLiteral("vantrel-recorder"),
                            QIcon(QStringLiteral(":/vantrel-recorder.svg")));
}

void darkLook() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    loadFonts();
    const QString family = systemFont(13).family();
    // %1 is the panel's ink, %2 the font family and %3 the selection and highlight colour.
    const QString sheet =
        QStringLiteral(
            "QMenu { background-color: %1; color: #f2f2f2; border: 1px solid #4a4245;"
            " padding: 4px; font-family: \"%2\"; font-size: 13px; }"
            "QMenu::item { padding: 5px 16px 5px 26px; }"
            "QMenu::item:selected { background-color: %3; color: #ffffff; }"
            "QMenu::indicator { width: 14px; height: 14px; left: 6px; }"
            "QToolTip { background-color: %1; color: #f2f2f2; border: 1px solid #4a4245;"
            " padding: 4px 6px; font-family: \"%2\"; font-size: 12px; }")
            .arg(ink().name(), family, outlineBlue().name());
    app->setStyleSheet(sheet);
    // Tooltips take their colours from the palette before any sheet is applied.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, ink());
    tips.setColor(QPalette::ToolTipText, QColor(0xf2, 0xf2, 0xf2));
    QToolTip::setPalette(tips);
    // The font is set directly as well, at the sheet's 12 pixels.
    QToolTip::setFont(systemFont(12));
}

} // namespace vantrel
