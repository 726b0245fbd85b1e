/*
 * Renders the recorder's panel in a fixed list of poses and writes each one as a PNG file into a
 * folder. For each shot a fresh Recorder is built whose screens, permission checks and actions are
 * fixed lambdas and whose remembered choices go to an INI file in a temporary folder. The recorder
 * is refreshed, posed, drawn through PanelView at two pixels per point, and written through
 * QSaveFile. snapshots makes sure a QApplication exists, creating one on the offscreen platform
 * when none is set, and always ends the process with status 0.
 */
#include "Snapshots.h"

#include "base/Messages.h"

#include "Recorder/Recorder.h"
#include "panel/Colors.h"
#include "panel/PanelView.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace vantrel {

namespace {

struct Shot {
    const char* name;
    Recorder::Pose pose;
};

std::vector<Shot> shots() {
    using Phase = Recorder::Phase;
    // The screen-permission message, as the recorder shows it.
    const QString screenRefused = text::screenAccess(QStringLiteral(":0"));
    // Shot names become the file names, so their number prefixes keep the files in order in a
    // listing.
    return {
        {"1-camera", {true, true, false, Phase::setup, 0, false, {}, std::nullopt}},
        {"2-short-screen", {false, true, true, Phase::setup, 0, false, {}, std::nullopt}},
        {"3-recording", {true, true, true, Phase::recording, 75, false, {}, std::nullopt}},
        {"4-bar-recording", {false, true, true, Phase::recording, 5, true, {}, std::nullopt}},
        {"5-bar-ready", {true, true, false, Phase::setup, 0, true, {}, std::nullopt}},
        {"6-trouble",
         {false, true, true, Phase::setup, 0, false, screenRefused,
          QStringLiteral("Privacy_ScreenCapture")}},
    };
}

// The screens Qt knows, numbered in order; the pictures only need their names.
std::vector<ScreenInfo> qtScreens() {
    std::vector<ScreenInfo> out;
    uint32_t number = 0;
    for (QScreen* s : QGuiApplication::screens()) {
        // A screen with no name is called "Display", so every picture has a name to show.
        const QString name = s->name().isEmpty() ? QStringLiteral("Display") : s->name();
        // Numbering starts at 1 because of the pre-increment.
        out.push_back({++number, name, QRectF(s->geometry()), s->devicePixelRatio()});
    }
    return out;
}

// A recorder that uses the test devices and touches nothing of the machine or the user:
// its remembered choices live in a scratch file.
std::unique_ptr<Recorder> scratchRecorder(const Config& config, const QString& defaults) {
    RecorderParts parts;
    parts.screens = qtScreens;
    parts.screenAllowed = [] { return true; };
    parts.askScreen = [] {};
    // Every shot in one run opens the same file, since writeSnapshots passes them all one path.
    parts.store = std::make_unique<QSettings>(defaults, QSettings::IniFormat);
    parts.openUrl = [](const QUrl&) {};
    parts.openPane = [](const QString&) {};
    parts.quit = [] {};
    parts.keepAwake = [](bool) {};
    return std::make_unique<Recorder>(config, std::move(parts));
}

// The panel of a posed recorder with a 20-point margin, two pixels per point.
QImage picture(Recorder& r) {
    constexpr double scale = 2;
    constexpr double margin = 20;
    PanelView view(r);
    const QSizeF card = view.arrangement().size;
    // For example, a 300 by 200 point card becomes 340 by 240 points, which gives a 680 by 480
    // pixel image.
    const QSizeF whole = card + QSizeF(2 * margin, 2 * margin);
    QImage image((whole * scale).toSize(), QImage::Format_ARGB32);
    // A card with no area gives a null image, and writePng refuses a null image.
    if (image.isNull()) return image;
    image.setDevicePixelRatio(scale);
    image.fill(Color(0xF3F1EF));
    QPainter painter(&image);
    // With the device pixel ratio set, the painter works in points, so the 20-point margin covers
    // 40 pixels.
    painter.translate(margin, margin);
    view.draw(painter);
    painter.end();
    return image;
}

bool writePng(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is encoded in memory first, so nothing on disk is touched unless encoding succeeded.
    if (image.isNull() || !image.save(&buffer, "PNG")) return false;
    // Written beside the old file and renamed over it, so a failed write leaves no half
    // picture behind.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

QStringList writeSnapshots(const QString& folder, Config config) {
    config.test = true;
    const QDir dir(folder);
    QDir().mkpath(dir.absolutePath());
    // The scratch folder and its INI file are removed when this function returns, after all shots.
    QTemporaryDir scratch;
    const QString defaults =
        scratch.isValid() ? scratch.filePath(QStringLiteral("defaults.ini")) : QString();

    QStringList written;
    for (const Shot& shot : shots()) {
        // A new recorder for each shot keeps one shot's pose from carrying into the next.
        auto r = scratchRecorder(config, defaults);
        r->refresh();
        r->pose(shot.pose);
        const QString path = dir.absoluteFilePath(QString::fromLatin1(shot.name) + ".png");
        // A shot that fails to draw or save is skipped, and only paths actually written are
        // returned.
        if (writePng(picture(*r), path)) written << path;
    }
    return written;
}

void snapshots(const QString& folder, Config config) {
    // An existing application is used only if it is a widgets QApplication; otherwise nothing is
    // written, yet the process still ends with 0.
    if (QCoreApplication::instance()) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            writeSnapshots(folder, std::move(config));
        std::exit(0);
    }
    // A platform the user chose is kept, and otherwise offscreen rendering means no display is
    // needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        int argc = 1;
        char name[] = "VantrelRecorder";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        writeSnapshots(folder, std::move(config));
    }
    // The inner block closes first, so the application is destroyed before the process exits.
    std::exit(0);
}

} // namespace vantrel
